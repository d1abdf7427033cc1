// The log functions and their queues on Qt Core alone: two sinks of the test's
// own stand where the window puts its LogMemo boxes, and a plain QObject
// receives the messages that say lines wait.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <thread>

#include "log/LogSink.h"
#include "log/Logs.h"
#include "log/Text.h"
#include "tests/window/QtPrint.h"

namespace {

// Keeps each appended text as one line, as it was handed over.
class ListSink : public LogSink {
 public:
  int Append(const QString& text) override {
    lines.append(text);
    return static_cast<int>(lines.size()) - 1;
  }
  bool AppendToLine(int index, const QString& suffix) override {
    if (index < 0 || index >= lines.size()) return false;
    lines[index] += suffix;
    return true;
  }
  void ClearLines() override { lines.clear(); }
  int LineCount() const override { return static_cast<int>(lines.size()); }

  QStringList lines;
};

// Drains the queues on each message, as the main window does.
class Receiver : public QObject {
 public:
  bool event(QEvent* event) override {
    if (!IsLogPendingEvent(event)) return QObject::event(event);
    ++messages;
    WMLogPending();
    return true;
  }
  int messages = 0;
};

class LogCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { BindLogs(&result_, &detail_); }
  void TearDown() override {
    CloseLogQueues();
    BindLogs(nullptr, nullptr);
  }

  ListSink result_;
  ListSink detail_;
};

TEST_F(LogCoreTest, FunctionsWriteToTheBoundSinks) {
  EXPECT_EQ(LogLine("Overall: "), 0);
  EXPECT_EQ(LogLine("Basic Config: "), 1);
  MarkLine(1, true);
  MarkLine(0, false);
  MarkLine(7, true);  // no such line: nothing changes
  AppendDetailLine("Memo1");
  EXPECT_EQ(result_.lines, (QStringList{"Overall: PASS", "Basic Config: FAIL"}));
  EXPECT_EQ(detail_.lines, QStringList{"Memo1"});
  EXPECT_EQ(ResultLineCount(), 2);
  ClearResultLog();
  EXPECT_EQ(ResultLineCount(), 0);
  EXPECT_EQ(detail_.lines, QStringList{"Memo1"});
}

TEST_F(LogCoreTest, WithoutSinksNothingIsWrittenAndNothingBreaks) {
  BindLogs(nullptr, nullptr);
  EXPECT_EQ(LogLine("lost"), -1);
  MarkLine(0, true);
  AppendDetailLine("lost");
  ClearResultLog();
  EXPECT_EQ(ResultLineCount(), 0);
  EXPECT_TRUE(result_.lines.isEmpty());
  EXPECT_TRUE(detail_.lines.isEmpty());
}

TEST_F(LogCoreTest, QueuedLinesReachTheirSinksInOrderWhenTheMessageIsHandled) {
  Receiver window;
  OpenLogQueues(&window);
  std::thread worker([] {
    for (int i = 0; i < 10; ++i) {
      QueueLogLine(QStringLiteral("line %1").arg(i));
      QueueDetailLine(QStringLiteral("detail %1").arg(i));
    }
  });
  worker.join();
  EXPECT_EQ(PendingLogTexts(), 20);
  EXPECT_TRUE(result_.lines.isEmpty());  // nothing reaches a sink off the UI thread
  QCoreApplication::sendPostedEvents(&window);
  EXPECT_EQ(PendingLogTexts(), 0);
  EXPECT_EQ(window.messages, 20);  // the first message drained them all; the rest found none
  ASSERT_EQ(result_.lines.size(), 10);
  ASSERT_EQ(detail_.lines.size(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(result_.lines[i], QStringLiteral("line %1").arg(i));
    EXPECT_EQ(detail_.lines[i], QStringLiteral("detail %1").arg(i));
  }
}

TEST_F(LogCoreTest, ClosedQueuesDropTextsAndPostNothing) {
  Receiver window;
  OpenLogQueues(&window);
  QueueLogLine("waiting");
  CloseLogQueues();  // drops what waits
  EXPECT_EQ(PendingLogTexts(), 0);
  QueueLogLine("too late");
  QueueDetailLine("too late");
  EXPECT_EQ(PendingLogTexts(), 0);
  QCoreApplication::sendPostedEvents(&window);
  EXPECT_TRUE(result_.lines.isEmpty());
  EXPECT_TRUE(detail_.lines.isEmpty());
}

TEST(HexTextTest, UpperCaseHexPaddedToTheWidth) {
  EXPECT_EQ(HexText(0x5452564C, 8), QStringLiteral("5452564C"));
  EXPECT_EQ(HexText(0xa, 4), QStringLiteral("000A"));
  EXPECT_EQ(HexText(0x12345, 2), QStringLiteral("12345"));
}

}  // namespace
