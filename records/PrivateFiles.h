#pragma once
// Files that only the station's user may read or write: the records database
// it makes, its WAL and SHM files (SQLite gives them the database's mode), and
// the journals. Made 0600 in folders made 0700, whatever the umask.
#include <sys/types.h>
#include <QString>

// Makes `folder` and its missing parents; each one made is 0700.
bool MakePrivateFolder(const QString& folder, QString& error);
// Makes `path` as an empty file of mode 0600 unless something is there already.
bool MakePrivateFile(const QString& path, QString& error);
// Why another user could change what is at `path` (not the user's own, or
// writable by group or others), or empty when only the user can.
QString OthersCanWrite(const QString& path);
// The same for a file of `owner` and `mode` as stat() gave them; with
// `rootMayOwn`, a file of root's is taken as well (a file that only the
// system's administrator and the user can change, such as a settings file).
QString OthersCanWrite(uid_t owner, mode_t mode, bool rootMayOwn = false);
// What a file of `mode` is, when it is no regular file: "a FIFO", "a folder"...
QString WhatFileItIs(mode_t mode);
// Why `path` is no file to open as a records database (SQLite's or a
// journal): it is a symbolic link (never followed), or not a regular file (a
// FIFO, whose open would wait for a writer for ever, a device, a folder), or
// its -wal, -shm or -journal file is one of these. Empty when it is a regular
// file or missing. Looks without opening anything, so it never waits.
QString NotARegularFile(const QString& path);
