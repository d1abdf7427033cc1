// Every bench in scenarios/ run through the headless station: NAME.json is the
// bench, NAME.args what follows "--simulate NAME.json --headless", NAME.expected
// the result log it must print and NAME.status its exit status.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "tests/e2e/StationProcess.h"

namespace {

// SCENARIO_DIR has to be a string literal supplied by the build, because QStringLiteral accepts
// nothing else.
const QString kScenarios = QStringLiteral(SCENARIO_DIR);

// Dropping the five characters of ".json" leaves the base name that the .args, .expected and
// .status files share, so "healthy-listed.json" becomes "healthy-listed". A bench added to the
// directory becomes a test without a change here, and QDir::Name keeps the order stable.
std::vector<std::string> ScenarioNames() {
  std::vector<std::string> names;
  const QStringList benches =
      QDir(kScenarios).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QString& file : benches) names.push_back(file.chopped(5).toStdString());
  return names;
}

struct ExpectedRun {
  QStringList log;
  // Below zero means that no status could be read; the scenario tests stop on it before they start
  // the station.
  int status = -1;
};

ExpectedRun Expected(const QString& base) {
  ExpectedRun e;
  e.log = SplitLines(ReadTextFile(base + ".expected"));
  bool ok = false;
  // toInt gives 0 when it fails, which would pass for a successful exit, so the ok flag decides
  // and a missing or garbled number becomes -1. Trimming removes the line end that a text file
  // normally carries.
  e.status = ReadTextFile(base + ".status").trimmed().toInt(&ok);
  if (!ok) e.status = -1;
  return e;
}

// What every headless run must print: its result log, LF-ended lines, nothing else.
void ExpectResultLog(const StationRun& run, const ExpectedRun& expected) {
  // ASSERT_TRUE leaves only this helper, not the test that called it. Both callers make this their
  // last statement, so nothing goes on to use an unfinished run.
  ASSERT_TRUE(run.finished) << "the station did not end";
  bool unterminated = false;
  const QStringList lines = SplitLines(run.out, &unterminated);
  EXPECT_FALSE(unterminated) << "the last line of stdout has no LF";
  // Looked for in the raw output, so the check does not depend on how the lines were split.
  EXPECT_FALSE(run.out.contains(QLatin1Char('\r'))) << "stdout holds a CR";
  // An empty string means the logs agree; otherwise the text says where they differ and becomes
  // the failure message.
  const std::string diff = CompareResultLog(expected.log, lines);
  EXPECT_TRUE(diff.empty()) << diff;
  // Checked even after the log differed, so that one failure shows the status and stderr too.
  EXPECT_EQ(run.status, expected.status) << "stderr:\n" << run.err.toStdString();
}

class ScenarioTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioTest, PrintsItsResultLogAndExitsWithItsStatus) {
  const QString base = kScenarios + "/" + QString::fromStdString(GetParam());
  // Checked first so that an absent file is reported by name, not as a puzzling difference in the
  // log or status.
  for (const char* suffix : {".args", ".expected", ".status"})
    ASSERT_TRUE(QFile::exists(base + suffix)) << "missing " << (base + suffix).toStdString();
  const ExpectedRun expected = Expected(base);
  ASSERT_GE(expected.status, 0) << "unreadable " << base.toStdString() << ".status";
  const QStringList args = QStringList{"--simulate", base + ".json", "--headless"} +
                           SplitArgs(ReadTextFile(base + ".args").trimmed());
  ExpectResultLog(RunStation(args), expected);
}

// GoogleTest allows only letters, digits and underscores in a test name, and a scenario such as
// "healthy-listed" has a hyphen, so its name goes through TestName.
INSTANTIATE_TEST_SUITE_P(Bench, ScenarioTest, ::testing::ValuesIn(ScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return TestName(info.param);
                         });

// The real station's path: the simulator loaded as a device library by name,
// its bench from PLINTO_SIM_BENCH, gives the same run as the built-in one.
TEST(LoadedLibrary, RunsTheSameAsTheBuiltInBench) {
  const QString base = kScenarios + "/healthy-listed";
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("PLINTO_SIM_BENCH"), base + ".json");
  // No --simulate here: the bench reaches the library only through the environment. The sequence
  // is written out instead of read from the .args file, and it must yield the log in
  // healthy-listed.expected.
  const StationRun run = RunStation({"--device-library", QStringLiteral(PLINTO_SIM_LIBRARY),
                                     "--headless", "--sequence", "0,1,2,3"},
                                    env);
  ExpectResultLog(run, Expected(base));
}

// Where there is no display, the README's run command falls back to one headless
// listed run of all four tests on the default bench. The script also builds the
// station, so its fallback command is run here against the station under test.
TEST(ReadmeRunCommand, WithoutDisplayPrintsAPassingRun) {
  const QStringList script = SplitLines(ReadTextFile(QStringLiteral(STATION_SCRIPT)), nullptr);
  ASSERT_FALSE(script.isEmpty()) << STATION_SCRIPT;
  QStringList fallback;
  for (const QString& line : script) {
    const QString text = line.trimmed();
    // Both conditions are needed, since an exec line without --headless is not the fallback. If
    // several lines match, the last one wins.
    if (text.startsWith(QLatin1String("exec ")) && text.contains(QLatin1String("--headless")))
      fallback = SplitArgs(text);
  }
  // Guards the removal of the first two words below, and also fails when no line matched and the
  // list is still empty.
  ASSERT_GE(fallback.size(), 2) << "no headless exec line in " << STATION_SCRIPT;
  fallback = fallback.mid(2);  // "exec" and the station's path
  // A shell would replace this word with the script's own arguments; with no shell here, the
  // station would receive it literally.
  fallback.removeAll(QStringLiteral("$@"));

  const StationRun run = RunStation(fallback);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  const QStringList lines = SplitLines(run.out);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), "Overall: PASS");
  // All four tests ran, each marked on the line above it.
  for (int n = 0; n < 4; ++n) {
    // The expression has to match the whole line, hence the trailing ".*" for the test's
    // description.
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("Test %1 => .*").arg(n)));
    // Index 0 is refused as well as -1, because the verdict is read from the line above.
    ASSERT_GT(at, 0) << "test " << n << " did not run";
    EXPECT_EQ(lines[at - 1], "PASS") << "test " << n;
  }
  EXPECT_TRUE(lines.contains(QStringLiteral("FIFO sizes match.")));
}

// --repeat: each run's result log after "Run K of N", then the count; exit 0
// only when every run passed. A board lost in one run is missed at the next
// click, as the window would show an operator.
struct RepeatCase {
  const char* what;
  const char* scenario;
  QStringList args;
  // The length of this list is also the N expected in "Run K of N", so it must equal the number
  // given to --repeat.
  QList<QStringList> runs;  // each run's result log; empty: the scenario's own
  const char* summary;
  int status;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.what; }

class RepeatTest : public ::testing::TestWithParam<RepeatCase> {};

// Takes the output apart from the end: first the summary, then the last run, back to run 1. With
// two runs, everything after "Run 2 of 2" is compared as run 2 and cut off together with its
// header, so what follows "Run 1 of 2" is then run 1 alone.
TEST_P(RepeatTest, PrintsEveryRunAndTheCount) {
  const RepeatCase& c = GetParam();
  const QString base = kScenarios + "/" + c.scenario;
  const ExpectedRun own = Expected(base);
  const StationRun run =
      RunStation(QStringList{"--simulate", base + ".json", "--headless"} + c.args);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, c.status) << run.err.toStdString();
  QStringList lines = SplitLines(run.out);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.takeLast(), c.summary);
  const int n = static_cast<int>(c.runs.size());
  for (int k = n; k >= 1; --k) {
    const qsizetype header = lines.lastIndexOf(QStringLiteral("Run %1 of %2").arg(k).arg(n));
    ASSERT_GE(header, 0) << "no header of run " << k;
    // An empty entry stands for the scenario's .expected log, so a run that should print nothing
    // cannot be described this way.
    const QStringList expected = c.runs[k - 1].isEmpty() ? own.log : c.runs[k - 1];
    const std::string diff = CompareResultLog(expected, lines.mid(header + 1));
    EXPECT_TRUE(diff.empty()) << "run " << k << ":\n" << diff;
    lines = lines.mid(0, header);
  }
  // Whatever is left stood before the first header, where nothing may be printed.
  EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
}

// In the last case only the first run matches the scenario's own log; the second has just the
// missing-board line, and both count as failed, giving exit status 1.
INSTANTIATE_TEST_SUITE_P(Runs, RepeatTest,
                         ::testing::Values(RepeatCase{"three passing runs",
                                                      "healthy-single-0",
                                                      {"--single", "0", "--repeat", "3"},
                                                      {{}, {}, {}},
                                                      "3 runs: 3 passed, 0 failed",
                                                      0},
                                           RepeatCase{"one listed run",
                                                      "healthy-listed",
                                                      {"--sequence", "0,1,2,3", "--repeat", "1"},
                                                      {{}},
                                                      "1 runs: 1 passed, 0 failed",
                                                      0},
                                           RepeatCase{"the board under test lost in the first run",
                                                      "uut-removed-pass2",
                                                      {"--sequence", "0,1,2,3", "--repeat", "2"},
                                                      {{}, {"No board under test found."}},
                                                      "2 runs: 0 passed, 2 failed",
                                                      1}),
                         CaseName<RepeatCase>);

// The comparison itself: too loose, it would hide faults in every scenario.
struct CompareCase {
  const char* what;
  QStringList expected, actual;
  // True when CompareResultLog must return an empty string, false when it must report a
  // difference.
  bool same;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.what; }

class CompareResultLogTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareResultLogTest, AllowsOnlyTheThreadsInterleaving) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(CompareResultLog(c.expected, c.actual).empty(), c.same) << c.what;
}

// Test 0 owns three indented lines, one of them indented by a tab, and Test 1 owns one. That is
// enough to reorder lines within a test or move one across the boundary.
const QStringList kLog = {"Fast DIO: PASS", "PASS",        "Test 0 => x.", "  a", "\tb",
                          "    c",          "Test 1 => y", "  d",          "",    "End"};

// Order is free only among the indented lines under one "Test N =>" line, and their number still
// counts: "  a" given twice against once is a difference. Error lines keep their order, and an
// empty line ends the freedom, so "  b", "  c" after it may not swap.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareResultLogTest,
    ::testing::Values(
        CompareCase{"identical", kLog, kLog, true},
        CompareCase{"indented lines of one test in another order",
                    {"Fast DIO: PASS", "PASS", "Test 0 => x.", "    c", "  a", "\tb", "Test 1 => y",
                     "  d", "", "End"},
                    kLog,
                    true},
        CompareCase{"indented lines in another order after the test's error lines",
                    {"Test 0 => x.", "Error 6 setting clocks on REFERENCE board.", "    c", "  a",
                     "", "End"},
                    {"Test 0 => x.", "Error 6 setting clocks on REFERENCE board.", "  a", "    c",
                     "", "End"},
                    true},
        CompareCase{"error lines of a test in another order",
                    {"Test 0 => x.", "Error 6 a.", "Error 7 b.", "  a", "", "End"},
                    {"Test 0 => x.", "Error 7 b.", "Error 6 a.", "  a", "", "End"},
                    false},
        CompareCase{"an indented line moved into the next test",
                    {"Fast DIO: PASS", "PASS", "Test 0 => x.", "  a", "\tb", "Test 1 => y", "    c",
                     "  d", "", "End"},
                    kLog,
                    false},
        CompareCase{"an indented line missing",
                    {"Fast DIO: PASS", "PASS", "Test 0 => x.", "  a", "\tb", "Test 1 => y", "  d",
                     "", "End"},
                    kLog,
                    false},
        CompareCase{"an indented line given twice",
                    {"Fast DIO: PASS", "PASS", "Test 0 => x.", "  a", "  a", "\tb", "    c",
                     "Test 1 => y", "  d", "", "End"},
                    kLog,
                    false},
        CompareCase{"unindented lines in another order",
                    {"PASS", "Fast DIO: PASS", "Test 0 => x.", "  a", "\tb", "    c", "Test 1 => y",
                     "  d", "", "End"},
                    kLog,
                    false},
        CompareCase{"an empty line ends the test: what follows is exact",
                    {"Test 0 => x.", "  a", "", "  b", "  c"},
                    {"Test 0 => x.", "  a", "", "  c", "  b"},
                    false},
        CompareCase{"indented lines outside a test are exact",
                    {"Slow DIO", "  a", "  b"},
                    {"Slow DIO", "  b", "  a"},
                    false},
        CompareCase{"a line with a trailing blank", {"Overall: PASS"}, {"Overall: PASS "}, false}),
    CaseName<CompareCase>);

}  // namespace
