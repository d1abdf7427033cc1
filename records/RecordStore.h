#pragma once
// One connection to a records database, SQLite or PostgreSQL, used by the
// thread that made it. Every statement binds its values; no SQL is ever built
// from a record, a filter or a name.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records/RecordsTarget.h"
#include "records/RunRecord.h"
#include "records/Schema.h"

class ServerDeadline;

// Which runs a query looks at. Empty fields do not filter.
struct RecordFilter {
  QString since;  // record time (RecordTime form), inclusive
  QString until;  // record time, exclusive
  std::optional<QString> serial;
  QString verdict;  // "PASS" or "FAIL"
  std::optional<QString> station;
  std::optional<qint64> uutPid;         // the board under test's product ID
  std::optional<bool> simulated;        // runs on a simulated bench, or on real boards
  int limit = -1;                       // list only; -1 for all
  bool withoutSimulated = false;        // only runs on real boards
  std::optional<QString> operatorName;  // the operator signed in for the run; empty: none
  bool refused = false;                 // refused attempts only, in place of the runs
};

// The filter's conditions as " WHERE a = ? AND b = ?" over the columns of
// `runs` (at least whether runs or refused attempts), with the values to bind
// in order.
struct FilterSql {
  QString where;
  QVariantList values;
};
FilterSql FilterConditions(const RecordFilter& filter);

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
  bool simulated = false;
  QString operatorName;  // empty: no operator signed in (and every older station's run)
  bool single = false;
  QList<int> listed;  // a listed run's tests in order
  int singleTest = -1;
};

enum class YieldGroup { Day, Station, Pid, Operator };

// Runs and first-pass yield of one group. A board's first run is its earliest
// run among the runs filtered; a run without a serial is a board of its own.
struct YieldRow {
  QString group;
  qint64 runs = 0;
  qint64 passes = 0;
  qint64 boards = 0;       // first runs
  qint64 firstPasses = 0;  // first runs that passed
};

// What the plant's rules read of one board (by its serial): whether it has a
// PASS run, and how many runs it has had. Refused attempts are no runs.
struct SerialHistory {
  bool passed = false;
  int runs = 0;
};

class RecordStore {
 public:
  // A reader opens read-only: SQLite's read-only open, a read-only PostgreSQL
  // session, no DDL and no change of journal mode; a writer makes the schema.
  enum class Access { Write, Read };
  // Why the last call failed: the database could not be reached or did not
  // answer in time (an outage: try again later), it refused a record for its
  // content, or it cannot be used as it is set up (login, pg_hba, privileges,
  // an incompatible schema).
  enum class Failure { None, Outage, Refused, Setup };

  explicit RecordStore(RecordsTarget target, Access access = Access::Write);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  const RecordsTarget& Target() const { return target_; }

  // Connects; a writer brings the schema up to date, a reader checks that it
  // can read it. `create` (writers): a missing SQLite file (and its folder) is
  // made; otherwise a missing file is an error.
  bool Open(QString& error, bool create = true, int schemaVersion = LatestSchemaVersion);
  bool IsOpen() const;
  void Close();
  Failure LastFailure() const { return failure_; }
  // The driver's code of the last failure: SQLite's result code, PostgreSQL's SQLSTATE.
  const QString& LastErrorCode() const { return errorCode_; }

  enum class StoreResult { Stored, AlreadyStored, Failed };
  // One transaction; a record whose id is already there is left as it is.
  StoreResult Store(const RunRecord& record, QString& error);
  // All in one transaction, each table's rows in a few statements for them
  // all: true when each is stored (or was there already); false when one
  // failed, and then none is.
  bool StoreAll(const std::vector<RunRecord>& records, QString& error);

  std::optional<RunRecord> Load(const QString& id, QString& error);
  // The records of `ids` that are there, in the order of `ids`: a few
  // statements for them all.
  std::optional<std::vector<RunRecord>> LoadAll(const QStringList& ids, QString& error);
  bool Remove(const QString& id, QString& error);
  // All in one transaction.
  bool RemoveAll(const QStringList& ids, QString& error);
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

  // Whether storing and removing keep the per-day summaries (records/Summaries.h)
  // up to date, as a database of schema version 8 or later needs; a journal,
  // which nobody reads figures from, leaves them. Before Open.
  void KeepSummaries(bool keep) { keepSummaries_ = keep; }
  bool SummariesKept() const { return summaries_; }

  // From any thread: a PostgreSQL statement waiting for the server's answer
  // ends now (as one that ran out of time), and every later one at once.
  void GiveUp();

  // How long the station waits for a PostgreSQL server's answer to one
  // statement (or for the next rows of one) before it drops the connection:
  // longer than the server's own statement_timeout and lock_timeout, so that a
  // server that answers says why itself.
  static constexpr std::chrono::seconds ServerAnswerLimit{15};

  // Runs one statement with its values bound, connecting first when not
  // connected; on failure says why in `error` and notes the kind of failure.
  std::optional<QSqlQuery> Exec(const QString& sql, const QVariantList& values, QString& error);

 private:
  bool Connect(QString& error, bool create);
  // Opens when needed and runs `rows` in one transaction under the server's
  // deadline, committed when it says Stored (rolled back otherwise); a
  // transaction that cannot begin or commit is an outage.
  StoreResult InTransaction(QString& error, const std::function<StoreResult()>& rows);
  // A record's rows, inside the caller's transaction.
  StoreResult InsertRows(const RunRecord& record, QString& error);
  // A batch's rows, each table's in a few statements; true when each is
  // there (stored now or before).
  bool InsertAll(const std::vector<RunRecord>& records, QString& error);
  // The runs of `ids` with their rows, and their counts from the summaries.
  bool DeleteRows(const QStringList& ids, QString& error);
  // Notes why a call failed; a PostgreSQL connection that failed is closed, so
  // that the next call connects afresh.
  void Failed(const QSqlError& why, QString& error);
  void Failed(Failure kind, const QString& why, QString& error);

  // While one lives, the server's answer is under the station's deadline
  // (records/StoreParts.h).
  class Watch;
  void KeepAnswering();

  RecordsTarget target_;
  Access access_;
  std::unique_ptr<ServerDeadline> deadline_;
  int watching_ = 0;
  QString connection_;
  QSqlDatabase db_;
  Failure failure_ = Failure::None;
  QString errorCode_;
  bool keepSummaries_ = true;
  bool summaries_ = false;
  int version_ = LatestSchemaVersion;  // the open database's schema version
};
