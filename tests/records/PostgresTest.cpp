// The store on the PostgreSQL server that the test run started: records kept
// verbatim and once, an older schema migrated, two stations writing at once,
// and the server stopped in the middle of a shift.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariant>
#include <future>
#include <mutex>
#include <tuple>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "records/Journal.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/Schema.h"
#include "tests/e2e/StationProcess.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/records/StoreCheck.h"

namespace {

class PostgresTest : public PostgresFixture {
 protected:
  qint64 Count() {
    RecordStore store(target_);
    QString error;
    const auto n = store.Count(error);
    EXPECT_TRUE(n) << error.toStdString();
    return n.value_or(-1);
  }
};

TEST_F(PostgresTest, KeepsEveryFieldAndHostileTextVerbatimAndStoresARecordOnce) {
  CheckRoundTrip(target_);
}

TEST_F(PostgresTest, MigratesTheDatabasesOfOlderStations) {
  CheckMigrations(target_, DropRecordsTables);
}

TEST_F(PostgresTest, TwoStationsWriteToOneServerAtOnce) {
  {
    RecordStore store(target_);  // the schema, so that both find it made
    QString error;
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
  }
  TwoStationsWrite(PostgresUrl(), 100);
  EXPECT_EQ(Count(), 200);
}

TEST_F(PostgresTest, AServerStoppedMidShiftLosesAndDoublesNothing) {
  QTemporaryDir dir;
  Recorder::Settings settings;
  settings.target = target_;
  settings.journalFolder = dir.path();
  settings.retryInterval = std::chrono::hours(1);
  std::mutex mutex;
  QStringList problems;
  Recorder recorder(settings, [&](int, const QString& problem) {
    std::lock_guard lock(mutex);
    if (!problem.isEmpty()) problems.append(problem);
  });
  QStringList submitted;
  auto shift = [&](int runs) {
    for (int i = 0; i < runs; ++i) {
      const RunRecord r =
          SampleRecord(QStringLiteral("line"), QStringLiteral("SN%1").arg(submitted.size()),
                       QStringLiteral("PASS"), QDateTime::currentDateTimeUtc());
      submitted.append(r.id);
      recorder.Nudge();  // before each run, as the window does
      recorder.Submit(r);
      recorder.Flush();
    }
  };
  shift(2);
  EXPECT_EQ(Count(), 2);
  ASSERT_TRUE(PostgresServer("stop"));
  shift(3);
  EXPECT_EQ(recorder.Waiting(), 3);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(
        problems[0].startsWith(QStringLiteral("cannot store run records in ") + target_.Name()));
  }
  ASSERT_TRUE(PostgresServer("start"));
  shift(1);  // forwards the three first, then stores its own
  EXPECT_EQ(recorder.Waiting(), 0);

  RecordStore store(target_);
  QString error;
  const auto ids = store.Ids({}, error);
  ASSERT_TRUE(ids) << error.toStdString();
  QStringList stored = *ids;
  QStringList expected = submitted;
  stored.sort();
  expected.sort();
  EXPECT_EQ(stored, expected) << "every run stored once";
  std::lock_guard lock(mutex);
  EXPECT_EQ(problems.size(), 1);
}

// A role that may not make the tables (PostgreSQL 15 gives no one but the
// database's owner CREATE on its public schema): SQLSTATE 42501 while making
// the schema is a setup problem, said as one, never an outage to wait out.
TEST_F(PostgresTest, ARoleThatMayNotMakeTheTablesIsASetupProblem) {
  {
    RecordStore owner(target_);
    QString error;
    ASSERT_TRUE(owner.Exec(QStringLiteral("DO $$ BEGIN CREATE ROLE records_maker_not LOGIN;"
                                          " EXCEPTION WHEN duplicate_object THEN NULL; END $$"),
                           {}, error))
        << error.toStdString();
  }
  DropRecordsTables(target_);
  RecordsTarget role = target_;
  role.user = QStringLiteral("records_maker_not");
  RecordStore store(role);
  QString error;
  EXPECT_FALSE(store.Open(error));
  EXPECT_EQ(store.LastFailure(), RecordStore::Failure::Setup) << error.toStdString();
  EXPECT_EQ(store.LastErrorCode(), QStringLiteral("42501"));

  QTemporaryDir dir;
  Recorder::Settings settings;
  settings.target = role;
  settings.journalFolder = dir.path();
  std::mutex mutex;
  QStringList problems;
  Recorder recorder(settings, [&](int, const QString& problem) {
    std::lock_guard lock(mutex);
    if (!problem.isEmpty()) problems.append(problem);
  });
  recorder.Submit(SampleRecord("s", "SN-1", "PASS", QDateTime::currentDateTimeUtc()));
  recorder.Flush();
  EXPECT_EQ(recorder.Waiting(), 1);
  std::lock_guard lock(mutex);
  ASSERT_EQ(problems.size(), 1);
  EXPECT_TRUE(problems[0].startsWith(
      QStringLiteral("cannot store run records in %1, a setup problem: ").arg(role.Name())))
      << problems[0].toStdString();
}

// The whole server stopped (SIGSTOP) after the station connected: the kernel
// still takes what is sent, so neither the server's timeouts nor libpq's ever
// end the wait. The station's own limit does, as an outage, and the
// connection comes back when the server goes on.
TEST_F(PostgresTest, AServerThatStopsAnsweringIsGivenUpOnAtTheStationsOwnLimit) {
  std::promise<void> connected, stopped;
  auto worker = std::async(std::launch::async, [&] {
    // One thread for the connection, as the recorder's forwarding thread has.
    RecordStore store(target_);
    QString error;
    const bool first =
        store.Store(SampleRecord("s", "SN-1", "PASS", QDateTime::currentDateTimeUtc()), error) ==
        RecordStore::StoreResult::Stored;
    connected.set_value();
    stopped.get_future().wait();
    const RunRecord second = SampleRecord("s", "SN-2", "PASS", QDateTime::currentDateTimeUtc());
    const RecordStore::StoreResult during = store.Store(second, error);
    const RecordStore::Failure failure = store.LastFailure();
    const QString said = error;
    return std::make_tuple(first, during, failure, said);
  });
  connected.get_future().wait();
  ASSERT_TRUE(SignalWholeServer(SIGSTOP));
  stopped.set_value();
  // A hang guard only, far beyond the limit.
  const bool answered = worker.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
  ASSERT_TRUE(SignalWholeServer(SIGCONT));
  ASSERT_TRUE(answered) << "the station waits on the stopped server for ever";
  const auto [first, during, failure, said] = worker.get();
  EXPECT_TRUE(first);
  EXPECT_EQ(during, RecordStore::StoreResult::Failed);
  EXPECT_EQ(failure, RecordStore::Failure::Outage);
  EXPECT_EQ(said, QStringLiteral("the server did not answer within %1 s")
                      .arg(std::chrono::seconds(RecordStore::ServerAnswerLimit).count()));
  EXPECT_EQ(Count(), 1);
}

// The same seen by the recorder: said once while records wait, however many
// runs go on, and every record stored once when the server goes on.
TEST_F(PostgresTest, TheRecorderSaysOnceThatAStoppedServerDoesNotAnswer) {
  QTemporaryDir dir;
  Recorder::Settings settings;
  settings.target = target_;
  settings.journalFolder = dir.path();
  settings.retryInterval = std::chrono::hours(1);
  std::mutex mutex;
  QStringList problems;
  Recorder recorder(settings, [&](int, const QString& problem) {
    std::lock_guard lock(mutex);
    if (!problem.isEmpty()) problems.append(problem);
  });
  auto run = [&](int n) {
    recorder.Submit(
        SampleRecord("s", QStringLiteral("SN-%1").arg(n), "PASS", QDateTime::currentDateTimeUtc()));
    return recorder.Flush(std::chrono::minutes(3));  // a hang guard only
  };
  ASSERT_TRUE(run(1));
  ASSERT_TRUE(SignalWholeServer(SIGSTOP));
  const bool second = run(2);
  const bool third = second && run(3);
  ASSERT_TRUE(SignalWholeServer(SIGCONT));
  ASSERT_TRUE(second && third) << "the recorder waits on the stopped server for ever";
  EXPECT_EQ(recorder.Waiting(), 2);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
    EXPECT_EQ(problems[0],
              QStringLiteral("cannot store run records in %1 (the server did not answer within "
                             "%2 s); keeping them in the journal %3 until it answers")
                  .arg(target_.Name())
                  .arg(std::chrono::seconds(RecordStore::ServerAnswerLimit).count())
                  .arg(JournalPath(dir.path(), DestinationKey(target_))));
  }
  recorder.Nudge();
  ASSERT_TRUE(recorder.Flush(std::chrono::minutes(3)));
  EXPECT_EQ(recorder.Waiting(), 0);
  EXPECT_EQ(Count(), 3);
  std::lock_guard lock(mutex);
  EXPECT_EQ(problems.size(), 1);
}

// Closing while forwarding waits on a stopped server: that wait ends with the
// closing wait, the forwarding thread with it (the message names no second
// more), and the record waits in the journal.
TEST_F(PostgresTest, ClosingEndsAWaitOnAStoppedServerWithTheClosingWait) {
  QTemporaryDir dir;
  Recorder::Settings settings;
  settings.target = target_;
  settings.journalFolder = dir.path();
  settings.retryInterval = std::chrono::hours(1);
  std::mutex mutex;
  QStringList problems;
  auto recorder = std::make_unique<Recorder>(settings, [&](int, const QString& problem) {
    std::lock_guard lock(mutex);
    if (!problem.isEmpty()) problems.append(problem);
  });
  recorder->Submit(SampleRecord("s", "SN-1", "PASS", QDateTime::currentDateTimeUtc()));
  ASSERT_TRUE(recorder->Flush(std::chrono::minutes(3)));
  ASSERT_TRUE(SignalWholeServer(SIGSTOP));
  recorder->Submit(SampleRecord("s", "SN-2", "PASS", QDateTime::currentDateTimeUtc()));
  recorder->WaitJournaled();
  auto closing = std::async(std::launch::async, [&] { recorder->Close(); });
  const bool closed = closing.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
  ASSERT_TRUE(SignalWholeServer(SIGCONT));
  ASSERT_TRUE(closed) << "closing waits on the stopped server";
  closing.get();
  std::lock_guard lock(mutex);
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_EQ(problems[0],
            QStringLiteral("%1 did not answer within 3 s of closing; what was not "
                           "sent waits in the journal %2 for the next start")
                .arg(target_.Name(), JournalPath(dir.path(), DestinationKey(target_))));
  EXPECT_EQ(recorder->Lost(), 0);
  EXPECT_EQ(Count(), 1);
}

TEST_F(PostgresTest, TheRecordsCommandsReadTheServer) {
  {
    RecordStore store(target_);
    QString error;
    for (const char* verdict : {"FAIL", "PASS"})
      ASSERT_EQ(
          store.Store(SampleRecord("s", "SN-1", verdict, QDateTime::currentDateTimeUtc()), error),
          RecordStore::StoreResult::Stored);
  }
  const StationRun yield = RunStation(
      {"records", "yield", "--by", "pid", "--include-simulated", "--records", PostgresUrl()});
  EXPECT_EQ(yield.status, 0) << yield.err.toStdString();
  EXPECT_EQ(SplitLines(yield.out).value(1),
            QStringLiteral("800C     2       1       1             0              0.0%"));
  const StationRun list =
      RunStation({"records", "list", "--verdict", "PASS", "--records", PostgresUrl()});
  EXPECT_EQ(SplitLines(list.out).size(), 2);
}

// Two stations' headless runs recorded on the server, with nothing on stderr
// (the server's notices included) and nothing else changed.
TEST_F(PostgresTest, StationRunsAreRecordedOnTheServerQuietly) {
  QTemporaryDir dir;
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
  for (const char* station : {"bench-1", "bench-2"}) {
    const StationRun run = RunStation({"--simulate", "--headless", "--single", "1", "--records",
                                       PostgresUrl(), "--station", station, "--serial", "TV-1"},
                                      env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(SplitLines(run.out).value(0), QStringLiteral("Overall: PASS"));
  }
  EXPECT_EQ(Count(), 2);
}

}  // namespace

namespace {

// A role that may only read: the records commands read the server with it,
// in a session that could not write even if they tried.
TEST_F(PostgresTest, TheRecordsCommandsNeedNothingButARoleThatReads) {
  RecordStore store(target_);
  QString error;
  const RunRecord r = SampleRecord("s", "SN-1", "PASS", QDateTime::currentDateTimeUtc());
  ASSERT_EQ(store.Store(r, error), RecordStore::StoreResult::Stored) << error.toStdString();
  QSqlQuery q(store.Database());
  for (const char* sql :
       {"DO $$ BEGIN CREATE ROLE records_reader LOGIN; EXCEPTION WHEN duplicate_object THEN NULL;"
        " END $$",
        "GRANT SELECT ON runs, steps, findings, summary_runs, summary_firsts, summary_steps,"
        " schema_version TO records_reader"})
    ASSERT_TRUE(q.exec(QLatin1String(sql))) << q.lastError().text().toStdString();
  RecordsTarget reader = target_;
  reader.user = QStringLiteral("records_reader");
  for (const QStringList& args :
       {QStringList{"list"}, QStringList{"show", r.id.left(8)},
        QStringList{"export", "--format", "csv"}, QStringList{"yield", "--by", "day"}}) {
    const StationRun run =
        RunStation(QStringList{"records"} + args + QStringList{"--records", reader.Name()});
    EXPECT_EQ(run.status, 0) << args.join(' ').toStdString() << ": " << run.err.toStdString();
  }
  RecordStore readOnly(reader, RecordStore::Access::Read);
  ASSERT_TRUE(readOnly.Open(error)) << error.toStdString();
  EXPECT_FALSE(QSqlQuery(readOnly.Database()).exec(QStringLiteral("CREATE TABLE x (y INTEGER)")))
      << "a reader's session writes nothing";

  DropRecordsTables(target_);
  RecordStore empty(target_, RecordStore::Access::Read);
  EXPECT_FALSE(empty.Open(error));
  EXPECT_EQ(error, QStringLiteral("the database holds no run records yet"));
  QSqlQuery made(store.Database());
  ASSERT_TRUE(made.exec(QStringLiteral("SELECT to_regclass('schema_version') IS NULL")) &&
              made.next());
  EXPECT_TRUE(made.value(0).toBool()) << "the reader made a table";
}

}  // namespace

namespace {

// The station's run records, as a line controller starts it, in a data folder
// of the test's own; `KillAfterVerdicts` stops it with SIGKILL as soon as it
// has printed that many verdicts, and says how many it printed by then.
class StationOnServerTest : public PostgresTest {
 protected:
  QProcessEnvironment Env() const {
    QProcessEnvironment env = NoDisplayEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    return env;
  }
  QString JournalFor(const RecordsTarget& target) const {
    return JournalPath(dir_.filePath(QStringLiteral("tarvel-station/journals")),
                       DestinationKey(target));
  }
  qint64 Journaled(const RecordsTarget& target) {
    Journal journal(JournalFor(target), QString(), RecordStore::Access::Read);
    QString error, notice;
    if (!journal.Open(error, notice)) return 0;
    const auto counts = journal.Count(error);
    return counts ? counts->waiting : -1;
  }
  int KillAfterVerdicts(const QString& url, int verdicts) {
    QProcess station;
    station.setProcessEnvironment(Env());
    station.start(QStringLiteral(STATION_EXE), {"--simulate", "--headless", "--repeat", "20",
                                                "--single", "1", "--records", url});
    QByteArray out;
    while (out.count("Overall: ") < verdicts && station.state() != QProcess::NotRunning) {
      station.waitForReadyRead(1000);
      out += station.readAllStandardOutput();
    }
    station.kill();
    station.waitForFinished(60000);
    out += station.readAllStandardOutput();
    return static_cast<int>(out.count("Overall: "));
  }
  QTemporaryDir dir_;
};

// A server that takes the connection and never answers: every verdict the
// station printed before it was killed has its record in the journal.
TEST_F(StationOnServerTest, AKillAfterAVerdictLosesNoRecordWhenTheServerNeverAnswers) {
  // Listens: the kernel takes the connections, nobody ever reads or answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 64), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  QString error;
  const RecordsTarget target = *ParseRecordsTarget(
      QStringLiteral("postgresql://tarvel@127.0.0.1:%1/records").arg(ntohs(address.sin_port)),
      error);
  const int printed = KillAfterVerdicts(target.Name(), 2);
  ::close(silent);
  EXPECT_GE(printed, 2);
  EXPECT_GE(Journaled(target), printed);
}

// The server stopped (SIGSTOP) while runs go on: every printed verdict's record
// is in the journal, and arrives once when the server goes on and the station
// starts again.
TEST_F(StationOnServerTest, AKillAfterAVerdictLosesNoRecordWhileTheServerIsStopped) {
  const pid_t server = PostgresServerPid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const int printed = KillAfterVerdicts(PostgresUrl(), 2);
  ::kill(server, SIGCONT);
  EXPECT_GE(printed, 2);
  const qint64 journaled = Journaled(target_);
  EXPECT_GE(journaled, printed);
  const StationRun next =
      RunStation({"--simulate", "--headless", "--single", "1", "--records", PostgresUrl()}, Env());
  EXPECT_EQ(next.status, 0) << next.err.toStdString();
  EXPECT_EQ(Count(), journaled + 1) << "each record once";
  EXPECT_EQ(Journaled(target_), 0);
}

// A table that another session keeps locked: the run ends within the
// timeouts, exit 0, its record kept in the journal and stored later.
TEST_F(StationOnServerTest, ATableLockedByAnotherSessionHoldsTheRunOnlyForItsTimeouts) {
  RecordStore holder(target_);
  QString error;
  ASSERT_TRUE(holder.Open(error)) << error.toStdString();
  QSqlQuery lock(holder.Database());
  ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN")));
  ASSERT_TRUE(lock.exec(QStringLiteral("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE")));
  const QStringList run{"--simulate", "--headless", "--single", "1", "--records", PostgresUrl()};
  const StationRun locked = RunStation(run, Env());
  EXPECT_TRUE(locked.finished);
  EXPECT_EQ(locked.status, 0) << locked.err.toStdString();
  EXPECT_TRUE(locked.err.contains(JournalFor(target_))) << locked.err.toStdString();
  EXPECT_EQ(Journaled(target_), 1);
  ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
  const StationRun later = RunStation(run, Env());
  EXPECT_EQ(later.status, 0) << later.err.toStdString();
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Journaled(target_), 0);
}

// A record the server refuses (a serial over PostgreSQL's index row limit) is
// set aside with its reason and the next run's record is stored.
TEST_F(StationOnServerTest, ARecordTheServerRefusesIsSetAsideAndTheNextStored) {
  const QStringList run{"--simulate", "--headless", "--single", "1", "--records", PostgresUrl()};
  QString huge;
  for (int i = 0; i < 2800; ++i) huge += QChar(0x4e00 + (i * 7919) % 20000);
  const StationRun refused = RunStation(run + QStringList{"--serial", huge}, Env());
  EXPECT_EQ(refused.status, 0) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains(QLatin1String(" set aside in the journal ")))
      << refused.err.toStdString();
  // Said once, in the station's words: nothing of Qt's about the connection
  // it closed after the refusal.
  EXPECT_FALSE(refused.err.contains(QLatin1String("Unable to free statement")) ||
               refused.err.contains(QLatin1String("QSqlQuery::")))
      << refused.err.toStdString();
  const StationRun next = RunStation(run + QStringList{"--serial", "TV-2"}, Env());
  EXPECT_EQ(next.status, 0) << next.err.toStdString();
  EXPECT_EQ(next.err, QString()) << "the refusal is said once";
  EXPECT_EQ(Count(), 1);
  const StationRun spool = RunStation({"records", "spool"}, Env());
  EXPECT_EQ(spool.status, 0);
  EXPECT_TRUE(spool.out.contains(QStringLiteral("      0          1  ") + target_.Name()))
      << spool.out.toStdString();
}

}  // namespace
