#pragma once
// Stand-ins for a plant's MES: small shell scripts written into a private
// folder (0700, the test user's), as the station takes a route check program.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

class MesScripts {
 public:
  MesScripts() { EXPECT_TRUE(dir_.isValid()); }

  // Writes `body` as a /bin/sh script named `name`; `executable` false leaves
  // it a plain file (0600) that cannot be started. Returns its absolute path.
  QString Write(const QString& name, const QString& body, bool executable = true) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) mode |= QFile::ExeOwner;
    EXPECT_TRUE(QFile::setPermissions(path, mode));
    return path;
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  const QTemporaryDir& Dir() const { return dir_; }

 private:
  QTemporaryDir dir_;  // made 0700
};
