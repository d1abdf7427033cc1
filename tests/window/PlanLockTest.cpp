// The test plan a station starts with: listed and clocked from its settings,
// and, when locked, out of the operator's hands in every control that would
// change it, each saying why.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include "app/PlanSetup.h"
#include "app/RunRecording.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
  return items;
}

class PlanLockTest : public StationTest {
 protected:
  // The controls a locked plan takes from the operator.
  std::vector<QWidget*> PlanControls() {
    TMainForm& w = Window();
    return {w.TestsList,    w.RunList,    w.AddButton,     w.SubButton,
            w.TrackBar1,    w.TestNumber, w.RunSingleTest, w.ClearRefFIFO,
            w.ClearUutFIFO, w.ClrRefHard, w.ClrUUTHard};
  }
};

TEST_F(PlanLockTest, ThePlanIsListedAtStartAndLocked) {
  TMainForm& w = Window();
  const QString blurb = w.BlurbLabel->text();
  SetUpPlan(w, {2, 0}, 7, true);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(Items(w.RunList), (QStringList{"Test 2", "Test 0"}));
  EXPECT_EQ(Items(w.TestsList), (QStringList{"Test 1", "Test 3"}));
  EXPECT_EQ(w.ListedTests(), (QStringList{"Test 2", "Test 0"}));
  EXPECT_EQ(w.TrackBar1->value(), 7);
  EXPECT_EQ(w.ClockPosition(), 7);
  EXPECT_EQ(w.Label4->text(), QStringLiteral("7 MHz"));
  for (QWidget* control : PlanControls()) {
    SCOPED_TRACE(control->metaObject()->className());
    EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(control->toolTip(),
              QStringLiteral("The test plan is locked by this station's settings (lock-plan)."));
  }
  EXPECT_EQ(w.BlurbLabel->text(), blurb + QStringLiteral(" The test plan is locked."));
  EXPECT_EQ(PlanNote(w)->text(), QString());

  // The operator's clicks and keys change nothing; the runs stay theirs.
  w.TestsList->setCurrentRow(0);
  QTest::mouseClick(w.AddButton, Qt::LeftButton);
  QTest::mouseClick(w.SubButton, Qt::LeftButton);
  QTest::keyClick(w.TrackBar1, Qt::Key_Right);
  EXPECT_EQ(Items(w.RunList), (QStringList{"Test 2", "Test 0"}));
  EXPECT_EQ(w.TrackBar1->value(), 7);
  UseBench();
  Detect();
  EXPECT_TRUE(w.TestNewButton->isEnabled());
}

// Unlocked, the window is as it always was; the note follows the list.
TEST_F(PlanLockTest, TheNoteSaysWhileNoStreamingTestIsListed) {
  TMainForm& w = Window();
  const QString blurb = w.BlurbLabel->text();
  SetUpPlan(w, {}, std::nullopt, false);
  for (QWidget* control : PlanControls()) {
    EXPECT_TRUE(control->isEnabled());
    EXPECT_EQ(control->toolTip(), QString());
  }
  EXPECT_EQ(w.BlurbLabel->text(), blurb);
  EXPECT_EQ(w.TrackBar1->value(), 1);
  QLabel* note = PlanNote(w);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text(), QStringLiteral("no streaming test listed"));
  // Inside the empty list, where no control lies over it at any height.
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(w.RunList->viewport()->rect().contains(note->geometry()));
  EXPECT_GE(note->width(), note->fontMetrics().horizontalAdvance(QStringLiteral("streaming")));
  w.TestsList->setCurrentRow(1);
  w.AddButtonClick(w.AddButton);
  EXPECT_EQ(note->text(), QString());
  w.RunList->setCurrentRow(0);
  w.SubButtonClick(w.SubButton);
  EXPECT_EQ(note->text(), QStringLiteral("no streaming test listed"));
  // Locked with nothing listed, the note stays, as plain as before.
  SetUpPlan(w, {}, std::nullopt, true);
  EXPECT_EQ(note->text(), QStringLiteral("no streaming test listed"));
  EXPECT_EQ(note->palette().color(QPalette::Disabled, note->foregroundRole()),
            note->palette().color(QPalette::Active, note->foregroundRole()));
}

// A listed run under a locked plan with nothing listed still runs (Basic
// Config, Slow DIO, the FIFO check), and its record says the plan was locked.
TEST_F(PlanLockTest, ARunUnderALockedPlanIsRecordedSo) {
  UseBench();
  SetUpPlan(Window(), {}, std::nullopt, true);
  Detect();
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    StationOptions options;
    options.records.records = "off";
    options.lockPlan = locked;
    StationRecording recording(options, Window());
    Window().TestButtonClick(Window().TestNewButton);
    DrainLogs();
    ASSERT_TRUE(recording.LastRunRecord());
    EXPECT_EQ(recording.LastRunRecord()->planLocked, locked);
    EXPECT_TRUE(recording.LastRunRecord()->listed.isEmpty());
    EXPECT_EQ(recording.LastRunRecord()->verdict, QStringLiteral("PASS"));
    EXPECT_TRUE(ResultLines().contains(QStringLiteral("FIFO sizes match.")))
        << ResultLines().join(QLatin1Char('\n')).toStdString();
    // A single test (headless --single) ran outside the plan, locked or not.
    Window().TestButtonClick(Window().RunSingleTest);
    DrainLogs();
    ASSERT_TRUE(recording.LastRunRecord());
    EXPECT_TRUE(recording.LastRunRecord()->single);
    EXPECT_FALSE(recording.LastRunRecord()->planLocked);
  }
}

}  // namespace
