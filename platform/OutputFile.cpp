#include "platform/OutputFile.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace platform {

OutputFile::OutputFile(QString path) : path_(std::move(path)) {}

OutputFile::~OutputFile() = default;

bool OutputFile::Fail(const QString& reason) {
  if (error_.isEmpty()) error_ = reason.isEmpty() ? QStringLiteral("unknown error") : reason;
  return false;
}

namespace {

// Why following the link `path` is refused, as the kernel's protected_symlinks
// rule refuses it where that rule is on: a link in a sticky folder that every
// user may write (/tmp) that belongs neither to this user nor to the folder's
// owner. Writing through it would let another user choose which file this
// one (root, say) replaces. Empty when it is no such link.
QString AnotherUsersLink(const QString& path) {
  struct stat link {};
  if (::lstat(QFile::encodeName(path).constData(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
  struct stat folder {};
  const QString parent = QFileInfo(path).absolutePath();
  if (::stat(QFile::encodeName(parent).constData(), &folder) != 0) return {};
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return {};
  return QStringLiteral(
             "it is another user's symbolic link in the shared folder %1, which is never followed")
      .arg(parent);
}

}  // namespace

bool OutputFile::Open() {
  if (const QString refused = AnotherUsersLink(path_); !refused.isEmpty()) return Fail(refused);
  const QFileInfo info(path_);
  // Renaming over a device or a pipe would replace it with a plain file (and
  // as root would do so under /dev), so those are written in place.
  temporary_ = !info.exists() || info.isFile() || info.isDir();
  if (temporary_) {
    file_ = std::make_unique<QSaveFile>(path_);
  } else {
    file_ = std::make_unique<QFile>(path_);
  }
  // Unbuffered: a buffer flushed later would report a short write without its
  // reason.
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    return Fail(file_->errorString());
  }
  return true;
}

bool OutputFile::Write(QByteArrayView bytes) {
  if (!error_.isEmpty()) return false;
  if (!file_ || !file_->isOpen()) return Fail(QStringLiteral("not open"));
  // A short write says no more than that; the next one fails with the reason
  // (a full disk, a size limit).
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const qint64 n = file_->write(data, left);
    if (n <= 0) return Fail(file_->errorString());
    data += n;
    left -= n;
  }
  return true;
}

bool OutputFile::Abandon(const QString& reason) { return Fail(reason); }

bool OutputFile::Commit() {
  if (!file_ || !file_->isOpen()) return Fail(QStringLiteral("not open"));
  if (error_.isEmpty() && file_->error() != QFileDevice::NoError) Fail(file_->errorString());
  // A file system that allocates late reports a full disk only here. Pipes
  // and devices cannot be synced, which is no failure.
  if (error_.isEmpty() && ::fsync(file_->handle()) != 0 && errno != EINVAL && errno != EROFS &&
      errno != ENOTSUP) {
    Fail(QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (temporary_) {
    auto* save = static_cast<QSaveFile*>(file_.get());
    if (!error_.isEmpty()) {
      save->cancelWriting();
      save->commit();  // removes the temporary file
      return false;
    }
    if (!save->commit()) return Fail(save->errorString());
    return true;
  }
  file_->close();
  if (error_.isEmpty() && file_->error() != QFileDevice::NoError) Fail(file_->errorString());
  return error_.isEmpty();
}

bool WriteOutputFile(const QString& path, QByteArrayView bytes, QString& error) {
  OutputFile file(path);
  const bool ok = file.Open() && file.Write(bytes) && file.Commit();
  if (!ok) error = file.Error();
  return ok;
}

namespace {

// The reader of the pipe has gone (`| head`): the station ends as any filter
// does, quietly and by SIGPIPE, also when whoever started it ignores or
// blocks that signal (the write then fails with EPIPE instead).
[[noreturn]] void EndAsAFilter() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached
}

}  // namespace

bool WriteStandardOutput(QByteArrayView bytes, QString& error) {
  auto failed = [&error] {
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  };
  if (std::fflush(stdout) != 0) return failed();
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) EndAsAFilter();
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return failed();
    }
    data += n;
    left -= n;
  }
  return true;
}

}  // namespace platform
