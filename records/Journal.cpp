/*
 * Keeps run records in a local SQLite file until their destination database has them, and replaces
 * a file that cannot be used. For a writer, Open vets the folder, moves an unacceptable file
 * aside, creates an empty private one if none is there, then lets OpenFile set up the tables and
 * verify contents and destination. Records then enter through Add, are listed by Waiting, and
 * leave through Remove or get marked by SetAside. Failures in Open and Add feed damaged_, which
 * steers Open and stays set for callers to query.
 */
#include "records/Journal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "records/PrivateFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QLatin1String JournalPrefix("journal-");
const QLatin1String JournalSuffix(".sqlite");

// SQLite's result codes that say the file itself is not usable: 8 read-only,
// 11 malformed, 14 cannot open (a folder in its place), 26 not a database.
bool DamageCode(const QString& code) {
  // Extended result codes keep the primary one in the low byte: 267 & 0xFF is 11, malformed. Text
  // that is no number becomes 0 and matches nothing.
  const int primary = code.toInt() & 0xFF;
  return primary == 8 || primary == 11 || primary == 14 || primary == 26;
}

// A failure that says nothing about the file: another process holds it for a
// moment, or the disk is full.
bool Passing(const QString& error) {
  return error.contains(QLatin1String("locked")) || error.contains(QLatin1String("busy")) ||
         error.contains(QLatin1String("full"));
}

}  // namespace

QString DestinationKey(const RecordsTarget& target) {
  if (target.kind == RecordsTarget::Kind::SQLite)
    return QDir::cleanPath(QFileInfo(target.path).absoluteFilePath());
  return target.Name();
}

QString DefaultJournalFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/journals");
}

QString JournalPath(const QString& folder, const QString& destination) {
  // Sixteen hex digits are 64 bits of the hash; OpenFile compares the full destination stored
  // inside, which catches two destinations sharing a name. Changing this derivation would leave
  // existing journals under names that no destination maps to.
  const QByteArray hash =
      QCryptographicHash::hash(destination.toUtf8(), QCryptographicHash::Sha256).toHex();
  return folder + QLatin1Char('/') + JournalPrefix + QString::fromLatin1(hash.left(16)) +
         JournalSuffix;
}

QStringList JournalFiles(const QString& folder) {
  QStringList files;
  // Names must end in .sqlite, which leaves out WAL files and files moved aside.
  for (const QString& name :
       QDir(folder).entryList({JournalPrefix + QStringLiteral("*") + JournalSuffix},
                              QDir::Files | QDir::Hidden, QDir::Name))
    files.append(folder + QLatin1Char('/') + name);
  return files;
}

QStringList MovedAsideFiles(const QString& folder) {
  QStringList files;
  for (const QString& name :
       QDir(folder).entryList({JournalPrefix + QStringLiteral("*.damaged-*"),
                               JournalPrefix + QStringLiteral("*.refused-*")},
                              QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
    if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
      files.append(folder + QLatin1Char('/') + name);
  }
  return files;
}

Journal::Journal(QString path, QString destination, RecordStore::Access access)
    : path_(std::move(path)),
      destination_(std::move(destination)),
      access_(access),
      store_(
          [this] {
            // path_ is declared before store_, so it is already set when this lambda reads it; the
            // member order matters.
            RecordsTarget t;
            t.kind = RecordsTarget::Kind::SQLite;
            t.path = path_;
            return t;
          }(),
          access) {
  // Nobody reads figures from a journal: its records are on their way.
  store_.KeepSummaries(false);
}

void Journal::NoteDamage() { damaged_ = damaged_ || DamageCode(store_.LastErrorCode()); }

bool Journal::MoveAside(const char* why, QString& aside, QString& error) {
  store_.Close();
  aside = path_ + QStringLiteral(".%1-%2").arg(
                      QLatin1String(why),
                      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ")));
  // The names themselves, whatever they are (a link is renamed, not
  // followed), never over a file moved aside before.
  auto move = [&](const char* part) {
    const QByteArray from = QFile::encodeName(path_ + QLatin1String(part));
    const QByteArray to = QFile::encodeName(aside + QLatin1String(part));
    struct stat st {};
    // A part that does not exist counts as moved. RENAME_NOREPLACE fails on an existing name, such
    // as one made by an earlier move in the same second.
    if (::lstat(from.constData(), &st) != 0) return errno == ENOENT;
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
  };
  if (!move("")) {
    error = QStringLiteral("cannot move %1 aside (%2)")
                .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // Its WAL and SHM files go with it, so that the pair stays readable and no
  // new journal takes them for its own.
  for (const char* part : {"-wal", "-shm", "-journal"}) move(part);
  return true;
}

bool Journal::OpenFile(QString& error) {
  if (!store_.Open(error)) return false;
  // A reader stops here: it creates no tables, runs no integrity check and takes any destination.
  if (access_ == RecordStore::Access::Read) return true;
  QString ignored;
  // The synchronous setting belongs to the connection, not the file, so it is set again on each
  // open.
  for (const char* sql :
       {"PRAGMA synchronous=FULL",
        "CREATE TABLE IF NOT EXISTS journal_destination (destination TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS set_aside (id TEXT PRIMARY KEY, reason TEXT NOT NULL,"
        " set_at TEXT NOT NULL)"})
    if (!store_.Exec(QLatin1String(sql), {}, error)) return false;
  // A file that SQLite opens may still be damaged further in.
  auto check = store_.Exec(QStringLiteral("PRAGMA quick_check"), {}, error);
  if (!check) return false;
  // quick_check gives a single row reading ok for a sound file; otherwise its first row describes
  // a problem.
  if (!check->next() || check->value(0).toString() != QLatin1String("ok")) {
    error = QStringLiteral("the file is damaged: %1").arg(check->value(0).toString());
    damaged_ = true;
    return false;
  }
  const std::optional<QString> kept = Destination(error);
  if (!kept) return false;
  if (kept->isEmpty())
    return store_
        .Exec(QStringLiteral("INSERT INTO journal_destination (destination) VALUES (?)"),
              {destination_}, error)
        .has_value();
  // Treated as damage so that Open moves the file aside instead of mixing records bound for two
  // databases.
  if (*kept != destination_) {
    error = QStringLiteral("it keeps records for %1").arg(*kept);
    damaged_ = true;
    return false;
  }
  return true;
}

bool Journal::Open(QString& error, QString& notice) {
  damaged_ = false;
  if (access_ == RecordStore::Access::Read) return OpenFile(error);
  const QString folder = QFileInfo(path_).absolutePath();
  if (!MakePrivateFolder(folder, error)) return false;
  if (const QString why = OthersCanWrite(folder); !why.isEmpty()) {
    error = QStringLiteral("the journal folder %1 is refused: %2").arg(folder, why);
    return false;
  }
  QString aside;
  const QFileInfo file(path_);
  // A link is never followed (nor its mode taken for the file's); what is no
  // regular file, or has such a WAL, is never opened: a FIFO would hold the
  // recorder in open() for ever.
  const QString notFile = NotARegularFile(path_);
  // exists() follows links, so a dangling link needs isSymLink; notFile also catches a stray WAL
  // that is no regular file beside a missing journal.
  if (file.exists() || file.isSymLink() || !notFile.isEmpty()) {
    const QString othersWrite = file.isSymLink() ? QString() : OthersCanWrite(path_);
    if (file.isSymLink() || !othersWrite.isEmpty()) {
      if (!MoveAside("refused", aside, error)) return false;
      notice = QStringLiteral(
                   "the journal %1 is refused (%2): moved aside to %3, its records are never "
                   "forwarded; a new journal is made")
                   .arg(path_, file.isSymLink() ? notFile : othersWrite, aside);
    } else if (!notFile.isEmpty()) {
      if (!MoveAside("damaged", aside, error)) return false;
      notice =
          QStringLiteral("the journal %1 is not a file (%2): moved aside to %3; a new one is made")
              .arg(path_, notFile, aside);
    }
  }
  // Must be read before MakePrivateFile, after which the path exists either way.
  const bool fresh = !QFileInfo::exists(path_);
  // The file is made first so that SQLite finds it with mode 0600 rather than creating it under
  // the umask.
  if (!MakePrivateFile(path_, error)) return false;
  if (OpenFile(error)) return true;
  NoteDamage();
  // A failure that is not the file's own leaves it where it is; so does one
  // of a file just made.
  if (fresh || (!damaged_ && Passing(error))) return false;
  const QString why = error;
  if (!MoveAside("damaged", aside, error)) return false;
  notice = QStringLiteral("the journal %1 is damaged (%2): moved aside to %3; a new one is made")
               .arg(path_, why, aside);
  damaged_ = false;
  // One retry only: a second failure is returned, with notice still telling of the move.
  return MakePrivateFile(path_, error) && OpenFile(error);
}

std::optional<QString> Journal::Destination(QString& error) {
  auto q = store_.Exec(QStringLiteral("SELECT destination FROM journal_destination"), {}, error);
  if (!q) return std::nullopt;
  return q->next() ? q->value(0).toString() : QString();
}

bool Journal::Add(const RunRecord& record, QString& error) {
  const RecordStore::StoreResult stored = store_.Store(record, error);
  if (stored != RecordStore::StoreResult::Failed) return true;
  NoteDamage();
  return false;
}

// Records set aside keep their row in runs, so the subquery must exclude them or forwarding would
// be offered them again. The id breaks ties in started_at, which keeps the order stable.
std::optional<QStringList> Journal::Waiting(int max, QString& error) {
  auto q =
      store_.Exec(QStringLiteral("SELECT id FROM runs WHERE id NOT IN"
                                 " (SELECT id FROM set_aside) ORDER BY started_at, id LIMIT ?"),
                  {max}, error);
  if (!q) return std::nullopt;
  QStringList ids;
  while (q->next()) ids.append(q->value(0).toString());
  return ids;
}

bool Journal::Remove(const QString& id, QString& error) { return store_.Remove(id, error); }

bool Journal::Remove(const QStringList& ids, QString& error) {
  return store_.RemoveAll(ids, error);
}

bool Journal::SetAside(const QString& id, const QString& reason, QString& error) {
  // Setting the same id aside twice succeeds and keeps the first reason and time.
  return store_
      .Exec(QStringLiteral("INSERT INTO set_aside (id, reason, set_at) VALUES (?, ?, ?)"
                           " ON CONFLICT (id) DO NOTHING"),
            {id, reason, RecordTime(QDateTime::currentDateTimeUtc())}, error)
      .has_value();
}

std::optional<Journal::Counts> Journal::Count(QString& error) {
  auto q = store_.Exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM runs),"
                                      " (SELECT COUNT(*) FROM set_aside)"),
                       {}, error);
  if (!q) return std::nullopt;
  if (!q->next()) return Counts{};
  Counts c;
  // The runs count includes the records set aside: 10 rows with 3 set aside leave 7 waiting. This
  // holds only while each set_aside id has its row in runs.
  c.setAside = q->value(1).toLongLong();
  c.waiting = q->value(0).toLongLong() - c.setAside;
  return c;
}

std::optional<std::vector<SetAsideRecord>> Journal::SetAsideRecords(QString& error) {
  auto q = store_.Exec(
      QStringLiteral("SELECT id, set_at, reason FROM set_aside ORDER BY set_at, id"), {}, error);
  if (!q) return std::nullopt;
  std::vector<SetAsideRecord> records;
  while (q->next())
    records.push_back({q->value(0).toString(), q->value(1).toString(), q->value(2).toString()});
  return records;
}
