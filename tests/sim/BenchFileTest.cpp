// The bench file: what it may say, and errors that name the file and the field.
#include <gmock/gmock.h>

#include <QFile>
#include <QTemporaryDir>

#include "SimTestSupport.h"

#ifndef TARVEL_DEFAULT_REF_TAG
// Used when the build does not define the tag itself. The last test parses this text and compares
// the result with sim::DefaultRefTag(), so a build that sets another tag has to give this test and
// the simulator the same eight hex digits.
#define TARVEL_DEFAULT_REF_TAG "5452564C"
#endif

namespace simtest {
namespace {

using ::testing::StartsWith;

// Parses text that has to be accepted and hands back the result. The check is an EXPECT, so after
// a refusal the caller still runs and gets whatever the layout then holds; callers that index
// boards without asserting the size first rely on the parse having worked. The name "bench.json"
// is only a label for messages, as no file is opened here.
sim::BenchSpec ParseOk(const char* json) {
  sim::BenchSpec layout;
  std::string error;
  EXPECT_TRUE(sim::ParseBenchJson(QByteArray(json), "bench.json", layout, error)) << error;
  return layout;
}

// Numbers appear in both accepted spellings, plain JSON numbers and strings with a 0x prefix. The
// load test further down writes this same text to disk and expects two boards, so a change here
// has to suit both tests.
constexpr char kFullExample[] = R"({
  "cable": [0, 1],
  "boards": [
    { "slot": 0, "pid": "0x800F", "reference": true },
    { "slot": 1, "pid": "0x800C", "fifoBytes": 4096, "plugged": false,
      "eeprom": "00112233",
      "faults": { "stuckHigh": "0x10", "stuckLow": "0x00000008", "open": 4294967295,
                  "streamStuckHigh": "0xFFFF", "streamStuckLow": 2, "streamStall": true,
                  "streamDelayMs": 5, "readChunkBytes": "0x40", "readTimeoutMs": 7,
                  "queryFails": true, "removeAfterDioCalls": 9,
                  "status": { "DIO_StreamSetClocks": 31, "PLINTO_ClearFIFO": "0x57" } } }
  ]
})";

// The first board gives only slot, pid and reference, so its checks also pin what omitted fields
// become. The second sets the optional fields to values other than those defaults, so a field that
// is parsed but not stored shows up.
TEST(BenchFile, ReadsEveryField) {
  const sim::BenchSpec layout = ParseOk(kFullExample);
  // An ASSERT, because the references taken below would index past the end of a shorter list.
  ASSERT_EQ(layout.boards.size(), 2u);
  EXPECT_EQ(layout.cable, std::make_pair(0u, 1u));
  const sim::BoardSpec& ref = layout.boards[0];
  EXPECT_EQ(ref.slot, 0u);
  EXPECT_EQ(ref.pid, 0x800Fu);
  EXPECT_TRUE(ref.reference);
  // The text does not mention plugged for this board: a board counts as plugged unless the file
  // says otherwise.
  EXPECT_TRUE(ref.plugged);
  // An omitted EEPROM or FIFO size stays unset instead of becoming empty or zero, so "not given"
  // can be told from a given value. The bench then supplies its own size, as the FifoBytes checks
  // near the end show.
  EXPECT_FALSE(ref.eeprom);
  EXPECT_FALSE(ref.fifoBytes);

  const sim::BoardSpec& uut = layout.boards[1];
  EXPECT_EQ(uut.pid, 0x800Cu);
  EXPECT_EQ(uut.fifoBytes, 4096u);
  EXPECT_FALSE(uut.plugged);
  // Each pair of digits becomes one byte, in the order written, and leading zeros count:
  // "00112233" starts with the byte 0x00.
  EXPECT_EQ(uut.eeprom, (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33}));
  const sim::Faults& f = uut.faults;
  EXPECT_EQ(f.stuckHigh, 0x10u);
  EXPECT_EQ(f.stuckLow, 0x08u);
  // 4294967295 is 0xFFFFFFFF, the largest 32-bit mask, written as a plain number. It must arrive
  // whole, which a conversion through a signed 32-bit integer would not ensure.
  EXPECT_EQ(f.open, 0xFFFFFFFFu);
  // The stream masks are 16 bits wide, unlike the 32-bit static ones. 0xFFFF is the largest
  // accepted, and the error table has 65536 refused.
  EXPECT_EQ(f.streamStuckHigh, 0xFFFF);
  EXPECT_EQ(f.streamStuckLow, 2);
  EXPECT_TRUE(f.streamStall);
  EXPECT_EQ(f.streamDelayMs, 5u);
  EXPECT_EQ(f.readChunkBytes, 0x40u);
  EXPECT_EQ(f.readTimeoutMs, 7u);
  EXPECT_TRUE(f.queryFails);
  EXPECT_EQ(f.removeAfterDioCalls, 9u);
  // The map goes from operation name to the status that operation is to return. Comparing the
  // whole map also catches extra entries, and the two values cover both spellings, 31 and "0x57".
  EXPECT_EQ(f.status, (std::map<std::string, uint32_t>{{"DIO_StreamSetClocks", 31},
                                                       {"PLINTO_ClearFIFO", 0x57}}));
}

// Shorts and open lines can belong to a board or to the cable between boards; the two are stored
// apart, and this one text fills both.
TEST(BenchFile, ReadsTheStaticLineFaultsOfABoardAndOfTheCable) {
  const sim::BenchSpec layout = ParseOk(R"({"cableFaults": {"open": "0x1000",
      "shorts": [{"lines": [3, 11], "wired": "or"}]},
      "boards": [{"slot": 0}, {"slot": 1, "faults": {"inputStuckHigh": 1, "inputStuckLow": 2,
      "outputOpen": "0x4", "shorts": [{"lines": [31, 7], "wired": "and"}],
      "intermittent": 8, "intermittentPercent": 100, "intermittentSeed": "0xFFFFFFFF"}}]})");
  EXPECT_EQ(layout.cableFaults.open, 0x1000u);
  ASSERT_EQ(layout.cableFaults.shorts.size(), 1u);
  EXPECT_EQ(layout.cableFaults.shorts[0].a, 3);
  EXPECT_EQ(layout.cableFaults.shorts[0].b, 11);
  // "or" sets wiredOr and "and" clears it, as the board's short below shows. Any other word is an
  // error.
  EXPECT_TRUE(layout.cableFaults.shorts[0].wiredOr);
  const sim::Faults& f = layout.boards[1].faults;
  EXPECT_EQ(f.inputStuckHigh, 1u);
  EXPECT_EQ(f.inputStuckLow, 2u);
  EXPECT_EQ(f.outputOpen, 4u);
  ASSERT_EQ(f.shorts.size(), 1u);
  // The two lines keep the order in which they were written: [31, 7] gives 31 as the first, not
  // the lower number.
  EXPECT_EQ(f.shorts[0].a, 31);
  EXPECT_FALSE(f.shorts[0].wiredOr);
  EXPECT_EQ(f.intermittent, 8u);
  // 100 is the top of the accepted range; the error table has 101 refused.
  EXPECT_EQ(f.intermittentPercent, 100u);
  EXPECT_EQ(f.intermittentSeed, 0xFFFFFFFFu);
}

// Without a cable field, the cable joins the first two boards in the order listed, not the two
// lowest slots. Slots 7, 3, 5 therefore give the pair (7, 3).
TEST(BenchFile, DefaultsCableToTheFirstTwoBoardsListed) {
  sim::BenchSpec layout = ParseOk(R"({"boards": [{"slot": 7}, {"slot": 3}, {"slot": 5}]})");
  EXPECT_EQ(layout.cable, std::make_pair(7u, 3u));
  EXPECT_EQ(layout.boards[0].pid, 0x800Fu);
  EXPECT_TRUE(layout.boards[0].plugged);
  EXPECT_FALSE(layout.boards[0].reference);

  // One board alone has nothing to be joined to, so the default is no cable.
  EXPECT_FALSE(ParseOk(R"({"boards": [{"slot": 7}]})").cable);
  // An explicit null also means no cable, even with two boards listed. It differs from leaving the
  // field out, which would join slots 0 and 1.
  EXPECT_FALSE(ParseOk(R"({"cable": null, "boards": [{"slot": 0}, {"slot": 1}]})").cable);
  // An empty board list is a valid bench, whereas a missing "boards" field is an error.
  EXPECT_TRUE(ParseOk(R"({"boards": []})").boards.empty());
}

// The limits are inclusive: 60000 ms, also spelled 0xEA60, and 16777216 bytes are accepted. The
// error table holds the other side, such as 60001 and 0xEA61.
TEST(BenchFile, AcceptsTheLargestValuesOfTimesAndSizes) {
  const sim::BenchSpec layout = ParseOk(R"({"boards": [{"slot": 0, "fifoBytes": 16777216,
      "faults": {"streamDelayMs": 60000, "readTimeoutMs": "0xEA60",
                 "readChunkBytes": 16777216}}]})");
  ASSERT_EQ(layout.boards.size(), 1u);
  EXPECT_EQ(layout.boards[0].fifoBytes, 16777216u);
  EXPECT_EQ(layout.boards[0].faults.streamDelayMs, 60000u);
  EXPECT_EQ(layout.boards[0].faults.readTimeoutMs, 60000u);
  EXPECT_EQ(layout.boards[0].faults.readChunkBytes, 16777216u);
}

// Equal keys are looked for in the text itself, object by object: the same key
// in two objects is no repeat, a key spelled with an escape equals the one
// spelled plainly, and braces, quotes or colons inside a string are no keys.
TEST(BenchFile, RepeatedKeysAreFoundObjectByObject) {
  // The keys slot, faults, status and DIO_ReadAll each occur once per board, so a search that kept
  // one set of keys for the whole text would wrongly refuse this.
  ParseOk(R"({"boards": [{"slot": 0, "faults": {"status": {"DIO_ReadAll": 1}}},
                         {"slot": 1, "faults": {"status": {"DIO_ReadAll": 1}}}]})");
  // The search for repeated keys has to cope with a UTF-8 byte order mark and with blanks around
  // the punctuation. This is an ordinary string literal because a raw one would not turn \xEF into
  // a byte.
  ParseOk("\xEF\xBB\xBF {\"boards\" : [ { \"slot\" : 0 , \"eeprom\" : \"00\" } ] } ");
  std::string error;
  sim::BenchSpec layout;
  // "sl\u00f6t" and "slöt" are one key; a string value holding "{\"slot\":" is no key.
  EXPECT_FALSE(sim::ParseBenchJson(
      QByteArray(R"({"boards": [{"slot": 0, "eeprom": "{\"slot\": \\", "sl\u00f6t": 1,)"
                 "\"sl\xC3\xB6t\": 2}]}"),
      "bench.json", layout, error));
  // The string value ends in an escaped backslash, so the quote after it really closes the string;
  // reading the two as an escaped quote would run on into the next key. The message shows the key
  // decoded, as UTF-8. It also shows that repeats are reported ahead of other errors, since this
  // key is an unknown field as well.
  EXPECT_EQ(error, "bench.json: boards[0].sl\xC3\xB6t: key given twice");
}

TEST(BenchFile, HostileNestingAndSizeAreRefusedWithoutHarm) {
  sim::BenchSpec layout;
  std::string error;
  // Far deeper than any reader should follow.
  const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
  // The brackets balance, so the refusal is due to depth and not to broken syntax. A reader that
  // recursed once per level could exhaust the stack here. Only the start of the message is
  // checked, leaving the wording after the file name open.
  EXPECT_FALSE(sim::ParseBenchJson(deep, "bench.json", layout, error));
  EXPECT_THAT(error, StartsWith("bench.json: "));
  // The same depth reached through objects, where each level also brings a key. The text is again
  // balanced: 200000 closing braces for the nested objects and one for the outermost.
  const QByteArray deepObjects =
      "{\"boards\": [], \"x\": " + QByteArray("{\"a\": ").repeated(200000) + "1" +
      QByteArray(200000, '}') + "}";
  EXPECT_FALSE(sim::ParseBenchJson(deepObjects, "bench.json", layout, error));
  EXPECT_THAT(error, StartsWith("bench.json: "));

  // Half a million keys in one object, the last one a repeat of the first.
  QByteArray wide = "{\"boards\": [], \"x\": {";
  // Comparing each key with all earlier ones would take about 500000 * 500000 / 2, or 125 billion,
  // comparisons. The test finishes in reasonable time only if the lookup is much faster than that.
  for (int i = 0; i < 500000; ++i) wide += "\"k" + QByteArray::number(i) + "\": 0, ";
  wide += "\"k0\": 1}}";
  EXPECT_FALSE(sim::ParseBenchJson(wide, "bench.json", layout, error));
  // "x" is itself an unknown field, yet the repeat inside it is what gets reported.
  EXPECT_EQ(error, "bench.json: x.k0: key given twice");
}

// One refused text and how its message begins. The name becomes part of the test's name, so it has
// to be unique in the table and made of letters, digits and underscores.
struct BadFile {
  const char* name;
  const char* json;
  const char* error;  // the message starts with this
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFile. Without it a failure would print the bytes of the struct, which here are just pointers.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class BenchFileErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(BenchFileErrors, NameTheFileAndTheField) {
  sim::BenchSpec layout;
  // Three default boards stand for an earlier result. A parser that emptied the output before it
  // found the error would change the count checked at the end.
  layout.boards.resize(3);
  std::string error;
  EXPECT_FALSE(sim::ParseBenchJson(QByteArray(GetParam().json), "bench.json", layout, error));
  // Some cases stop right after the field, as in "bench.json: cable: ", which fixes the place of
  // the error but not its wording.
  EXPECT_THAT(error, StartsWith(GetParam().error));
  EXPECT_EQ(layout.boards.size(), 3u) << "output untouched on error";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchFileErrors,
    ::testing::Values(
        BadFile{"MalformedJson", R"({"boards": [)", "bench.json: invalid JSON at offset "},
        BadFile{"NotAnObject", R"([1, 2])", "bench.json: (top level): expected an object"},
        BadFile{"NoBoards", R"({"cable": [0, 1]})", "bench.json: boards: missing"},
        BadFile{"UnknownTopField", R"({"boards": [], "colour": 1})",
                "bench.json: colour: unknown field"},
        BadFile{"UnknownBoardField", R"({"boards": [{"slot": 0, "serial": 1}]})",
                "bench.json: boards[0].serial: unknown field"},
        BadFile{"UnknownFaultField", R"({"boards": [{"slot": 0, "faults": {"stuck": 1}}]})",
                "bench.json: boards[0].faults.stuck: unknown field"},
        BadFile{"PidWithoutHexPrefix", R"({"boards": [{"slot": 0, "pid": "800F"}]})",
                "bench.json: boards[0].pid: expected a 16-bit product ID"},
        BadFile{"PidTooWide", R"({"boards": [{"slot": 0, "pid": "0x1800F"}]})",
                "bench.json: boards[0].pid: expected a 16-bit product ID"},
        BadFile{"PidNegative", R"({"boards": [{"slot": 0, "pid": -1}]})",
                "bench.json: boards[0].pid: expected a 16-bit product ID"},
        BadFile{"SlotMissing", R"({"boards": [{"pid": 1}]})",
                "bench.json: boards[0].slot: missing"},
        BadFile{"SlotTwice", R"({"boards": [{"slot": 2}, {"slot": 4}, {"slot": "0x2"}]})",
                "bench.json: boards[2].slot: slot 2 given twice"},
        BadFile{"Slot32", R"({"boards": [{"slot": 32}]})",
                "bench.json: boards[0].slot: expected a slot 0..31"},
        BadFile{"SlotFraction", R"({"boards": [{"slot": 1.5}]})",
                "bench.json: boards[0].slot: expected a slot 0..31"},
        BadFile{"MaskTooWide",
                R"({"boards": [{"slot": 0}, {"slot": 1, "faults": {"stuckLow": "0x100000000"}}]})",
                "bench.json: boards[1].faults.stuckLow: expected a 32-bit mask"},
        BadFile{"MaskNotHex", R"({"boards": [{"slot": 0, "faults": {"open": "0xG"}}]})",
                "bench.json: boards[0].faults.open: expected a 32-bit mask"},
        BadFile{"StreamMaskTooWide",
                R"({"boards": [{"slot": 0, "faults": {"streamStuckHigh": 65536}}]})",
                "bench.json: boards[0].faults.streamStuckHigh: expected a 16-bit mask"},
        BadFile{
            "ShortOfALineWithItself",
            R"({"boards": [{"slot": 0, "faults": {"shorts": [{"lines": [4, 4], "wired": "and"}]}}]})",
            "bench.json: boards[0].faults.shorts[0].lines: expected two different lines 0..31, "
            "e.g. [3, 4]"},
        BadFile{"ShortToLine32",
                R"({"cableFaults": {"shorts": [{"lines": [0, 32], "wired": "or"}]}, "boards": []})",
                "bench.json: cableFaults.shorts[0].lines: expected two different lines 0..31, e.g. "
                "[3, 4]"},
        BadFile{"ShortWiredNeitherWay",
                R"({"cableFaults": {"shorts": [{"lines": [0, 1], "wired": "xor"}]}, "boards": []})",
                "bench.json: cableFaults.shorts[0].wired: expected \"and\" or \"or\""},
        BadFile{"UnknownCableFault", R"({"cableFaults": {"stuck": 1}, "boards": []})",
                "bench.json: cableFaults.stuck: unknown field"},
        BadFile{"IntermittentOver100Percent",
                R"({"boards": [{"slot": 0, "faults": {"intermittentPercent": 101}}]})",
                "bench.json: boards[0].faults.intermittentPercent: expected 0 to 100 percent"},
        BadFile{"UnknownStatusOp",
                R"({"boards": [{"slot": 0, "faults": {"status": {"GetDevices": 31}}}]})",
                "bench.json: boards[0].faults.status.GetDevices: unknown operation"},
        BadFile{"BadStatusValue",
                R"({"boards": [{"slot": 0, "faults": {"status": {"DIO_ReadAll": true}}}]})",
                "bench.json: boards[0].faults.status.DIO_ReadAll: expected a 32-bit status"},
        BadFile{"BoolAsNumber", R"({"boards": [{"slot": 0, "plugged": 1}]})",
                "bench.json: boards[0].plugged: expected true or false"},
        BadFile{"EepromOddDigits", R"({"boards": [{"slot": 0, "eeprom": "123"}]})",
                "bench.json: boards[0].eeprom: expected an even number of hex digits"},
        BadFile{"EepromWithReference",
                R"({"boards": [{"slot": 0, "reference": true, "eeprom": "00"}]})",
                "bench.json: boards[0].eeprom: "},
        BadFile{"OddFifo", R"({"boards": [{"slot": 0, "fifoBytes": 3}]})",
                "bench.json: boards[0].fifoBytes: "},
        BadFile{"CableSameSlot", R"({"cable": [1, 1], "boards": []})", "bench.json: cable: "},
        BadFile{"CableSlot40", R"({"cable": [0, 40], "boards": []})",
                "bench.json: cable[1]: expected a slot 0..31"},
        // Qt's reader keeps the last of two equal keys: the first one's fault
        // would vanish and a faulty board pass.
        BadFile{"DuplicateFaults",
                R"({"boards": [{"slot": 1, "faults": {"stuckLow": "0x8"}, "faults": {}}]})",
                "bench.json: boards[0].faults: key given twice"},
        BadFile{"DuplicateTopLevel", R"({"boards": [], "cable": null, "boards": []})",
                "bench.json: boards: key given twice"},
        BadFile{"DuplicateInSecondBoard",
                R"({"boards": [{"slot": 0}, {"slot": 1, "pid": 1, "slot": 2}]})",
                "bench.json: boards[1].slot: key given twice"},
        BadFile{"DuplicateStatus",
                R"({"boards": [{"slot": 0, "faults": {"status": {"DIO_ReadAll": 31,
                    "DIO_WriteAll": 5, "DIO_ReadAll": 0}}}]})",
                "bench.json: boards[0].faults.status.DIO_ReadAll: key given twice"},
        BadFile{"DuplicateSpelledWithEscapes", R"({"boards": [{"slot": 0, "\u0073lot": 1}]})",
                "bench.json: boards[0].slot: key given twice"},
        BadFile{"DuplicateInsideAnUnknownField",
                R"({"boards": [{"slot": 0, "x": [[{"a": 1}], [{"b": {"c": 1, "c": 2}}]]}]})",
                "bench.json: boards[0].x[1][0].b.c: key given twice"},
        // A control character in a key is shown escaped, so that the message
        // names the field instead of ending where the character is.
        BadFile{"NulInKey", R"({"boards": [{"slot": 0, "a\u0000b": 1}]})",
                "bench.json: boards[0].a\\u0000b: unknown field"},
        BadFile{"ControlCharactersInKey",
                R"({"boards": [{"slot": 0, "faults": {"status": {"\n\u001b[2J\u007f": 1}}}]})",
                "bench.json: boards[0].faults.status.\\u000a\\u001b[2J\\u007f: unknown operation"},
        // Values that would make a run take minutes or wrap the simulator's sums.
        BadFile{"StreamDelayPastAMinute",
                R"({"boards": [{"slot": 0, "faults": {"streamDelayMs": 60001}}]})",
                "bench.json: boards[0].faults.streamDelayMs: expected 0 to 60000 ms"},
        BadFile{"StreamDelayOf32Bits",
                R"({"boards": [{"slot": 0, "faults": {"streamDelayMs": 4294967295}}]})",
                "bench.json: boards[0].faults.streamDelayMs: expected 0 to 60000 ms"},
        BadFile{"ReadTimeoutPastAMinute",
                R"({"boards": [{"slot": 0, "faults": {"readTimeoutMs": "0xEA61"}}]})",
                "bench.json: boards[0].faults.readTimeoutMs: expected 0 to 60000 ms"},
        BadFile{"ReadChunkOf32Bits",
                R"({"boards": [{"slot": 0, "faults": {"readChunkBytes": 4294967295}}]})",
                "bench.json: boards[0].faults.readChunkBytes: expected 0 to 16777216 bytes"},
        BadFile{"FifoOf32Bits", R"({"boards": [{"slot": 0, "fifoBytes": 4294967294}]})",
                "bench.json: boards[0].fifoBytes: expected an even number of bytes, 2 to "
                "16777216"}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages from a loaded file begin with the path that was passed in, where the parser tests see
// "bench.json". The file is missing at first, then holds a bad pid, then the full example.
TEST(BenchFile, LoadsAFileAndNamesAnUnreadableOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("bench.json").toStdString();
  sim::BenchSpec layout;
  std::string error;
  EXPECT_FALSE(sim::LoadBenchFile(path, layout, error));
  EXPECT_EQ(error, path + ": cannot read file: No such file or directory");

  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"boards": [{"slot": 0, "pid": "0xZ"}]})");
  // Closing flushes the buffered text; a load before that could find the file still empty.
  file.close();
  EXPECT_FALSE(sim::LoadBenchFile(path, layout, error));
  EXPECT_EQ(error, path + ": boards[0].pid: expected a 16-bit product ID");

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(kFullExample);
  file.close();
  // The layout and the error text have been through two failed loads by now, so success must not
  // depend on receiving fresh ones.
  ASSERT_TRUE(sim::LoadBenchFile(path, layout, error)) << error;
  EXPECT_EQ(layout.boards.size(), 2u);
}

// What is not a regular file, or is too large to be a bench file, is refused
// before a byte of it is read: a device may never end and a pipe may never
// answer.
TEST(BenchFile, RefusesWhatIsNotARegularFileOrTooLarge) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string big = dir.filePath("big.json").toStdString();
  QFile file(QString::fromStdString(big));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // One byte more than 64 MB, so a file of exactly that size is not covered here. The file holds
  // only zeros, and the expected message is about size, not about invalid JSON.
  ASSERT_TRUE(file.resize(qint64{64} * 1024 * 1024 + 1));  // sparse: costs no disk
  file.close();
  const std::string folder = dir.path().toStdString();

  struct Case {
    std::string path;
    std::string error;
  };
  // Covers a device, a directory and an oversized regular file. Here the whole message is
  // compared, not just its beginning.
  for (const Case& c :
       {Case{"/dev/null", "/dev/null: not a regular file"},
        Case{folder, folder + ": not a regular file"}, Case{big, big + ": larger than 64 MB"}}) {
    sim::BenchSpec layout;
    layout.boards.resize(3);
    std::string error;
    EXPECT_FALSE(sim::LoadBenchFile(c.path, layout, error)) << c.path;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(layout.boards.size(), 3u);
  }
}

// Follows a description through to the simulated bench: which boards are present, how they are
// identified, their FIFO sizes and a forced status.
TEST(BenchFile, BenchBuiltFromAFileAnswersAsDescribed) {
  sim::BenchSpec layout = ParseOk(R"({
    "boards": [
      { "slot": 0, "reference": true },
      { "slot": 1, "pid": "0x800C", "eeprom": "00112233",
        "faults": { "status": { "DIO_StreamSetClocks": 31 } } },
      { "slot": 2, "fifoBytes": 1024, "plugged": false }
    ]})");
  // The second argument is the reference tag. The file only marks slot 0 as the reference; the
  // bytes that identify it come from here.
  sim::Bench bench(layout, {0x54, 0x52, 0x56, 0x4C});
  // Bit n stands for slot n. Slots 0 and 1 are plugged and slot 2 is not, which gives 0b011.
  EXPECT_EQ(bench.GetDevices(), 0b011u);
  const uint8_t tag[] = {0x54, 0x52, 0x56, 0x4C};
  const uint8_t id[] = {0x00, 0x11, 0x22, 0x33};
  // The lookup returns the slot whose EEPROM holds the given bytes: the tag finds the reference
  // board in slot 0, and the bytes from the file find slot 1.
  EXPECT_EQ(bench.GetDeviceByEEPROMData(0, 4, tag), 0u);
  EXPECT_EQ(bench.GetDeviceByEEPROMData(0, 4, id), 1u);
  // No size is given for this board, so the bench uses 131072 bytes. Slot 2 reports its 1024 from
  // the file even though it is unplugged.
  EXPECT_EQ(bench.FifoBytes(1), 131072u);
  EXPECT_EQ(bench.FifoBytes(2), 1024u);
  double clock = 1e6;
  EXPECT_EQ(bench.DIO_StreamSetClocks(1, &clock, &clock), 31u);
  // A forced status replaces the operation instead of merely changing its result: the clocks stay
  // at 0 although 1e6 was asked for.
  EXPECT_EQ(bench.Clocks(1), std::make_pair(0.0, 0.0));
}

// The first two digits become the first byte, and capital and small hex digits are both accepted.
TEST(ReferenceTag, ParsesEightHexDigitsInByteOrder) {
  std::array<uint8_t, 4> tag{};
  ASSERT_TRUE(sim::ParseTag("5452564C", tag));
  EXPECT_EQ(tag, (std::array<uint8_t, 4>{0x54, 0x52, 0x56, 0x4C}));
  ASSERT_TRUE(sim::ParseTag("a1b2c3d4", tag));
  EXPECT_EQ(tag, (std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
  // In order: empty, one digit short, one too many, and two texts of the right length with a
  // character that is not a hex digit. The last shows that a 0x prefix is not accepted here,
  // unlike in the bench file's numbers.
  for (const char* bad : {"", "5452564", "5452564C0", "545256XL", "0x545256"}) {
    EXPECT_FALSE(sim::ParseTag(bad, tag)) << bad;
  }
  // "545256XL" begins with three good bytes before it fails, so the output may be written only
  // once all eight digits have been read.
  EXPECT_EQ(tag, (std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4})) << "untouched on error";
  std::array<uint8_t, 4> built{};
  ASSERT_TRUE(sim::ParseTag(TARVEL_DEFAULT_REF_TAG, built));
  // Ties the tag built into the simulator to the macro seen by this test; the two differ if only
  // one of them is built with another value.
  EXPECT_EQ(sim::DefaultRefTag(), built);
}

}  // namespace
}  // namespace simtest
