/*
 * Deletes old runs in short transactions, then brings the per-day summaries and the size of a
 * SQLite file into line. PruneBefore turns the day into a time text, calls RemoveBatch until a
 * batch comes back short, runs PruneSummaries in a transaction of its own and lets Shrink work
 * last. A failure returns nothing, yet the batches committed before it stay removed.
 */
#include "records/Prune.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "records/Summaries.h"
#include "records/Transaction.h"

namespace {

// Midnight UTC in the text form of started_at, so the queries compare texts; with `<`, a run
// started exactly at midnight stays.
QString DayStart(const QDate& day) { return RecordTime(QDateTime(day, QTime(0, 0), Qt::UTC)); }

bool IsSqlite(RecordStore& store) { return store.Target().kind == RecordsTarget::Kind::SQLite; }

// One batch: the oldest runs before the day, at most `batch`, in one
// transaction. The runs removed.
std::optional<int> RemoveBatch(RecordStore& store, const QString& before, int batch,
                               QString& error) {
  Transaction t(store.Database());
  if (!t.Began(error)) return std::nullopt;
  auto q = store.Exec(QStringLiteral("SELECT id FROM runs WHERE started_at < ?"
                                     " ORDER BY started_at, id LIMIT ?"),
                      {before, batch}, error);
  if (!q) return std::nullopt;
  QVariantList ids;
  while (q->next()) ids.append(q->value(0).toString());
  if (ids.isEmpty()) return 0;
  QStringList marks;
  // One marker per id: only question marks enter the SQL, and the batch must stay within the
  // number of bound values the database accepts.
  for (qsizetype i = 0; i < ids.size(); ++i) marks.append(QStringLiteral("?"));
  const QString in = marks.join(QStringLiteral(", "));
  // Steps and findings go first, so that no row is left naming a run that is gone.
  for (const char* sql :
       {"DELETE FROM steps WHERE run_id IN (%1)", "DELETE FROM findings WHERE run_id IN (%1)",
        "DELETE FROM runs WHERE id IN (%1)"})
    if (!store.Exec(QString::fromLatin1(sql).arg(in), ids, error)) return std::nullopt;
  if (!t.Commit(error)) return std::nullopt;
  return static_cast<int>(ids.size());
}

// SQLite: the pages the removed runs left free go back to the file system,
// a few at a time. A file made before incremental vacuuming was set is
// switched over by one whole VACUUM, once.
bool Shrink(RecordStore& store, int pages, const std::function<bool()>& goOn, QString& error) {
  auto mode = store.Exec(QStringLiteral("PRAGMA auto_vacuum"), {}, error);
  if (!mode || !mode->next()) return false;
  if (mode->value(0).toInt() != 2) {
    // SQLite refuses VACUUM while another statement on the connection is still reading, so this
    // one ends first.
    mode->finish();
    if (!store.Exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"), {}, error) ||
        !store.Exec(QStringLiteral("VACUUM"), {}, error))
      return false;
    return true;
  }
  mode->finish();
  for (;;) {
    auto free = store.Exec(QStringLiteral("PRAGMA freelist_count"), {}, error);
    if (!free || !free->next()) return false;
    const qint64 left = free->value(0).toLongLong();
    free->finish();
    if (left == 0 || (goOn && !goOn())) return true;
    auto step = store.Exec(QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(pages), {}, error);
    if (!step) return false;
    // The pages are freed as the statement is stepped, so it is read to its end.
    while (step->next()) {
    }
  }
}

}  // namespace

std::optional<qint64> RunsBefore(RecordStore& store, const QDate& day, QString& error) {
  auto q = store.Exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE started_at < ?"),
                      {DayStart(day)}, error);
  if (!q || !q->next()) return std::nullopt;
  return q->value(0).toLongLong();
}

std::optional<qint64> PruneBefore(RecordStore& store, const QDate& day, QString& error,
                                  const PruneSettings& settings) {
  if (!store.IsOpen() && !store.Open(error)) return std::nullopt;
  const QString before = DayStart(day);
  qint64 removed = 0;
  for (;;) {
    if (settings.goOn && !settings.goOn()) return removed;
    const std::optional<int> n = RemoveBatch(store, before, settings.batch, error);
    if (!n) return std::nullopt;
    removed += *n;
    // A short batch means no run is left: 450 runs at 200 go as 200, 200, 50, and 400 as 200, 200,
    // 0.
    if (*n < settings.batch) break;
  }
  {
    // This transaction is over before Shrink runs, since SQLite refuses VACUUM inside one.
    Transaction t(store.Database());
    if (!t.Began(error) || !PruneSummaries(store, day.toString(Qt::ISODate), error) ||
        !t.Commit(error))
      return std::nullopt;
  }
  if (IsSqlite(store) && removed > 0 && !Shrink(store, settings.vacuumPages, settings.goOn, error))
    return std::nullopt;
  return removed;
}
