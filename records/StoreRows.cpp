// The rows of a record: its run, its steps and its findings, stored and
// loaded by one column table per table. Each table names its columns once, in
// order, with how a record fills each and how each fills a record, and both
// the INSERT and the SELECT are made from it: a column cannot be read by
// another's position.
#include <QSet>
#include <QSqlError>
#include <functional>
#include <limits>
#include <map>

#include "records/StoreParts.h"
#include "records/Summaries.h"
#include "records/Transaction.h"

using namespace store_parts;

namespace {

QString JoinLines(const QStringList& lines) { return lines.join(QStringLiteral("\r\n")); }
QStringList SplitLines(const QString& text) {
  return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

// A column of a table of `Row`s: its name, how a row fills it and how it
// fills a row, and the schema version that added it.
template <typename Row>
struct Column {
  const char* name;
  QVariant (*value)(const Row&);
  void (*load)(Row&, const QVariant&);
  int since = 1;
};

// The columns a database of schema version `version` has (all of them from
// the latest on).
template <typename Row, size_t N>
QString ColumnNames(const Column<Row> (&columns)[N], int version = LatestSchemaVersion) {
  QStringList names;
  for (const Column<Row>& c : columns)
    if (c.since <= version) names.append(QLatin1String(c.name));
  return names.join(QStringLiteral(", "));
}

template <typename Row, size_t N>
int ColumnCount(const Column<Row> (&columns)[N], int version = LatestSchemaVersion) {
  int count = 0;
  for (const Column<Row>& c : columns) count += c.since <= version ? 1 : 0;
  return count;
}

// A row of the latest version's columns, read from `at` on, in their order.
template <typename Row, size_t N>
Row RowFrom(const QSqlQuery& q, int at, const Column<Row> (&columns)[N]) {
  Row row;
  for (const Column<Row>& c : columns) c.load(row, q.value(at++));
  return row;
}

using R = RunRecord;
using V = QVariant;

// The runs table. Loading goes in this order (the FIFO figures are read after
// fifo_frames says whether the check ran).
const Column<RunRecord> RunColumns[] = {
    {"id", [](const R& r) -> V { return r.id; }, [](R& r, const V& v) { r.id = v.toString(); }},
    {"station", [](const R& r) { return Text(r.station); },
     [](R& r, const V& v) { r.station = v.toString(); }},
    {"version", [](const R& r) { return Text(r.version); },
     [](R& r, const V& v) { r.version = v.toString(); }},
    {"simulated", [](const R& r) { return Flag(r.simulated); },
     [](R& r, const V& v) { r.simulated = v.toInt() != 0; }},
    {"bench_file", [](const R& r) { return r.benchFile.isEmpty() ? NullText() : V(r.benchFile); },
     [](R& r, const V& v) { r.benchFile = v.toString(); }},
    {"started_at", [](const R& r) -> V { return RecordTime(r.started); },
     [](R& r, const V& v) { r.started = ParseRecordTime(v.toString()); }},
    {"ended_at", [](const R& r) -> V { return RecordTime(r.ended); },
     [](R& r, const V& v) { r.ended = ParseRecordTime(v.toString()); }},
    {"duration_ms", [](const R& r) -> V { return r.durationMs; },
     [](R& r, const V& v) { r.durationMs = v.toLongLong(); }},
    {"single_run", [](const R& r) { return Flag(r.single); },
     [](R& r, const V& v) { r.single = v.toInt() != 0; }},
    {"listed_tests", [](const R& r) { return r.single ? NullText() : V(ListedText(r.listed)); },
     [](R& r, const V& v) { r.listed = ListedTests(v.toString()); }},
    {"single_test", [](const R& r) { return r.single ? V(r.singleTest) : NullInt(); },
     [](R& r, const V& v) { r.singleTest = static_cast<int>(IntOr(v, -1)); }},
    {"clock_mhz", [](const R& r) -> V { return r.clockMHz; },
     [](R& r, const V& v) { r.clockMHz = v.toInt(); }},
    {"ref_slot", [](const R& r) { return Int(r.refSlot); },
     [](R& r, const V& v) { r.refSlot = IntOr(v, -1); }},
    {"ref_pid", [](const R& r) { return Int(r.refPid); },
     [](R& r, const V& v) { r.refPid = IntOr(v, -1); }},
    {"uut_slot", [](const R& r) { return Int(r.uutSlot); },
     [](R& r, const V& v) { r.uutSlot = IntOr(v, -1); }},
    {"uut_pid", [](const R& r) { return Int(r.uutPid); },
     [](R& r, const V& v) { r.uutPid = IntOr(v, -1); }},
    {"serial", [](const R& r) { return r.hasSerial ? Text(r.serial) : NullText(); },
     [](R& r, const V& v) {
       r.hasSerial = !v.isNull();
       r.serial = v.toString();
     }},
    {"verdict", [](const R& r) -> V { return r.verdict; },
     [](R& r, const V& v) { r.verdict = v.toString(); }},
    // Never NULL: a refused attempt may have no result log.
    {"result_log", [](const R& r) { return Text(JoinLines(r.resultLog)); },
     [](R& r, const V& v) { r.resultLog = SplitLines(v.toString()); }},
    {"detail_log", [](const R& r) -> V { return qCompress(JoinLines(r.detailLog).toUtf8(), 6); },
     [](R& r, const V& v) {
       r.detailLog = SplitLines(QString::fromUtf8(qUncompress(v.toByteArray())));
     }},
    {"fifo_frames", [](const R& r) { return r.fifoChecked ? V(r.fifoFrames) : NullInt(); },
     [](R& r, const V& v) {
       r.fifoChecked = !v.isNull();
       r.fifoFrames = IntOr(v, 0);
     }},
    {"fifo_measured_bytes",
     [](const R& r) { return r.fifoChecked ? V(r.fifoMeasuredBytes) : NullInt(); },
     [](R& r, const V& v) { r.fifoMeasuredBytes = r.fifoChecked ? IntOr(v, 0) : 0; }},
    {"fifo_warned", [](const R& r) { return r.fifoChecked ? Flag(r.fifoWarned) : NullInt(); },
     [](R& r, const V& v) { r.fifoWarned = r.fifoChecked && v.toInt() != 0; }},
    {"fixture_alarm",
     [](const R& r) { return r.fixtureAlarm.isEmpty() ? NullText() : V(r.fixtureAlarm); },
     [](R& r, const V& v) { r.fixtureAlarm = v.toString(); }},
    {"alarm_acknowledged",
     [](const R& r) { return r.acknowledgedAlarm.isEmpty() ? NullText() : V(r.acknowledgedAlarm); },
     [](R& r, const V& v) { r.acknowledgedAlarm = v.toString(); }},
    {"alarm_acknowledged_at",
     [](const R& r) {
       return r.acknowledgedAlarm.isEmpty() ? NullText() : V(RecordTime(r.acknowledgedAt));
     },
     [](R& r, const V& v) {
       if (!v.isNull()) r.acknowledgedAt = ParseRecordTime(v.toString());
     }},
    // An older station's runs have neither: no operator, a plan not locked.
    {"operator",
     [](const R& r) { return r.operatorName.isEmpty() ? NullText() : V(r.operatorName); },
     [](R& r, const V& v) { r.operatorName = v.toString(); }},
    {"plan_locked", [](const R& r) { return Flag(r.planLocked); },
     [](R& r, const V& v) { r.planLocked = v.toInt() != 0; }},
    // Set for a refused attempt and only for one, even when its reason is empty.
    {"refusal", [](const R& r) { return r.Refused() ? Text(r.refusal) : NullText(); },
     [](R& r, const V& v) { r.refusal = v.toString(); }, 9},
};

// A step's lines while it loads: first_line was NULL. Only both columns
// together give the step its lines.
constexpr int kNoFirstLine = std::numeric_limits<int>::min();
bool HasLines(const StepRecord& s) { return s.firstLine >= 0 && s.lineCount > 0; }

using S = StepRecord;
// The steps table after its run_id and position, in the order loading goes
// (line_count after first_line).
const Column<StepRecord> StepColumns[] = {
    {"step", [](const S& s) -> V { return s.step; },
     [](S& s, const V& v) { s.step = v.toString(); }},
    {"test", [](const S& s) { return s.test < 0 ? NullInt() : V(s.test); },
     [](S& s, const V& v) { s.test = static_cast<int>(IntOr(v, -1)); }},
    {"failed", [](const S& s) { return Flag(s.failed); },
     [](S& s, const V& v) { s.failed = v.toInt() != 0; }},
    {"lock_up", [](const S& s) { return s.lockUp.isEmpty() ? NullText() : V(s.lockUp); },
     [](S& s, const V& v) { s.lockUp = v.toString(); }},
    {"clock_mhz", [](const S& s) { return s.clockMHz > 0 ? V(s.clockMHz) : NullInt(); },
     [](S& s, const V& v) { s.clockMHz = static_cast<int>(IntOr(v, 0)); }},
    {"first_line", [](const S& s) { return HasLines(s) ? V(s.firstLine) : NullInt(); },
     [](S& s, const V& v) { s.firstLine = v.isNull() ? kNoFirstLine : v.toInt(); }},
    {"line_count", [](const S& s) { return HasLines(s) ? V(s.lineCount) : NullInt(); },
     [](S& s, const V& v) {
       if (v.isNull() || s.firstLine == kNoFirstLine) {
         s.firstLine = StepRecord{}.firstLine;
         s.lineCount = StepRecord{}.lineCount;
       } else {
         s.lineCount = v.toInt();
       }
     }},
};

using F = FindingRecord;
// The findings table after its run_id and position.
const Column<FindingRecord> FindingColumns[] = {
    {"line", [](const F& f) { return Int(f.line); },
     [](F& f, const V& v) { f.line = static_cast<int>(IntOr(v, -1)); }},
    {"kind", [](const F& f) { return Text(f.kind); },
     [](F& f, const V& v) { f.kind = v.toString(); }},
    {"side", [](const F& f) { return Text(f.side); },
     [](F& f, const V& v) { f.side = v.toString(); }},
    {"other_line", [](const F& f) { return Int(f.otherLine); },
     [](F& f, const V& v) { f.otherLine = static_cast<int>(IntOr(v, -1)); }},
    {"test", [](const F& f) { return Int(f.test); },
     [](F& f, const V& v) { f.test = static_cast<int>(IntOr(v, -1)); }},
    {"evidence", [](const F& f) { return Text(f.evidence); },
     [](F& f, const V& v) { f.evidence = v.toString(); }},
    {"sentence", [](const F& f) { return Text(f.sentence); },
     [](F& f, const V& v) { f.sentence = v.toString(); }},
};

// A database of an older version (a test's, a benchmark's) takes the columns
// it has, as a station of that version wrote them.
QString MakeInsertRun(int version) {
  return QStringLiteral("INSERT INTO runs (%1) VALUES (%2) ON CONFLICT (id) DO NOTHING")
      .arg(ColumnNames(RunColumns, version), Marks(ColumnCount(RunColumns, version)));
}

QString InsertRun(int version) {
  static const QString latest = MakeInsertRun(LatestSchemaVersion);
  return version >= LatestSchemaVersion ? latest : MakeInsertRun(version);
}

// A batch's rows go to a table in statements of many rows each: a few round
// trips to a server for the batch rather than one or more a record. Each
// statement stays within SQLite's limit of bound values (32,766) and, with the
// logs, within a few megabytes.
constexpr int kMaxBoundValues = 30000;
constexpr qint64 kMaxStatementBytes = 8 << 20;

qint64 ValueBytes(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return 2 * static_cast<qint64>(v.toString().size());
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().size();
  return 8;
}

// Rows of `columns` values for "head (?, ...), (?, ...) tail": a statement is
// sent once full and by Flush; `got` reads each statement's rows (RETURNING).
class RowStatements {
 public:
  RowStatements(RecordStore& store, QString head, int columns, QString tail = QString(),
                std::function<void(QSqlQuery&)> got = {})
      : store_(store),
        head_(std::move(head)),
        tail_(std::move(tail)),
        columns_(columns),
        got_(std::move(got)) {}

  // The row being made: its values go here, then EndRow.
  QVariantList& Values() { return values_; }
  bool EndRow(QString& error) {
    for (qsizetype i = values_.size() - columns_; i < values_.size(); ++i)
      bytes_ += ValueBytes(values_[i]);
    if (values_.size() + columns_ > kMaxBoundValues || bytes_ >= kMaxStatementBytes)
      return Flush(error);
    return true;
  }
  bool Flush(QString& error) {
    const int rows = static_cast<int>(values_.size()) / columns_;
    if (rows == 0) return true;
    const QString one = QStringLiteral("(") + Marks(columns_) + QStringLiteral(")");
    QStringList marks;
    marks.reserve(rows);
    for (int i = 0; i < rows; ++i) marks.append(one);
    auto q = store_.Exec(head_ + marks.join(QStringLiteral(", ")) + tail_, values_, error);
    values_.clear();
    bytes_ = 0;
    if (!q) return false;
    if (got_) got_(*q);
    return true;
  }

 private:
  RecordStore& store_;
  QString head_;
  QString tail_;
  int columns_;
  std::function<void(QSqlQuery&)> got_;
  QVariantList values_;
  qint64 bytes_ = 0;
};

// A table of a record's rows in order (steps, findings): its run_id and
// position, then its columns.
template <typename Row, size_t N>
class ChildTable {
 public:
  ChildTable(const char* table, const Column<Row> (&columns)[N])
      : columns_(columns),
        insert_(QStringLiteral("INSERT INTO %1 (run_id, position, %2) VALUES ")
                    .arg(QLatin1String(table), ColumnNames(columns))),
        selectOf_(QStringLiteral("SELECT %1 FROM %2 WHERE run_id = ? ORDER BY position")
                      .arg(ColumnNames(columns), QLatin1String(table))),
        selectIn_(QStringLiteral("SELECT run_id, %1 FROM %2 WHERE run_id")
                      .arg(ColumnNames(columns), QLatin1String(table))) {}

  RowStatements Inserts(RecordStore& store) const {
    return RowStatements(store, insert_, 2 + static_cast<int>(N));
  }
  bool AddRows(const QString& id, const std::vector<Row>& rows, RowStatements& to,
               QString& error) const {
    int position = 0;
    for (const Row& row : rows) {
      to.Values() << id << position++;
      for (const Column<Row>& c : columns_) to.Values() << c.value(row);
      if (!to.EndRow(error)) return false;
    }
    return true;
  }
  // One run's rows in order.
  const QString& SelectOf() const { return selectOf_; }
  // The rows of the runs of `in` (" IN (?, ...)"), each after its run_id.
  QString SelectIn(const QString& in) const {
    return selectIn_ + in + QStringLiteral(" ORDER BY run_id, position");
  }
  Row From(const QSqlQuery& q, int at) const { return RowFrom(q, at, columns_); }

 private:
  const Column<Row> (&columns_)[N];
  QString insert_;
  QString selectOf_;
  QString selectIn_;
};

const ChildTable Steps("steps", StepColumns);
const ChildTable Findings("findings", FindingColumns);

bool AddChildRows(const RunRecord& r, RowStatements& steps, RowStatements& findings,
                  QString& error) {
  return Steps.AddRows(r.id, r.steps, steps, error) &&
         Findings.AddRows(r.id, r.findings, findings, error);
}

}  // namespace

RecordStore::StoreResult RecordStore::InTransaction(QString& error,
                                                    const std::function<StoreResult()>& rows) {
  Watch watch(*this);  // through the commit
  if (!IsOpen() && !Open(error)) return StoreResult::Failed;
  Watch open(*this);
  Transaction t(db_);
  if (!t.Began(error)) {
    Failed(Failure::Outage, error, error);
    return StoreResult::Failed;
  }
  const StoreResult done = rows();
  if (done != StoreResult::Stored) return done;  // rolled back
  if (t.Commit(error)) return StoreResult::Stored;
  Failed(Failure::Outage, error, error);
  return StoreResult::Failed;
}

RecordStore::StoreResult RecordStore::Store(const RunRecord& r, QString& error) {
  return InTransaction(error, [&] { return InsertRows(r, error); });
}

bool RecordStore::StoreAll(const std::vector<RunRecord>& records, QString& error) {
  return InTransaction(error, [&] {
           return InsertAll(records, error) ? StoreResult::Stored : StoreResult::Failed;
         }) == StoreResult::Stored;
}

bool RecordStore::InsertAll(const std::vector<RunRecord>& records, QString& error) {
  // The runs in statements of many rows; the database says which it took, and
  // one it had already is left as it is, its steps and findings with it.
  QSet<QString> taken;
  RowStatements runs(
      *this, QStringLiteral("INSERT INTO runs (%1) VALUES ").arg(ColumnNames(RunColumns, version_)),
      ColumnCount(RunColumns, version_),
      QStringLiteral(" ON CONFLICT (id) DO NOTHING RETURNING id"), [&](QSqlQuery& q) {
        while (q.next()) {
          KeepAnswering();
          taken.insert(q.value(0).toString());
        }
      });
  for (const RunRecord& r : records) {
    for (const Column<RunRecord>& c : RunColumns)
      if (c.since <= version_) runs.Values().append(c.value(r));
    if (!runs.EndRow(error)) return false;
  }
  if (!runs.Flush(error)) return false;
  std::vector<const RunRecord*> stored;  // in the batch's order, each id once
  for (const RunRecord& r : records)
    if (taken.remove(r.id)) stored.push_back(&r);
  RowStatements steps = Steps.Inserts(*this);
  RowStatements findings = Findings.Inserts(*this);
  for (const RunRecord* r : stored)
    if (!AddChildRows(*r, steps, findings, error)) return false;
  if (!steps.Flush(error) || !findings.Flush(error)) return false;
  if (summaries_) {
    SummaryBatch summaries;
    if (!summaries.AddAll(*this, stored, error) || !summaries.Write(*this, error)) return false;
  }
  return true;
}

RecordStore::StoreResult RecordStore::InsertRows(const RunRecord& r, QString& error) {
  QVariantList values;
  for (const Column<RunRecord>& c : RunColumns)
    if (c.since <= version_) values.append(c.value(r));
  const auto run = Exec(InsertRun(version_), values, error);
  if (!run) return StoreResult::Failed;
  if (run->numRowsAffected() == 0) return StoreResult::AlreadyStored;
  // Each table's rows in one statement: a round trip each for a server (a
  // hostile bench's thousands of findings in a few).
  RowStatements steps = Steps.Inserts(*this);
  RowStatements findings = Findings.Inserts(*this);
  if (!Steps.AddRows(r.id, r.steps, steps, error) || !steps.Flush(error) ||
      !Findings.AddRows(r.id, r.findings, findings, error) || !findings.Flush(error))
    return StoreResult::Failed;
  if (summaries_ && !SummarizeStored(*this, r, error)) return StoreResult::Failed;
  return StoreResult::Stored;
}

std::optional<RunRecord> RecordStore::Load(const QString& id, QString& error) {
  Watch watch(*this);  // through the last row
  static const QString selectRun =
      QStringLiteral("SELECT %1 FROM runs WHERE id = ?").arg(ColumnNames(RunColumns));
  auto q = Exec(selectRun, {id}, error);
  if (!q) return std::nullopt;
  if (!q->next()) return std::nullopt;  // no such record: error stays empty
  RunRecord r = RowFrom(*q, 0, RunColumns);
  auto s = Exec(Steps.SelectOf(), {id}, error);
  if (!s) return std::nullopt;
  while (s->next()) r.steps.push_back(Steps.From(*s, 0));
  auto f = Exec(Findings.SelectOf(), {id}, error);
  if (!f) return std::nullopt;
  while (f->next()) r.findings.push_back(Findings.From(*f, 0));
  return r;
}

std::optional<std::vector<RunRecord>> RecordStore::LoadAll(const QStringList& ids, QString& error) {
  Watch watch(*this);  // through the last row
  std::map<QString, RunRecord> loaded;
  for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement) {
    const QStringList part = ids.mid(from, kIdsPerStatement);
    const QVariantList values(part.begin(), part.end());
    const QString in = QStringLiteral(" IN (%1)").arg(Marks(static_cast<int>(part.size())));
    auto q = Exec(QStringLiteral("SELECT %1 FROM runs WHERE id").arg(ColumnNames(RunColumns)) + in,
                  values, error);
    if (!q) return std::nullopt;
    while (q->next()) {
      KeepAnswering();
      RunRecord r = RowFrom(*q, 0, RunColumns);
      const QString id = r.id;
      loaded.insert_or_assign(id, std::move(r));
    }
    auto s = Exec(Steps.SelectIn(in), values, error);
    if (!s) return std::nullopt;
    while (s->next()) {
      KeepAnswering();
      if (const auto it = loaded.find(s->value(0).toString()); it != loaded.end())
        it->second.steps.push_back(Steps.From(*s, 1));
    }
    auto f = Exec(Findings.SelectIn(in), values, error);
    if (!f) return std::nullopt;
    while (f->next()) {
      KeepAnswering();
      if (const auto it = loaded.find(f->value(0).toString()); it != loaded.end())
        it->second.findings.push_back(Findings.From(*f, 1));
    }
  }
  std::vector<RunRecord> records;
  records.reserve(loaded.size());
  for (const QString& id : ids)
    if (const auto it = loaded.find(id); it != loaded.end()) {
      records.push_back(std::move(it->second));
      loaded.erase(it);
    }
  return records;
}

bool RecordStore::Remove(const QString& id, QString& error) { return RemoveAll({id}, error); }

bool RecordStore::RemoveAll(const QStringList& ids, QString& error) {
  return InTransaction(error, [&] {
           return DeleteRows(ids, error) ? StoreResult::Stored : StoreResult::Failed;
         }) == StoreResult::Stored;
}

bool RecordStore::DeleteRows(const QStringList& ids, QString& error) {
  if (summaries_) {
    // Each one's counts come out while the runs before it in the list are
    // gone and the rest still there: one at a time.
    for (const QString& id : ids) {
      if (!SummarizeRemoved(*this, id, error)) return false;
      for (const char* sql :
           {"DELETE FROM steps WHERE run_id = ?", "DELETE FROM findings WHERE run_id = ?",
            "DELETE FROM runs WHERE id = ?"})
        if (!Exec(QLatin1String(sql), {id}, error)) return false;
    }
    return true;
  }
  // Nothing counted (a journal): each table's rows in one statement.
  for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement) {
    const QStringList part = ids.mid(from, kIdsPerStatement);
    const QVariantList values(part.begin(), part.end());
    const QString in = QStringLiteral(" IN (%1)").arg(Marks(static_cast<int>(part.size())));
    for (const char* sql : {"DELETE FROM steps WHERE run_id", "DELETE FROM findings WHERE run_id",
                            "DELETE FROM runs WHERE id"})
      if (!Exec(QLatin1String(sql) + in, values, error)) return false;
  }
  return true;
}
