#pragma once
// What the store's three files share, and no caller of the store sees: the
// connection (RecordStore.cpp: opening, the kinds of failure, the server's
// deadline), the rows (StoreRows.cpp: storing and loading a record, one column
// table per table) and the queries (StoreQueries.cpp: list, ids, count and
// yield in both dialects).
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

#include "records/RecordStore.h"
#include "records/ServerDeadline.h"

// While one lives, the server's answer is under the station's deadline
// (PostgreSQL); each one made starts the limit again.
class RecordStore::Watch {
 public:
  explicit Watch(RecordStore& store) : store_(store) {
    ++store_.watching_;
    if (store_.deadline_ && store_.IsOpen()) store_.deadline_->Arm(store_.db_);
  }
  ~Watch() {
    if (--store_.watching_ == 0 && store_.deadline_) store_.deadline_->Disarm();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  RecordStore& store_;
};

namespace store_parts {

// Values as they are bound and read back: text never NULL unless the column
// says so; a negative number (none) as NULL.
inline QVariant Text(const QString& s) {
  return s.isNull() ? QVariant(QString(QLatin1String(""))) : s;
}
inline QVariant NullText() { return QVariant(QMetaType::fromType<QString>()); }
inline QVariant NullInt() { return QVariant(QMetaType::fromType<qint64>()); }
inline QVariant Int(qint64 v) { return v < 0 ? NullInt() : QVariant(v); }
inline QVariant Flag(bool b) { return b ? 1 : 0; }
inline qint64 IntOr(const QVariant& v, qint64 missing) {
  return v.isNull() ? missing : v.toLongLong();
}

// A listed run's tests as the runs table keeps them: "0,1,2,3".
QString ListedText(const QList<int>& tests);
QList<int> ListedTests(const QString& text);

// Ids in one "IN (?, ...)" of a batch's reads and removals.
constexpr int kIdsPerStatement = 500;
// "?, ?, ?" for `count` values.
QString Marks(int count);

// The rows of a yield query, each its group, then its runs, passes, first
// runs and first passes, as `records yield` shows them: a product ID in hex
// ("-" for none), "-" for the runs without an operator. `row` runs after each
// row is fetched.
std::vector<YieldRow> YieldRows(QSqlQuery& q, YieldGroup by, const std::function<void()>& row = {});

}  // namespace store_parts
