#pragma once
// The window's runs as its observers see them, without widgets: the window
// tells a RunListener (the station's recording) before, at the start and at
// the end of each run, and hands it a RecordingWindow for what the listener
// may do with the window (its title, its dialogs, its logs).
#include <QList>
#include <QString>
#include <functional>

#include "prodtest/RunMarks.h"

class LogMemo;
class OperatorSignIn;
class QWidget;
struct RunRecord;

// What the window's lists and choices say a run is to run, as it starts.
struct RunPlan {
  bool single = false;
  int singleTest = -1;  // a single run's test
  QList<int> listed;    // the listed tests in execution order (not for a single run)
  int clockMHz = 0;
};

class RunListener {
 public:
  virtual ~RunListener() = default;
  // After a click, once the boards are found: false when no run takes place
  // (cancelled, the window closing, or the board refused).
  virtual bool BeforeRun() = 0;
  virtual void RunStarting(const RunPlan& plan) = 0;
  // The run's verdict as the window decided it (PASS when `passed`), and the
  // marks the run driver and the FIFO check returned.
  virtual void RunFinished(bool passed, const RunMarks& marks) = 0;
  // The last run's record, if a run took place; a refused attempt is no run.
  virtual const RunRecord* LastRunRecord() const = 0;
  // The last BeforeRun refused the board.
  virtual bool Refused() const = 0;
};

// What a listener may do with the window that runs the boards.
class RecordingWindow {
 public:
  // The window's listener (null: none); it does not own it.
  virtual void SetRunListener(RunListener* listener) = 0;
  virtual RunListener* Listener() const = 0;

  // The parent of the listener's dialogs.
  virtual QWidget* DialogParent() = 0;
  // The title's serial of the board whose result is on screen, and its note
  // of records waiting.
  virtual void ShowSerial(const QString& serial) = 0;
  virtual void ShowWaiting(const QString& note) = 0;
  // The banner shows no board's result.
  virtual void BlankBanner() = 0;
  // The operator's sign-in line and button on the window.
  virtual void AttachOperators(OperatorSignIn& operators) = 0;
  // Handles messages until `done` holds (a click meanwhile starts nothing).
  virtual void WaitBeforeRun(const std::function<bool()>& done) = 0;
  // The window is closing, or the station told to stop.
  virtual bool Closing() const = 0;
  // The stream clock setting in MHz.
  virtual int ClockPosition() const = 0;
  virtual LogMemo& ResultLog() = 0;
  virtual LogMemo& DetailLog() = 0;

 protected:
  ~RecordingWindow() = default;
};
