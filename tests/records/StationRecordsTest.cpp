// The station program itself keeping records: a headless run of each kind of
// outcome leaves one record with the right fields and an unchanged result log
// and status; the records commands read them back; a database that cannot take
// a record costs the run nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <optional>

#include <unistd.h>

#include "records/Journal.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"
#include "records/Transaction.h"
#include "tests/e2e/StationProcess.h"
#include "tests/records/RecordsTestSupport.h"

namespace {

const QString kScenarios = QStringLiteral(SCENARIO_DIR);

QByteArray ReadFileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class StationRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Db() const { return dir_.filePath(QStringLiteral("runs.sqlite")); }
  QProcessEnvironment Env() const {
    QProcessEnvironment env = NoDisplayEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());  // else Qt says it is missing
    return env;
  }
  QString Journals() const { return dir_.filePath(QStringLiteral("data/tarvel-station/journals")); }
  QString JournalOf(const QString& db) const {
    return JournalPath(Journals(), DestinationKey(SqliteTarget(db)));
  }
  // A plain file: no folder can be made below it. Empty if it could not be made.
  QString BlockingFile() const {
    const QString path = dir_.filePath(QStringLiteral("blocked"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) ? path : QString();
  }
  StationRun Records(const QStringList& args) {
    return RunStation(QStringList{"records"} + args, Env());
  }
  QJsonArray ExportJson() {
    const StationRun run = Records({"export", "--format", "json", "--records", Db()});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    return QJsonDocument::fromJson(run.out.toUtf8()).array();
  }
  QTemporaryDir dir_;
};

struct OutcomeCase {
  const char* what;
  const char* scenario;
  const char* verdict;
  const char* steps;  // step=MARK;... as the run marked them
  int fifo;           // -1 not run, 0 sizes match, 1 warned
};

class RunOutcomeTest : public StationRecordsTest,
                       public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RunOutcomeTest, LeavesOneRecordAndAnUnchangedRun) {
  const OutcomeCase& c = GetParam();
  const QString base = kScenarios + "/" + QString::fromLatin1(c.scenario);
  const QStringList scenarioArgs = SplitArgs(ReadTextFile(base + ".args").trimmed());
  const StationRun run = RunStation(
      QStringList{"--simulate", base + ".json", "--headless"} + scenarioArgs +
          QStringList{"--records", Db(), "--station", "line 2 / bench 1", "--serial", "TV-000042"},
      Env());
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.err, QString());
  EXPECT_EQ(run.status, ReadTextFile(base + ".status").trimmed().toInt());
  const QStringList log = SplitLines(run.out);
  const std::string diff = CompareResultLog(SplitLines(ReadTextFile(base + ".expected")), log);
  EXPECT_TRUE(diff.empty()) << diff;

  const QJsonArray runs = ExportJson();
  ASSERT_EQ(runs.size(), 1);
  const QJsonObject r = runs[0].toObject();
  EXPECT_EQ(r["verdict"].toString(), QString::fromLatin1(c.verdict));
  EXPECT_EQ(r["station"].toString(), "line 2 / bench 1");
  EXPECT_EQ(r["serial"].toString(), "TV-000042");
  EXPECT_EQ(r["simulated"].toBool(), true);
  EXPECT_EQ(r["benchFile"].toString(), base + ".json");
  EXPECT_EQ(r["version"].toString(), TARVEL_VERSION);
  EXPECT_FALSE(r["single"].toBool());
  QStringList listed;
  for (const QJsonValue& v : r["listedTests"].toArray()) listed.append(QString::number(v.toInt()));
  EXPECT_EQ(listed.join(','), scenarioArgs.value(1));
  EXPECT_EQ(r["clockMHz"].toInt(), 1);
  EXPECT_EQ(r["refSlot"].toInt(), 0);
  EXPECT_EQ(r["refPid"].toInt(), 0x800F);
  EXPECT_EQ(r["uutSlot"].toInt(), 1);
  EXPECT_EQ(r["uutPid"].toInt(), 0x800F);
  const QDateTime started = QDateTime::fromString(r["started"].toString(), Qt::ISODateWithMs);
  const QDateTime ended = QDateTime::fromString(r["ended"].toString(), Qt::ISODateWithMs);
  EXPECT_EQ(started.msecsTo(ended), r["durationMs"].toInteger());
  EXPECT_TRUE(r["started"].toString().endsWith('Z'));
  QStringList steps;
  for (const QJsonValue& v : r["steps"].toArray()) {
    const QJsonObject s = v.toObject();
    QString step = s["step"].toString() + "=" + s["mark"].toString();
    if (s.contains("lockUp")) step += " lock-up " + s["lockUp"].toString();
    steps.append(step);
  }
  EXPECT_EQ(steps.join(';'), QString::fromLatin1(c.steps));
  EXPECT_EQ(r.contains("fifoCheck"), c.fifo >= 0);
  if (c.fifo >= 0) {
    EXPECT_EQ(r["fifoCheck"].toObject()["warned"].toBool(), c.fifo == 1);
  }
  QStringList resultLog;
  for (const QJsonValue& v : r["resultLog"].toArray()) resultLog.append(v.toString());
  // The log as the window held it: the lines the result log printed, the
  // streaming threads' lines perhaps in another order.
  const std::string logDiff = CompareResultLog(log, resultLog.join("\r\n").split("\r\n"));
  EXPECT_TRUE(logDiff.empty()) << logDiff;

  const StationRun show = Records({"show", r["id"].toString().left(6), "--records", Db()});
  EXPECT_EQ(show.status, 0) << show.err.toStdString();
  EXPECT_TRUE(show.out.startsWith("id:          " + r["id"].toString() + "\n"));
  EXPECT_TRUE(show.out.contains("\ndetail log:\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunOutcomeTest,
    ::testing::Values(
        OutcomeCase{"passing_run", "healthy-listed", "PASS",
                    "Basic Config=PASS;Write ABC, Read D=PASS;Write D, Read ABC=PASS;Test 0=PASS;"
                    "Test 1=PASS;Test 2=PASS;Test 3=PASS;Fast DIO=PASS",
                    0},
        OutcomeCase{"fifo_warning", "uut-800f-fifo-12k5", "PASS",
                    "Basic Config=PASS;Write ABC, Read D=PASS;Write D, Read ABC=PASS;Test 0=PASS;"
                    "Test 1=PASS;Test 2=PASS;Test 3=PASS;Fast DIO=PASS",
                    1},
        OutcomeCase{"slow_dio_failure", "stuck-low-line3", "FAIL",
                    "Basic Config=PASS;Write ABC, Read D=FAIL;Write D, Read ABC=FAIL", -1},
        OutcomeCase{"removed_board", "uut-removed-pass1", "FAIL",
                    "Basic Config=PASS;Write ABC, Read D=FAIL", -1},
        OutcomeCase{"lock_up", "stream-stall", "FAIL",
                    "Basic Config=PASS;Write ABC, Read D=PASS;Write D, Read ABC=PASS;"
                    "Test 0=FAIL lock-up read;Fast DIO=FAIL",
                    -1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(StationRecordsTest, RecordsByDefaultInTheDataFolderAndNotWhenOff) {
  const QStringList run{"--simulate", "--headless", "--single", "1"};
  StationRun off;
  for (const char* word : {"off", "OFF", "Off"}) {
    off = RunStation(run + QStringList{"--records", word}, Env());
    EXPECT_EQ(off.status, 0) << off.err.toStdString();
    EXPECT_FALSE(QDir(dir_.filePath("data")).exists()) << "--records " << word << " keeps nothing";
    EXPECT_FALSE(QFile::exists(word)) << "--records " << word << " made a file";
  }
  StationRun on = RunStation(run, Env());
  EXPECT_EQ(on.status, 0) << on.err.toStdString();
  EXPECT_EQ(CompareResultLog(SplitLines(off.out), SplitLines(on.out)), "");
  const QString path = dir_.filePath("data/tarvel-station/records.sqlite");
  RecordStore store(SqliteTarget(path));
  QString error;
  ASSERT_TRUE(store.Open(error, false)) << error.toStdString();
  EXPECT_EQ(store.Count(error), 1);
  const StationRun list = Records({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(SplitLines(list.out).size(), 2) << list.out.toStdString();
}

// On a bench whose settings name its database, the records commands and the
// dashboard read that database, as the station writes it, without --records;
// a settings file the station would refuse stops them too.
TEST_F(StationRecordsTest, TheRecordsCommandsReadTheDatabaseTheSettingsName) {
  QProcessEnvironment env = Env();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
  const QString conf = dir_.filePath(QStringLiteral("config/tarvel-station/station.conf"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(conf).path()));
  const auto settings = [&](const QByteArray& text) {
    QFile file(conf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  settings("# bench 3\nrecords = " + Db().toUtf8() + "\n");
  const StationRun run = RunStation({"--simulate", "--headless", "--single", "1"}, env);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const StationRun list = RunStation({"records", "list"}, env);
  EXPECT_EQ(list.status, 0) << list.err.toStdString();
  EXPECT_EQ(SplitLines(list.out).size(), 2) << list.out.toStdString();
  // --records still chooses.
  const StationRun other = RunStation(
      {"records", "list", "--records", dir_.filePath(QStringLiteral("none.sqlite"))}, env);
  EXPECT_EQ(other.status, 69) << other.err.toStdString();

  const struct {
    const char* what;
    QByteArray text;
    int status;
    QString says;
  } cases[] = {
      {"a wrong line", "records = " + Db().toUtf8() + "\nclock = 50\n", 78,
       conf + QStringLiteral(":2: clock: \"50\" is not a clock of 1 to 40 MHz")},
      {"records off", "records = off\n", 69,
       conf + QStringLiteral(":1: records off: there is nothing to")},
      {"a folder", "records = " + dir_.path().toUtf8() + "\n", 78,
       conf + QStringLiteral(":1: records: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings(c.text);
    for (const QStringList& command :
         {QStringList{"records", "list"}, QStringList{"dashboard", "--listen", "127.0.0.1:0"}}) {
      const StationRun r = RunStation(command, env, 60000);
      EXPECT_EQ(r.status, c.status) << command.join(' ').toStdString();
      EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
  }
}

// Each hostile name once as a station and once as a serial: stored as it is,
// shown as text that a terminal does not act on.
TEST_F(StationRecordsTest, HostileNamesAreStoredVerbatimAndShownAsText) {
  const QStringList names = HostileNames();
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString serial = names[(i + 1) % names.size()];
    const StationRun run = RunStation({"--simulate", "--headless", "--single", "0", "--records",
                                       Db(), "--station", names[i], "--serial", serial},
                                      Env());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
  }
  for (qsizetype i = 0; i < names.size(); ++i) {
    const StationRun list = Records({"list", "--records", Db(), "--station", names[i]});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    const QStringList lines = SplitLines(list.out);
    ASSERT_EQ(lines.size(), 2) << list.out.toStdString();
    const StationRun show = Records({"show", lines[1].right(8), "--records", Db()});
    ASSERT_EQ(show.status, 0);
    EXPECT_TRUE(show.out.contains("\nstation:     " + EscapedText(names[i]) + "\n"));
    EXPECT_TRUE(
        show.out.contains("\nserial:      " + EscapedText(names[(i + 1) % names.size()]) + "\n"));
    const StationRun bySerial =
        Records({"list", "--records", Db(), "--serial", names[(i + 1) % names.size()]});
    EXPECT_EQ(SplitLines(bySerial.out).size(), 2);
  }
}

TEST_F(StationRecordsTest, ARunWhoseDatabaseIsAwayIsJournaledAndForwardedByTheNextRun) {
  const QString blocker = BlockingFile();
  ASSERT_FALSE(blocker.isEmpty());
  const QString db = blocker + "/runs.sqlite";
  const QStringList run{"--simulate", "--headless", "--single", "2", "--records", db};
  const StationRun first = RunStation(run, Env());
  EXPECT_EQ(first.status, 0);
  const QStringList err = SplitLines(first.err);
  ASSERT_EQ(err.size(), 1) << first.err.toStdString();
  EXPECT_TRUE(err[0].startsWith("tarvel-station: records: cannot store run records in " + db));
  EXPECT_TRUE(err[0].contains(JournalOf(db)));
  RecordStore spool(SqliteTarget(JournalOf(db)));
  QString error;
  EXPECT_EQ(spool.Count(error), 1);
  spool.Close();

  ASSERT_TRUE(QFile::remove(blocker));
  const StationRun second = RunStation(run, Env());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, QString());
  EXPECT_EQ(CompareResultLog(SplitLines(first.out), SplitLines(second.out)), "");
  EXPECT_EQ(spool.Count(error), 0);
  RecordStore store(SqliteTarget(db));
  EXPECT_EQ(store.Count(error), 2);
}

// Neither the database nor the journal can take the record: the run's result
// stands as it is, the loss is reported with the file and the reason, and the
// headless run ends with the status of an output file it could not write.
TEST_F(StationRecordsTest, ARecordThatCanBeNeitherStoredNorJournaledEndsTheRunWithItsStatus) {
  const QString blocker = BlockingFile();
  ASSERT_FALSE(blocker.isEmpty());
  QProcessEnvironment env = Env();
  env.insert(QStringLiteral("XDG_DATA_HOME"), blocker);  // the journal's folder cannot be made
  const QString db = blocker + "/runs.sqlite";
  const StationRun lost =
      RunStation({"--simulate", "--headless", "--single", "2", "--records", db}, env);
  EXPECT_EQ(lost.status, 73);
  const QStringList err = SplitLines(lost.err);
  ASSERT_EQ(err.size(), 2) << lost.err.toStdString();
  EXPECT_TRUE(err[0].startsWith("tarvel-station: records: cannot keep the journal " + blocker +
                                "/tarvel-station/journals/journal-"));
  EXPECT_TRUE(err[0].endsWith("; records go straight to " + db));
  EXPECT_TRUE(err[1].startsWith("tarvel-station: records: run "));
  EXPECT_TRUE(err[1].contains(" not recorded: " + db + " cannot take it ("));
  const StationRun kept =
      RunStation({"--simulate", "--headless", "--single", "2", "--records", "off"}, env);
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(CompareResultLog(SplitLines(kept.out), SplitLines(lost.out)), "");
}

TEST_F(StationRecordsTest, TwoStationsWriteToOneFileAtOnce) {
  TwoStationsWrite(Db(), 100);
  RecordStore store(SqliteTarget(Db()));
  QString error;
  EXPECT_EQ(store.Count(error), 200);
  RecordFilter a;
  a.station = QStringLiteral("station-a");
  EXPECT_EQ(store.List(a, error)->size(), 100u);
  const StationRun yield = Records({"yield", "--by", "station", "--records", Db()});
  EXPECT_EQ(yield.status, 0);
  EXPECT_EQ(SplitLines(yield.out),
            (QStringList{"STATION    RUNS  PASSES  BOARDS  FIRST PASSES  FIRST-PASS YIELD",
                         "station-a   100      66     100            66             66.0%",
                         "station-b   100      66     100            66             66.0%"}));
}

struct StatusCase {
  const char* what;
  QStringList args;  // after "records"; {db} is the test's database with one record
  int status;
  const char* err;  // part of stderr
};

class RecordsStatusTest : public StationRecordsTest,
                          public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RecordsStatusTest, ExitsWithItsStatus) {
  const StatusCase& c = GetParam();
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    ASSERT_EQ(store.Store(SampleRecord("s", "A", "PASS", QDateTime::currentDateTimeUtc()), error),
              RecordStore::StoreResult::Stored);
  }
  QStringList args = c.args;
  args.replaceInStrings("{db}", Db());
  args.replaceInStrings("{missing}", dir_.filePath("missing.sqlite"));
  const StationRun run = Records(args);
  EXPECT_EQ(run.status, c.status) << run.err.toStdString();
  const QString err =
      QString::fromUtf8(c.err).replace("{missing}", dir_.filePath("missing.sqlite"));
  EXPECT_TRUE(run.err.contains(err)) << run.err.toStdString();
  EXPECT_FALSE((run.out + run.err).contains("s3cret"));
  EXPECT_FALSE(QFile::exists(dir_.filePath("missing.sqlite")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordsStatusTest,
    ::testing::Values(
        StatusCase{"list", {"list", "--records", "{db}"}, 0, ""},
        StatusCase{"yield", {"yield", "--records", "{db}", "--since", "2020-01-01"}, 0, ""},
        StatusCase{"junit", {"export", "--format", "junit", "--records", "{db}"}, 0, ""},
        StatusCase{
            "no_such_record", {"show", "0000", "--records", "{db}"}, 66, "no run with id 0000"},
        StatusCase{"missing_file", {"list", "--records", "{missing}"}, 69, "no records database"},
        StatusCase{"server_down",
                   {"list", "--records", "postgresql://tarvel@127.0.0.1:1/records"},
                   69,
                   "cannot open postgresql://tarvel@127.0.0.1:1/records"},
        StatusCase{"password",
                   {"list", "--records", "postgresql://tarvel:s3cret@h/db"},
                   64,
                   "password on the command line is refused"},
        StatusCase{"unknown_command", {"frobnicate"}, 64, "unknown command frobnicate"},
        StatusCase{"no_format", {"export", "--records", "{db}"}, 64, "--format"},
        StatusCase{"bad_date", {"list", "--since", "yesterday"}, 64, "--since"},
        StatusCase{"bad_id", {"show", "x'; --"}, 64, "is not a run id"},
        StatusCase{"limit_on_yield", {"yield", "--limit", "3"}, 64, "takes no option --limit"},
        // prune: what it takes, and its words for what it does not.
        StatusCase{"prune", {"prune", "--before", "2020-01-01", "--records", "{db}"}, 0, ""},
        StatusCase{"prune_missing_file",
                   {"prune", "--before", "2020-01-01", "--records", "{missing}"},
                   69,
                   "tarvel-station records: cannot open {missing}: no records database at"},
        StatusCase{"prune_without_before",
                   {"prune", "--yes", "--records", "{db}"},
                   64,
                   "tarvel-station records: records prune needs --before DATE\nUsage: "},
        StatusCase{"prune_argument",
                   {"prune", "old", "--before", "2020-01-01"},
                   64,
                   "tarvel-station records: records prune takes no argument old\n"},
        StatusCase{"prune_filter",
                   {"prune", "--since", "2020-01-01"},
                   64,
                   "tarvel-station records: records prune takes no option --since\n"},
        StatusCase{"prune_last_option",
                   {"prune", "--before", "2020-01-01", "--refused"},
                   64,
                   "tarvel-station records: records prune takes no option --refused\n"},
        StatusCase{"prune_no_value",
                   {"prune", "--before"},
                   64,
                   "tarvel-station records: --before needs a value\n"},
        StatusCase{
            "prune_not_a_day",
            {"prune", "--before", "2020-02-30"},
            64,
            "tarvel-station records: --before: \"2020-02-30\" is not a UTC day YYYY-MM-DD\n"},
        StatusCase{"prune_a_time",
                   {"prune", "--before", "2020-02-03T00:00"},
                   64,
                   "tarvel-station records: --before: \"2020-02-03T00:00\" is not a UTC day "
                   "YYYY-MM-DD\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// A standard output that cannot take what is printed: a failure, said on
// stderr, never an exit 0 with nothing or half of it written.
struct OutputCase {
  const char* what;
  QStringList args;  // {db} the test's database with one record, {id} its id
  bool closed;       // stdout closed; else /dev/full
};

class StdoutFailureTest : public StationRecordsTest,
                          public ::testing::WithParamInterface<OutputCase> {};

TEST_P(StdoutFailureTest, ExitsSeventyFourAndSaysWhy) {
  const OutputCase& c = GetParam();
  const RunRecord record = SampleRecord("s", "A", "PASS", QDateTime::currentDateTimeUtc());
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    ASSERT_EQ(store.Store(record, error), RecordStore::StoreResult::Stored);
  }
  QStringList args = c.args;
  args.replaceInStrings("{db}", Db());
  args.replaceInStrings("{id}", record.id);
  const bool closed = c.closed;
  const StationRun run = RunStation(args, Env(), 180000, [closed] {
    if (closed) {
      ::close(STDOUT_FILENO);
    } else {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, STDOUT_FILENO);
    }
  });
  EXPECT_EQ(run.status, 74) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(closed ? "Bad file descriptor" : "No space left on device"))
      << run.err.toStdString();
  // What was meant for a closed stdout never lands in a file the station opened.
  RecordStore store(SqliteTarget(Db()));
  QString error;
  ASSERT_TRUE(store.Open(error, false)) << error.toStdString();
  EXPECT_EQ(store.Count(error), args.contains("--headless") ? 2 : 1) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StdoutFailureTest,
    ::testing::Values(
        OutputCase{"list_full", {"records", "list", "--records", "{db}"}, false},
        OutputCase{"list_closed", {"records", "list", "--records", "{db}"}, true},
        OutputCase{"show_full", {"records", "show", "{id}", "--records", "{db}"}, false},
        OutputCase{"show_closed", {"records", "show", "{id}", "--records", "{db}"}, true},
        OutputCase{
            "export_full", {"records", "export", "--format", "csv", "--records", "{db}"}, false},
        OutputCase{
            "export_closed", {"records", "export", "--format", "junit", "--records", "{db}"}, true},
        OutputCase{"yield_full", {"records", "yield", "--records", "{db}"}, false},
        OutputCase{"yield_closed", {"records", "yield", "--records", "{db}"}, true},
        OutputCase{
            "run_full", {"--simulate", "--headless", "--single", "0", "--records", "{db}"}, false},
        OutputCase{"run_closed",
                   {"--simulate", "--headless", "--sequence", "", "--records", "{db}"},
                   true}),
    [](const auto& info) { return std::string(info.param.what); });

// A file that is no regular one is no database: a FIFO (whose open would wait
// for a writer for ever), a device (SQLite would make its -journal beside it,
// in /dev), a link (never followed), a folder. A run and `records` refuse it at
// once, as a usage error, and make nothing.
TEST_F(StationRecordsTest, WhatIsNoRegularFileIsRefusedAsADatabaseAndNothingWaits) {
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    ASSERT_EQ(store.Store(SampleRecord("s", "A", "PASS", QDateTime::currentDateTimeUtc()), error),
              RecordStore::StoreResult::Stored);
  }
  const QString fifo = dir_.filePath(QStringLiteral("fifo.sqlite"));
  const QString link = dir_.filePath(QStringLiteral("link.sqlite"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(Db(), link));
  struct Case {
    QString path;
    const char* what;
  };
  for (const Case& c : {Case{fifo, "it is a FIFO"}, Case{QStringLiteral("/dev/null"), "device"},
                        Case{link, "it is a symbolic link"}, Case{dir_.path(), "it is a folder"}}) {
    SCOPED_TRACE(c.path.toStdString());
    const QString refused =
        QStringLiteral("--records: %1 is refused as a records database: ").arg(c.path);
    // The hang guard only: a station that waits on the FIFO never ends by itself.
    const StationRun list = RunStation({"records", "list", "--records", c.path}, Env(), 60000);
    EXPECT_TRUE(list.finished);
    EXPECT_EQ(list.status, 64);
    EXPECT_TRUE(list.err.contains(refused) && list.err.contains(QLatin1String(c.what)))
        << list.err.toStdString();
    const StationRun run = RunStation(
        {"--simulate", "--headless", "--single", "0", "--records", c.path}, Env(), 60000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(run.err.contains(refused)) << run.err.toStdString();
  }
  EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/null-journal")).exists());
  EXPECT_FALSE(QFileInfo(fifo + QStringLiteral("-journal")).exists());
  EXPECT_FALSE(QDir(Journals()).exists()) << "a refused run made its journal";
}

// `records spool` reads what is in the journal folder without opening a link
// or anything but a regular file: a link to a FIFO there is named, not opened.
TEST_F(StationRecordsTest, SpoolNamesALinkAmongTheJournalsAndNeverWaitsOnIt) {
  ASSERT_TRUE(QDir().mkpath(Journals()));
  ASSERT_TRUE(
      QFile::setPermissions(Journals(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString fifo = dir_.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString journal = Journals() + QStringLiteral("/journal-0123456789abcdef.sqlite");
  ASSERT_TRUE(QFile::link(fifo, journal));
  const StationRun spool = RunStation({"records", "spool"}, Env(), 60000);
  EXPECT_TRUE(spool.finished);
  EXPECT_EQ(spool.status, 0) << spool.err.toStdString();
  EXPECT_TRUE(spool.out.contains(
      QStringLiteral("      ?          ?  (%1 cannot be read: %1 is refused as a records database: "
                     "it is a symbolic link, never followed)\n")
          .arg(journal)))
      << spool.out.toStdString();
}

// Days up to the last one a record time can hold: the end of 9999-12-31 is no
// time of year 10000 that sorts before every run.
TEST_F(StationRecordsTest, DatesReachTheLastDayOfTheYear9999) {
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    for (const QDateTime& t : {QDateTime(QDate(2026, 12, 16), QTime(8, 0), Qt::UTC),
                               QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)})
      ASSERT_EQ(store.Store(SampleRecord("s", "A", "PASS", t), error),
                RecordStore::StoreResult::Stored);
  }
  struct Case {
    QStringList filter;
    int runs;
  };
  for (const Case& c :
       {Case{{"--until", "9999-12-31"}, 2},
        Case{{"--since", "9999-12-31", "--until", "9999-12-31"}, 1},
        Case{{"--until", "9999-12-31T23:59:59.999"}, 2}, Case{{"--until", "9999-12-30"}, 1},
        Case{{"--since", "9999-12-31T23:59:59"}, 1}}) {
    SCOPED_TRACE(c.filter.join(' ').toStdString());
    const StationRun list = Records(QStringList{"list", "--records", Db()} + c.filter);
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    EXPECT_EQ(SplitLines(list.out).size(), 1 + c.runs) << list.out.toStdString();
  }
}

// A reader that has gone (`records list | head -c 10`, a line controller that
// stops reading a series of runs): the station ends as any filter does,
// quietly, by SIGPIPE (a shell says 141), also when whoever started it
// ignores that signal; every verdict it printed keeps its record.
TEST_F(StationRecordsTest, AReaderThatHasGoneEndsTheStationQuietlyByItsPipe) {
  const RunRecord record = SampleRecord("s", "A", "PASS", QDateTime::currentDateTimeUtc());
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    ASSERT_EQ(store.Store(record, error), RecordStore::StoreResult::Stored);
  }
  for (const QStringList& args : {QStringList{"records", "list", "--records", Db()},
                                  QStringList{"records", "show", record.id, "--records", Db()},
                                  QStringList{"--simulate", "--headless", "--single", "0",
                                              "--repeat", "2", "--records", Db()}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    // A shell runs the station with SIGPIPE ignored (so are its children)
    // and a standard output whose reader is gone, and says how it ended.
    QProcess shell;
    shell.setProcessEnvironment(Env());
    shell.setChildProcessModifier([] {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(99);
      ::close(ends[0]);
      ::dup2(ends[1], STDOUT_FILENO);
      ::signal(SIGPIPE, SIG_IGN);
    });
    shell.start(
        QStringLiteral("/bin/sh"),
        QStringList{"-c", "\"$0\" \"$@\"; echo \"status $?\" >&2", QStringLiteral(STATION_EXE)} +
            args);
    ASSERT_TRUE(shell.waitForFinished(180000));  // a hang guard only
    StationRun run;
    run.err = QString::fromUtf8(shell.readAllStandardError());
    EXPECT_EQ(run.err, QStringLiteral("status 141\n"));
  }
  // The first run's verdict was printed (into the pipe) after its record was
  // journaled; the second run never came.
  RecordStore store(SqliteTarget(Db()));
  QString error;
  const auto stored = store.Count(error);
  ASSERT_TRUE(stored) << error.toStdString();
  ::Journal journal(JournalOf(Db()), QString(), RecordStore::Access::Read);
  QString notice;
  const auto waiting = journal.Open(error, notice) ? journal.Count(error) : std::nullopt;
  EXPECT_EQ(*stored - 1 + (waiting ? waiting->waiting : 0), 1);
}

TEST_F(StationRecordsTest, AnExportToAFileIsWholeOrAFailureWithItsOwnStatus) {
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    ASSERT_EQ(store.Store(SampleRecord("s", "A", "PASS", QDateTime::currentDateTimeUtc()), error),
              RecordStore::StoreResult::Stored);
  }
  const QString file = dir_.filePath("runs.json");
  const StationRun good =
      Records({"export", "--format", "json", "--records", Db(), "--output", file});
  EXPECT_EQ(good.status, 0) << good.err.toStdString();
  EXPECT_TRUE(good.out.isEmpty());
  EXPECT_EQ(QJsonDocument::fromJson(ReadTextFile(file).toUtf8()).array(), ExportJson());

  for (const QString& bad : {QStringLiteral("/dev/full"), BlockingFile() + "/runs.json"}) {
    const StationRun run =
        Records({"export", "--format", "csv", "--records", Db(), "--output", bad});
    EXPECT_EQ(run.status, 73) << bad.toStdString();
    EXPECT_TRUE(run.err.startsWith("tarvel-station records: cannot write " + bad + ": "))
        << run.err.toStdString();
  }
}

TEST_F(StationRecordsTest, SimulatedRunsAreMarkedInTheListAndLeftOutOfTheYieldUnlessAskedFor) {
  const QDateTime t(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
  RunRecord training = SampleRecord("s", "A", "FAIL", t);
  RunRecord real = SampleRecord("s", "B", "PASS", t.addSecs(60));
  real.simulated = false;
  real.benchFile.clear();
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    for (const RunRecord& r : {training, real})
      ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  }
  const QStringList list = SplitLines(Records({"list", "--records", Db()}).out);
  ASSERT_EQ(list.size(), 3);
  EXPECT_TRUE(list[0].contains(" BENCH "));
  EXPECT_TRUE(list[1].contains(" boards ") && list[1].contains(real.id.left(8)));
  EXPECT_TRUE(list[2].contains(" simulated ") && list[2].contains(training.id.left(8)));

  struct YieldCase {
    QStringList extra;
    const char* row;  // DAY RUNS PASSES BOARDS FIRST-PASSES YIELD, blanks squeezed
  };
  for (const YieldCase& c : {YieldCase{{}, "2026-12-15 1 1 1 1 100.0%"},
                             YieldCase{{"--include-simulated"}, "2026-12-15 2 1 2 1 50.0%"}}) {
    const StationRun run = Records(QStringList{"yield", "--records", Db()} + c.extra);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList rows = SplitLines(run.out);
    ASSERT_EQ(rows.size(), 2) << run.out.toStdString();
    EXPECT_EQ(rows[1].simplified(), c.row);
  }
}

// The operator filter takes a name as the sign-in does, trimmed, and "-" for
// the runs without an operator, as the records show them, in every command
// that filters: from the runs (list, export, yield with a serial) and from the
// summaries (yield).
TEST_F(StationRecordsTest, TheOperatorFilterTakesANameAsTheSignInStoresIt) {
  const QDateTime t(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
  std::vector<RunRecord> runs{SampleRecord("s", "A", "PASS", t),
                              SampleRecord("s", "A", "FAIL", t.addSecs(60)),
                              SampleRecord("s", "A", "PASS", t.addSecs(120))};
  runs[0].operatorName = QStringLiteral("pad");
  runs[1].operatorName = QStringLiteral("Ana");
  {
    RecordStore store(SqliteTarget(Db()));
    QString error;
    for (const RunRecord& r : runs)
      ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  }
  struct Case {
    const char* name;
    std::vector<int> runs;  // the runs listed, newest first
    const char* yield;      // RUNS PASSES BOARDS FIRST-PASSES YIELD, blanks squeezed
  };
  for (const Case& c : {Case{" pad ", {0}, "1 1 1 1 100.0%"}, Case{"Ana\t", {1}, "1 0 1 0 0.0%"},
                        Case{"-", {2}, "1 1 1 1 100.0%"}, Case{" - ", {2}, "1 1 1 1 100.0%"}}) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromUtf8(c.name);
    const StationRun list = Records({"list", "--records", Db(), "--operator", name});
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    const QStringList lines = SplitLines(list.out);
    ASSERT_EQ(lines.size(), 1 + static_cast<qsizetype>(c.runs.size())) << list.out.toStdString();
    for (size_t i = 0; i < c.runs.size(); ++i)
      EXPECT_TRUE(lines[static_cast<qsizetype>(i) + 1].endsWith(runs[c.runs[i]].id.left(8)))
          << list.out.toStdString();
    const StationRun exported =
        Records({"export", "--records", Db(), "--format", "csv", "--operator", name});
    EXPECT_EQ(SplitLines(exported.out).size(), lines.size()) << exported.out.toStdString();
    for (const QStringList& extra : {QStringList{}, QStringList{"--serial", "A"}}) {
      const StationRun yield = Records(
          QStringList{"yield", "--records", Db(), "--include-simulated", "--operator", name} +
          extra);
      EXPECT_EQ(yield.status, 0) << yield.err.toStdString();
      const QStringList rows = SplitLines(yield.out);
      ASSERT_EQ(rows.size(), 2) << yield.out.toStdString();
      EXPECT_TRUE(rows[1].simplified().endsWith(QLatin1String(c.yield))) << yield.out.toStdString();
    }
  }
}

// A headless run told to stop, by each signal a supervisor sends: it exits
// 128 + the signal, having printed its result log, written the detail log and
// kept the record of a run that took place, whatever the moment the signal came.
TEST_F(StationRecordsTest, ASignalEndsAHeadlessRunAsClosingTheWindowDoes) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const QString detail = dir_.filePath(QStringLiteral("detail-%1.txt").arg(signal));
    QProcess station;
    station.setProcessEnvironment(Env());
    station.start(
        QStringLiteral(STATION_EXE),
        {"--simulate", kScenarios + "/uut-slow-frames-300ms.json", "--headless", "--sequence",
         "0,1,2,3", "--repeat", "100", "--records", Db(), "--detail-log", detail});
    ASSERT_TRUE(station.waitForStarted());
    // Only to make a run in progress likely: what is checked holds at any moment.
    QThread::msleep(1500);
    ::kill(static_cast<pid_t>(station.processId()), signal);
    ASSERT_TRUE(station.waitForFinished(60000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 128 + signal);
    const QString out = QString::fromUtf8(station.readAllStandardOutput());
    const QString err = QString::fromUtf8(station.readAllStandardError());
    EXPECT_TRUE(err.contains("stopped by SIG")) << err.toStdString();
    EXPECT_TRUE(QFile::exists(detail));
    EXPECT_FALSE(out.contains("Run 100 of 100"));
    const qsizetype runs = out.count(QStringLiteral("Overall: "));
    RecordStore store(SqliteTarget(Db()));
    QString error;
    if (runs > 0) {
      ASSERT_TRUE(store.Open(error, false)) << error.toStdString();
      const auto list = store.List({}, error);
      ASSERT_TRUE(list.has_value()) << error.toStdString();
      EXPECT_GE(static_cast<qsizetype>(list->size()), runs);
      EXPECT_EQ(list->front().verdict,
                out.contains("Run abandoned: the station was stopped by SIG") ? "FAIL" : "PASS");
    }
  }
}

TEST_F(StationRecordsTest, APasswordOnTheCommandLineIsRefusedAndNeverRepeated) {
  // Every form a password can take in the URL, and a libpq keyword string:
  // refused by a run and by the records commands, and quoted by neither.
  for (const char* records : {"postgresql://tarvel:s3cret@127.0.0.1:5432/records",
                              "postgresql://tarvel%3As3cret@127.0.0.1/records",
                              "POSTGRESQL://tarvel:s3/cr@et@127.0.0.1/records",
                              "postgresql://tarvel@127.0.0.1/records?password=s3cret",
                              "host=127.0.0.1 dbname=records password=s3cret"}) {
    SCOPED_TRACE(records);
    const StationRun run = RunStation(
        {"--simulate", "--headless", "--single", "0", "--records", QString::fromUtf8(records)},
        Env());
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(
        run.err.startsWith("tarvel-station: --records: a password on the command line is refused"))
        << run.err.toStdString();
    const StationRun list = Records({"list", "--records", QString::fromUtf8(records)});
    EXPECT_EQ(list.status, 64);
    for (const QString& secret : {QStringLiteral("s3cret"), QStringLiteral("s3/cr")}) {
      EXPECT_FALSE((run.out + run.err).contains(secret));
      EXPECT_FALSE((list.out + list.err).contains(secret));
    }
  }
  // Nor is a keyword string taken for a file name.
  const StationRun keywords = RunStation(
      {"--simulate", "--headless", "--single", "0", "--records", "host=127.0.0.1 dbname=records"},
      Env());
  EXPECT_EQ(keywords.status, 64);
  EXPECT_TRUE(keywords.err.contains("a libpq keyword string is not taken"));
  EXPECT_TRUE(QDir(QDir::currentPath()).entryList({"host=*"}).isEmpty());
}

}  // namespace

// Readers only read: on a read-only copy (file, or file and folder), as a user
// who may not write it, behind another station's open write transaction, and
// on a database whose journal mode they must leave as it is.
struct ReaderCase {
  const char* what;
  bool readOnlyFolder;
  bool writerHolds;      // another connection holds SQLite's write lock meanwhile
  bool rollbackJournal;  // the database was set to journal_mode=DELETE
};

class ReaderTest : public StationRecordsTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTest, ReadsWithoutWriting) {
  const ReaderCase& c = GetParam();
  const QString folder = dir_.filePath(QStringLiteral("copy"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString db = folder + QStringLiteral("/runs.sqlite");
  const RunRecord stored = SampleRecord("s", "A", "PASS", QDateTime::currentDateTimeUtc());
  {
    RecordStore store(SqliteTarget(db));
    QString error;
    ASSERT_EQ(store.Store(stored, error), RecordStore::StoreResult::Stored) << error.toStdString();
    if (c.rollbackJournal) {
      ASSERT_TRUE(QSqlQuery(store.Database()).exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
    }
  }
  // Another station in the middle of a record, its write lock held throughout.
  RecordStore writer(SqliteTarget(db));
  QString error;
  std::optional<Transaction> open;
  if (c.writerHolds) {
    ASSERT_TRUE(writer.Open(error)) << error.toStdString();
    open.emplace(writer.Database());
    ASSERT_TRUE(open->Began(error)) << error.toStdString();
    ASSERT_TRUE(
        QSqlQuery(writer.Database()).exec(QStringLiteral("DELETE FROM steps")));  // not committed
  } else {
    // Read-only for everyone; as root, whom modes do not stop, the reader runs as nobody.
    ASSERT_TRUE(QFile::setPermissions(db, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    if (c.readOnlyFolder) {
      ASSERT_TRUE(QFile::setPermissions(
          folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    }
    ASSERT_TRUE(QFile::setPermissions(
        dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
  }
  const QByteArray before = ReadFileBytes(db);
  std::function<void()> asReader;
  if (!c.writerHolds) {
    asReader = [] {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    };
  }
  for (const QStringList& args : {QStringList{"list"}, QStringList{"show", stored.id.left(8)},
                                  QStringList{"export", "--format", "json"},
                                  QStringList{"yield", "--by", "station", "--include-simulated"}}) {
    const StationRun run = RunStation(QStringList{"records"} + args + QStringList{"--records", db},
                                      Env(), 180000, asReader);
    EXPECT_EQ(run.status, 0) << args.join(' ').toStdString() << ": " << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(args[0] == "yield" ? "s " : stored.id.left(8)))
        << run.out.toStdString();
  }
  if (!c.writerHolds) {
    EXPECT_EQ(ReadFileBytes(db), before) << "the file was written";
  }
  open.reset();
  writer.Close();
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  RecordStore look(SqliteTarget(db), RecordStore::Access::Read);
  ASSERT_TRUE(look.Open(error, false)) << error.toStdString();
  QSqlQuery q(look.Database());
  ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
  EXPECT_EQ(q.value(0).toString(),
            c.rollbackJournal ? QStringLiteral("delete") : QStringLiteral("wal"));
  EXPECT_EQ(look.Load(stored.id, error)->steps.size(), stored.steps.size());
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderTest,
                         ::testing::Values(ReaderCase{"read_only_file", false, false, false},
                                           ReaderCase{"read_only_folder", true, false, false},
                                           ReaderCase{"behind_a_writer", false, true, false},
                                           ReaderCase{"rollback_journal", true, false, true}),
                         [](const auto& info) { return std::string(info.param.what); });
