#include "app/Headless.h"

#include <QCoreApplication>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <cstdio>

#include "app/MainUnit.h"
#include "board/Detection.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "prodtest/RunState.h"
#include "prodtest/TestPlan.h"

namespace {

template <typename Done>
void PumpUntil(Done done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
}

bool WriteLines(const QString& path, const QStringList& lines) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  for (const QString& line : lines) {
    file.write(line.toUtf8());
    file.write("\n");
  }
  return file.error() == QFileDevice::NoError;
}

}  // namespace

int RunHeadless(TMainForm& window, const StationOptions& options) {
  PumpUntil([] { return DetectState != 4 && PlanShown; });
  if (options.clock && *options.clock != window.TrackBar1->value()) {
    window.TrackBar1->setValue(*options.clock);
    PumpUntil([] { return PlanShown; });
  }

  if (options.sequence) {
    for (int n : *options.sequence) {
      const auto found =
          window.TestsList->findItems("Test " + QString::number(n), Qt::MatchExactly);
      if (found.isEmpty()) continue;
      window.TestsList->setCurrentItem(found.first());
      window.AddButtonClick(window.AddButton);
    }
    window.TestButtonClick(window.TestNewButton);
  } else {
    window.TestNumber->setValue(*options.single);
    window.TestButtonClick(window.RunSingleTest);
  }
  const uint8_t banner = VerdictState;
  PumpUntil([] { return PendingLogTexts() == 0; });

  for (const QString& line : window.ResultMemo->Lines())
    std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
  int status = banner == VerdictPass ? 0 : banner == VerdictFail ? 1 : 2;
  // A file that was asked for and is missing must not pass unnoticed, but it
  // says nothing about the board: its own status, not the run's FAIL.
  if (!options.detailLog.empty() &&
      !WriteLines(QString::fromStdString(options.detailLog), window.Memo1->Lines())) {
    std::fprintf(stderr, "tarvel-station: cannot write the detail log to %s\n",
                 options.detailLog.c_str());
    status = ExitOutputFile;
  }
  if (!options.screenshot.empty() &&
      !window.grab().save(QString::fromStdString(options.screenshot), "PNG")) {
    std::fprintf(stderr, "tarvel-station: cannot write the screenshot to %s\n",
                 options.screenshot.c_str());
    status = ExitOutputFile;
  }
  return status;
}
