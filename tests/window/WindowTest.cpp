// The main window as the operator first sees it, and the verdict banner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "board/Detection.h"
#include "log/LogMemo.h"
#include "platform/Timing.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
  return items;
}

QColor Background(const QWidget* w) { return w->palette().color(QPalette::Window); }
QColor TextColour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

class MainWindowTest : public StationTest {
 protected:
  // The window as the program creates it, before the test takes over its timer.
  TMainForm& CreateAsTheProgramDoes() {
    window_ = std::make_unique<TMainForm>();
    timerInterval_ = window_->CheckTime->interval();
    timerRunning_ = window_->CheckTime->isActive();
    window_->CheckTime->start(24 * 60 * 60 * 1000);
    return *window_;
  }
  int timerInterval_ = 0;
  bool timerRunning_ = false;
};

TEST_F(MainWindowTest, FirstShow) {
  UseFake();
  PerfFrequency = 0;
  TMainForm& w = CreateAsTheProgramDoes();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  EXPECT_EQ(w.windowTitle(), "TARVEL Fast Production Test");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), w.windowTitle());
  EXPECT_EQ(w.size(), QSize(972, 444));
  EXPECT_EQ(MainForm, &w);
  EXPECT_EQ(timerInterval_, 100);
  EXPECT_TRUE(timerRunning_);
  EXPECT_EQ(PerfFrequency, platform::QueryPerformanceFrequency());

  // Banner blank, in the window's face colour.
  EXPECT_EQ(VerdictState, 0);
  EXPECT_EQ(w.PassFailLabel->text(), "");
  EXPECT_EQ(Background(w.PassFailLabel), QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(w.PassFailLabel->autoFillBackground());

  // The logs: the result log empty, the detail log its one design-time line.
  EXPECT_EQ(w.ResultMemo->LineCount(), 0);
  EXPECT_EQ(DetailLines(), QStringList{"Memo1"});
  EXPECT_TRUE(w.ResultMemo->isReadOnly());
  EXPECT_FALSE(w.Memo1->isReadOnly());
  for (const LogMemo* log : {w.ResultMemo, w.Memo1}) {
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_NE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(log->lineWrapMode(), LogMemo::WidgetWidth);
  }

  // No pass has run: the labels show their own names, the indices 0, and
  // nothing was asked of the device library.
  EXPECT_EQ(w.DetRefLabel->text(), "DetRefLabel");
  EXPECT_EQ(w.DetTestLabel->text(), "DetTestLabel");
  EXPECT_EQ(RefIndex, 0u);
  EXPECT_EQ(UutIndex, 0u);
  EXPECT_EQ(DetectState, 4);
  EXPECT_TRUE(w.TestNewButton->isEnabled());
  EXPECT_TRUE(w.RunSingleTest->isEnabled());

  EXPECT_EQ(Items(w.TestsList), (QStringList{"Test 0", "Test 1", "Test 2", "Test 3"}));
  EXPECT_TRUE(w.TestsList->isSortingEnabled());
  EXPECT_TRUE(w.RunList->count() == 0);
  EXPECT_FALSE(w.RunList->isSortingEnabled());
  for (const QListWidget* list : {w.TestsList, w.RunList}) {
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(list->selectedItems().isEmpty());
  }

  EXPECT_EQ(w.Label4->text(), "1 MHz");
  EXPECT_EQ(w.TrackBar1->orientation(), Qt::Horizontal);
  EXPECT_EQ(w.TrackBar1->minimum(), 1);
  EXPECT_EQ(w.TrackBar1->maximum(), 40);
  EXPECT_EQ(w.TrackBar1->value(), 1);
  EXPECT_EQ(w.TrackBar1->tickInterval(), 1);
  EXPECT_EQ(w.TrackBar1->tickPosition(), QSlider::TicksBelow);
  EXPECT_EQ(w.TestNumber->minimum(), 0);
  EXPECT_EQ(w.TestNumber->maximum(), 3);
  EXPECT_EQ(w.TestNumber->value(), 0);

  EXPECT_EQ(w.BlurbLabel->text(),
            "Plug in the reference board and a board to test, connect them with a 1:1 cable, and "
            "click one of the Test buttons.");
  EXPECT_TRUE(w.BlurbLabel->wordWrap());
  EXPECT_EQ(w.BlurbLabel->alignment(), Qt::AlignCenter);
  EXPECT_EQ(Background(w.BlurbPanel), QApplication::palette().color(QPalette::Highlight));
  EXPECT_TRUE(w.BlurbPanel->autoFillBackground());
  EXPECT_FALSE(w.BlurbLabel->autoFillBackground());

  const struct {
    QWidget* control;
    QString caption;
  } captions[] = {
      {w.TestNewButton, "Run all steps in listed sequence"},
      {w.RunSingleTest, "RunSingleTest"},
      {w.ClearRefFIFO, "Clear Ref FIFO"},
      {w.ClearUutFIFO, "Clear UUT FIFO"},
      {w.ClrRefHard, "Clear Ref Hard"},
      {w.ClrUUTHard, "Clear UUT Hard"},
      {w.AddButton, ">"},
      {w.SubButton, "<"},
      {w.DetectGroup, "Detection"},
      {w.Label1, "Reference Board"},
      {w.Label2, "Test Board"},
      {w.Label3, "Test Number To Run"},
      {w.Label5, "execute order"},
      {w.Label6, "available tests"},
  };
  for (const auto& [control, caption] : captions) {
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      EXPECT_EQ(button->text(), caption);
      EXPECT_TRUE(button->isEnabled()) << caption.toStdString();
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
      EXPECT_EQ(group->title(), caption);
    } else {
      EXPECT_EQ(qobject_cast<QLabel*>(control)->text(), caption);
    }
  }
  EXPECT_EQ(w.Label1->alignment(), Qt::AlignHCenter | Qt::AlignBottom);
  EXPECT_EQ(w.Label2->alignment(), Qt::AlignHCenter | Qt::AlignBottom);
  EXPECT_TRUE(w.DetRefLabel->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(w.DetTestLabel->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(w.PassFailLabel->alignment(), Qt::AlignCenter);
}

// "MS Sans Serif" and "Consolas" are rarely installed: a proportional and a
// fixed-width font of the same size stand in, and the banner is twice the size.
TEST_F(MainWindowTest, FontsFallBackToTheSameKindAndSize) {
  TMainForm& w = Window();
  const QFontInfo window(w.font());
  EXPECT_EQ(w.font().pointSize(), 8);
  EXPECT_FALSE(window.fixedPitch()) << window.family().toStdString();
  for (const LogMemo* log : {w.ResultMemo, w.Memo1}) {
    const QFontInfo fixed(log->font());
    EXPECT_EQ(log->font().pointSize(), 8);
    EXPECT_TRUE(fixed.fixedPitch()) << fixed.family().toStdString();
  }
  for (const QWidget* label : {static_cast<QWidget*>(w.Label1), static_cast<QWidget*>(w.BlurbLabel),
                               static_cast<QWidget*>(w.DetRefLabel)})
    EXPECT_EQ(label->font(), w.font());
  EXPECT_EQ(w.PassFailLabel->font().pointSize(), 2 * w.font().pointSize());
  EXPECT_EQ(w.PassFailLabel->font().family(), w.font().family());
}

struct VerdictCase {
  uint8_t state;
  QString caption;
  QColor background;
  QColor text;
};

TEST_F(MainWindowTest, VerdictBannerStates) {
  TMainForm& w = Window();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QPalette system = QApplication::palette();
  const VerdictCase cases[] = {
      {1, "Testing...", QColor(0, 0, 255), QColor(255, 255, 255)},
      {2, "PASS", QColor(0, 255, 0), QColor(0, 0, 0)},
      {3, "FAIL", QColor(255, 0, 0), QColor(255, 255, 255)},
      {0, "", system.color(QPalette::Button), system.color(QPalette::ButtonText)},
      {2, "PASS", QColor(0, 255, 0), QColor(0, 0, 0)},
      {0, "", system.color(QPalette::Button), system.color(QPalette::ButtonText)},
      {3, "FAIL", QColor(255, 0, 0), QColor(255, 255, 255)},
      {1, "Testing...", QColor(0, 0, 255), QColor(255, 255, 255)},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.state);
    w.SetVerdict(c.state);
    EXPECT_EQ(VerdictState, c.state);
    EXPECT_EQ(w.PassFailLabel->text(), c.caption);
    EXPECT_EQ(Background(w.PassFailLabel), c.background);
    EXPECT_EQ(TextColour(w.PassFailLabel), c.text);
    // The banner paints its own background.
    const QImage shown = w.grab().toImage();
    EXPECT_EQ(shown.pixelColor(w.PassFailLabel->mapTo(&w, QPoint(2, 2))), c.background);
  }
}

// Counts what a change of the banner would cause.
class ChangeCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Paint:
      case QEvent::PaletteChange:
      case QEvent::FontChange:
      case QEvent::UpdateRequest:
        ++count;
        break;
      default:
        break;
    }
    return false;
  }
  int count = 0;
};

TEST_F(MainWindowTest, AskingForTheStateShownChangesNothing) {
  TMainForm& w = Window();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // A fresh banner is blank already: the first SetVerdict(0) has nothing to do.
  w.PassFailLabel->setText("as it was");
  w.SetVerdict(0);
  EXPECT_EQ(w.PassFailLabel->text(), "as it was");

  for (const uint8_t state : {0, 1, 2, 3}) {
    SCOPED_TRACE(state);
    w.SetVerdict((state + 1) % 4);
    w.SetVerdict(state);
    QCoreApplication::processEvents();
    // Whatever stands on the banner now stays, caption and colours alike.
    w.PassFailLabel->setText("as it was");
    QPalette marked = w.PassFailLabel->palette();
    marked.setColor(QPalette::Window, QColor(1, 2, 3));
    marked.setColor(QPalette::WindowText, QColor(4, 5, 6));
    w.PassFailLabel->setPalette(marked);
    QCoreApplication::processEvents();

    ChangeCounter changes;
    w.PassFailLabel->installEventFilter(&changes);
    w.SetVerdict(state);
    QCoreApplication::processEvents();
    w.PassFailLabel->removeEventFilter(&changes);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(w.PassFailLabel->text(), "as it was");
    EXPECT_EQ(Background(w.PassFailLabel), QColor(1, 2, 3));
    EXPECT_EQ(TextColour(w.PassFailLabel), QColor(4, 5, 6));
    EXPECT_EQ(VerdictState, state);
  }
}

}  // namespace
