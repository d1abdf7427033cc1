#pragma once
// The local journal of one destination: an SQLite file in the journal folder
// that takes every record of a run, one synchronous commit each, before any
// attempt at the database the record was made for. A record leaves it only
// once that database has it; one the database refuses for its content is set
// aside in it with the reason, and forwarding goes on with the next.
#include <QString>
#include <optional>
#include <vector>

#include "records/RecordStore.h"

// A destination as journals name it: the URL (which never holds a secret) or
// the database file's absolute path.
QString DestinationKey(const RecordsTarget& target);
// The folder of the journals, beside the default database.
QString DefaultJournalFolder();
// The journal file of `destination` in `folder`.
QString JournalPath(const QString& folder, const QString& destination);
// The journals in `folder`, and the files moved aside there.
QStringList JournalFiles(const QString& folder);
QStringList MovedAsideFiles(const QString& folder);

struct SetAsideRecord {
  QString id;
  QString at;  // record time
  QString reason;
};

class Journal {
 public:
  // `destination` empty: a reader that takes whatever destination the file names.
  Journal(QString path, QString destination,
          RecordStore::Access access = RecordStore::Access::Write);

  const QString& Path() const { return path_; }

  // A writer checks the file and its folder first: a folder that other users
  // can write is refused; a journal that other users can write, or that is
  // damaged, is moved aside (renamed with a UTC stamp) and a new one made.
  // `notice` then says what was moved, once. A missing journal is made 0600 in
  // a 0700 folder.
  bool Open(QString& error, QString& notice);
  // Opens a journal that Open has checked, from a second thread.
  bool Reopen(QString& error) { return OpenFile(error); }
  bool IsOpen() const { return store_.IsOpen(); }
  void Close() { store_.Close(); }
  // The destination the file says it keeps records for.
  std::optional<QString> Destination(QString& error);

  bool Add(const RunRecord& record, QString& error);
  // Ids of the records waiting, oldest first, the ones set aside left out.
  std::optional<QStringList> Waiting(int max, QString& error);
  std::optional<RunRecord> Load(const QString& id, QString& error) {
    return store_.Load(id, error);
  }
  // The records of `ids` that are here, in that order, read together.
  std::optional<std::vector<RunRecord>> LoadAll(const QStringList& ids, QString& error) {
    return store_.LoadAll(ids, error);
  }
  bool Remove(const QString& id, QString& error);
  // In one commit: records a batch forwarded in one transaction.
  bool Remove(const QStringList& ids, QString& error);
  bool SetAside(const QString& id, const QString& reason, QString& error);

  struct Counts {
    qint64 waiting = 0;
    qint64 setAside = 0;
  };
  std::optional<Counts> Count(QString& error);
  std::optional<std::vector<SetAsideRecord>> SetAsideRecords(QString& error);

  // The last failure left the file unusable (not a database, malformed).
  bool Damaged() const { return damaged_; }

 private:
  bool OpenFile(QString& error);
  bool MoveAside(const char* why, QString& aside, QString& error);
  void NoteDamage();

  QString path_;
  QString destination_;
  RecordStore::Access access_;
  RecordStore store_;
  bool damaged_ = false;
};
