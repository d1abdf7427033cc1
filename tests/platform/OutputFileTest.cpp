// Output files appear whole under their name or not at all, and every failure
// comes back with its reason.
#include <gtest/gtest.h>
#include <sys/resource.h>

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
