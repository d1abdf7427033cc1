#include "app/Headless.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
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
#include "platform/OutputFile.h"
#include "prodtest/RunState.h"
#include "prodtest/TestPlan.h"

namespace {

template <typename Done>
void PumpUntil(Done done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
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
  return status;
}
