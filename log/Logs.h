#pragma once
// The station's two logs as the rest of the program sees them. The result log
// is the operator's report, the detail log the diagnostic trace. Both sinks
// belong to the UI thread; other threads hand their lines over through the
// queues, which post WM_LOGPENDING to the main window.
#include <QEvent>
#include <QString>

class LogSink;
class QObject;

// The private message that tells the main window that queued lines wait.
constexpr int WM_LOGPENDING = 0x499;
constexpr QEvent::Type LogPendingEventType = static_cast<QEvent::Type>(QEvent::User + 0x99);

// UI thread: which sinks hold the result and the detail log (the window's two
// LogMemo boxes); null for none, which the functions below then skip.
void BindLogs(LogSink* resultLog, LogSink* detailLog);

// UI thread only.
int LogLine(const QString& text);
void MarkLine(int index, bool failed);
void AppendDetailLine(const QString& text);
void ClearResultLog();
// How many lines the result log holds; 0 without one.
int ResultLineCount();

// Any thread. A text queued while the queues are closed is dropped.
void QueueLogLine(const QString& text);
void QueueDetailLine(const QString& text);

// UI thread: moves every queued text into its log, oldest first.
void WMLogPending();
// Whether `event` is WM_LOGPENDING. Takes LogMutex before it looks at the
// event, which a worker thread built while holding it.
bool IsLogPendingEvent(const QEvent* event);

// The queues take texts from OpenLogQueues, which names the window that the
// messages go to, until CloseLogQueues. The queues and their lock are never
// destroyed, so a thread left behind may queue a line at any time, harmlessly.
void OpenLogQueues(QObject* window);
void CloseLogQueues();
// Texts waiting in both queues (for tests and shutdown).
int PendingLogTexts();
