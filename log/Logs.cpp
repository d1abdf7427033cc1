#include "log/Logs.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <deque>
#include <mutex>

#include "log/LogSink.h"

namespace {

LogSink* ResultLog = nullptr;
LogSink* DetailLog = nullptr;

struct LogQueues {
  std::mutex LogMutex;
  bool open = false;
  QObject* window = nullptr;  // guarded by LogMutex; cleared before the window goes
  std::deque<QString> PendingLog;
  std::deque<QString> PendingDetail;
};

// Never destroyed: threads left behind by a lock-up may still call in while
// the program ends.
LogQueues& Queues() {
  static LogQueues* queues = new LogQueues;
  return *queues;
}

void Queue(std::deque<QString> LogQueues::*queue, const QString& text) {
  LogQueues& q = Queues();
  std::lock_guard lock(q.LogMutex);
  if (!q.open) return;
  (q.*queue).push_back(text);
  // Posted while the lock is held: the window cannot be closed in between,
  // and the handler takes the lock before it reads the event.
  QCoreApplication::postEvent(q.window, new QEvent(LogPendingEventType));
}

}  // namespace

void BindLogs(LogSink* resultLog, LogSink* detailLog) {
  ResultLog = resultLog;
  DetailLog = detailLog;
}

int LogLine(const QString& text) { return ResultLog ? ResultLog->Append(text) : -1; }

void MarkLine(int index, bool failed) {
  if (ResultLog)
    ResultLog->AppendToLine(index, failed ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
}

void AppendDetailLine(const QString& text) {
  if (DetailLog) DetailLog->Append(text);
}

void ClearResultLog() {
  if (ResultLog) ResultLog->ClearLines();
}

int ResultLineCount() { return ResultLog ? ResultLog->LineCount() : 0; }

void QueueLogLine(const QString& text) { Queue(&LogQueues::PendingLog, text); }

void QueueDetailLine(const QString& text) { Queue(&LogQueues::PendingDetail, text); }

void WMLogPending() {
  LogQueues& q = Queues();
  std::lock_guard lock(q.LogMutex);
  for (const QString& text : q.PendingLog) LogLine(text);
  q.PendingLog.clear();
  for (const QString& text : q.PendingDetail) AppendDetailLine(text);
  q.PendingDetail.clear();
}

bool IsLogPendingEvent(const QEvent* event) {
  std::lock_guard lock(Queues().LogMutex);
  return event->type() == LogPendingEventType;
}

void OpenLogQueues(QObject* window) {
  LogQueues& q = Queues();
  std::lock_guard lock(q.LogMutex);
  q.window = window;
  q.open = window != nullptr;
}

void CloseLogQueues() {
  LogQueues& q = Queues();
  std::lock_guard lock(q.LogMutex);
  q.open = false;
  q.window = nullptr;
  q.PendingLog.clear();
  q.PendingDetail.clear();
}

int PendingLogTexts() {
  LogQueues& q = Queues();
  std::lock_guard lock(q.LogMutex);
  return static_cast<int>(q.PendingLog.size() + q.PendingDetail.size());
}
