// The window's run: the click handlers, the run from its start to its
// verdict, what it tells its listener, and closing during a run. The window's
// look is in MainLook.cpp.
#include "app/MainUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <utility>

#include "app/Station.h"
#include "app/StopSignals.h"
#include "app/WhatFailedWindow.h"
#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "board/StationFacts.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "platform/MessagePump.h"
#include "platform/Timing.h"
#include "prodtest/FifoCheck.h"
#include "prodtest/RunDriver.h"
#include "prodtest/StreamBuffers.h"
#include "prodtest/TestPlan.h"

uint8_t VerdictState = BannerBlank;

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  CreateControls();
  FormCreate(this);
}

TMainForm::~TMainForm() {
  // Hiding the window on its way out moves the focus; by then this form is only
  // a QWidget, so the ring must not follow any more.
  disconnect(FocusFollow);
  FormDestroy(this);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (runInProgress_ || waitingBeforeRun_) {
    // The run finishes first, leaving the boards tristated; then the window closes.
    closeAfterRun_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TMainForm::customEvent(QEvent* event) {
  if (IsLogPendingEvent(event)) WMLogPending();
}

RunPlan TMainForm::Plan(bool singleRun) const {
  RunPlan plan;
  plan.single = singleRun;
  if (singleRun) {
    plan.singleTest = ChosenTest();
  } else {
    for (const QString& item : ListedTests()) plan.listed.append(::TestNumber(item));
  }
  plan.clockMHz = ClockPosition();
  return plan;
}

bool TMainForm::Closing() const { return closeAfterRun_ || StopSignal() != 0; }

QString TMainForm::ClosingReason() const {
  if (const int signal = StopSignal(); signal != 0)
    return QStringLiteral("the station was stopped by ") + QLatin1String(StopSignalName(signal));
  return QStringLiteral("the window was closed");
}

void TMainForm::OpenWhatFailed() {
  const RunRecord* record = listener_ ? listener_->LastRunRecord() : nullptr;
  if (!record || record->verdict != QLatin1String("FAIL")) return;
  if (whatFailed_) whatFailed_->close();
  whatFailed_ = new WhatFailedWindow(*record, this);
  whatFailed_->show();
  whatFailed_->raise();
  whatFailed_->activateWindow();
}

int TMainForm::ClockPosition() const { return TrackBar1->value(); }

int TMainForm::ChosenTest() const { return TestNumber->value(); }

QStringList TMainForm::ListedTests() const {
  QStringList items;
  for (int i = 0; i < RunList->count(); ++i) items.append(RunList->item(i)->text());
  return items;
}

void TMainForm::CheckTimeTimer(QObject*) {
  if (!CheckTime->isActive()) return;
  const DetectionOutcome outcome = RunDetectionPass();
  DetRefLabel->setText(outcome.refLabel);
  DetTestLabel->setText(outcome.testLabel);
  TestNewButton->setEnabled(outcome.bothPresent);
  if (outcome.stateChanged) SetVerdict(BannerBlank);
  if (!PlanShown) {
    PlanShown = true;
    PrintTestPlan();
  }
}

void TMainForm::FormCreate(QObject*) {
  PerfFrequency = platform::QueryPerformanceFrequency();
  TrackBar1Change(TrackBar1);
  OpenLogQueues(this);
  BindLogs(ResultMemo, Memo1);
  Retitle();
  BlurbLabel->setText(
      QStringLiteral("Plug in the reference board and a board to test, connect them with a 1:1 "
                     "cable, and click one of the Test buttons."));
  QFont banner = PassFailLabel->font();
  banner.setPointSize(banner.pointSize() * 2);
  PassFailLabel->setFont(banner);
  BlurbLabel->setGeometry(8, 8, BlurbPanel->width() - 16, BlurbPanel->height() - 16);
  PlaceBlurbText();
}

void TMainForm::FormDestroy(QObject*) {
  CloseLogQueues();
  BindLogs(nullptr, nullptr);
}

void TMainForm::TestButtonClick(QObject* sender) {
  // The window handles messages during a run; a second run never starts inside it.
  if (runInProgress_ || waitingBeforeRun_) return;
  runVerdict_ = 0;
  // Before the first detection pass no board has been found yet, whatever the
  // indices hold.
  auto boardsMissing = [this] {
    if (RefIndex == NoDevice || DetectState == DetectNoPassYet) {
      ClearResultLog();
      LogLine(QStringLiteral("No reference board found."));
    } else if (UutIndex == NoDevice) {
      ClearResultLog();
      LogLine(QStringLiteral("No board under test found."));
    } else {
      return false;
    }
    SetVerdict(BannerBlank);
    return true;
  };
  // The boards first: a serial scanned for no board is lost.
  if (boardsMissing()) return;
  // The fixture alarm and the serial; detection goes on while they are asked.
  if (listener_ && !listener_->BeforeRun()) {
    // Closed while the route check ran: the window closes now, with no run.
    if (std::exchange(closeAfterRun_, false)) close();
    return;
  }
  const bool singleRun = sender == RunSingleTest;
  if (boardsMissing()) return;
  ClearResultLog();
  runInProgress_ = true;
  if (listener_) listener_->RunStarting(Plan(singleRun));
  SetVerdict(BannerTesting);
  CheckTime->stop();
  platform::ProcessMessages();
  AllocateStreamBuffers();
  AssignTestBoards();
  const int overall = LogLine(QStringLiteral("Overall: "));
  LogLine(QString());
  RunResult run = RunTests(*this, 0, singleRun);
  uint8_t verdict = run.Verdict;
  LogLine(QString());
  if (!singleRun && verdict == VerdictPass && !Closing()) {
    if (UutCanWrite) {
      run.Marks.fifo = CheckFIFOSizes(RefIndex, UutIndex);
    } else {
      run.Marks.fifo = CheckFIFOSizes(UutIndex, RefIndex);
    }
  }
  if (ConfigureBoard(RefIndex, OutputPortD, InitialOutputData, Tristated)) verdict = VerdictFail;
  if (ConfigureBoard(UutIndex, OutputPortC, InitialOutputData, Tristated)) verdict = VerdictFail;
  ReleaseStreamBuffers();
  CheckTime->start();
  runVerdict_ = verdict == VerdictPass ? VerdictPass : VerdictFail;
  SetVerdict(runVerdict_ == VerdictPass ? BannerPass : BannerFail);
  MarkLine(overall, verdict != VerdictPass);
  LogLine(QString());
  lastRunMarks_ = std::move(run.Marks);
  if (listener_) listener_->RunFinished(runVerdict_ == VerdictPass, lastRunMarks_);
  // What the operator did while Basic Config, Slow DIO or the FIFO check kept
  // the window unresponsive waits in the queue; it was done during the run and
  // is handled as such (a clock change takes effect but leaves the report, a
  // click starts no second run), not as if it came after.
  platform::ProcessMessages();
  runInProgress_ = false;
  if (closeAfterRun_) {
    // Asked for during this run only.
    closeAfterRun_ = false;
    close();
  }
}

void TMainForm::WaitBeforeRun(const std::function<bool()>& done) {
  waitingBeforeRun_ = true;
  while (!done())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  waitingBeforeRun_ = false;
}

void TMainForm::TrackBar1Change(QObject*) {
  const int position = TrackBar1->value();
  Label4->setText(QString::number(position) + " MHz");
  Label4->adjustSize();
  ApplyClockSetting(static_cast<uint32_t>(position));
  // During a run the streaming tests still to come take the new clock, but
  // the run's report stays whole; the plan follows the next change after it.
  if (runInProgress_) return;
  ClearResultLog();
  PlanShown = false;
}

void TMainForm::ClearFifo(QObject* sender, QObject* refButton, uint32_t mode, const char* suffix) {
  const bool ref = sender == refButton;
  const uint32_t index = ref ? RefIndex : UutIndex;
  if (index >= SlotCount) return;
  AppendDetailLine((ref ? QStringLiteral("Clearing Reference Board (")
                        : QStringLiteral("Clearing Board Under Test (")) +
                   QString::number(index) + ") FIFO" + QString::fromLatin1(suffix));
  PLINTO_ClearFIFO(index, mode);
}

void TMainForm::ClearRefFIFOClick(QObject* sender) {
  ClearFifo(sender, ClearRefFIFO, ClearFifoSoft, "");
}

void TMainForm::ClrRefHardClick(QObject* sender) {
  ClearFifo(sender, ClrRefHard, ClearFifoHard, " HARD");
}

namespace {
void MoveSelected(QListWidget* from, QListWidget* to) {
  QListWidgetItem* selected = from->currentItem();
  if (!selected || !selected->isSelected()) return;
  const QString text = selected->text();
  to->addItem(text);
  delete from->takeItem(from->row(selected));
  // The list would select the deleted item's neighbour, and a second click
  // would move a test the operator never chose.
  from->setCurrentRow(-1);
  from->clearSelection();
}
}  // namespace

void TMainForm::AddButtonClick(QObject*) { MoveSelected(TestsList, RunList); }

void TMainForm::SubButtonClick(QObject*) { MoveSelected(RunList, TestsList); }
