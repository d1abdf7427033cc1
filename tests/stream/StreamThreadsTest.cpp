// The streaming threads on their own, against the scripted fake: what the
// reader asks for, what it compares and what it reports; the writer's one
// frame; and the poll of a thread.
#include <gtest/gtest.h>

#include <QStringList>
#include <map>
#include <mutex>
#include <vector>

#include "log/Text.h"
#include "prodtest/StreamBuffers.h"
#include "prodtest/StreamThreads.h"
#include "prodtest/TestPlan.h"
#include "tests/stream/StreamTestSupport.h"
#include "tests/support/StationTest.h"

namespace {

using namespace streamtest;
using streamtest::PrintTo;

// Words the reader asks for per frame, 512 bytes; the stream buffers hold four such frames,
// starting at words 0, 256, 512 and 768.
constexpr uint32_t kFrameWords = 256;

// Waits for the thread's body to end, within the hang guard.
bool WaitEnd(platform::TThread& thread) {
  // 2000 waits of 10 ms make 20 seconds, the same bound as kHangGuard.
  for (int i = 0; i < 2000; ++i)
    if (thread.WaitFor(10)) return true;
  return false;
}

// One answer of the library to a read.
struct Read {
  // A nonzero status makes Deliver report 0 bytes whatever the row says; the count is in bytes,
  // while requests are in words.
  uint32_t status = 0;
  uint32_t bytes = 0;
};

// A reader on the reference board (slot 0) reading from a scripted stream. The
// words on the wire are those written unless a test changes them; a read that
// moves an odd byte count leaves a broken word where the half word landed, and
// a failing read leaves its frame full of junk.
class ReaderTest : public StationTest {
 protected:
  // Default words are their own index, at most 1023, so junk that the reader wrongly compared
  // would show up as a mismatch.
  static constexpr uint16_t kJunk = 0xDEAD;

  void SetUp() override {
    StationTest::SetUp();
    fake_ = &UseFake();
    Window();
    // The reader shares written_ and received_ through shared pointers, while wire_ is a separate
    // copy, so that Corrupt can make what arrives differ from what was sent. The frame hook has to
    // be in place before a test resumes its reader.
    written_ = std::make_shared<std::vector<uint16_t>>(StreamWords);
    for (int k = 0; k < StreamWords; ++k) (*written_)[k] = static_cast<uint16_t>(k);
    received_ = std::make_shared<std::vector<uint16_t>>(StreamWords, 0);
    wire_ = *written_;
    fake_->frame = [this](uint32_t, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
      return Deliver(words, buffer, bytes);
    };
  }

  // Word k is sent as `sent` and arrives as `received`.
  void Corrupt(int k, uint16_t sent, uint16_t received) {
    (*written_)[k] = sent;
    // Neither vector is guarded by the mutex, so words are changed before the reader is resumed,
    // never while it runs.
    wire_[k] = received;
  }

  // The answers to the reads of one frame, in order; a frame without a
  // script is read in one call.
  void Script(int frame, std::vector<Read> reads) { script_[frame] = std::move(reads); }

  // Plays the library's side of a read, on the reader's thread. The frame is not passed in but
  // derived from where the buffer points within received_: a buffer at word 612 belongs to frame
  // 612 / 256 = 2. This also records whether the rest of a partly read frame is asked for at its
  // own place.
  uint32_t Deliver(uint32_t words, uint16_t* buffer, uint32_t* bytes) {
    std::lock_guard lock(mutex_);
    const auto offset = static_cast<uint32_t>(buffer - received_->data());
    requests_.emplace_back(offset, words);
    const int frame = static_cast<int>(offset / kFrameWords);
    // Without a script, or once the script of the frame is used up, the read is answered in full.
    Read read{0, words * 2};
    if (auto it = script_.find(frame); it != script_.end() && !it->second.empty()) {
      read = it->second.front();
      it->second.erase(it->second.begin());
    }
    if (read.status != 0) {
      // The whole requested range is spoiled, so a test can tell that a reader skips the frame
      // after an error rather than comparing it.
      std::fill_n(buffer, words, kJunk);
      *bytes = 0;
      return read.status;
    }
    // The reported count may exceed the request, but the copy may not: 600 bytes are 300 words,
    // cut to the 256 asked for, while *bytes still says 600.
    const uint32_t whole = std::min(words, read.bytes / 2);
    std::copy_n(wire_.begin() + offset, whole, buffer);
    // With 201 bytes, words 0 to 99 are whole and word 100 gets the junk; only a reader that
    // fetches word 100 again ends with matching data. The bound keeps an odd count at or above the
    // request from writing past the buffer.
    if (read.bytes % 2 != 0 && whole < words) buffer[whole] = kJunk;
    *bytes = read.bytes;
    return 0;
  }

  // Runs a reader to its end and brings its lines into the logs.
  void RunReader(uint8_t wordOffset = 0) {
    // The index and offset are set before Resume because the body starts using them from then on.
    // The flags are copied out at the end since the reader is local and gone when the test checks
    // them.
    TReadThread reader(written_, received_);
    reader.DeviceIndex = 0;
    reader.WordOffset = wordOffset;
    reader.Resume();
    ASSERT_TRUE(WaitEnd(reader));
    DrainLogs();
    failed_ = reader.Failed.load();
    done_ = reader.Done.load();
  }

  // Returns a copy taken under the lock, because Deliver appends from the reader's thread.
  std::vector<std::pair<uint32_t, uint32_t>> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The dump of frame n as the detail log shows it: the read line, one line
  // per compared word, and the empty rest after the last CR LF.
  QStringList Dump(int n, const QString& readLine, uint8_t wordOffset = 0) {
    QStringList lines{readLine};
    for (int k = n * static_cast<int>(kFrameWords); k < (n + 1) * static_cast<int>(kFrameWords);
         ++k) {
      // Signed arithmetic lets the first words go negative and be skipped: with an offset of 3,
      // words 0 to 2 of frame 0 have no partner and that frame gives 253 lines instead of 256.
      const int e = k - wordOffset;
      if (e < 0) continue;
      const uint16_t r = wire_[k];
      const uint16_t s = (*written_)[e];
      // A matching word still takes a line, an empty one, so the line count shows that every word
      // was compared.
      lines << (r == s ? QString() : FailText(r, s));
    }
    lines << QString();
    return lines;
  }

  // For frames that were each read in one call of 512 bytes, without a word offset; frames left
  // out are those expected to have no dump.
  QStringList Dumps(std::initializer_list<int> frames) {
    QStringList lines{"Memo1"};
    for (int n : frames) lines << Dump(n, ReadLine(512));
    return lines;
  }

  FakeDevice* fake_ = nullptr;
  StreamBuffer written_;
  StreamBuffer received_;
  std::vector<uint16_t> wire_;
  // Guards script_ and requests_, which the reader's thread changes in Deliver.
  std::mutex mutex_;
  std::map<int, std::vector<Read>> script_;
  std::vector<std::pair<uint32_t, uint32_t>> requests_;
  bool failed_ = false;
  bool done_ = false;
};

TEST_F(ReaderTest, FramesReadInOneCallEachLogFiveLinesAndAQuietDump) {
  RunReader();
  EXPECT_EQ(ResultLines(), FullFrame(0) + FullFrame(1) + FullFrame(2) + FullFrame(3));
  EXPECT_EQ(DetailLines(), Dumps({0, 1, 2, 3}));
  EXPECT_EQ(DetailLines().size(), 1 + 4 * 258);  // read line, 256 words, rest after the last CR LF
  EXPECT_EQ(Requests(), (std::vector<std::pair<uint32_t, uint32_t>>{
                            {0, 256}, {256, 256}, {512, 256}, {768, 256}}));
  // The reader closes its own stream after the last frame; nothing in the test asks for it.
  EXPECT_EQ(fake_->Calls(),
            (std::vector<std::string>{"DIO_StreamFrame(0,256)", "DIO_StreamFrame(0,256)",
                                      "DIO_StreamFrame(0,256)", "DIO_StreamFrame(0,256)",
                                      "DIO_StreamClose(0)"}));
  EXPECT_FALSE(failed_);
  EXPECT_TRUE(done_);
}

struct PartialCase {
  const char* name;
  int frame;
  std::vector<Read> reads;
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // (first word, words) of that frame
  // In the order the log shows them: each read that leaves words open is followed by a remaining
  // line, and the last one by AllReadLine.
  QStringList readLines;                                // between the loop line and the check
};

class PartialReads : public ReaderTest, public ::testing::WithParamInterface<PartialCase> {};

// One frame is answered in pieces and the other three in full, so the test also shows that a split
// frame does not shift the ones after it.
TEST_P(PartialReads, RestOfTheFrameIsAskedForAtItsOwnPlace) {
  const PartialCase& c = GetParam();
  Script(c.frame, c.reads);
  RunReader();

  std::vector<std::pair<uint32_t, uint32_t>> expectedRequests;
  QStringList expectedLines;
  QStringList expectedDetail{"Memo1"};
  for (int n = 0; n < 4; ++n) {
    if (n == c.frame) {
      expectedRequests.insert(expectedRequests.end(), c.requests.begin(), c.requests.end());
      expectedLines << LoopLine(n) << c.readLines << CheckLines;
      // With reads of 200 and 312 bytes the dump is headed by the line for 312 and still covers
      // all 256 words.
      expectedDetail << Dump(n, ReadLine(c.reads.back().bytes));
    } else {
      expectedRequests.emplace_back(n * kFrameWords, kFrameWords);
      expectedLines << FullFrame(n);
      expectedDetail << Dump(n, ReadLine(512));
    }
  }
  EXPECT_EQ(Requests(), expectedRequests);
  for (const auto& [first, words] : Requests()) {
    // For a request starting at word 612 the frame ends at (2 + 1) * 256 = 768, which 612 + 156
    // just reaches.
    const uint32_t frameEnd = (first / kFrameWords + 1) * kFrameWords;
    EXPECT_LE(first + words, frameEnd) << "a read reaches past its frame";
  }
  EXPECT_EQ(ResultLines(), expectedLines);
  // The frame's dump starts with its last read and every word matches: a
  // half-received word was read again.
  EXPECT_EQ(DetailLines(), expectedDetail);
  EXPECT_FALSE(failed_);
}

// The numbers follow from whole words: 200 bytes are 100 words, so 256 - 100 = 156 are left, asked
// for at 512 + 100 = 612, and they make 312 bytes. An odd 201 bytes also counts as 100 words. A
// count above the request ends the frame without carrying the surplus into the next one, and an
// empty read repeats the same request.
INSTANTIATE_TEST_SUITE_P(
    Reader, PartialReads,
    ::testing::Values(
        PartialCase{"TwoHundredThenThreeHundredTwelve",
                    2,
                    {{0, 200}, {0, 312}},
                    {{512, 256}, {612, 156}},
                    {ReadLine(200), RemainingLine(156), ReadLine(312), AllReadLine}},
        PartialCase{"OddCountRereadsTheHalfWord",
                    1,
                    {{0, 201}, {0, 312}},
                    {{256, 256}, {356, 156}},
                    {ReadLine(201), RemainingLine(156), ReadLine(312), AllReadLine}},
        PartialCase{
            "MoreThanAskedEndsTheFrame", 3, {{0, 600}}, {{768, 256}}, {ReadLine(600), AllReadLine}},
        PartialCase{"SecondReadMoreThanWasLeft",
                    3,
                    {{0, 200}, {0, 400}},
                    {{768, 256}, {868, 156}},
                    {ReadLine(200), RemainingLine(156), ReadLine(400), AllReadLine}},
        PartialCase{"EmptyReadAsksForTheSameWords",
                    0,
                    {{0, 0}, {0, 512}},
                    {{0, 256}, {0, 256}},
                    {ReadLine(0), RemainingLine(256), ReadLine(512), AllReadLine}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, ReadErrorAbandonsOnlyItsFrame) {
  Script(1, {{31, 0}});
  // Word 600 lies in frame 2, after the failed one, and arrives with bit 0 set in addition. Its
  // mismatch line and the summary show that the reader goes on comparing after an error; the
  // summary holds only 0001, so none of the junk's bits got in.
  Corrupt(600, 0x0258, 0x0259);
  RunReader();
  const QStringList expected =
      FullFrame(0) + QStringList{LoopLine(1), "  Error 31 reading frame from REFERENCE board."} +
      FullFrame(2) + QStringList{"\tMismatch @ 258: 0259 <> 0258"} + FullFrame(3) +
      QStringList{"\tBits that may be stuck high: 0001"};
  EXPECT_EQ(ResultLines(), expected);
  // The junk the failing read left in frame 1 is never compared or dumped.
  EXPECT_EQ(DetailLines(), Dumps({0, 2, 3}));
  EXPECT_EQ(Requests(), (std::vector<std::pair<uint32_t, uint32_t>>{
                            {0, 256}, {256, 256}, {512, 256}, {768, 256}}));
  // A frame that succeeds after the error does not take the failure back.
  EXPECT_TRUE(failed_);
  EXPECT_TRUE(done_);
}

struct Corruption {
  int word;
  uint16_t sent;
  uint16_t received;
};

struct MismatchCase {
  const char* name;
  std::vector<Corruption> corruptions;
  // Keyed by frame, since mismatches are logged right after the check of the frame they lie in,
  // before the next loop line; frames without an entry expect nothing extra.
  std::map<int, QStringList> afterCheck;  // result lines after the check of a frame
  // Gathered over all four frames from the differing bits. A bit that was only ever gained counts
  // as stuck high (0003 arriving as 8003 gives 8000), one only ever lost as stuck low, and one
  // that went both ways is listed as complex alone: bit 0 is lost in 0101 to 0100 and gained in
  // 0202 to 0203, which gives 0001.
  QStringList summary;
};

class Mismatches : public ReaderTest, public ::testing::WithParamInterface<MismatchCase> {};

// The limit of eight listed mismatches holds for the whole run, not for each frame. With six in
// frame 0 and four in frame 2, words 513 and 600 are the last to be listed, a single line stands
// for the rest, and words 700 and 767 appear only in the dumps.
TEST_P(Mismatches, ListedInTheResultLogAndEveryOneInTheDumps) {
  const MismatchCase& c = GetParam();
  for (const Corruption& x : c.corruptions) Corrupt(x.word, x.sent, x.received);
  RunReader();
  QStringList expected;
  for (int n = 0; n < 4; ++n) {
    expected << FullFrame(n);
    if (auto it = c.afterCheck.find(n); it != c.afterCheck.end()) expected << it->second;
  }
  expected << c.summary;
  EXPECT_EQ(ResultLines(), expected);
  EXPECT_EQ(DetailLines(), Dumps({0, 1, 2, 3}));
  // Counted apart from the dump comparison, so that the dumps are held to the number of
  // corruptions in the row and not just to what Dump builds.
  int failLines = 0;
  for (const QString& line : DetailLines()) failLines += line.endsWith(" --- fail") ? 1 : 0;
  EXPECT_EQ(failLines, static_cast<int>(c.corruptions.size()));
  EXPECT_TRUE(failed_);
}

// Words are written as their own index unless a row says otherwise.
INSTANTIATE_TEST_SUITE_P(
    Reader, Mismatches,
    ::testing::Values(
        MismatchCase{"TenInTwoFramesListsEightThenMore",
                     {{3, 0x0003, 0x8003},
                      {17, 0x0011, 0x8011},
                      {40, 0x0028, 0x8028},
                      {100, 0x0064, 0x8064},
                      {200, 0x00C8, 0x80C8},
                      {255, 0x00FF, 0x80FF},
                      {513, 0x0201, 0x8201},
                      {600, 0x0258, 0x8258},
                      {700, 0x02BC, 0x82BC},
                      {767, 0x02FF, 0x82FF}},
                     {{0,
                       {"\tMismatch @ 3: 8003 <> 0003", "\tMismatch @ 11: 8011 <> 0011",
                        "\tMismatch @ 28: 8028 <> 0028", "\tMismatch @ 64: 8064 <> 0064",
                        "\tMismatch @ C8: 80C8 <> 00C8", "\tMismatch @ FF: 80FF <> 00FF"}},
                      {2,
                       {"\tMismatch @ 201: 8201 <> 0201", "\tMismatch @ 258: 8258 <> 0258",
                        "\tMore mismatches..."}}},
                     {"\tBits that may be stuck high: 8000"}},
        MismatchCase{
            "IndexIsHexWithoutPadding",
            {{5, 0x0005, 0x0001}, {300, 0x012C, 0x0128}},
            {{0, {"\tMismatch @ 5: 0001 <> 0005"}}, {1, {"\tMismatch @ 12C: 0128 <> 012C"}}},
            {"\tBits that may be stuck low: 0004"}},
        MismatchCase{"BitWrongBothWaysIsOnlyAComplexError",
                     {{10, 0x0101, 0x0100}, {20, 0x0202, 0x0203}},
                     {{0, {"\tMismatch @ A: 0100 <> 0101", "\tMismatch @ 14: 0203 <> 0202"}}},
                     {"\tBits with more complex errors: 0001"}},
        MismatchCase{
            "SummaryHighThenLowThenComplex",
            {{1, 0x0000, 0x8000}, {2, 0x0001, 0x0000}, {3, 0x0010, 0x0000}, {1020, 0x0000, 0x0010}},
            {{0,
              {"\tMismatch @ 1: 8000 <> 0000", "\tMismatch @ 2: 0000 <> 0001",
               "\tMismatch @ 3: 0000 <> 0010"}},
             {3, {"\tMismatch @ 3FC: 0010 <> 0000"}}},
            {"\tBits that may be stuck high: 8000", "\tBits that may be stuck low: 0001",
             "\tBits with more complex errors: 0010"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, WordOffsetComparesWithEarlierWordsAndSkipsTheFirst) {
  constexpr uint8_t kOffset = 3;
  // The wire carries the written words three places late. The first three words hold a value that
  // was never written, so comparing them by mistake would add mismatches.
  for (int k = 0; k < StreamWords; ++k)
    wire_[k] = k < kOffset ? uint16_t{0xEEEE} : (*written_)[k - kOffset];
  // Word 10 is compared with written word 10 - 3 = 7. The log names that index, 7, and not the
  // place in the received buffer; 0107 against 0007 is a gained bit 0100.
  wire_[10] = 0x0107;  // word 7 sent as 0007
  RunReader(kOffset);
  EXPECT_EQ(ResultLines(), FullFrame(0) + QStringList{"\tMismatch @ 7: 0107 <> 0007"} +
                               FullFrame(1) + FullFrame(2) + FullFrame(3) +
                               QStringList{"\tBits that may be stuck high: 0100"});
  QStringList expectedDetail{"Memo1"};
  for (int n = 0; n < 4; ++n) expectedDetail << Dump(n, ReadLine(512), kOffset);
  EXPECT_EQ(DetailLines(), expectedDetail);
  // 1033 lines without an offset, less the three words that have no partner, are 1030.
  EXPECT_EQ(DetailLines().size(), 1 + 4 * 258 - kOffset);
  EXPECT_TRUE(failed_);
}

struct StopCase {
  const char* name;
  // Either answer has to stay silent: a success gives no read line and a failure no error line
  // once the stop was requested.
  Read answer;  // what the blocked read returns after the stop request
};

class StopWhileBlocked : public ReaderTest, public ::testing::WithParamInterface<StopCase> {};

// Stops the reader at a known point, inside its read of frame 1. The order matters: wait until the
// call is entered, request the stop, and only then let the call return, so the reader can't have
// missed the request when it looks at the answer.
TEST_P(StopWhileBlocked, NothingMoreIsLoggedAndTheStreamIsClosed) {
  Corrupt(7, 0x0007, 0x0006);  // frame 0 has a mismatch, yet no summary follows
  Gate entered;
  Gate release;
  fake_->frame = [&](uint32_t, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
    // Buffers within the first 256 words belong to frame 0, which is answered normally; the next
    // request blocks.
    if (buffer - received_->data() < static_cast<std::ptrdiff_t>(kFrameWords))
      return Deliver(words, buffer, bytes);
    entered.Open();
    release.Wait();
    std::fill_n(buffer, words, kJunk);
    *bytes = GetParam().answer.bytes;
    return GetParam().answer.status;
  };
  TReadThread reader(written_, received_);
  reader.DeviceIndex = 0;
  reader.Resume();
  ASSERT_TRUE(entered.Wait());
  reader.Terminate();
  release.Open();
  ASSERT_TRUE(WaitEnd(reader));
  DrainLogs();
  EXPECT_TRUE(reader.Done.load());
  // Frame 0 was finished before the stop, so its mismatch stands. The loop line of frame 1 is
  // there because it is logged before the read.
  const QStringList expected =
      FullFrame(0) + QStringList{"\tMismatch @ 7: 0006 <> 0007", LoopLine(1)};
  EXPECT_EQ(ResultLines(), expected);
  EXPECT_EQ(DetailLines(), Dumps({0}));
  // Frame 0 and the blocked read; frames 2 and 3 are never asked for.
  EXPECT_EQ(fake_->CallsStartingWith("DIO_StreamFrame").size(), 2u);
  EXPECT_EQ(fake_->Calls().back(), "DIO_StreamClose(0)");
}

INSTANTIATE_TEST_SUITE_P(Reader, StopWhileBlocked,
                         ::testing::Values(StopCase{"ReadSucceeds", {0, 512}},
                                           StopCase{"ReadAborted", {995, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that succeeds without moving data keeps the reader in frame 0 for good, so only a stop
// request ends it. Each of the first kQuiet empty reads logs two lines, then one notice follows
// and the reader goes on silently.
TEST_F(ReaderTest, EmptyReadsForeverLogABoundedNumberOfLinesAndStillStop) {
  constexpr int kQuiet = TReadThread::QuietAfterEmptyReads;
  std::atomic<int> reads{0};
  Gate pastQuiet;
  fake_->frame = [&](uint32_t, uint32_t, uint16_t*, uint32_t* bytes) {
    *bytes = 0;
    // When this read begins, the two before it, already past the limit, have been handled, so
    // extra lines from them would be in the queue for DrainLogs.
    if (++reads >= kQuiet + 3) pastQuiet.Open();
    return 0u;
  };
  TReadThread reader(written_, received_);
  reader.DeviceIndex = 0;
  reader.Resume();
  ASSERT_TRUE(pastQuiet.Wait());
  DrainLogs();
  QStringList expected{LoopLine(0)};
  for (int i = 0; i < kQuiet; ++i) expected << ReadLine(0) << RemainingLine(256);
  expected << "    No data arriving; further empty reads are not logged.";
  EXPECT_EQ(ResultLines(), expected);

  reader.Terminate();
  ASSERT_TRUE(WaitEnd(reader));
  DrainLogs();
  // Stopping adds nothing either: no error, no check and no summary for the frame that never
  // filled.
  EXPECT_EQ(ResultLines(), expected);
  EXPECT_TRUE(reader.Done.load());
  EXPECT_EQ(fake_->Calls().back(), "DIO_StreamClose(0)");
}

struct WriterCase {
  const char* name;
  int32_t device;
  uint32_t status;
  uint32_t bytes;
  QString line;
  bool failed;
};

// Each row runs twice, with and without a stop requested beforehand, and both runs expect the same
// result.
class WriterTest : public StationTest,
                   public ::testing::WithParamInterface<std::tuple<WriterCase, bool>> {};

TEST_P(WriterTest, OneFrameOneLineAndTheStreamClosed) {
  const auto& [c, stopRequested] = GetParam();
  FakeDevice& fake = UseFake();
  Window();
  auto written = std::make_shared<std::vector<uint16_t>>(StreamWords, 0x1234);
  const uint16_t* handed = nullptr;
  fake.frame = [&](uint32_t, uint32_t, uint16_t* buffer, uint32_t* bytes) {
    handed = buffer;
    *bytes = c.bytes;
    return c.status;
  };
  TWriteThread writer(written);
  writer.DeviceIndex = c.device;
  if (stopRequested) writer.Terminate();  // the writer never looks at it
  writer.Resume();
  ASSERT_TRUE(WaitEnd(writer));
  DrainLogs();
  EXPECT_EQ(ResultLines(), QStringList{c.line});
  // The writer hands over the shared buffer itself, not a copy of it.
  EXPECT_EQ(handed, written->data());
  const std::string index = std::to_string(c.device);
  // All 1024 words go out in one call, unlike the reader's four, and the stream is closed after a
  // failed write too.
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"DIO_StreamFrame(" + index + ",1024)",
                                                    "DIO_StreamClose(" + index + ")"}));
  EXPECT_EQ(writer.Failed.load(), c.failed);
  EXPECT_TRUE(writer.Done.load());
}

// Failure depends on the status alone: 1000 of the 2048 bytes with status 0 is logged as a success
// with its own count.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriterTest,
    ::testing::Combine(
        ::testing::Values(WriterCase{"Wrote", 1, 0, 2048,
                                     "    Successfully wrote 2048 to board under test.", false},
                          WriterCase{"ShortCountIsReportedAsIs", 1, 0, 1000,
                                     "    Successfully wrote 1000 to board under test.", false},
                          WriterCase{"ReferenceBoard", 0, 0, 2048,
                                     "    Successfully wrote 2048 to REFERENCE board.", false},
                          WriterCase{"Error", 1, 31, 0,
                                     "  Error 31 writing frame to board under test.", true},
                          WriterCase{"Removed", 0, 1617, 0,
                                     "  Error 1617 writing frame to REFERENCE board.", true}),
        ::testing::Bool()),
    [](const auto& info) {
      // Test names must be unique within a suite, and the two runs of a row differ only in the
      // flag, so the suffix keeps them apart.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "StopRequested" : "");
    });

// Holds the reader inside its first read to poll it at a moment when it is surely running. The
// poll is repeated while blocked and again after the end, as asking must not change the answer.
TEST_F(ReaderTest, ThreadDoneIsFalseWhileTheBodyRunsAndTrueOnceDone) {
  Gate entered;
  Gate release;
  fake_->frame = [&](uint32_t, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
    entered.Open();
    release.Wait();
    return Deliver(words, buffer, bytes);
  };
  TReadThread reader(written_, received_);
  reader.DeviceIndex = 0;
  EXPECT_FALSE(ThreadDone(reader));  // not started yet
  reader.Resume();
  ASSERT_TRUE(entered.Wait());
  EXPECT_FALSE(ThreadDone(reader));
  EXPECT_FALSE(ThreadDone(reader));
  release.Open();
  // The body still has frames to read after the release, so the end is polled for rather than
  // expected at once.
  EXPECT_TRUE(WaitUntil([&] { return ThreadDone(reader); }));
  EXPECT_TRUE(reader.Done.load());
  EXPECT_TRUE(ThreadDone(reader));
  EXPECT_FALSE(reader.Failed.load());
}

}  // namespace
