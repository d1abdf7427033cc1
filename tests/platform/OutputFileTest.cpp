// Output files appear whole under their name or not at all, and every failure
// comes back with its reason.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>

#include "platform/OutputFile.h"

namespace {

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("out.txt"));
  }
  void Previous(const QByteArray& bytes) {
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  QTemporaryDir dir_;
  QString path_;
};

TEST_F(OutputFileTest, WritesANewFileAndReplacesAnOldOneWhole) {
  QString error;
  ASSERT_TRUE(platform::WriteOutputFile(path_, "first\n", error)) << error.toStdString();
  EXPECT_EQ(Contents(path_), "first\n");
  const QByteArray big(300000, 'x');  // more than any buffer in between
  ASSERT_TRUE(platform::WriteOutputFile(path_, big, error)) << error.toStdString();
  EXPECT_EQ(Contents(path_), big);
  EXPECT_EQ(Entries(dir_.path()), QStringList{"out.txt"});
}

// The process's file size limit stands in for a small disk: writing stops part
// way, as it does when the disk fills.
TEST_F(OutputFileTest, WriteFailingPartWayKeepsThePreviousFileAndLeavesNoPart) {
  ASSERT_NO_FATAL_FAILURE(Previous("previous\n"));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  platform::OutputFile file(path_);
  const bool opened = file.Open();
  const bool wrote = opened && file.Write(QByteArray(4000, 'x'));
  const bool committed = opened && file.Commit();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);

  ASSERT_TRUE(opened) << file.Error().toStdString();
  EXPECT_FALSE(wrote && committed);
  EXPECT_EQ(file.Error(), "File too large");
  EXPECT_EQ(Contents(path_), "previous\n");
  EXPECT_EQ(Entries(dir_.path()), QStringList{"out.txt"});
}

// A device is written in place (renaming over it would replace it), and a full
// one is a failure.
TEST_F(OutputFileTest, FullDeviceIsAFailureAndStaysADevice) {
  QString error;
  EXPECT_FALSE(platform::WriteOutputFile(QStringLiteral("/dev/full"), "x\n", error));
  EXPECT_EQ(error, "No space left on device");
  EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
  EXPECT_TRUE(platform::WriteOutputFile(QStringLiteral("/dev/null"), "x\n", error))
      << error.toStdString();
  EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/null")).isFile());
}

TEST_F(OutputFileTest, NameThatCannotBeAFileIsAFailureWithItsReason) {
  QString error;
  EXPECT_FALSE(platform::WriteOutputFile(dir_.filePath("no-such-dir/out.txt"), "x", error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(platform::WriteOutputFile(dir_.path(), "x", error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(Entries(dir_.path()).isEmpty());
}

TEST_F(OutputFileTest, AbandonedFileLeavesTheNameAsItWas) {
  ASSERT_NO_FATAL_FAILURE(Previous("previous\n"));
  platform::OutputFile file(path_);
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("new"));
  EXPECT_FALSE(file.Abandon(QStringLiteral("the picture could not be made")));
  EXPECT_FALSE(file.Write("more"));
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.Error(), "the picture could not be made");
  EXPECT_EQ(Contents(path_), "previous\n");
  EXPECT_EQ(Entries(dir_.path()), QStringList{"out.txt"});
}

}  // namespace

namespace {

// A symbolic link under the output's name: followed when it is the user's own
// or in a folder only its owner writes; refused, and its target left as it
// was, when another user put it in a shared sticky folder (as /tmp), as the
// kernel's protected_symlinks rule refuses it. Making another user's link
// takes root.
TEST(OutputFileLink, AnotherUsersLinkInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link takes root";
  constexpr uid_t kOther = 65534;  // nobody
  struct Case {
    const char* what;
    bool sharedFolder;
    uid_t linkOwner;
    bool followed;
  };
  for (const Case& c : {Case{"another user's link in a shared folder", true, kOther, false},
                        Case{"the user's own link in a shared folder", true, 0, true},
                        Case{"another user's link in a private folder", false, kOther, true}}) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.sharedFolder ? 01777 : 0755), 0);
    const QString target = dir.filePath(QStringLiteral("someone's.txt"));
    {
      QFile file(target);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("theirs\n");
    }
    const QString link = folder + QStringLiteral("/report.txt");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), c.linkOwner, c.linkOwner), 0);
    QString error;
    const bool written = platform::WriteOutputFile(link, "ours\n", error);
    EXPECT_EQ(written, c.followed) << error.toStdString();
    EXPECT_EQ(Contents(target), c.followed ? QByteArray("ours\n") : QByteArray("theirs\n"));
    if (!c.followed) {
      EXPECT_TRUE(error.startsWith(QStringLiteral("it is another user's symbolic link")))
          << error.toStdString();
      EXPECT_TRUE(QFileInfo(link).isSymLink());
      EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("report.txt")}) << "no part left";
    }
  }
}

}  // namespace
