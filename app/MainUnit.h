#pragma once
// The station's one window: detection labels, verdict banner, run buttons,
// sequence lists, FIFO buttons, the clock track bar, and the two logs.
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/RunListener.h"
#include "prodtest/RunHost.h"
#include "prodtest/RunMarks.h"

class LogMemo;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

// A frame drawn around the control that has the keyboard focus, in a colour
// that stands out from what lies behind it (the styles' own focus frames
// vanish on the blue panel).
class TFocusRing : public QWidget {
 public:
  explicit TFocusRing(QWidget* window);
  // Moves the ring to `control`, or hides it when the focus left the window.
  void Follow(QWidget* control);
  QColor Colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* control_ = nullptr;
  QColor colour_;
};

// Where the window goes on a screen whose free area is `available`: its
// client area at the design size, shrunk to what the screen can show with the
// window's frame, the whole centred.
QRect WindowPlacement(QSize design, QMargins frame, QRect available);

class TMainForm : public QWidget, public RunHost, public RecordingWindow {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The 28 controls, in their declaration order.
  QTimer* CheckTime;
  LogMemo* ResultMemo;
  QFrame* Panel1;
  QLabel* PassFailLabel;
  QPushButton* TestNewButton;
  QGroupBox* DetectGroup;
  QLabel* Label1;
  QLabel* DetRefLabel;
  QLabel* Label2;
  QLabel* DetTestLabel;
  QFrame* BlurbPanel;
  QLabel* BlurbLabel;
  LogMemo* Memo1;
  QPushButton* RunSingleTest;
  QSpinBox* TestNumber;
  QLabel* Label3;
  QSlider* TrackBar1;
  QLabel* Label4;
  QPushButton* ClearRefFIFO;
  QPushButton* ClearUutFIFO;
  QListWidget* TestsList;
  QListWidget* RunList;
  QPushButton* AddButton;
  QPushButton* SubButton;
  QLabel* Label5;
  QLabel* Label6;
  QPushButton* ClrRefHard;
  QPushButton* ClrUUTHard;

  // Banner: one of the Banner states below. Asking for the state already shown
  // changes nothing.
  void SetVerdict(uint8_t state);

  // The title: the caption, then the serial of the board whose result is on
  // screen (empty: none) and the note of records waiting (" - 3 records
  // waiting"). The application's title is the caption alone, so that a
  // dialog's title, to which the window system appends it, names no board.
  void ShowSerial(const QString& serial) override;
  void ShowWaiting(const QString& note) override;

  // Centres the window on its screen at the design size (or what the screen
  // can show), which is also the smallest it can be made.
  void PlaceOnScreen();
  // Keeps the instruction text clear of the controls that lie over it (again
  // after the text changed).
  void PlaceBlurbText();

  // A caption and the room its control gives it, in pixels.
  struct Caption {
    QWidget* control;
    QString text;
    int room;
  };
  std::vector<Caption> Captions() const;

  TFocusRing* FocusRing;
  QMetaObject::Connection FocusFollow;

  // After a failed run: the "What failed" window of the last run (a click on
  // the FAIL banner, or Enter or Space on it). Nothing when there is no record.
  void OpenWhatFailed();
  QWidget* WhatFailed() const { return whatFailed_; }

  // True while a test run is on the stack.
  bool RunInProgress() const { return runInProgress_; }
  // Handles messages until `done` holds, as a wait before a run (the route
  // check) does: a click on a Test button meanwhile starts nothing, and a
  // close waits for it and then closes the window with no run.
  void WaitBeforeRun(const std::function<bool()>& done) override;
  // The verdict of the last click on a Test button: VerdictPass or VerdictFail
  // when a run took place, 0 when none did. The banner shows it until the next
  // detection pass sees a board come or go, which may be before the click
  // handler returns.
  uint8_t RunVerdict() const { return runVerdict_; }
  // The marks of the last run this window made, as the run driver and the
  // FIFO check returned them; empty before the first.
  const RunMarks& LastRunMarks() const { return lastRunMarks_; }

  // RecordingWindow: the window's runs are told to `listener` (null: no
  // recording); it must outlive its time on the window.
  void SetRunListener(RunListener* listener) override { listener_ = listener; }
  RunListener* Listener() const override { return listener_; }
  QWidget* DialogParent() override { return this; }
  void BlankBanner() override;
  void AttachOperators(OperatorSignIn& operators) override;
  LogMemo& ResultLog() override { return *ResultMemo; }
  LogMemo& DetailLog() override { return *Memo1; }

  // RunHost
  int ClockPosition() const override;
  int ChosenTest() const override;
  QStringList ListedTests() const override;
  // The window was closed, or the station told to stop, during the run.
  bool Closing() const override;
  QString ClosingReason() const override;

  // Event handlers, in the order the window declares them.
  void CheckTimeTimer(QObject* sender);
  void FormCreate(QObject* sender);
  void TestButtonClick(QObject* sender);
  void FormDestroy(QObject* sender);
  void TrackBar1Change(QObject* sender);
  void ClearRefFIFOClick(QObject* sender);
  void AddButtonClick(QObject* sender);
  void SubButtonClick(QObject* sender);
  void ClrRefHardClick(QObject* sender);

 protected:
  void customEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Enter presses a focused button, as Space does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The controls, made group by group in the design's order (MainLook.cpp).
  void CreateControls();
  void CreateDetectionTimer();
  void CreateResultLog(const QFont& fixed);
  void CreateVerdictColumn();
  void CreateDetectionGroup();
  void CreateInstructionPanel();
  void CreateDetailLog(const QFont& fixed);
  void CreateSingleTestControls();
  void CreateClockControls();
  void CreateSoftFifoButtons();
  void CreateTestLists();
  void CreateHardFifoButtons();
  // What lies over what, the Tab order and the focus ring.
  void OrderControls();
  void LayOut();
  void FitCaptionFont();
  void ClearFifo(QObject* sender, QObject* refButton, uint32_t mode, const char* suffix);
  void Retitle();
  // What the lists and choices say the run is to run.
  RunPlan Plan(bool singleRun) const;

  int designPanelHeight_;
  QString serial_;
  QString waiting_;
  QPointer<QWidget> whatFailed_;
  bool runInProgress_ = false;
  bool waitingBeforeRun_ = false;
  uint8_t runVerdict_ = 0;
  RunMarks lastRunMarks_;
  bool closeAfterRun_ = false;
  RunListener* listener_ = nullptr;
};

// The banner's states. PASS and FAIL carry the numbers of the run verdicts.
constexpr uint8_t BannerBlank = 0;
constexpr uint8_t BannerTesting = 1;  // "Testing..."
constexpr uint8_t BannerPass = 2;     // "PASS"
constexpr uint8_t BannerFail = 3;     // "FAIL"
extern uint8_t VerdictState;          // the state the banner shows
