// The route check's decision: the plant's command (stand-in scripts run for
// real), the station's own rules on a serial's history, and that history read
// from seeded records, bounded when the database does not answer.
#include "app/RouteCheck.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <optional>

#include "platform/Thread.h"
#include "records/Journal.h"
#include "tests/route/RouteTestSupport.h"

using namespace std::chrono_literals;
using Kind = RouteDecision::Kind;

// Failures name the kind.
void PrintTo(Kind kind, std::ostream* os) {
  *os << (kind == Kind::Allow ? "Allow" : kind == Kind::Refuse ? "Refuse" : "NotChecked");
}

namespace {

// The tables below spell this serial out in their expected lines, so a change here has to be made
// there too.
const QString kSerial = QStringLiteral("TV-000123");

// The product ID is text, four hex digits without 0x, in the form the command receives it.
RouteFacts Facts() {
  return {kSerial, QStringLiteral("bench 7"), QStringLiteral("Ana Lima"), QStringLiteral("800F")};
}

// A history source that must not be asked.
std::optional<SerialHistory> NoHistory(const QString&, std::chrono::milliseconds, QString& error) {
  // ADD_FAILURE because a function that returns a value cannot use the ASSERT macros. Passing this
  // source to CheckRoute also shows that the records stay unread while refusePassed and
  // maxAttempts keep their defaults.
  ADD_FAILURE() << "the history was read";
  error = QStringLiteral("not asked");
  return std::nullopt;
}

// One row pairs the way a script ends with the decision it must lead to. The closed and open rows
// put the same kind of failure through failOpen false and true.
struct CommandCase {
  const char* what;
  const char* body;
  // False leaves the script without its execute bit, so starting it fails with "Permission
  // denied".
  bool executable;
  bool failOpen;
  int timeoutS;  // 1 only where the script hangs; else generous, never reached
  Kind kind;
  // Compared character for character. The check's own refusals are full sentences, while
  // NotChecked gives a lower-case clause without a full stop, ready to be joined into a longer
  // note. Allow carries an empty line.
  const char* line;
};

class RouteCommandTest : public ::testing::TestWithParam<CommandCase> {};

// No runner is passed, so CheckRoute starts the script as a real child process, and its exit
// status, signal or silence is what gets judged.
TEST_P(RouteCommandTest, DecidesByTheCommandsAnswer) {
  const CommandCase& c = GetParam();
  // Has to outlive the CheckRoute call: the temporary folder, with the script in it, is removed
  // when this object goes.
  MesScripts scripts;
  PlantOptions options;
  // A list of words with the program first; no further words follow it here.
  options.routeCheck = {
      scripts.Write(QStringLiteral("mes"), QString::fromUtf8(c.body), c.executable).toStdString()};
  options.routeCheckTimeoutS = c.timeoutS;
  options.routeCheckFailOpen = c.failOpen;
  const RouteDecision d = CheckRoute(options, Facts(), NoHistory);
  EXPECT_EQ(d.kind, c.kind);
  EXPECT_EQ(d.line.toStdString(), c.line);
}

// Output counts as an answer only when the script exits by itself. The hanging row prints
// "looking..." and the crashing one "refused", yet both lines report the hang or the signal
// instead. Of "Board is booked for rework at R2.\r\nsecond line\n" just the first line remains,
// without its carriage return. Stderr speaks when stdout is empty, and with both empty the line
// names the serial and the exit status.
INSTANTIATE_TEST_SUITE_P(
    Route, RouteCommandTest,
    ::testing::Values(
        CommandCase{"allows", "echo 'route ok'\nexit 0", true, false, 60, Kind::Allow, ""},
        CommandCase{"refuses with its first line",
                    "printf 'Board is booked for rework at R2.\\r\\nsecond line\\n'\nexit 3", true,
                    false, 60, Kind::Refuse, "Board is booked for rework at R2."},
        CommandCase{"refuses with stderr when stdout says nothing",
                    "echo 'Wrong station for TV-000123' >&2\nexit 1", true, false, 60, Kind::Refuse,
                    "Wrong station for TV-000123"},
        CommandCase{"refuses without a word", "exit 2", true, false, 60, Kind::Refuse,
                    "The route check refused TV-000123 without saying why (exit status 2)."},
        CommandCase{"hangs, closed", "echo 'looking...'\nsleep 60", true, false, 1, Kind::Refuse,
                    "The route check gave no answer within 1 s."},
        CommandCase{"hangs, open", "sleep 60", true, true, 1, Kind::NotChecked,
                    "the route check gave no answer within 1 s"},
        CommandCase{"crashes, closed", "echo 'refused'\nkill -SEGV $$", true, false, 60,
                    Kind::Refuse, "The route check was killed by signal 11."},
        CommandCase{"crashes, open", "kill -SEGV $$", true, true, 60, Kind::NotChecked,
                    "the route check was killed by signal 11"},
        CommandCase{"cannot start, closed", "exit 0", false, false, 60, Kind::Refuse,
                    "The route check could not start: Permission denied."},
        CommandCase{"cannot start, open", "exit 0", false, true, 60, Kind::NotChecked,
                    "the route check could not start: Permission denied"},
        // A refusal is the plant's answer, whatever route-check-fail says.
        CommandCase{"refuses, open", "echo 'Not this one.'\nexit 1", true, true, 60, Kind::Refuse,
                    "Not this one."}),
    [](const auto& info) {
      // googletest takes only letters, digits and underscores in a parameter name, so "hangs,
      // closed" becomes "hangs__closed". The names must still differ after that. The cast matters
      // because isalnum is undefined for a negative char.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The configured words come first, then serial, station, operator and product
// ID, each one argument as it is (no shell), and the same four in the
// environment.
TEST(RouteCommand, GetsTheBoardsFactsAsArgumentsAndEnvironment) {
  MesScripts scripts;
  const QString out = scripts.Path(QStringLiteral("seen"));
  // The quoted "$@" prints one line per argument, so a split or dropped argument changes the line
  // count. The first redirection creates the file and the second appends the environment. arg()
  // fills in both '%1' and leaves '%s' alone.
  const QString mes = scripts.Write(
      QStringLiteral("mes"),
      QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n"
                     "printf '%s\\n' \"$TARVEL_SERIAL\" \"$TARVEL_STATION\" \"$TARVEL_OPERATOR\" "
                     "\"$TARVEL_PRODUCT_ID\" >> '%1'\n")
          .arg(out));
  PlantOptions options;
  // "two words" has to arrive as one argument, not as two.
  options.routeCheck = {mes.toStdString(), "--line", "two words"};
  options.routeCheckTimeoutS = 60;
  // Quotes, a semicolon, a command substitution and a star would all be altered if a shell read
  // them. The operator is left empty to show that an empty fact still takes its place and the
  // product ID stays fourth.
  const RouteFacts facts{QStringLiteral("TV-\"1\";$(touch x) *"),
                         QStringLiteral("line 2 / bench 1"), QString(), QStringLiteral("800C")};
  // The script ends without an exit line, so its status is that of the last printf, 0, which
  // allows the board.
  EXPECT_EQ(CheckRoute(options, facts, NoHistory).kind, Kind::Allow);
  QFile seen(out);
  ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
  // Two configured words, then the four facts twice: once from the arguments and once from the
  // environment. The blank line in each group is the empty operator.
  EXPECT_EQ(QString::fromUtf8(seen.readAll()),
            QStringLiteral("--line\ntwo words\n"
                           "TV-\"1\";$(touch x) *\nline 2 / bench 1\n\n800C\n"
                           "TV-\"1\";$(touch x) *\nline 2 / bench 1\n\n800C\n"));
  EXPECT_FALSE(QFile::exists(scripts.Path(QStringLiteral("x"))));
}

// A row sets the rules and what the records say, then names the decision and whether the command
// was reached.
struct RuleCase {
  const char* what;
  bool refusePassed;
  // 0 switches the rule off; otherwise a serial with this many runs or more is refused.
  int maxAttempts;
  std::optional<SerialHistory> history;  // nothing: the records could not be read
  bool failOpen;
  bool command;  // a route command is set (it allows)
  Kind kind;
  const char* line;
  // Differs from `command` where a rule or silent records refuse first: the command is set but
  // must not be started.
  bool commandRuns;
};

class RouteRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The history source and the runner are both replaced by lambdas that count their calls, so the
// test sees which checks were reached as well as the decision.
TEST_P(RouteRuleTest, TheStationsRulesComeBeforeTheCommand) {
  const RuleCase& c = GetParam();
  PlantOptions options;
  options.refusePassed = c.refusePassed;
  options.maxAttempts = c.maxAttempts;
  options.routeCheckFailOpen = c.failOpen;
  // The limit expected in the history lambda, its error text and the "7 s" lines in the table all
  // depend on this value; change them together.
  options.routeCheckTimeoutS = 7;
  // This program is not started: the runner below answers in its place.
  if (c.command) options.routeCheck = {"/opt/mes/route"};
  int asked = 0;
  const HistorySource history = [&](const QString& serial, std::chrono::milliseconds limit,
                                    QString& error) {
    ++asked;
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(limit, 7s);  // the route check's timeout bounds the records too
    // The error is set only along with an empty result, which is how a source reports that the
    // records could not be read.
    if (!c.history) error = QStringLiteral("the records gave no answer within 7 s");
    return c.history;
  };
  int ran = 0;
  // Answers with exit status 0 and no output, so a refusal in this test can come only from the
  // rules or the records.
  const ChildRunner run = [&](const platform::ChildProgram&) {
    ++ran;
    platform::ChildResult allowed;
    allowed.outcome = platform::ChildResult::Outcome::Exited;
    allowed.status = 0;
    return allowed;
  };
  const RouteDecision d = CheckRoute(options, Facts(), history, run);
  EXPECT_EQ(d.kind, c.kind);
  EXPECT_EQ(d.line.toStdString(), c.line);
  // One read serves both rules, as in "more than the attempts", where both are on. With both off
  // the records are not asked, which is why "no rules" is allowed although its history is empty.
  EXPECT_EQ(asked, c.refusePassed || c.maxAttempts > 0 ? 1 : 0);
  EXPECT_EQ(ran, c.commandRuns ? 1 : 0);
}

// SerialHistory holds whether the serial passed and how many runs it had. With a limit of 3, 2
// runs are allowed while 3 and 5 are refused, so the limit is the number of runs a serial may
// have, not the one it is refused after. A new board has 0 runs and gets through even with a limit
// of 1.
INSTANTIATE_TEST_SUITE_P(
    Route, RouteRuleTest,
    ::testing::Values(
        RuleCase{"passed already", true, 0, SerialHistory{true, 1}, false, true, Kind::Refuse,
                 "TV-000123 has passed already: it is not tested again (refuse-passed).", false},
        RuleCase{"passed, rule off", false, 5, SerialHistory{true, 1}, false, true, Kind::Allow, "",
                 true},
        RuleCase{"failed before", true, 0, SerialHistory{false, 4}, false, true, Kind::Allow, "",
                 true},
        RuleCase{"attempts used up", false, 3, SerialHistory{false, 3}, false, true, Kind::Refuse,
                 "TV-000123 has had 3 runs: send it to repair (max-attempts).", false},
        RuleCase{"more than the attempts", true, 3, SerialHistory{false, 5}, false, false,
                 Kind::Refuse, "TV-000123 has had 5 runs: send it to repair (max-attempts).",
                 false},
        RuleCase{"one attempt", false, 1, SerialHistory{false, 1}, false, false, Kind::Refuse,
                 "TV-000123 has had 1 run: send it to repair (max-attempts).", false},
        RuleCase{"attempts left", false, 3, SerialHistory{false, 2}, false, true, Kind::Allow, "",
                 true},
        RuleCase{"new board", true, 1, SerialHistory{}, false, false, Kind::Allow, "", false},
        RuleCase{"records silent, closed", true, 0, std::nullopt, false, true, Kind::Refuse,
                 "The records gave no answer within 7 s.", false},
        // Open: the command still has its say, and the note says what was not checked.
        RuleCase{"records silent, open", false, 2, std::nullopt, true, true, Kind::NotChecked,
                 "the records gave no answer within 7 s", true},
        RuleCase{"records silent, open, no command", false, 2, std::nullopt, true, false,
                 Kind::NotChecked, "the records gave no answer within 7 s", false},
        RuleCase{"no rules", false, 0, std::nullopt, false, true, Kind::Allow, "", true}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Failing open forgives a missing answer, not a refusal. With the records silent the command is
// still asked: if it refuses, its line stands alone and the note about the records is dropped; if
// it hangs as well, both notes are kept.
TEST(RouteRule, OpenWithTheCommandRefusingStillRefuses) {
  PlantOptions options;
  options.maxAttempts = 2;
  options.routeCheckFailOpen = true;
  options.routeCheck = {"/opt/mes/route"};
  const HistorySource silent = [](const QString&, std::chrono::milliseconds, QString& error) {
    error = QStringLiteral("the records gave no answer within 5 s");
    return std::optional<SerialHistory>();
  };
  const ChildRunner refuses = [](const platform::ChildProgram&) {
    platform::ChildResult r;
    r.outcome = platform::ChildResult::Outcome::Exited;
    r.status = 1;
    // The newline must not reach the decision's line, which is expected to be "Scrap it." alone.
    r.out = "Scrap it.\n";
    return r;
  };
  const ChildRunner hangs = [](const platform::ChildProgram&) {
    platform::ChildResult r;
    r.outcome = platform::ChildResult::Outcome::TimedOut;
    return r;
  };
  const RouteDecision refused = CheckRoute(options, Facts(), silent, refuses);
  EXPECT_EQ(refused.kind, Kind::Refuse);
  EXPECT_EQ(refused.line, QStringLiteral("Scrap it."));
  const RouteDecision neither = CheckRoute(options, Facts(), silent, hangs);
  EXPECT_EQ(neither.kind, Kind::NotChecked);
  // The notes are joined with "; " in the order of the checks. The first "5 s" is the text set in
  // `silent`, but the second comes from routeCheckTimeoutS, which is not set here, so this line
  // relies on its default being 5.
  EXPECT_EQ(neither.line, QStringLiteral("the records gave no answer within 5 s; the route check "
                                         "gave no answer within 5 s"));
}

// Builds a complete record with a fresh id, so two calls with the same serial are two separate
// attempts. `minute` sets the start time and must stay within 0 to 59.
RunRecord Seeded(const QString& serial, const QString& verdict, int minute) {
  RunRecord r;
  r.id = NewRecordId();
  r.station = QStringLiteral("bench 7");
  r.version = QStringLiteral("1.0.0");
  r.started = QDateTime(QDate(2026, 12, 17), QTime(8, minute), Qt::UTC);
  r.ended = r.started.addSecs(20);
  r.durationMs = 20000;
  r.hasSerial = true;
  r.serial = serial;
  r.verdict = verdict;
  r.resultLog = {QStringLiteral("Overall: ") + verdict};
  // A refused attempt tests nothing: it ends when it starts, lasts 0 ms and carries the reason.
  if (verdict == QLatin1String("REFUSED")) {
    r.ended = r.started;
    r.durationMs = 0;
    r.refusal = QStringLiteral("Not this one.");
  }
  return r;
}

// What the journal still holds and what the database has are added up; a
// refused attempt is no run.
TEST(RouteHistory, AddsTheJournalsWaitingRecordsToTheDatabases) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("journals"));
  RecordsTarget target;
  target.kind = RecordsTarget::Kind::SQLite;
  target.path = dir.filePath(QStringLiteral("runs.sqlite"));
  QString error;
  // A fresh station: neither file is there yet.
  const std::optional<SerialHistory> none = RecordsHistory(target, folder, kSerial, 60s, error);
  // Missing files must give a history with 0 runs rather than an error, or the first board at a
  // fresh station could not be checked.
  ASSERT_TRUE(none) << error.toStdString();
  EXPECT_FALSE(none->passed);
  EXPECT_EQ(none->runs, 0);
  {
    // The store and the journal live in this inner block, so both are closed before RecordsHistory
    // opens the same files.
    RecordStore store(target);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    for (const RunRecord& r :
         {Seeded("TV-1", "FAIL", 1), Seeded("TV-1", "PASS", 2), Seeded("TV-2", "FAIL", 3),
          Seeded("TV-2", "REFUSED", 4), Seeded("TV-3", "REFUSED", 5)})
      ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
    // RecordsHistory is given just the target and the folder, so the journal has to be at the path
    // derived from the same destination key to be found.
    Journal journal(JournalPath(folder, DestinationKey(target)), DestinationKey(target));
    QString notice;
    ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
    for (const RunRecord& r :
         {Seeded("TV-2", "FAIL", 6), Seeded("TV-2", "REFUSED", 7), Seeded("TV-3", "PASS", 8)})
      ASSERT_TRUE(journal.Add(r, error)) << error.toStdString();
  }
  struct Expected {
    const char* serial;
    bool passed;
    int runs;
  };
  // TV-1 has a FAIL and a PASS in the database: 2 runs, passed. TV-2 has one FAIL in each place
  // and two refusals, which makes 2 runs. TV-3 was refused in the database and passed in the
  // journal: 1 run, passed. TV-4 appears in neither and gets 0 runs without an error.
  for (const Expected& e : {Expected{"TV-1", true, 2}, Expected{"TV-2", false, 2},
                            Expected{"TV-3", true, 1}, Expected{"TV-4", false, 0}}) {
    const std::optional<SerialHistory> h =
        RecordsHistory(target, folder, QString::fromLatin1(e.serial), 60s, error);
    ASSERT_TRUE(h) << e.serial << ": " << error.toStdString();
    EXPECT_EQ(h->passed, e.passed) << e.serial;
    EXPECT_EQ(h->runs, e.runs) << e.serial;
  }
}

// A server that takes the connection and never answers: the wait ends at the
// limit, and the query is left to end by itself (libpq's connect_timeout).
TEST(RouteHistory, ADatabaseThatDoesNotAnswerEndsTheWaitAtTheLimit) {
  QTcpServer silent;  // the kernel accepts; nobody ever reads or answers
  // No port is given, so the system picks a free one and serverPort() below puts it into the
  // target.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QString error;
  const std::optional<RecordsTarget> target = ParseRecordsTarget(
      QStringLiteral("postgresql://station@127.0.0.1:%1/tarvel").arg(silent.serverPort()), error);
  ASSERT_TRUE(target) << error.toStdString();
  QTemporaryDir dir;
  const std::optional<SerialHistory> h =
      RecordsHistory(*target, dir.filePath(QStringLiteral("journals")), kSerial, 1s, error);
  // No history at all, rather than one with 0 runs, which would make a silent database look like a
  // new board.
  EXPECT_FALSE(h);
  EXPECT_EQ(error, QStringLiteral("the records gave no answer within 1 s"));
  // Not a bound on anything: the query must be gone before the next test.
  EXPECT_TRUE(platform::TThread::WaitForLeftBehind(120000));
}

}  // namespace
