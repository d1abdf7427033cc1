#pragma once
// One connection to a records database, SQLite or PostgreSQL, used by the
// thread that made it. Every statement binds its values; no SQL is ever built
// from a record, a filter or a name.
#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

#include "records/RecordsTarget.h"
#include "records/RunRecord.h"
#include "records/Schema.h"

// Which runs a query looks at. Empty fields do not filter.
struct RecordFilter {
  QString since;  // record time (RecordTime form), inclusive
  QString until;  // record time, exclusive
  std::optional<QString> serial;
  QString verdict;  // "PASS" or "FAIL"
  std::optional<QString> station;
  int limit = -1;  // list only; -1 for all
};

// One line of `records list`.
struct RunSummary {
  QString id;
  QString started;
  QString station;
  bool hasSerial = false;
  QString serial;
  qint64 uutPid = -1;
  QString verdict;
  qint64 durationMs = 0;
};

enum class YieldGroup { Day, Station, Pid };

// Runs and first-pass yield of one group. A board's first run is its earliest
// run among the runs filtered; a run without a serial is a board of its own.
struct YieldRow {
  QString group;
  qint64 runs = 0;
  qint64 passes = 0;
  qint64 boards = 0;       // first runs
  qint64 firstPasses = 0;  // first runs that passed
};

class RecordStore {
 public:
  explicit RecordStore(RecordsTarget target);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  const RecordsTarget& Target() const { return target_; }

  // Connects and brings the schema up to date. `create`: a missing SQLite file
  // (and its folder) is made; otherwise a missing file is an error.
  bool Open(QString& error, bool create = true, int schemaVersion = LatestSchemaVersion);
  bool IsOpen() const;
  void Close();

  enum class StoreResult { Stored, AlreadyStored, Failed };
  // One transaction; a record whose id is already there is left as it is.
  StoreResult Store(const RunRecord& record, QString& error);

  std::optional<RunRecord> Load(const QString& id, QString& error);
  bool Remove(const QString& id, QString& error);
  // Ids oldest first.
  std::optional<QStringList> OldestIds(int count, QString& error);
  std::optional<qint64> Count(QString& error);

  std::optional<std::vector<RunSummary>> List(const RecordFilter& filter, QString& error);
  // Ids that start with `prefix` (hex digits and dashes), at most `max`.
  std::optional<QStringList> IdsStartingWith(const QString& prefix, int max, QString& error);
  std::optional<std::vector<YieldRow>> Yield(const RecordFilter& filter, YieldGroup by,
                                             QString& error);
  // Ids of the filtered runs, oldest first.
  std::optional<QStringList> Ids(const RecordFilter& filter, QString& error);

  QSqlDatabase& Database() { return db_; }

 private:
  bool Begin(QString& error);
  bool Commit(QString& error);
  void Rollback();
  // A failed statement on a lost connection: the next call connects afresh.
  void Failed(QString& error, const QString& what);

  RecordsTarget target_;
  QString connection_;
  QSqlDatabase db_;
};
