// The window's two logs: marking, clearing, and lines handed over by threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QSpinBox>
#include <thread>

#include "app/CommandLine.h"
#include "app/RunRecording.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "records/RunRecord.h"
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

// A bound smaller than one run: the run's lines stay until its record is
// made, so the record holds the whole run; then the log is cut to the bound
// and its note says where the lines went.
TEST_F(LogsTest, ABoundSmallerThanOneRunStillRecordsTheWholeRun) {
  UseBench();
  Detect();
  StationOptions options;
  options.records.records = "off";
  options.fixtureAlarm = 0;
  options.detailLogLines = 100;
  TMainForm& w = Window();
  StationRecording recording(options, w);
  w.TestNumber->setValue(0);
  for (int run = 0; run < 2; ++run) {
    const qint64 first = w.Memo1->NextLineNumber();
    const QString firstLine = QStringLiteral("-------- Test 0 --------");
    w.TestButtonClick(w.RunSingleTest);
    DrainLogs();
    const RunRecord* record = recording.LastRunRecord();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->verdict, "PASS");
    // Every line the run added is in its record, from its first on.
    EXPECT_EQ(record->detailLog.size(), w.Memo1->NextLineNumber() - first);
    ASSERT_GT(record->detailLog.size(), 1'000);
    EXPECT_TRUE(record->detailLog.mid(0, 3).contains(firstLine)) << run;
    EXPECT_EQ(record->detailLog.last(), w.Memo1->Line(w.Memo1->LineCount() - 1));
    // The log keeps the bound, below its note.
    EXPECT_LE(w.Memo1->LineCount(), 1 + 100);
    EXPECT_EQ(w.Memo1->Line(0),
              "Earlier lines have left this log (it keeps the last 100). With --records off they "
              "are not kept anywhere.");
  }
}

}  // namespace
