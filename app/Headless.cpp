#include "app/Headless.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "app/MainUnit.h"
#include "app/StopSignals.h"
#include "board/Detection.h"
#include "board/StationFacts.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "platform/OutputFile.h"
#include "platform/Thread.h"
#include "prodtest/RunState.h"
#include "prodtest/TestPlan.h"
#include "records/RunRecord.h"
#include "report/RunReport.h"

namespace {

// How long the headless mode waits for threads left behind before it prints.
constexpr unsigned LeftBehindWaitMs = 1000;

// Handles the window's messages until `done` holds, sleeping between them: the
// detection timer and the log queues' messages wake it, nothing spins.
// A stop signal ends the wait as well.
template <typename Done>
void PumpUntil(Done done) {
  while (!done() && StopSignal() == 0)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Output files are written whole or not at all (platform::OutputFile): a full
// disk must not leave a cut-off log under the name asked for.
bool WriteLines(const QString& path, const QStringList& lines, QString& error) {
  QByteArray bytes;
  for (const QString& line : lines) {
    bytes += line.toUtf8();
    bytes += '\n';
  }
  return platform::WriteOutputFile(path, bytes, error);
}

bool WritePicture(const QString& path, const QPixmap& picture, QString& error) {
  QBuffer png;
  png.open(QIODevice::WriteOnly);
  QImageWriter writer(&png, "png");
  if (!writer.write(picture.toImage())) {
    error = writer.errorString();
    return false;
  }
  return platform::WriteOutputFile(path, png.data(), error);
}

void CannotWrite(const char* what, const std::string& path, const QString& reason) {
  std::fprintf(stderr, "tarvel-station: cannot write the %s to %s: %s\n", what, path.c_str(),
               reason.toLocal8Bit().constData());
}

}  // namespace

int RunHeadless(TMainForm& window, const StationOptions& options, const RunObserver& observer) {
  PumpUntil([] { return DetectState != DetectNoPassYet && PlanShown; });
  if (options.clock && *options.clock != window.TrackBar1->value()) {
    window.TrackBar1->setValue(*options.clock);
    PumpUntil([] { return PlanShown; });
  }

  if (options.sequence) {
    for (int n : *options.sequence) {
      const auto found = window.TestsList->findItems(TestName(n), Qt::MatchExactly);
      if (found.isEmpty()) continue;
      window.TestsList->setCurrentItem(found.first());
      window.AddButtonClick(window.AddButton);
    }
  } else {
    window.TestNumber->setValue(*options.single);
  }

  // The first failure to print is kept; later runs still run and are recorded.
  QString printError;
  auto print = [&printError](const QByteArray& text) {
    QString why;
    if (printError.isEmpty() && !platform::WriteStandardOutput(text, why)) printError = why;
  };
  const int runs = options.repeat.value_or(1);
  int passed = 0;
  int failed = 0;
  int ran = 0;
  bool refused = false;
  for (int k = 1; k <= runs && StopSignal() == 0; ++k, ++ran) {
    // The next click comes after the window has looked for the boards again,
    // as it would for an operator: a board lost in the last run is missed.
    // The pass runs at once rather than at the timer's next tick, which would
    // add up to 100 ms of idling to every run; the timer goes on as it was.
    if (k > 1) window.CheckTimeTimer(window.CheckTime);
    const auto clicked = std::chrono::steady_clock::now();
    window.TestButtonClick(options.sequence ? window.TestNewButton : window.RunSingleTest);
    // A board the route check refused ends the runs: its line is on stderr.
    refused = window.Listener() && window.Listener()->Refused();
    // The run's verdict, not the banner's: the detection pass that the click
    // handler's last message pass may run clears the banner when a board was
    // lost in the run.
    const uint8_t verdict = window.RunVerdict();
    // Threads left behind by a lock-up may still have lines to queue once their
    // calls return: wait a little for them, so that a bench prints the same every time.
    platform::TThread::WaitForLeftBehind(LeftBehindWaitMs);
    PumpUntil([] { return PendingLogTexts() == 0; });
    if (observer)
      observer(k,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count());
    if (verdict == VerdictPass) {
      ++passed;
    } else if (verdict == VerdictFail) {
      ++failed;
    }
    QByteArray report;
    if (options.repeat) report += QStringLiteral("Run %1 of %2\n").arg(k).arg(runs).toUtf8();
    for (const QString& line : window.ResultMemo->Lines()) report += line.toUtf8() + '\n';
    print(report);
    if (refused) break;
  }
  if (options.repeat)
    print(QStringLiteral("%1 runs: %2 passed, %3 failed\n")
              .arg(ran)
              .arg(passed)
              .arg(ran - passed)
              .toUtf8());
  // Exit 0 only if every run passed; 2 when no run failed but some did not take place.
  int status = passed == runs ? 0 : failed > 0 ? 1 : 2;
  if (refused) status = ExitRefused;
  if (const int signal = StopSignal(); signal != 0) status = StopStatus(signal);
  // The result log is what a line controller reads: a cut-off one is no result.
  if (!printError.isEmpty()) {
    std::fprintf(stderr, "tarvel-station: cannot write the result log to the standard output: %s\n",
                 printError.toLocal8Bit().constData());
    status = ExitOutput;
  }
  // A file that was asked for and is missing must not pass unnoticed, but it
  // says nothing about the board: its own status, not the run's FAIL.
  QString reason;
  if (!options.detailLog.empty() &&
      !WriteLines(QString::fromStdString(options.detailLog), window.Memo1->Lines(), reason)) {
    CannotWrite("detail log", options.detailLog, reason);
    status = ExitOutputFile;
  }
  if (!options.screenshot.empty() &&
      !WritePicture(QString::fromStdString(options.screenshot), window.grab(), reason)) {
    CannotWrite("screenshot", options.screenshot, reason);
    status = ExitOutputFile;
  }
  if (!options.report.empty()) {
    const RunRecord* record = window.Listener() ? window.Listener()->LastRunRecord() : nullptr;
    if (!record) {
      // The run's own status (2) already says that no run took place.
      CannotWrite("report", options.report, QStringLiteral("no run took place"));
    } else if (!WriteRunReport(QString::fromStdString(options.report), *record, reason)) {
      CannotWrite("report", options.report, reason);
      status = ExitOutputFile;
    }
  }
  return status;
}
