/*
 * Builds run records for tests and compares them field by field, and also drives a PostgreSQL
 * server and separate writer processes. The PostgreSQL helpers share no variables: they meet in
 * files under PG_STATE, where "url" gives the address to connect to and "cluster" leads to the
 * server's process id. The "url" file must therefore exist before a PostgresFixture test runs, or
 * its set-up fails instead of skipping the test. That set-up also drops the records tables, so no
 * test sees the rows of the one before.
 */
#include "tests/records/RecordsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <tuple>
#include <vector>

#include <signal.h>

#include "records/RecordsTarget.h"

// Any verdict other than exactly "PASS" counts as failed: the record then has three steps, the
// second one failed, and its FIFO fields stay unset. "PASS" gives eight steps: those three, tests
// 0 to 3 and "Fast DIO".
RunRecord SampleRecord(const QString& station, const QString& serial, const QString& verdict,
                       const QDateTime& started) {
  RunRecord r;
  r.id = NewRecordId();
  r.station = station;
  r.version = QStringLiteral("1.0.0");
  r.simulated = true;
  r.benchFile = QStringLiteral("bench.json");
  r.started = started.toUTC();
  r.ended = r.started.addMSecs(4321);
  r.durationMs = 4321;
  r.listed = {0, 1, 2, 3};
  r.clockMHz = 1;
  r.refSlot = 0;
  r.refPid = 0x800F;
  r.uutSlot = 1;
  r.uutPid = 0x800C;
  // A null serial means none was given, while an empty but non-null one still counts as a serial.
  r.hasSerial = !serial.isNull();
  r.serial = serial;
  r.verdict = verdict;
  const bool failed = verdict != QLatin1String("PASS");
  r.steps = {{QStringLiteral("Basic Config"), -1, false, {}, 0, 2, 1},
             {QStringLiteral("Write ABC, Read D"), -1, failed, {}},
             {QStringLiteral("Write D, Read ABC"), -1, false, {}}};
  if (!failed) {
    // The clock moved to 22 MHz while test 0 ran.
    for (int n = 0; n < 4; ++n)
      r.steps.push_back({QStringLiteral("Test %1").arg(n), n, false, {}, n == 0 ? 1 : 22});
    r.steps.push_back({QStringLiteral("Fast DIO"), -1, false, {}});
    r.fifoChecked = true;
    r.fifoFrames = 279;
    r.fifoMeasuredBytes = 131072;
  }
  // The empty entry puts "Basic Config: PASS" at index 2, which agrees with the 2 and 1 (first
  // line, line count) in the first step above.
  r.resultLog = {QStringLiteral("Overall: ") + verdict, QString(),
                 QStringLiteral("Basic Config: PASS")};
  // Long and mostly empty: text stands at 0, 40, up to 4080, so 103 of the 4100 entries have any.
  for (int i = 0; i < 4100; ++i)
    r.detailLog.append(i % 40 == 0 ? QStringLiteral("  Frame %1").arg(i) : QString());
  // One entry holding both line-break characters: storage that joined the log and split it at
  // every CR or LF would return too many entries.
  r.detailLog.append(QStringLiteral("a lone\rCR and a lone\nLF stay in their line"));
  return r;
}

// The expected record comes first, the actual one second. The size assertions guard the indexing
// in the loops after them; when one fails, only this function returns and the caller carries on.
void ExpectSameRecord(const RunRecord& e, const RunRecord& a) {
  EXPECT_EQ(a.id, e.id);
  EXPECT_EQ(a.station, e.station);
  EXPECT_EQ(a.version, e.version);
  EXPECT_EQ(a.simulated, e.simulated);
  EXPECT_EQ(a.benchFile, e.benchFile);
  EXPECT_EQ(a.started, e.started);
  EXPECT_EQ(a.ended, e.ended);
  EXPECT_EQ(a.durationMs, e.durationMs);
  EXPECT_EQ(a.single, e.single);
  // As vectors: Qt 6.4 compares two empty lists through a null pointer.
  EXPECT_EQ(std::vector<int>(a.listed.begin(), a.listed.end()),
            std::vector<int>(e.listed.begin(), e.listed.end()));
  // The test number means something only for a single-test run; otherwise it must come back as -1,
  // whatever the expected record holds.
  EXPECT_EQ(a.singleTest, e.single ? e.singleTest : -1);
  EXPECT_EQ(a.clockMHz, e.clockMHz);
  EXPECT_EQ(a.refSlot, e.refSlot);
  EXPECT_EQ(a.refPid, e.refPid);
  EXPECT_EQ(a.uutSlot, e.uutSlot);
  EXPECT_EQ(a.uutPid, e.uutPid);
  EXPECT_EQ(a.hasSerial, e.hasSerial);
  EXPECT_EQ(a.serial, e.serial);
  EXPECT_EQ(a.verdict, e.verdict);
  EXPECT_EQ(a.refusal, e.refusal);
  ASSERT_EQ(a.steps.size(), e.steps.size());
  for (size_t i = 0; i < e.steps.size(); ++i) {
    EXPECT_EQ(a.steps[i].step, e.steps[i].step) << i;
    EXPECT_EQ(a.steps[i].test, e.steps[i].test) << i;
    EXPECT_EQ(a.steps[i].failed, e.steps[i].failed) << i;
    EXPECT_EQ(a.steps[i].lockUp, e.steps[i].lockUp) << i;
    EXPECT_EQ(a.steps[i].clockMHz, e.steps[i].clockMHz) << i;
    EXPECT_EQ(a.steps[i].firstLine, e.steps[i].firstLine) << i;
    EXPECT_EQ(a.steps[i].lineCount, e.steps[i].lineCount) << i;
  }
  EXPECT_EQ(a.fifoChecked, e.fifoChecked);
  EXPECT_EQ(a.fifoFrames, e.fifoFrames);
  EXPECT_EQ(a.fifoMeasuredBytes, e.fifoMeasuredBytes);
  EXPECT_EQ(a.fifoWarned, e.fifoWarned);
  ASSERT_EQ(a.findings.size(), e.findings.size());
  for (size_t i = 0; i < e.findings.size(); ++i) {
    const FindingRecord &x = e.findings[i], &y = a.findings[i];
    EXPECT_EQ(std::tie(y.line, y.kind, y.side, y.otherLine, y.evidence, y.sentence, y.test),
              std::tie(x.line, x.kind, x.side, x.otherLine, x.evidence, x.sentence, x.test))
        << i;
  }
  EXPECT_EQ(a.fixtureAlarm, e.fixtureAlarm);
  EXPECT_EQ(a.acknowledgedAlarm, e.acknowledgedAlarm);
  if (!e.acknowledgedAlarm.isEmpty()) {
    EXPECT_EQ(a.acknowledgedAt, e.acknowledgedAt);
  }
  EXPECT_EQ(a.operatorName, e.operatorName);
  EXPECT_EQ(a.planLocked, e.planLocked);
  EXPECT_EQ(a.resultLog, e.resultLog);
  EXPECT_EQ(a.detailLog, e.detailLog);
}

RecordsTarget SqliteTarget(const QString& path) {
  RecordsTarget t;
  t.kind = RecordsTarget::Kind::SQLite;
  t.path = path;
  return t;
}

// Strings that break careless SQL or text handling: quotes, LIKE wildcards, placeholder
// look-alikes, control characters 1 to 31 and 127 (not NUL), and non-Latin text. The long one ends
// in "end", so a cut at 10240 characters shows.
QStringList HostileNames() {
  QString control;
  for (char16_t c = 1; c < 0x20; ++c) control.append(QChar(c));
  control += QChar(0x7F);
  return {
      QStringLiteral("O'Brien \"the\" station; DROP TABLE runs; --"),
      QStringLiteral("'); DELETE FROM steps; SELECT ('"),
      QStringLiteral("%_\\ ? $1 :name"),
      QString(10240, QLatin1Char('x')) + QStringLiteral("end"),
      QStringLiteral("tab\tnewline\ncr\rescape\x1b[31mred") + control,
      QStringLiteral("Prüfplatz 3 \u6d4b\u8bd5 \U0001F600"),
  };
}

QString PostgresUrl() {
  QFile file(QStringLiteral(PG_STATE "/url"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).trimmed();
}

// False if the script cannot start, crashes, exits non-zero or takes over five minutes.
bool PostgresServer(const char* command) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(QStringLiteral(PG_SCRIPT), {QString::fromLatin1(command), QStringLiteral(PG_STATE)});
  return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Gives 0 when either file is missing or the first line of postmaster.pid is not a number.
int PostgresServerPid() {
  QFile cluster(QStringLiteral(PG_STATE "/cluster"));
  if (!cluster.open(QIODevice::ReadOnly)) return 0;
  QFile pidFile(QString::fromUtf8(cluster.readAll()).trimmed() +
                QStringLiteral("/data/postmaster.pid"));
  if (!pidFile.open(QIODevice::ReadOnly)) return 0;
  return QString::fromLatin1(pidFile.readLine()).trimmed().toInt();
}

bool SignalWholeServer(int signal) {
  const int server = PostgresServerPid();
  // To kill(), 0 means the caller's own process group and a negative number a group or more, so
  // neither may get through.
  if (server <= 0) return false;
  bool ok = ::kill(server, signal) == 0;
  // Its children: the backends that serve the connections made, and the rest.
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process may end between the listing and this open; it is passed over.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "PID (NAME) STATE PPID ...": the name may hold blanks, not a ')'.
    const QByteArray line = stat.readAll();
    // For "42 (a b) S 7 1" this leaves "S 7 1", so after[1] is the parent, 7.
    const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The signal is sent before ok is looked at, so one failure does not spare the remaining
    // children.
    if (after.size() > 1 && after[1].toInt() == server) ok = ::kill(pid, signal) == 0 && ok;
  }
  return ok;
}

void DropRecordsTables(const RecordsTarget& target) {
  RecordStore store(target);
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  QSqlQuery q(store.Database());
  for (const char* table : {"findings", "steps", "runs", "summary_runs", "summary_firsts",
                            "summary_steps", "schema_version"})
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE IF EXISTS ") + QLatin1String(table)));
}

void PostgresFixture::SetUp() {
  const QString url = PostgresUrl();
  ASSERT_FALSE(url.isEmpty()) << "no server: the records_pg_setup test starts it";
  QString error;
  const std::optional<RecordsTarget> target = ParseRecordsTarget(url, error);
  ASSERT_TRUE(target) << error.toStdString();
  target_ = *target;
  DropRecordsTables(target_);
}

void TwoStationsWrite(const QString& target, int each) {
  QProcess a, b;
  for (QProcess* p : {&a, &b}) p->setProcessChannelMode(QProcess::ForwardedChannels);
  // Both writers are started before either is waited for, so that their writes can overlap.
  a.start(QStringLiteral(RECORDS_WRITER),
          {target, QStringLiteral("station-a"), QString::number(each)});
  b.start(QStringLiteral(RECORDS_WRITER),
          {target, QStringLiteral("station-b"), QString::number(each)});
  for (QProcess* p : {&a, &b}) {
    ASSERT_TRUE(p->waitForFinished(300000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
  }
}
