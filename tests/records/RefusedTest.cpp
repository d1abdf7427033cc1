// Refused attempts on SQLite and in a journal: kept whole, counted nowhere,
// shown only when asked for by `records list|export --refused` and
// `records show`.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "records/Journal.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"
#include "tests/e2e/StationProcess.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/RefusedCheck.h"
#include "tests/records/SummariesCheck.h"

namespace {

// Gives each test a temporary folder of its own, deleted with the fixture, so no database outlives
// its test or is shared with another.
class RefusedTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so Path is not used without a
  // folder.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const char* name = "runs.sqlite") const {
    return dir_.filePath(QLatin1String(name));
  }
  QTemporaryDir dir_;
};

TEST_F(RefusedTest, RefusedAttemptsCountNowhere) {
  RecordStore store(SqliteTarget(Path()));
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  CheckRefusedAttemptsCountNowhere(store);
}

TEST_F(RefusedTest, TheMigrationToNineKeepsEveryRunAndFigure) {
  // The file does not exist yet: the check itself creates it at version 8 and then migrates it.
  CheckMigrationToNineKeepsEverything(SqliteTarget(Path()));
}

// A journal keeps a refused attempt whole until it is forwarded, and
// forwards it like a run.
TEST_F(RefusedTest, AJournalKeepsThemWholeUntilForwarded) {
  Journal journal(Path("journal.sqlite"), QStringLiteral("/db/runs.sqlite"));
  QString error, notice;
  ASSERT_TRUE(journal.Open(error, notice)) << error.toStdString();
  // Both records share station, serial and time, so it is the id that has to keep them apart in
  // the journal.
  const QDateTime t(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC);
  const RunRecord refused = RefusedAttempt(QStringLiteral("gate"), QStringLiteral("TV-J"), t,
                                           QStringLiteral("Route: \"TV-J\" is due at FINAL."));
  const RunRecord failed =
      SampleRecord(QStringLiteral("gate"), QStringLiteral("TV-J"), QStringLiteral("FAIL"), t);
  for (const RunRecord* r : {&refused, &failed})
    ASSERT_TRUE(journal.Add(*r, error)) << error.toStdString();
  const auto loaded = journal.Load(refused.id, error);
  ASSERT_TRUE(loaded) << error.toStdString();
  ExpectSameRecord(refused, *loaded);
  // Ten is more than the two records added, so the limit cannot be why the refused attempt is
  // absent.
  const auto waiting = journal.Waiting(10, error);
  ASSERT_TRUE(waiting) << error.toStdString();
  EXPECT_TRUE(waiting->contains(refused.id)) << "forwarded like a run";
}

// What show and the exports say of a refused attempt.
TEST(RefusedText, ShowCsvJsonAndJUnit) {
  const QDateTime t(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC);
  // The reason holds what each output has to treat in its own way: a leading = that a spreadsheet
  // reads as a formula, a terminal escape sequence, double quotes, and U+202E, which reverses the
  // direction of the text after it.
  const RunRecord refused =
      RefusedAttempt(QStringLiteral("gate"), QStringLiteral("TV-1"), t,
                     QStringLiteral("=Route says\x1b[2J no, \"FINAL\" first\u202e"));
  const RunRecord run =
      SampleRecord(QStringLiteral("gate"), QStringLiteral("TV-1"), QStringLiteral("PASS"), t);

  const QString shown = ShowText(refused);
  // The doubled backslashes stand for single ones in the output: ShowText spells control
  // characters out as visible text, so that a terminal does not act on them. The CSV below keeps
  // the raw characters.
  EXPECT_TRUE(
      shown.contains(QStringLiteral("\nverdict:     REFUSED\n"
                                    "refused:     =Route says\\x1b[2J no, \"FINAL\" "
                                    "first\\u202e\n")))
      << shown.toStdString();
  EXPECT_FALSE(ShowText(run).contains(QStringLiteral("refused:")));
  // It ran nothing: not a listed run without a streaming test.
  EXPECT_TRUE(shown.contains(QStringLiteral("\nrun:         not tested\n"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("note:"))) << shown.toStdString();

  // The text ends with a line end, so splitting leaves an empty fourth piece after the header and
  // the two rows.
  const QStringList csv =
      QString::fromUtf8(ExportCsv({run, refused})).split(QStringLiteral("\r\n"));
  ASSERT_EQ(csv.size(), 4);  // the header, two rows, nothing after the last line end
  EXPECT_TRUE(csv[0].endsWith(QStringLiteral(",operator,plan_locked,refusal")))
      << csv[0].toStdString();
  // The 0 is plan_locked, and nothing follows the last comma.
  EXPECT_TRUE(csv[1].endsWith(QStringLiteral(",0,"))) << "a run's refusal is empty";
  EXPECT_TRUE(csv[2].contains(QStringLiteral(",not tested,"))) << csv[2].toStdString();
  // Quoted, and with the ' that keeps a spreadsheet from running it.
  EXPECT_TRUE(
      csv[2].endsWith(QStringLiteral(",\"'=Route says\x1b[2J no, \"\"FINAL\"\" first\u202e\"")))
      << csv[2].toStdString();

  const QJsonArray json = QJsonDocument::fromJson(ExportJson({run, refused})).array();
  ASSERT_EQ(json.size(), 2);
  // A run has the key with a null value, so a reader can tell a run from an attempt with an empty
  // reason.
  EXPECT_TRUE(json[0].toObject()[QStringLiteral("refusal")].isNull());
  EXPECT_EQ(json[1].toObject()[QStringLiteral("refusal")].toString(), refused.refusal);
  EXPECT_EQ(json[1].toObject()[QStringLiteral("verdict")].toString(), QStringLiteral("REFUSED"));
  // Compared as parsed objects, so spacing and key order do not matter: one record alone and the
  // same record inside an export must have the same content.
  EXPECT_EQ(QJsonDocument::fromJson(RecordJson(refused)).object(), json[1].toObject());

  // Two of the three records are refused, so one suite is left. The blank after `<testsuite` in
  // the pattern keeps the enclosing `<testsuites` element from being counted too.
  const QString junit = QString::fromUtf8(ExportJUnit({run, refused, refused}));
  EXPECT_EQ(junit.count(QStringLiteral("<testsuite ")), 1);
  EXPECT_FALSE(junit.contains(refused.id));
  // The total equals the run's own steps, so the refused attempts add no tests.
  EXPECT_TRUE(junit.contains(
      QStringLiteral("<testsuites name=\"tarvel-station\" tests=\"%1\"").arg(run.steps.size())));
}

// The records commands on two files, one with the runs only and one with
// refused attempts as well: without --refused they print the same, and with
// it the refused attempts alone.
TEST_F(RefusedTest, TheRecordsCommandsShowRunsUnlessAskedForRefusedAttempts) {
  // Made once and stored in both files, so the runs have the same ids in each and the printed text
  // can be compared as it is.
  const std::vector<RunRecord> runs = TableOfRuns();
  const std::vector<RunRecord> refused = RefusedAmong(runs);
  QString error;
  for (const bool withRefused : {false, true}) {
    // The store closes at the end of each pass, before the station's processes open the file.
    RecordStore store(SqliteTarget(Path(withRefused ? "both.sqlite" : "runs.sqlite")));
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    ASSERT_TRUE(store.StoreAll(runs, error)) << error.toStdString();
    if (withRefused) {
      ASSERT_TRUE(store.StoreAll(refused, error)) << error.toStdString();
    }
  }
  QProcessEnvironment env = NoDisplayEnvironment();
  // These point the station's data, configuration and runtime folders into the temporary folder,
  // so that the user's own journals and settings neither affect the result nor are touched.
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
  auto records = [&](const QStringList& args, const char* db) {
    return RunStation(QStringList{"records"} + args + QStringList{"--records", Path(db)}, env);
  };
  // The cases reach both ways of counting: a plain yield can use the summaries, while a bound at
  // 12:00 or a serial makes it count the runs. The station gate-only has refused attempts and no
  // runs, so its export must be as empty from both files.
  const QList<QStringList> same{
      {"list"},
      {"list", "--serial", "TV-1", "--since", "2026-12-05"},
      {"yield"},
      {"yield", "--by", "station", "--include-simulated", "--since", "2026-12-08T12:00"},
      {"yield", "--by", "operator", "--serial", "TV-0"},
      {"export", "--format", "csv"},
      {"export", "--format", "json", "--station", "gate-only"},
      {"export", "--format", "junit", "--until", "2026-12-07"},
  };
  for (const QStringList& args : same) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    const StationRun a = records(args, "runs.sqlite");
    const StationRun b = records(args, "both.sqlite");
    // The file with runs only sets the standard, so its failure stops the test; a failure on the
    // other file lets the remaining commands be tried.
    ASSERT_EQ(a.status, 0) << a.err.toStdString();
    EXPECT_EQ(b.status, 0) << b.err.toStdString();
    EXPECT_EQ(b.out, a.out);
  }

  const StationRun list = records({"list", "--refused", "--serial", "TV-NEW"}, "both.sqlite");
  ASSERT_EQ(list.status, 0) << list.err.toStdString();
  const QStringList lines = SplitLines(list.out);
  // One heading line and the three TV-NEW attempts that RefusedAmong makes; mid(1) below skips the
  // heading.
  ASSERT_EQ(lines.size(), 4) << list.out.toStdString();
  for (const QString& line : lines.mid(1)) {
    EXPECT_TRUE(line.contains(QStringLiteral("  REFUSED  "))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("NONE"))) << "no tests ran: " << line.toStdString();
  }
  const StationRun all = records({"list", "--refused"}, "both.sqlite");
  // With no other filter every refused attempt is printed, plus the heading.
  EXPECT_EQ(SplitLines(all.out).size(), static_cast<qsizetype>(refused.size() + 1));

  const StationRun csv = records({"export", "--format", "csv", "--refused"}, "both.sqlite");
  ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
  // Line ends can be counted as rows because none of the reasons RefusedAmong gives contains one.
  EXPECT_EQ(csv.out.count(QStringLiteral("\r\n")), static_cast<qsizetype>(refused.size() + 1));
  EXPECT_EQ(csv.out.count(QStringLiteral(",REFUSED,")), static_cast<qsizetype>(refused.size()));
  const StationRun json =
      records({"export", "--format", "json", "--refused", "--station", "gate-only"}, "both.sqlite");
  ASSERT_EQ(json.status, 0) << json.err.toStdString();
  const QJsonArray gate = QJsonDocument::fromJson(json.out.toUtf8()).array();
  // The three gate-only attempts, which also proves that --station works together with --refused.
  // Stopping here on a wrong size matters, as gate[0] is used below.
  ASSERT_EQ(gate.size(), 3);
  for (const QJsonValue& v : gate)
    EXPECT_EQ(v.toObject()[QStringLiteral("refusal")].toString(),
              QStringLiteral("Has passed already."));
  const StationRun junit = records({"export", "--format", "junit", "--refused"}, "both.sqlite");
  ASSERT_EQ(junit.status, 0) << junit.err.toStdString();
  // An export with nothing to report still succeeds: exit status 0 and a document without suites.
  EXPECT_FALSE(junit.out.contains(QStringLiteral("<testsuite "))) << junit.out.toStdString();

  // The id is taken from the JSON export, so this also shows that an exported id can be looked up.
  // show needs no --refused, since the id already names one record.
  const StationRun show =
      records({"show", gate[0].toObject()[QStringLiteral("id")].toString()}, "both.sqlite");
  ASSERT_EQ(show.status, 0) << show.err.toStdString();
  EXPECT_TRUE(show.out.contains(
      QStringLiteral("\nverdict:     REFUSED\nrefused:     Has passed already.\n")))
      << show.out.toStdString();

  // A refused attempt has the verdict REFUSED, so the two options would contradict each other. The
  // command ends with the usage status 64 rather than printing an empty list.
  const StationRun both = records({"list", "--refused", "--verdict", "PASS"}, "both.sqlite");
  EXPECT_EQ(both.status, 64);
  EXPECT_TRUE(both.err.startsWith(QStringLiteral(
      "tarvel-station records: --verdict selects runs, --refused refused attempts: give one of "
      "them\n")))
      << both.err.toStdString();
  // These commands have no choice to make between the kinds: yield does not count refused
  // attempts, show goes by id, and pruning takes both by their day.
  for (const char* verb : {"yield", "show", "prune"}) {
    const StationRun no = records({verb, "--refused"}, "both.sqlite");
    EXPECT_EQ(no.status, 64) << verb;
  }
}

}  // namespace
