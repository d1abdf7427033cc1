/*
 * Creates folders and files that only the current user can use, and judges existing ones by owner,
 * mode and type. The creating functions return false with error filled in; the judging ones return
 * a reason, or an empty string when they have no objection. Entries that already exist are not
 * altered, so callers must check those separately.
 */
#include "records/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reads errno, so call it right after the failed system call.
QString Why(const QString& what, const QString& path) {
  return QStringLiteral("cannot make the %1 %2 (%3)")
      .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}
}  // namespace

// Works upwards first: parents are made before the folder, and the recursion ends at an existing
// folder or at the root, which is its own parent.
bool MakePrivateFolder(const QString& folder, QString& error) {
  const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (QFileInfo(clean).isDir()) return true;
  const QString parent = QFileInfo(clean).path();
  if (parent != clean && !MakePrivateFolder(parent, error)) return false;
  const QByteArray name = QFile::encodeName(clean);
  if (::mkdir(name.constData(), 0700) != 0) {
    if (errno == EEXIST && QFileInfo(clean).isDir()) return true;  // made meanwhile
    error = Why(QStringLiteral("folder"), clean);
    return false;
  }
  // mkdir's mode only loses bits to the umask; chmod makes it exact.
  if (::chmod(name.constData(), 0700) != 0) {
    error = Why(QStringLiteral("folder"), clean);
    return false;
  }
  return true;
}

bool MakePrivateFile(const QString& path, QString& error) {
  const QByteArray name = QFile::encodeName(path);
  // With O_EXCL, whatever is there, a link included, gives EEXIST and is left alone, mode and all.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    error = Why(QStringLiteral("file"), path);
    return false;
  }
  const bool ok = ::fchmod(fd, 0600) == 0;
  if (!ok) error = Why(QStringLiteral("file"), path);
  ::close(fd);
  return ok;
}

QString OthersCanWrite(const QString& path) {
  struct stat st {};
  // A path that cannot be examined gives no objection, so a missing file passes.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return OthersCanWrite(st.st_uid, st.st_mode);
}

QString OthersCanWrite(uid_t owner, mode_t mode, bool rootMayOwn) {
  if (owner != ::geteuid() && !(rootMayOwn && owner == 0))
    return QStringLiteral("it belongs to another user");
  // Mode 0644 passes; 0664 has the group write bit and is reported as 0664.
  if (mode & (S_IWGRP | S_IWOTH))
    return QStringLiteral("its mode %1 lets other users write it")
        .arg(mode & 07777, 4, 8, QLatin1Char('0'));
  return {};
}

QString WhatFileItIs(mode_t mode) {
  if (S_ISLNK(mode)) return QStringLiteral("a symbolic link, never followed");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  return QStringLiteral("not a regular file");
}

QString NotARegularFile(const QString& path) {
  for (const char* part : {"", "-wal", "-shm", "-journal"}) {
    struct stat st {};
    // lstat looks at a link itself; a part that is missing is skipped, and the first odd one is
    // reported.
    if (::lstat(QFile::encodeName(path + QLatin1String(part)).constData(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) continue;
    return *part ? QStringLiteral("its %1 file is %2")
                       .arg(QLatin1String(part), WhatFileItIs(st.st_mode))
                 : QStringLiteral("it is %1").arg(WhatFileItIs(st.st_mode));
  }
  return {};
}
