// Where every control sits at the design size, how the window shares out a
// new size, and the order in which Tab visits the controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <set>

#include "log/LogMemo.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

// One row of expected geometry. The rectangle is relative to the parent, as QWidget::geometry()
// reports it, so rows with different parents cannot be compared directly. For example,
// ClearRefFIFO at y 264 in BlurbPanel, which starts at 105, lies at 369 in Panel1, just where
// RunSingleTest (344 + 25) ends. The name only labels a failure.
struct Placement {
  const char* name;
  QWidget* control;
  QWidget* parent;
  QRect rect;
};

class LayoutTest : public StationTest {
 protected:
  // The window has to be on screen before a test reads it: isVisible() and childAt() depend on
  // that. A failed assertion here keeps the test body from running.
  void SetUp() override {
    StationTest::SetUp();
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }

  // Resizes the client area and lets the window lay itself out.
  void ResizeTo(int width, int height) {
    // The events are processed before anything is read, so the controls have their new places when
    // this returns. The size check fails if the window did not take the size, for instance because
    // of a minimum. Its assertion leaves only this helper, and the calling test goes on.
    Window().resize(width, height);
    QCoreApplication::processEvents();
    ASSERT_EQ(Window().size(), QSize(width, height));
  }

  // Every control with a fixed place: its parent and its rectangle at 972 x 444.
  std::vector<Placement> DesignPlacements() {
    // Call this at the design size, before any ResizeTo: the row for Label4 reads the label's live
    // size, while the other rows are constants.
    TMainForm& w = Window();
    return {
        {"Panel1", w.Panel1, &w, {0, 0, 193, 444}},
        {"ResultMemo", w.ResultMemo, &w, {193, 0, 488, 444}},
        {"Memo1", w.Memo1, &w, {681, 0, 291, 444}},
        {"DetectGroup", w.DetectGroup, w.Panel1, {0, 0, 193, 81}},
        {"PassFailLabel", w.PassFailLabel, w.Panel1, {0, 81, 193, 24}},
        {"BlurbPanel", w.BlurbPanel, w.Panel1, {0, 105, 193, 339}},
        {"TestNewButton", w.TestNewButton, w.Panel1, {0, 192, 177, 17}},
        {"RunSingleTest", w.RunSingleTest, w.Panel1, {8, 344, 177, 25}},
        {"TestNumber", w.TestNumber, w.Panel1, {16, 320, 49, 22}},
        {"BlurbLabel", w.BlurbLabel, w.BlurbPanel, {8, 8, 177, 323}},
        {"Label3", w.Label3, w.BlurbPanel, {64, 208, 100, 13}},
        {"TrackBar1", w.TrackBar1, w.BlurbPanel, {0, 104, 145, 25}},
        // Label4 sizes itself to its caption from this corner.
        {"Label4", w.Label4, w.BlurbPanel, {QPoint(152, 112), w.Label4->size()}},
        {"ClearRefFIFO", w.ClearRefFIFO, w.BlurbPanel, {8, 264, 75, 25}},
        {"ClearUutFIFO", w.ClearUutFIFO, w.BlurbPanel, {88, 264, 97, 25}},
        {"TestsList", w.TestsList, w.BlurbPanel, {0, 16, 65, 65}},
        {"RunList", w.RunList, w.BlurbPanel, {112, 16, 65, 65}},
        {"AddButton", w.AddButton, w.BlurbPanel, {72, 16, 33, 25}},
        {"SubButton", w.SubButton, w.BlurbPanel, {72, 48, 33, 25}},
        {"Label5", w.Label5, w.BlurbPanel, {112, 0, 65, 13}},
        {"Label6", w.Label6, w.BlurbPanel, {0, 0, 67, 13}},
        {"ClrRefHard", w.ClrRefHard, w.BlurbPanel, {8, 296, 75, 25}},
        {"ClrUUTHard", w.ClrUUTHard, w.BlurbPanel, {88, 296, 97, 25}},
    };
  }

  // The first label's own corner and width serve as the reference for the other three, so the
  // stack may sit anywhere inside the group as long as it has no gaps and one common width.
  void ExpectDetectionLabelsStacked() {
    TMainForm& w = Window();
    // The four labels lie top-aligned inside the group, one below the other.
    const std::pair<QLabel*, int> labels[] = {
        {w.Label1, 17}, {w.DetRefLabel, 17}, {w.Label2, 16}, {w.DetTestLabel, 17}};
    const QRect first = labels[0].first->geometry();
    // Top edge expected for the next label. From a first top of t the labels start at t, t + 17, t
    // + 34 and t + 50, and y ends at t + 67, one past the last row.
    int y = first.top();
    for (const auto& [label, height] : labels) {
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_EQ(label->parentWidget(), w.DetectGroup);
      EXPECT_EQ(label->geometry(), QRect(first.left(), y, first.width(), height));
      y += height;
    }
    EXPECT_GE(first.top(), 0);
    EXPECT_GE(first.left(), 0);
    // Left plus width is used because QRect::right() is one less than the true edge. With a group
    // 81 high, the check on y below lets the stack start no lower than 14.
    EXPECT_LE(first.left() + first.width(), w.DetectGroup->width());
    EXPECT_LE(y, w.DetectGroup->height());
  }
};

TEST_F(LayoutTest, EveryControlAtItsDesignPlace) {
  TMainForm& w = Window();
  EXPECT_EQ(w.size(), QSize(972, 444));
  for (const Placement& p : DesignPlacements()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.control->parentWidget(), p.parent);
    EXPECT_EQ(p.control->geometry(), p.rect);
    EXPECT_TRUE(p.control->isVisible());
  }
  ExpectDetectionLabelsStacked();
  // CheckTime has no rectangle to compare, so only its owner is checked: as a child object it is
  // destroyed with the window.
  EXPECT_EQ(w.CheckTime->parent(), &w);
}

// The run controls lie over the highlighted panel, and the instruction text
// under the panel's own controls: a click lands on the control.
TEST_F(LayoutTest, ControlsAreOnTopOfThePanels) {
  TMainForm& w = Window();
  const std::pair<const char*, QWidget*> controls[] = {
      {"TestNewButton", w.TestNewButton}, {"RunSingleTest", w.RunSingleTest},
      {"TestNumber", w.TestNumber},       {"AddButton", w.AddButton},
      {"SubButton", w.SubButton},         {"ClearRefFIFO", w.ClearRefFIFO},
      {"ClrUUTHard", w.ClrUUTHard},       {"TestsList", w.TestsList},
      {"TrackBar1", w.TrackBar1},
  };
  for (const auto& [name, control] : controls) {
    SCOPED_TRACE(name);
    // childAt() takes coordinates of the window, while the controls have different parents, so
    // each centre is mapped to the window first.
    const QPoint centre = control->mapTo(&w, control->rect().center());
    QWidget* hit = w.childAt(centre);
    ASSERT_NE(hit, nullptr);
    // childAt() returns the deepest child at the point, which for a list is its viewport rather
    // than the list itself. A hit inside the control therefore counts as a hit on it.
    EXPECT_TRUE(hit == control || control->isAncestorOf(hit));
  }
}

TEST_F(LayoutTest, WiderWindowWidensOnlyTheDetailLog) {
  TMainForm& w = Window();
  const std::vector<Placement> design = DesignPlacements();
  ResizeTo(1300, 444);
  for (const Placement& p : design) {
    SCOPED_TRACE(p.name);
    // Memo1 keeps its left edge at 681 and takes all the extra width: it grows from 291 to 1300 -
    // 681 = 619. Every other row must keep its design rectangle.
    const QRect expected = p.control == w.Memo1 ? QRect(681, 0, 1300 - 681, 444) : p.rect;
    EXPECT_EQ(p.control->geometry(), expected);
  }
  ExpectDetectionLabelsStacked();
}

TEST_F(LayoutTest, TallerWindowLengthensTheColumnsAndTheHighlightedPanel) {
  TMainForm& w = Window();
  const std::vector<Placement> design = DesignPlacements();
  // The button's centre as a share of the column: 200.5 / 444, about 0.452. At height 600 the
  // centre belongs near 270.9, which puts the top near 262.
  const double centreFraction = (192 + 17 / 2.0) / 444;
  // The height goes up, back to the design and up again, so a layout that drifts a little with
  // each resize, or depends on the size before, fails at 444 or 500.
  for (const int height : {600, 900, 444, 500}) {
    SCOPED_TRACE(height);
    ResizeTo(972, height);
    for (const Placement& p : design) {
      SCOPED_TRACE(p.name);
      QRect expected = p.rect;
      // Only the three columns, Panel1, ResultMemo and Memo1, have the window as parent, and they
      // fill its height.
      if (p.parent == &w) expected.setHeight(height);
      // The panel starts below DetectGroup and PassFailLabel, at 81 + 24 = 105, and reaches the
      // bottom: at height 600 it is 495 high, and BlurbLabel inside it 479.
      if (p.control == w.BlurbPanel) expected.setHeight(height - 105);
      // Eight pixels inside the highlighted panel on every side.
      if (p.control == w.BlurbLabel) expected.setSize({193 - 16, height - 105 - 16});
      if (p.control == w.TestNewButton) {
        // Anchored to neither edge: its centre keeps its fraction of the column.
        const QRect b = w.TestNewButton->geometry();
        EXPECT_EQ(b.size(), QSize(177, 17));
        EXPECT_EQ(b.left(), 0);
        // Half of 17 is 8.5, so the sum is done in doubles. Widgets sit on whole pixels, hence the
        // tolerance of one pixel.
        EXPECT_NEAR(b.top() + 17 / 2.0, centreFraction * w.Panel1->height(), 1.0);
        continue;
      }
      EXPECT_EQ(p.control->geometry(), expected);
    }
    EXPECT_EQ(w.PassFailLabel->height(), 24);
    EXPECT_EQ(w.DetectGroup->height(), 81);
    ExpectDetectionLabelsStacked();
  }
}

TEST_F(LayoutTest, TabVisitsTheControlsInTheirOrder) {
  TMainForm& w = Window();
  const std::vector<QWidget*> expected = {
      w.ResultMemo,    w.TrackBar1,     w.ClearRefFIFO, w.ClearUutFIFO, w.TestsList,
      w.RunList,       w.AddButton,     w.SubButton,    w.ClrRefHard,   w.ClrUUTHard,
      w.TestNewButton, w.RunSingleTest, w.TestNumber,   w.Memo1};
  // The focus chain also holds widgets that are not in the list, such as labels and inner parts of
  // controls. The set filters them out while the vector keeps the order.
  const std::set<QWidget*> controls(expected.begin(), expected.end());
  std::vector<QWidget*> visited;
  QWidget* next = w.ResultMemo;
  // The chain is a ring, so the walk normally ends on coming back to ResultMemo. The size limit
  // stops a walk that keeps meeting listed controls without coming back: it ends at 15 entries,
  // which then fail the comparison.
  do {
    if (controls.count(next)) visited.push_back(next);
    next = next->nextInFocusChain();
  } while (next != w.ResultMemo && visited.size() <= expected.size());
  EXPECT_EQ(visited, expected);
  // Being in the chain is not enough, since it also links widgets that Tab passes over. Each
  // control must accept focus by Tab as well.
  for (QWidget* control : expected)
    EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << control->metaObject()->className();
}

// Tab and Shift+Tab go on from either log, whatever is selected in it, and
// leave its text as it was.
TEST_F(LayoutTest, TabLeavesTheLogsAndTheirText) {
  TMainForm& w = Window();
  // Keyboard focus exists only in the active window, so without this step the focus checks below
  // would have nothing to look at.
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.ResultMemo->Append("Overall: PASS");
  w.Memo1->Append("Running Test 0.");
  const QStringList result = w.ResultMemo->Lines();
  const QStringList detail = w.Memo1->Lines();
  // The cases cover both directions and both wraps: Memo1 is last in the tab order and ResultMemo
  // first, so Tab from the one and Shift+Tab from the other cross the ends of the ring.
  const struct {
    LogMemo* from;
    Qt::Key key;
    QWidget* to;
  } cases[] = {{w.Memo1, Qt::Key_Tab, w.ResultMemo},
               {w.Memo1, Qt::Key_Backtab, w.TestNumber},
               {w.ResultMemo, Qt::Key_Tab, w.TrackBar1},
               {w.ResultMemo, Qt::Key_Backtab, w.Memo1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from == w.Memo1 ? "Memo1" : "ResultMemo") +
                 (c.key == Qt::Key_Tab ? " Tab" : " Shift+Tab"));
    c.from->setFocus(Qt::MouseFocusReason);
    // With everything selected, a Tab taken as typed text would replace the whole log, which the
    // comparison of the lines would show.
    QTest::keyClick(c.from, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(c.from->HasSelection());
    // A keyboard sends Backtab together with Shift, so the modifier is passed along with the key.
    QTest::keyClick(c.from, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_TRUE(c.to->hasFocus() || c.to->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->metaObject()->className();
    EXPECT_EQ(w.ResultMemo->Lines(), result);
    EXPECT_EQ(w.Memo1->Lines(), detail);
  }
}

// The instruction text lies clear of every control over the highlighted panel
// at every size the window takes, from its smallest (the design size, which a
// 1024 x 600 screen shows whole) to a tall one: nothing hides any of it.
TEST_F(LayoutTest, TheInstructionTextIsClearOfTheControls) {
  TMainForm& w = Window();
  for (const QSize size : {QSize(972, 444), QSize(1016, 532), QSize(1016, 566), QSize(972, 600),
                           QSize(972, 768), QSize(1300, 1000)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    ResizeTo(size.width(), size.height());
    const QLabel* blurb = w.BlurbLabel;
    // The label and the controls have two different parents, so all rectangles are brought into
    // Panel1's coordinates before they are compared.
    const QRect label(blurb->mapTo(w.Panel1, QPoint(0, 0)), blurb->size());
    // The label covers nearly the whole panel and always overlaps the controls. What counts is the
    // area of the wrapped, centred text, measured here with the label's font and moved to the
    // label's place.
    const QRect text =
        blurb->fontMetrics()
            .boundingRect(blurb->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, blurb->text())
            .translated(label.topLeft());
    // Text larger than its label would be cut off, even with no control over it.
    EXPECT_TRUE(label.contains(text));
    std::vector<QWidget*> controls;
    // Only direct children are taken, since the inner parts of a control lie within it. BlurbPanel
    // is left out because it is the background that holds the text.
    for (QWidget* parent : {static_cast<QWidget*>(w.Panel1), static_cast<QWidget*>(w.BlurbPanel)})
      for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c != w.BlurbPanel && c != w.BlurbLabel && c->isVisible()) controls.push_back(c);
    for (QWidget* c : controls) {
      const QRect r(c->mapTo(w.Panel1, QPoint(0, 0)), c->size());
      EXPECT_FALSE(r.intersects(text))
          << c->metaObject()->className() << " " << c->objectName().toStdString() << " at " << r.y()
          << ".." << r.bottom() << " over the text at " << text.y() << ".." << text.bottom();
    }
  }
}

}  // namespace
