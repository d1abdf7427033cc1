// The window's two logs: marking, clearing, and lines handed over by threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "log/LogMemo.h"
#include "log/Logs.h"
#include "tests/support/StationTest.h"

namespace {

class LogsTest : public StationTest {};

TEST_F(LogsTest, MarkLineAppendsToThatLineOnly) {
  Window();
  EXPECT_EQ(LogLine("Overall: "), 0);
  EXPECT_EQ(LogLine("Basic Config: "), 1);
  MarkLine(1, true);
  MarkLine(0, false);
  MarkLine(0, true);  // a second mark follows the first
  EXPECT_EQ(ResultLines(), (QStringList{"Overall: PASSFAIL", "Basic Config: FAIL"}));
}

TEST_F(LogsTest, MarkLineOnMissingLineChangesNothing) {
  Window();
  const int line = LogLine("Fast DIO: ");
  ClearResultLog();
  MarkLine(line, true);
  MarkLine(-1, true);
  EXPECT_EQ(Window().ResultMemo->LineCount(), 0);
  LogLine("after");
  MarkLine(5, false);
  EXPECT_EQ(ResultLines(), QStringList{"after"});
}

TEST_F(LogsTest, ClearedLogStartsAgainAtLineZero) {
  Window();
  LogLine("a");
  LogLine("b");
  ClearResultLog();
  EXPECT_EQ(LogLine("c"), 0);
  EXPECT_EQ(ResultLines(), QStringList{"c"});
}

TEST_F(LogsTest, DetailLogKeepsEverythingFromMemo1On) {
  Window();
  AppendDetailLine("\r\n-------- Test 2 --------");
  ClearResultLog();
  QueueDetailLine("    StreamFrame read 512 from REFERENCE board\r\n\r\n");
  DrainLogs();
  EXPECT_EQ(DetailLines(), (QStringList{"Memo1", "", "-------- Test 2 --------",
                                        "    StreamFrame read 512 from REFERENCE board", "", ""}));
}

TEST_F(LogsTest, TwentyQueuedTextsArriveInOrderInOneDrain) {
  Window();
  LogLine("first");
  std::thread worker([] {
    for (int i = 0; i < 20; ++i) QueueLogLine(i == 7 ? QString() : "line " + QString::number(i));
  });
  worker.join();
  LogLine("written meanwhile");  // a line written while texts wait goes ahead of them
  EXPECT_EQ(PendingLogTexts(), 20);
  WMLogPending();  // the first message drains all twenty
  EXPECT_EQ(PendingLogTexts(), 0);
  QStringList expected{"first", "written meanwhile"};
  for (int i = 0; i < 20; ++i) expected << (i == 7 ? QString() : "line " + QString::number(i));
  EXPECT_EQ(ResultLines(), expected);
  QCoreApplication::processEvents();  // the other nineteen messages find nothing
  EXPECT_EQ(ResultLines(), expected);
}

TEST_F(LogsTest, LinesFromSeveralThreadsArriveCompleteAndInEachThreadsOrder) {
  Window();
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        QueueLogLine(QStringLiteral("t%1 %2").arg(t).arg(i));
        QueueDetailLine(QStringLiteral("d%1 %2\r\nsecond").arg(t).arg(i));
      }
    });
  }
  for (std::thread& w : workers) w.join();
  DrainLogs();
  const QStringList lines = ResultLines();
  ASSERT_EQ(lines.size(), kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (const QString& line : lines) {
    const int t = line.mid(1, 1).toInt();
    EXPECT_EQ(line, QStringLiteral("t%1 %2").arg(t).arg(next[t]));
    ++next[t];
  }
  EXPECT_EQ(DetailLines().size(), 1 + 2 * kThreads * kLines);
}

TEST_F(LogsTest, QueuingAfterTheWindowIsGoneIsHarmless) {
  Window();
  window_.reset();
  std::thread late([] {
    QueueLogLine("too late");
    QueueDetailLine("too late");
  });
  late.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(PendingLogTexts(), 0);
}

}  // namespace
