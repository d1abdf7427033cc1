// The station's command line seen from outside: usage errors, bench files that
// cannot be used, device libraries that cannot be bound, help and version, and
// the files a headless run writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "tests/e2e/StationProcess.h"

namespace {

const QString kScenarios = QStringLiteral(SCENARIO_DIR);

QString Bench(const char* scenario) { return kScenarios + "/" + scenario + ".json"; }

// A table's test, with a folder of its own for the files it names.
template <typename Case>
class InFolderTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString FilePath(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  QTemporaryDir dir_;
};

const QString& UsageText() {
  static const QString usage = RunStation({"--help"}).out;
  return usage;
}

TEST(Help, PrintsTheUsageWithOneLinePerOption) {
  const StationRun run = RunStation({"--help"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const QStringList lines = SplitLines(run.out);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().startsWith(QLatin1String("Usage: tarvel-station ")))
      << lines.first().toStdString();
  for (const char* option : {"--simulate",
                             "--device-library",
                             "--ref-tag",
                             "--headless",
                             "--sequence",
                             "--single",
                             "--clock",
                             "--repeat",
                             "--detail-log",
                             "--detail-log-lines",
                             "--screenshot",
                             "--records",
                             "--station",
                             "--serial",
                             "--ask-serial",
                             "--serial-pattern",
                             "--serial-example",
                             "--operator-sign-in",
                             "--operator",
                             "--operator-pattern",
                             "--operator-example",
                             "--sign-in-hours",
                             "--keep-days",
                             "--route-check",
                             "--route-check-timeout",
                             "--route-check-fail",
                             "--refuse-passed",
                             "--max-attempts",
                             "--result-hook",
                             "--result-hook-timeout",
                             "--help",
                             "--version"}) {
    const QStringList own = lines.filter(QRegularExpression(
        QStringLiteral("^\\s+%1(\\s|$)").arg(QRegularExpression::escape(option))));
    EXPECT_EQ(own.size(), 1) << option << " should have one line of its own";
  }
}

TEST(Version, PrintsTheVersion) {
  const StationRun run = RunStation({"--version"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, QStringLiteral("tarvel-station " TARVEL_VERSION "\n"));
}

// One clear line naming what is wrong, then the usage, on stderr; status 64.
struct UsageCase {
  const char* what;
  QStringList args;
  const char* names;  // the first line mentions this
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.what; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, SaysWhatIsWrongAndShowsTheUsage) {
  const UsageCase& c = GetParam();
  const StationRun run = RunStation(c.args);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  const qsizetype firstEnd = run.err.indexOf(QLatin1Char('\n'));
  ASSERT_GT(firstEnd, 0) << run.err.toStdString();
  const QString first = run.err.left(firstEnd);
  EXPECT_TRUE(first.startsWith(QLatin1String("tarvel-station: "))) << first.toStdString();
  EXPECT_TRUE(first.contains(QLatin1String(c.names))) << first.toStdString();
  ASSERT_FALSE(UsageText().isEmpty());
  EXPECT_EQ(run.err.mid(firstEnd + 1), UsageText());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrorTest,
    ::testing::Values(
        UsageCase{"unknown option", {"--simulate", "--bogus"}, "--bogus"},
        UsageCase{"single test 4", {"--simulate", "--headless", "--single", "4"}, "\"4\""},
        UsageCase{"sequence test 4", {"--simulate", "--headless", "--sequence", "0,4"}, "\"4\""},
        UsageCase{
            "sequence empty item", {"--simulate", "--headless", "--sequence", "0,,1"}, "\"\""},
        UsageCase{
            "sequence test twice", {"--simulate", "--headless", "--sequence", "1,2,1"}, "twice"},
        UsageCase{
            "clock 0", {"--simulate", "--headless", "--single", "0", "--clock", "0"}, "\"0\""},
        UsageCase{
            "clock 41", {"--simulate", "--headless", "--single", "0", "--clock", "41"}, "\"41\""},
        UsageCase{"sequence and single",
                  {"--simulate", "--headless", "--sequence", "0", "--single", "1"},
                  "--single"},
        UsageCase{"headless alone", {"--simulate", "--headless"}, "--sequence"},
        UsageCase{"single without number", {"--simulate", "--headless", "--single"}, "--single"},
        UsageCase{"single without headless",
                  {"--simulate", "--single", "0"},
                  "--single, --repeat, --detail-log, --screenshot and --report need --headless"},
        UsageCase{"ref tag of seven digits",
                  {"--simulate", "--headless", "--single", "0", "--ref-tag", "5452564"},
                  "--ref-tag"},
        UsageCase{
            "repeat 0", {"--simulate", "--headless", "--single", "0", "--repeat", "0"}, "\"0\""},
        UsageCase{"repeat not a number",
                  {"--simulate", "--headless", "--single", "0", "--repeat", "2x"},
                  "\"2x\""},
        UsageCase{"repeat without headless", {"--simulate", "--repeat", "2"}, "--headless"},
        UsageCase{"simulate and device library",
                  {"--simulate", "--device-library", "libplinto.so"},
                  "--device-library"},
        // An empty name is a script's unset variable, not a wish for the default bench.
        UsageCase{"simulate with an empty bench file name",
                  {"--simulate", "", "--headless", "--single", "0"},
                  "--simulate"},
        UsageCase{"empty detail log file name",
                  {"--simulate", "--headless", "--single", "0", "--detail-log", ""},
                  "--detail-log"},
        UsageCase{"empty screenshot file name",
                  {"--simulate", "--headless", "--single", "0", "--screenshot", ""},
                  "--screenshot"},
        UsageCase{"serial example the pattern refuses",
                  {"--simulate", "--ask-serial", "--serial-pattern", "TV-[0-9]{6}",
                   "--serial-example", "TV-12"},
                  "--serial-example: \"TV-12\""},
        UsageCase{"fixture alarm not a number",
                  {"--simulate", "--headless", "--single", "0", "--fixture-alarm", "three"},
                  "--fixture-alarm: \"three\""},
        UsageCase{"fixture alarm negative",
                  {"--simulate", "--headless", "--single", "0", "--fixture-alarm", "-1"},
                  "--fixture-alarm: \"-1\""},
        UsageCase{"fixture alarm over the most",
                  {"--simulate", "--headless", "--single", "0", "--fixture-alarm", "1001"},
                  "--fixture-alarm: \"1001\""},
        UsageCase{"detail log lines not a number",
                  {"--simulate", "--detail-log-lines", "2M"},
                  "--detail-log-lines: \"2M\" is not a number of lines 0 to 100000000"},
        UsageCase{"detail log lines over the most",
                  {"--simulate", "--detail-log-lines", "100000001"},
                  "--detail-log-lines: \"100000001\""},
        UsageCase{"days to keep not a number",
                  {"--simulate", "--keep-days", "a week"},
                  "--keep-days: \"a week\" is not a number of days (0 keeps every run)"},
        UsageCase{"days to keep of a server",
                  {"--simulate", "--keep-days", "90", "--records",
                   "postgresql://station@127.0.0.1:1/tarvel"},
                  "--keep-days prunes only the station's own default records file"},
        UsageCase{"serial example without the dialog",
                  {"--simulate", "--headless", "--single", "0", "--serial", "TV-000001",
                   "--serial-example", "TV-000123"},
                  "--ask-serial"},
        UsageCase{"headless sign-in without an operator",
                  {"--simulate", "--headless", "--single", "0", "--operator-sign-in", "badge"},
                  "--operator NAME is needed: this station signs its operator in "
                  "(--operator-sign-in badge)"},
        UsageCase{"operator in the window",
                  {"--simulate", "--operator", "Ana"},
                  "--operator needs --headless"},
        UsageCase{"operator with a control character",
                  {"--simulate", "--headless", "--single", "0", "--operator", "Ana\x1b[2J"},
                  "A name cannot hold control characters."},
        UsageCase{"operator of only spaces",
                  {"--simulate", "--headless", "--single", "0", "--operator", "  "},
                  "The operator's name is empty."},
        UsageCase{"operator named as none",
                  {"--simulate", "--headless", "--single", "0", "--operator", "-"},
                  "--operator: \"-\": A name cannot be \"-\": the records show it for a run "
                  "without an operator."},
        UsageCase{"operator the pattern refuses",
                  {"--simulate", "--headless", "--single", "0", "--operator", "Ana",
                   "--operator-pattern", "B-[0-9]{4}"},
                  "--operator: \"Ana\" does not match --operator-pattern B-[0-9]{4}"},
        UsageCase{"sign-in neither badge nor none",
                  {"--simulate", "--operator-sign-in", "card"},
                  "--operator-sign-in: \"card\" is neither badge nor none"},
        UsageCase{"sign-in hours zero",
                  {"--simulate", "--sign-in-hours", "0"},
                  "--sign-in-hours: \"0\" is not a number of hours 1 to 168"},
        // The plant's programs: named by an absolute path to a program no
        // other user can change, and never read by a shell.
        UsageCase{"route check by a relative path",
                  {"--simulate", "--ask-serial", "--route-check", "check-route --line 4"},
                  "--route-check: \"check-route\" is not an absolute path"},
        UsageCase{"route check that is a folder",
                  {"--simulate", "--ask-serial", "--route-check", "/usr/bin"},
                  "--route-check: /usr/bin is a folder, not a program"},
        UsageCase{"route check in a folder anyone may write",
                  {"--simulate", "--ask-serial", "--route-check", "/tmp/check"},
                  "--route-check: /tmp/check: "},
        UsageCase{"route check with an open quote",
                  {"--simulate", "--ask-serial", "--route-check", "/bin/true \"line 4"},
                  "--route-check: a quote is not closed"},
        UsageCase{"route check without a serial",
                  {"--simulate", "--route-check", "/bin/true"},
                  "--route-check needs the board's serial: --ask-serial"},
        UsageCase{"built-in rule of a headless run without a serial",
                  {"--simulate", "--headless", "--single", "0", "--refuse-passed"},
                  "--refuse-passed needs the board's serial: --serial"},
        UsageCase{"route rules without records",
                  {"--simulate", "--headless", "--single", "0", "--serial", "TV-1",
                   "--max-attempts", "3", "--records", "off"},
                  "--max-attempts needs the records, which --records off turns off"},
        UsageCase{"result hook without records",
                  {"--simulate", "--records", "off", "--result-hook", "/bin/true"},
                  "--result-hook is handed the records from their journal"},
        UsageCase{"route check fail neither open nor closed",
                  {"--simulate", "--route-check-fail", "ajar"},
                  "--route-check-fail: \"ajar\" is neither open nor closed"},
        UsageCase{"route check timeout zero",
                  {"--simulate", "--route-check-timeout", "0"},
                  "--route-check-timeout: \"0\" is not a number of seconds 1 to 600"},
        UsageCase{"attempts over the most",
                  {"--simulate", "--max-attempts", "1001"},
                  "--max-attempts: \"1001\" is not a number of runs 0 to 1000"}),
    CaseName<UsageCase>);

// A headless run names its operator in its record, trimmed of the spaces a
// script left; the records commands show, filter, count and export it, and a
// listed run without a streaming test is marked so.
TEST(OperatorOption, AHeadlessRunNamesItsOperatorInItsRecord) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString db = dir.filePath(QStringLiteral("runs.sqlite"));
  const StationRun run = RunStation({"--simulate", "--headless", "--sequence", "", "--records", db,
                                     "--operator-sign-in", "badge", "--operator", " Ana Lima "});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  ASSERT_EQ(RunStation({"--simulate", "--headless", "--single", "1", "--records", db}).status, 0);

  const QStringList list = SplitLines(RunStation({"records", "list", "--records", db}).out);
  ASSERT_EQ(list.size(), 3);
  EXPECT_TRUE(list[0].contains(QStringLiteral("  DURATION  TESTS     OPERATOR  ID")))
      << list[0].toStdString();
  EXPECT_TRUE(list[1].contains(QStringLiteral("  single:1  -         "))) << list[1].toStdString();
  EXPECT_TRUE(list[2].contains(QStringLiteral("  NONE      Ana Lima  "))) << list[2].toStdString();
  const StationRun mine =
      RunStation({"records", "list", "--records", db, "--operator", "Ana Lima"});
  const QStringList own = SplitLines(mine.out);
  ASSERT_EQ(own.size(), 2) << mine.out.toStdString();
  EXPECT_EQ(own[1].right(8), list[2].right(8));

  const QString show = RunStation({"records", "show", own[1].right(8), "--records", db}).out;
  EXPECT_TRUE(show.contains(QStringLiteral("\noperator:    Ana Lima\n"))) << show.toStdString();
  EXPECT_TRUE(
      show.contains(QStringLiteral("\nrun:         listed, no streaming tests\n"
                                   "note:        no streaming test listed\n")))
      << show.toStdString();

  const QStringList yield = SplitLines(
      RunStation({"records", "yield", "--by", "operator", "--include-simulated", "--records", db})
          .out);
  EXPECT_EQ(yield, (QStringList{"OPERATOR  RUNS  PASSES  BOARDS  FIRST PASSES  FIRST-PASS YIELD",
                                "-            1       1       1             1            100.0%",
                                "Ana Lima     1       1       1             1            100.0%"}));

  const QStringList csv =
      SplitLines(RunStation({"records", "export", "--format", "csv", "--records", db}).out);
  ASSERT_EQ(csv.size(), 3);
  EXPECT_TRUE(csv[0].endsWith(QStringLiteral(",steps,operator,plan_locked,refusal\r")));
  EXPECT_TRUE(csv[1].endsWith(QStringLiteral(",Ana Lima,0,\r"))) << csv[1].toStdString();
  const QJsonArray json =
      QJsonDocument::fromJson(
          RunStation({"records", "export", "--format", "json", "--records", db}).out.toUtf8())
          .array();
  ASSERT_EQ(json.size(), 2);
  EXPECT_EQ(json[0].toObject()[QStringLiteral("operator")].toString(), QStringLiteral("Ana Lima"));
  EXPECT_TRUE(json[1].toObject()[QStringLiteral("operator")].isNull());
  EXPECT_EQ(json[1].toObject()[QStringLiteral("planLocked")], QJsonValue(false));
}

// A mistyped server URL is no file name: refused as a usage error, the user
// and password never repeated, and no folder named after it made in the
// current one (where a file path would have been made).
TEST(RecordsOption, AMistypedUrlIsRefusedAndMakesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray cwd = QFile::encodeName(dir.path());
  for (const char* url : {"postgressql://station:s3cret@db.plant:5432/tarvel",
                          "jdbc:postgresql://db.plant:5432/tarvel?user=station&password=s3cret",
                          "postgresql:station:s3cret@db.plant/tarvel",
                          "postgresql:/station:s3cret@db.plant/tarvel"}) {
    SCOPED_TRACE(url);
    for (const QStringList& args :
         {QStringList{"--simulate", "--headless", "--single", "0", "--records", url},
          QStringList{"records", "list", "--records", url}}) {
      const StationRun run = RunStation(args, NoDisplayEnvironment(), 120000, [&cwd] {
        [[maybe_unused]] int ignored = ::chdir(cwd.constData());
      });
      EXPECT_EQ(run.status, 64);
      EXPECT_TRUE(run.err.contains(QLatin1String("--records: \""))) << run.err.toStdString();
      EXPECT_FALSE(run.err.contains(QLatin1String("s3cret"))) << run.err.toStdString();
      // The message's line; the usage after it names the settings files' paths.
      const QString said = SplitLines(run.err).value(0);
      EXPECT_FALSE(said.contains(QLatin1String(":station")) ||
                   said.contains(QLatin1String("/station")))
          << "the user part was shown: " << run.err.toStdString();
    }
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
}

// A bench file that cannot be used: status 65, and the message names the file
// and the field.
struct BenchFileCase {
  const char* what;
  const char* json;  // nullptr: no such file
  const char* names;
};

void PrintTo(const BenchFileCase& c, std::ostream* os) { *os << c.what; }

class BadBenchFileTest : public InFolderTest<BenchFileCase> {};

TEST_P(BadBenchFileTest, NamesTheFileAndTheField) {
  const BenchFileCase& c = GetParam();
  const QString path = FilePath("bench.json");
  if (c.json) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.json);
  }
  const StationRun run = RunStation({"--simulate", path, "--headless", "--single", "0"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 65) << c.what;
  EXPECT_EQ(run.out, "") << c.what;
  EXPECT_TRUE(run.err.contains(path)) << c.what << ": " << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QLatin1String(c.names))) << c.what << ": " << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadBenchFileTest,
    ::testing::Values(
        BenchFileCase{"missing file", nullptr, "cannot read"},
        BenchFileCase{"not JSON", "{ \"boards\": [ ", "JSON"},
        BenchFileCase{"unknown top-level field", "{\"boards\": [], \"colour\": 1}", "colour"},
        BenchFileCase{"unknown board field", "{\"boards\": [{\"slot\": 0, \"colour\": 1}]}",
                      "boards[0].colour"},
        BenchFileCase{"slot out of range", "{\"boards\": [{\"slot\": 32}]}", "boards[0].slot"},
        BenchFileCase{"slot twice", "{\"boards\": [{\"slot\": 3}, {\"slot\": 3}]}",
                      "boards[1].slot"},
        BenchFileCase{"mask wider than 32 bits",
                      "{\"boards\": [{\"slot\": 0}, {\"slot\": 1, \"faults\": {\"stuckLow\": "
                      "\"0x100000000\"}}]}",
                      "boards[1].faults.stuckLow"},
        BenchFileCase{"unknown operation",
                      "{\"boards\": [{\"slot\": 0, \"faults\": {\"status\": {\"DIO_Frob\": 5}}}]}",
                      "boards[0].faults.status.DIO_Frob"},
        BenchFileCase{"a repeated key that would drop a fault",
                      R"({"boards": [{"slot": 0, "reference": true},
                          {"slot": 1, "faults": {"stuckLow": "0x8"}, "faults": {}}]})",
                      "boards[1].faults: key given twice"},
        BenchFileCase{"a NUL in a key", R"({"boards": [{"slot": 0, "\u0000": 1}]})",
                      "boards[0].\\u0000: unknown field"},
        BenchFileCase{"a read chunk that wraps to nothing",
                      R"({"boards": [{"slot": 0, "reference": true},
                          {"slot": 1, "faults": {"readChunkBytes": 4294967295}}]})",
                      "boards[1].faults.readChunkBytes"},
        BenchFileCase{"a frame delay of seven weeks",
                      R"({"boards": [{"slot": 0, "reference": true},
                          {"slot": 1, "faults": {"streamDelayMs": 4294967295}}]})",
                      "boards[1].faults.streamDelayMs"}),
    CaseName<BenchFileCase>);

// A device that never ends, a pipe that nobody writes, a folder and a file too
// large to be a bench file: each refused at once, before it is read.
TEST(BadBenchFile, WhatIsNoRegularFileOrTooLargeIsRefusedBeforeReading) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath(QStringLiteral("bench.fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString big = dir.filePath(QStringLiteral("big.json"));
  QFile file(big);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.resize(qint64{64} * 1024 * 1024 + 1));  // sparse: costs no disk
  file.close();

  const std::pair<QString, const char*> cases[] = {{QStringLiteral("/dev/zero"), "regular file"},
                                                   {fifo, "regular file"},
                                                   {dir.path(), "regular file"},
                                                   {big, "larger than 64 MB"}};
  for (const auto& [path, names] : cases) {
    // The guard only ends a station that blocks or reads without end.
    const StationRun run = RunStation({"--simulate", path, "--headless", "--single", "0"},
                                      NoDisplayEnvironment(), 60000);
    ASSERT_TRUE(run.finished) << path.toStdString();
    EXPECT_EQ(run.status, 65) << path.toStdString();
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.contains(path + ": ") && run.err.contains(QLatin1String(names)))
        << run.err.toStdString();
  }
}

// A device library that cannot be bound: status 3, naming the library and,
// when it loaded, the name it lacks.
struct LibraryCase {
  const char* what;
  QString path;
  const char* names;
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.what; }

class DeviceLibraryTest : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(DeviceLibraryTest, NamesTheLibraryAndWhatFailed) {
  const LibraryCase& c = GetParam();
  const StationRun run =
      RunStation({"--device-library", c.path, "--headless", "--sequence", "0,1,2,3"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 3) << c.what;
  EXPECT_EQ(run.out, "") << c.what;
  EXPECT_TRUE(run.err.contains(c.path)) << c.what << ": " << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QLatin1String(c.names))) << c.what << ": " << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLibraryTest,
    ::testing::Values(LibraryCase{"missing library",
                                  QDir::temp().filePath(QStringLiteral("no-such-libplinto.so")),
                                  "no-such-libplinto.so"},
                      LibraryCase{"library without DIO_StreamFrame",
                                  QStringLiteral(PARTIAL_LIBRARY), "DIO_StreamFrame"}),
    CaseName<LibraryCase>);

// A shift of runs whose detail lines pass --detail-log-lines: the log written
// keeps the last lines under the note that says where the others went; the
// default bound keeps the same runs whole.
TEST(DetailLogLines, AShiftPastTheBoundKeepsTheLastLinesUnderTheNote) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList kept[2];
  for (const int bound : {5000, 0}) {
    const QString path = dir.filePath(QStringLiteral("detail-%1.txt").arg(bound));
    QStringList args{"--simulate", "--headless", "--records", "off",          "--sequence",
                     "0,1,2,3",    "--repeat",   "3",         "--detail-log", path};
    if (bound > 0) args << "--detail-log-lines" << QString::number(bound);
    const StationRun run = RunStation(args);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    kept[bound > 0 ? 0 : 1] = SplitLines(QString::fromUtf8(file.readAll()));
  }
  const QStringList& bounded = kept[0];
  const QStringList& whole = kept[1];
  ASSERT_GT(whole.size(), 3 * 4'000);
  EXPECT_EQ(whole.first(), "Memo1");
  ASSERT_FALSE(bounded.isEmpty());
  EXPECT_EQ(bounded.first(),
            "Earlier lines have left this log (it keeps the last 5000). With --records off they "
            "are not kept anywhere.");
  EXPECT_LE(bounded.size(), 1 + 5000);
  EXPECT_GT(bounded.size(), 1 + 4000);
  // The last run's lines are kept from its first test on, the earlier runs' are not.
  EXPECT_EQ(bounded.mid(1).filter("-------- Test 0 --------").size(), 1);
  EXPECT_EQ(whole.filter("-------- Test 0 --------").size(), 3);
}

// "--simulate" takes the next argument as its bench file only when it does not
// begin with "--"; otherwise, and at the end, the default bench.
TEST(SimulateWithoutBenchFile, RunsOnTheDefaultBench) {
  for (const QStringList& args : {QStringList{"--simulate", "--headless", "--single", "2"},
                                  QStringList{"--headless", "--single", "2", "--simulate"}}) {
    const StationRun run = RunStation(args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << args.join(' ').toStdString() << "\n" << run.err.toStdString();
    const QStringList lines = SplitLines(run.out);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "Overall: PASS");
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Test 2 => Reference board writing to test board (1MHz clock source).")));
  }
}

// A headless run started directly, without XDG_RUNTIME_DIR, says nothing on
// stderr (a line controller reads it): the station gives Qt a private runtime
// folder of its own, for this user only. A variable that is set stays as it is.
TEST(RuntimeFolder, AHeadlessRunStartedDirectlyKeepsStderrClean) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QProcessEnvironment env = NoDisplayEnvironment();
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.insert(QStringLiteral("TMPDIR"), temp.path());
  for (int run = 0; run < 2; ++run) {
    const StationRun station =
        RunStation({"--simulate", "--headless", "--single", "0", "--records", "off"}, env, 60000);
    ASSERT_TRUE(station.finished);
    EXPECT_EQ(station.status, 0);
    EXPECT_EQ(station.err, "") << run;
  }
  const QString made = temp.filePath(QStringLiteral("tarvel-station-runtime-%1").arg(::geteuid()));
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The detail log of a headless run, line for line: "Memo1", the run driver's
// "Running Test N." (listed runs only), each test's header, and for each test
// that ran four frame dumps of the read line and one line per word.
struct DetailCase {
  const char* what;
  const char* bench;
  QStringList args;
  bool listed;
  std::vector<int> tests;
  std::vector<int> skipped;
};

QStringList ExpectedDetailLog(const DetailCase& c) {
  QStringList lines = {"Memo1"};
  for (int n : c.tests) {
    if (c.listed) lines.append(QStringLiteral("Running Test %1.").arg(n));
    lines.append(QString());
    lines.append(QStringLiteral("-------- Test %1 --------").arg(n));
    if (std::find(c.skipped.begin(), c.skipped.end(), n) != c.skipped.end()) continue;
    const QString reader = n < 2 ? QStringLiteral("REFERENCE board") : "board under test";
    for (int frame = 0; frame < 4; ++frame) {
      lines.append("    StreamFrame read 512 from " + reader);
      for (int word = 0; word <= 256; ++word) lines.append(QString());
    }
  }
  return lines;
}

void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.what; }

class DetailLogTest : public InFolderTest<DetailCase> {};

TEST_P(DetailLogTest, WritesTheDetailLogLineForLine) {
  const DetailCase& c = GetParam();
  const QString path = FilePath("detail.txt");
  const StationRun run = RunStation(QStringList{"--simulate", Bench(c.bench), "--headless"} +
                                    c.args + QStringList{"--detail-log", path});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  bool unterminated = true;
  const QStringList lines = SplitLines(ReadTextFile(path), &unterminated);
  EXPECT_FALSE(unterminated);
  const QStringList expected = ExpectedDetailLog(c);
  ASSERT_EQ(lines.size(), expected.size()) << c.what;
  for (qsizetype i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i], expected[i]) << c.what << ", line " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetailLogTest,
    ::testing::Values(DetailCase{"listed run in the order given",
                                 "healthy-listed",
                                 {"--sequence", "2,0"},
                                 true,
                                 {2, 0},
                                 {}},
                      DetailCase{"single run", "healthy-listed", {"--single", "1"}, false, {1}, {}},
                      DetailCase{"a skipped test leaves its header only",
                                 "uut-800d",
                                 {"--sequence", "0,3"},
                                 true,
                                 {0, 3},
                                 {0}}),
    CaseName<DetailCase>);

// A picture of the whole window as the run left it, banner in its colour.
struct ScreenshotCase {
  const char* bench;
  int status;
  QColor banner;
};

void PrintTo(const ScreenshotCase& c, std::ostream* os) { *os << c.bench; }

class ScreenshotTest : public InFolderTest<ScreenshotCase> {};

TEST_P(ScreenshotTest, SavesThePictureOfTheWholeWindow) {
  const ScreenshotCase& c = GetParam();
  const QString path = FilePath("window.png");
  const StationRun run = RunStation(
      {"--simulate", Bench(c.bench), "--headless", "--sequence", "0,1,2,3", "--screenshot", path});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, c.status) << run.err.toStdString();
  EXPECT_FALSE(run.out.isEmpty()) << "the result log is still printed";
  QImageReader reader(path);
  EXPECT_EQ(reader.format(), "png");
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.size(), QSize(972, 444));
  // The banner lies below the 81-pixel detection group, 24 pixels high, across
  // the 193-pixel left column; its corners hold no text.
  for (QPoint p : {QPoint(2, 83), QPoint(190, 103)})
    EXPECT_EQ(image.pixelColor(p).name(), c.banner.name()) << p.x() << "," << p.y();
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenshotTest,
                         ::testing::Values(ScreenshotCase{"healthy-listed", 0, QColor(0, 255, 0)},
                                           ScreenshotCase{"stuck-low-line3", 1, QColor(255, 0, 0)}),
                         [](const ::testing::TestParamInfo<ScreenshotCase>& info) {
                           return TestName(info.param.bench);
                         });

// A file that was asked for and cannot be written in full: the run still
// reports its result log, the status says the file is missing rather than
// PASS, stderr names the file and the reason, and no file takes the name.
TEST(OutputFiles, AFileThatCannotBeWrittenGivesItsOwnStatus) {
  const QString nowhere = QDir::temp().filePath(QStringLiteral("no-such-dir/sub/file"));
  const QString full = QStringLiteral("/dev/full");
  const struct {
    const char* what;
    QString file;
    QStringList run;
    QString said;  // stderr holds this
  } cases[] = {
      {"missing folder", nowhere + ".png", {"--single", "0"}, nowhere},
      // Every byte is checked, so the run cannot pass for a complete file;
      // the device stays what it was.
      {"full disk", full, {"--sequence", "0,1,2,3"}, full + ": No space left on device"},
  };
  for (const auto& c : cases) {
    for (const char* option : {"--detail-log", "--screenshot"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + option);
      const StationRun run = RunStation(QStringList{"--simulate", "--headless"} + c.run +
                                        QStringList{QString::fromLatin1(option), c.file});
      ASSERT_TRUE(run.finished);
      EXPECT_EQ(run.status, 73);
      EXPECT_TRUE(run.out.startsWith(QLatin1String("Overall: PASS\n"))) << run.out.toStdString();
      EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
      EXPECT_FALSE(QFileInfo(c.file).isFile());
    }
  }
}

// A write that fails part way (here the process's file size limit, as a small
// disk would): the name keeps the previous file whole and no part is left
// beside it.
TEST(OutputFiles, FailedWriteKeepsThePreviousFileAndLeavesNoPart) {
  const auto smallLimit = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const QByteArray previous = "the previous run's file\n";
  for (const char* option : {"--detail-log", "--screenshot"}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(previous);
    file.close();
    const StationRun run = RunStation(
        {"--simulate", "--headless", "--sequence", "0,1,2,3", QString::fromLatin1(option), path},
        NoDisplayEnvironment(), 180000, smallLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 73) << option;
    EXPECT_TRUE(run.err.contains(path + ": File too large"))
        << option << ": " << run.err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), previous) << option;
    file.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"out"})
        << option;
  }
}

// The PDF report through the program, as the technician gets it: of the
// headless run, and again of its stored record. pdftotext reads back the
// serial and the faulty line; an output folder that is not there exits 73
// with the reason, and the run's result stands.
QString PdfText(const QString& pdf) {
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0) return {};
  return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

TEST(Report, OfTheHeadlessRunAndOfItsStoredRecord) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  const QString db = dir.filePath(QStringLiteral("runs.sqlite"));
  const QStringList run = {"--simulate",
                           Bench("stuck-low-line3"),
                           "--headless",
                           "--sequence",
                           "0",
                           "--serial",
                           "TV-004711",
                           "--records",
                           db};
  const QString line3 = QStringLiteral("Line 3 (port A, bit 3) reads low whatever is driven");

  const QString pdf = dir.filePath(QStringLiteral("run.pdf"));
  const StationRun headless = RunStation(run + QStringList{"--report", pdf}, env);
  ASSERT_TRUE(headless.finished);
  EXPECT_EQ(headless.status, 1);
  EXPECT_EQ(headless.err, QString());
  const QString text = PdfText(pdf);
  EXPECT_TRUE(text.contains(QLatin1String("TV-004711"))) << text.toStdString();
  EXPECT_TRUE(text.contains(line3)) << text.toStdString();

  const StationRun exported =
      RunStation({"records", "export", "--format", "json", "--records", db}, env);
  const QJsonArray records = QJsonDocument::fromJson(exported.out.toUtf8()).array();
  ASSERT_EQ(records.size(), 1) << exported.err.toStdString();
  const QString id = records[0].toObject()[QStringLiteral("id")].toString();
  const QString again = dir.filePath(QStringLiteral("again.pdf"));
  const StationRun report =
      RunStation({"records", "report", id, "--output", again, "--records", db}, env);
  EXPECT_EQ(report.status, 0) << report.err.toStdString();
  const QString storedText = PdfText(again);
  EXPECT_TRUE(storedText.contains(QLatin1String("TV-004711"))) << storedText.toStdString();
  EXPECT_TRUE(storedText.contains(line3)) << storedText.toStdString();

  const QString nowhere = dir.filePath(QStringLiteral("no-such-folder/run.pdf"));
  const QString why = QStringLiteral(
                          "tarvel-station: cannot write the report to %1: No such file "
                          "or directory\n")
                          .arg(nowhere);
  const StationRun lost = RunStation(run + QStringList{"--report", nowhere}, env);
  EXPECT_EQ(lost.status, 73);
  EXPECT_TRUE(lost.out.startsWith(QLatin1String("Overall: FAIL\n"))) << lost.out.toStdString();
  EXPECT_EQ(lost.err, why);
  const StationRun lostAgain =
      RunStation({"records", "report", id, "--output", nowhere, "--records", db}, env);
  EXPECT_EQ(lostAgain.status, 73);
  EXPECT_TRUE(lostAgain.err.contains(nowhere + ": No such file or directory"))
      << lostAgain.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(nowhere).path()));
}

}  // namespace
