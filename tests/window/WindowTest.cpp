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

#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <cstdlib>

#include "app/RunRecording.h"
#include "app/Station.h"
#include "log/LogMemo.h"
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

// What the operator meets when the station starts, before its first detection
// pass: the station's caption, a blank banner in the window's neutral face, the
// four tests waiting to be listed, the clock at 1 MHz and every button ready.
// Detection starts with the window, but nothing is asked of the device library
// until its first pass.
TEST_F(MainWindowTest, FirstShow) {
  FakeDevice& device = UseFake();
  TMainForm& w = CreateAsTheProgramDoes();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  EXPECT_EQ(w.windowTitle(), "TARVEL Fast Production Test");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), w.windowTitle());
  EXPECT_EQ(timerInterval_, 100);
  EXPECT_TRUE(timerRunning_);
  EXPECT_TRUE(device.Calls().empty());

  // The banner: blank, painted in the window's face colour, as buttons are.
  const QImage shown = w.grab().toImage();
  const QPalette system = QApplication::palette();
  EXPECT_EQ(w.PassFailLabel->text(), "");
  EXPECT_EQ(shown.pixelColor(w.PassFailLabel->mapTo(&w, QPoint(2, 2))).name(),
            system.color(QPalette::Button).name());
  EXPECT_EQ(TextColour(w.PassFailLabel).name(), system.color(QPalette::ButtonText).name());
  // The panel under the run controls stands out in the highlight colour
  // (beside the lists, where no control lies).
  EXPECT_EQ(shown.pixelColor(w.BlurbPanel->mapTo(&w, QPoint(w.BlurbPanel->width() - 3, 4))).name(),
            system.color(QPalette::Highlight).name());

  // What the operator reads before any board was looked for.
  const std::pair<QWidget*, QString> texts[] = {
      {w.DetectGroup, "Detection"},
      {w.Label1, "Reference Board"},
      {w.DetRefLabel, "DetRefLabel"},
      {w.Label2, "Test Board"},
      {w.DetTestLabel, "DetTestLabel"},
      {w.TestNewButton, "Run all steps in listed sequence"},
      {w.RunSingleTest, "RunSingleTest"},
      {w.Label3, "Test Number To Run"},
      {w.Label4, "1 MHz"},
      {w.ClearRefFIFO, "Clear Ref FIFO"},
      {w.ClearUutFIFO, "Clear UUT FIFO"},
      {w.ClrRefHard, "Clear Ref Hard"},
      {w.ClrUUTHard, "Clear UUT Hard"},
      {w.AddButton, ">"},
      {w.SubButton, "<"},
      {w.Label5, "execute order"},
      {w.Label6, "available tests"},
      {w.BlurbLabel,
       "Plug in the reference board and a board to test, connect them with a 1:1 cable, and "
       "click one of the Test buttons."},
  };
  for (const auto& [control, text] : texts) {
    if (const auto* button = qobject_cast<QPushButton*>(control)) {
      EXPECT_EQ(button->text(), text);
      EXPECT_TRUE(button->isEnabled()) << text.toStdString();
    } else if (const auto* group = qobject_cast<QGroupBox*>(control)) {
      EXPECT_EQ(group->title(), text);
    } else {
      EXPECT_EQ(qobject_cast<QLabel*>(control)->text(), text);
    }
  }
  // The instruction wraps to its panel's width rather than run off it.
  EXPECT_LE(w.BlurbLabel->minimumSizeHint().width(), w.BlurbLabel->width());

  // The four tests wait in order, none listed to run, none chosen; the single
  // test is Test 0 of 0 to 3, and the clock goes no lower than 1 MHz.
  EXPECT_EQ(Items(w.TestsList), (QStringList{"Test 0", "Test 1", "Test 2", "Test 3"}));
  EXPECT_EQ(w.RunList->count(), 0);
  for (const QListWidget* list : {w.TestsList, w.RunList})
    EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(w.TestNumber->value(), 0);
  EXPECT_EQ(w.TrackBar1->value(), 1);
  for (const auto& [asked, offered] : {std::pair{-1, 0}, std::pair{4, 3}}) {
    w.TestNumber->setValue(asked);
    EXPECT_EQ(w.TestNumber->value(), offered) << asked;
  }
  QTest::keyClick(w.TrackBar1, Qt::Key_Home);
  EXPECT_EQ(w.Label4->text(), "1 MHz");

  // The result log is empty and takes no typing; the detail log holds its one
  // line and takes the engineer's notes.
  EXPECT_EQ(w.ResultMemo->LineCount(), 0);
  EXPECT_EQ(DetailLines(), QStringList{"Memo1"});
  QTest::keyClicks(w.ResultMemo, "x");
  EXPECT_EQ(w.ResultMemo->LineCount(), 0);
  QTest::keyClick(w.Memo1, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(w.Memo1, " x");
  EXPECT_EQ(DetailLines(), QStringList{"Memo1 x"});

  EXPECT_TRUE(device.Calls().empty());
}

// "MS Sans Serif" and "Consolas" are rarely installed: a proportional font of
// at most the design size and a fixed-width font of that size stand in, and
// the banner is twice the size.
TEST_F(MainWindowTest, FontsFallBackToTheSameKind) {
  TMainForm& w = Window();
  const QFontInfo window(w.font());
  EXPECT_LE(w.font().pointSizeF(), 8.0);
  EXPECT_GE(w.font().pointSizeF(), 6.0);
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

// The text a caption shows must fit inside its control with the font the
// window chose on this machine, at the design sizes.
TEST_F(MainWindowTest, EveryCaptionFitsItsControl) {
  for (const bool simulated : {false, true}) {
    SCOPED_TRACE(simulated ? "simulated bench" : "real boards");
    SetSimulatedBench(simulated);
    window_.reset();
    TMainForm& w = Window();
    SetSimulatedBench(false);
    RecordProperty("font", (QFontInfo(w.font()).family() + " " +
                            QString::number(w.font().pointSizeF()) + " pt")
                               .toStdString());
    auto width = [](const QWidget* control, const QString& text) {
      return QFontMetrics(control->font()).horizontalAdvance(text);
    };
    for (QLabel* label : {w.Label1, w.Label2, w.Label3, w.Label5, w.Label6})
      EXPECT_LE(width(label, label->text()), label->width()) << label->text().toStdString();
    for (QPushButton* button : {w.TestNewButton, w.RunSingleTest, w.ClearRefFIFO, w.ClearUutFIFO,
                                w.ClrRefHard, w.ClrUUTHard, w.AddButton, w.SubButton}) {
      // The text stays clear of the button's bevel and margins.
      const QStyle* style = button->style();
      const int inset = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                        style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
      EXPECT_LE(width(button, button->text()) + 2 * inset, button->width())
          << button->text().toStdString();
    }
    EXPECT_LE(width(w.DetectGroup, w.DetectGroup->title()) + 16, w.DetectGroup->width())
        << w.DetectGroup->title().toStdString();
    for (QListWidget* list : {w.TestsList, w.RunList})
      EXPECT_LE(width(list, QStringLiteral("Test 0")) + 6, list->viewport()->width());
  }
}

// The clock label grows with its caption from its corner, and its widest
// caption stays inside the panel.
TEST_F(MainWindowTest, ClockLabelShowsItsWholeCaption) {
  TMainForm& w = Window();
  for (const int mhz : {1, 9, 10, 22, 40, 5}) {
    w.TrackBar1->setValue(mhz);
    const QString caption = QString::number(mhz) + " MHz";
    SCOPED_TRACE(caption.toStdString());
    EXPECT_EQ(w.Label4->text(), caption);
    EXPECT_EQ(w.Label4->pos(), QPoint(152, 112));
    EXPECT_LE(QFontMetrics(w.Label4->font()).horizontalAdvance(caption), w.Label4->width());
    EXPECT_LE(w.Label4->geometry().right(), w.BlurbPanel->width() - 1);
  }
}

TEST_F(MainWindowTest, SimulationIsShownInsideTheWindow) {
  SetSimulatedBench(true);
  TMainForm& w = Window();
  SetSimulatedBench(false);
  EXPECT_EQ(w.DetectGroup->title(), "Detection (simulated bench)");
  EXPECT_EQ(w.windowTitle(), "TARVEL Fast Production Test (simulated bench)");
}

// The title carries the serial of the board whose result is on screen and the
// records waiting, once: the application's title follows the window's, so the
// window system has nothing to append.
TEST_F(MainWindowTest, TitleShowsTheSerialAndTheRecordsWaitingOnce) {
  TMainForm& w = Window();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QString caption = QStringLiteral("TARVEL Fast Production Test");
  const struct {
    const char* serial;
    const char* waiting;
    QString title;
  } cases[] = {
      {"", " - 3 records waiting", caption + " - 3 records waiting"},
      {"TV-4711", " - 3 records waiting", caption + " - serial TV-4711 - 3 records waiting"},
      {"TV-4711", "", caption + " - serial TV-4711"},
      {"", "", caption}};
  for (const auto& c : cases) {
    w.ShowSerial(QString::fromLatin1(c.serial));
    w.ShowWaiting(QString::fromLatin1(c.waiting));
    EXPECT_EQ(w.windowTitle(), c.title);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), caption);
  }
  // A blank banner shows no board's result: the serial goes with it.
  w.ShowSerial(QStringLiteral("TV-4711"));
  w.SetVerdict(BannerPass);
  EXPECT_EQ(w.windowTitle(), caption + " - serial TV-4711");
  w.SetVerdict(BannerBlank);
  EXPECT_EQ(w.windowTitle(), caption);
}

// The title the window system shows for a window: its own, then the
// application's title unless it ends with it already (Qt's rule on X11 and
// Wayland).
QString ShownTitle(const QString& title) {
  const QString application = QGuiApplication::applicationDisplayName();
  return title.endsWith(application) ? title : title + QStringLiteral(" \u2014 ") + application;
}

// A dialog over the next board names no earlier board: the serial of the
// result on screen is in the window's title, not in the application's.
TEST_F(MainWindowTest, DialogTitlesNameNoBoardsSerial) {
  TMainForm& w = Window();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.ShowSerial(QStringLiteral("TV-000002"));
  w.ShowWaiting(QStringLiteral(" - 1 record waiting"));
  for (const char* dialog : {"Board under test", "Fixture alarm", "Save report", "What failed"}) {
    SCOPED_TRACE(dialog);
    const QString shown = ShownTitle(QString::fromLatin1(dialog));
    EXPECT_FALSE(shown.contains(QLatin1String("TV-000002"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("waiting"))) << shown.toStdString();
  }
}

// RunSingleTest with no board under test says so at once: no serial is asked
// (and a scanned serial wasted) for a run that cannot take place.
TEST_F(MainWindowTest, BoardsAreCheckedBeforeTheSerialIsAsked) {
  sim::BenchSpec bench = TwoBoardBench();
  bench.boards.erase(bench.boards.begin() + 1);
  UseBench(bench);
  Detect();
  StationOptions options;
  options.records.records = "off";
  options.records.askSerial = true;
  StationRecording recording(options, Window());
  QStringList asked;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      asked.append(modal->windowTitle());
      modal->close();
    }
  });
  watch.start(5);
  Window().TestButtonClick(Window().RunSingleTest);
  watch.stop();
  EXPECT_EQ(asked, QStringList());
  EXPECT_EQ(ResultLines(), QStringList{QStringLiteral("No board under test found.")});
}

TEST_F(MainWindowTest, WindowShowsTheIconThePackageInstalls) {
  const QIcon icon = Window().windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage shown = icon.pixmap(48, 48).toImage();
  ASSERT_FALSE(shown.isNull());
  QIcon installed(QStringLiteral(PACKAGE_ICON));
  EXPECT_EQ(shown, installed.pixmap(48, 48).toImage());
  // Not a blank square.
  QSet<QRgb> colours;
  for (int y = 0; y < shown.height(); y += 4)
    for (int x = 0; x < shown.width(); x += 4) colours.insert(shown.pixel(x, y));
  EXPECT_GT(colours.size(), 2);
}

struct PlacementCase {
  const char* name;
  QRect available;
  QRect client;
};

// The client area at 972 x 444 inside a frame of 4, 30, 4, 4 pixels, the
// whole centred in what the screen leaves free; shrunk where the screen is smaller.
TEST_F(MainWindowTest, WindowIsCentredAndFitsTheScreen) {
  const PlacementCase cases[] = {
      {"full HD", {0, 0, 1920, 1040}, {474, 311, 972, 444}},
      {"second screen with a panel on top", {1920, 40, 1280, 984}, {2074, 323, 972, 444}},
      {"half of full HD, as at scale factor 2", {0, 0, 960, 520}, {4, 51, 952, 444}},
      {"small", {0, 0, 800, 400}, {4, 30, 792, 366}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowPlacement(QSize(972, 444), QMargins(4, 30, 4, 4), c.available), c.client);
  }

  TMainForm& w = Window();
  w.resize(400, 300);
  w.PlaceOnScreen();
  const QRect available = w.screen()->availableGeometry();
  EXPECT_EQ(w.geometry(), WindowPlacement(QSize(972, 444), QMargins(4, 30, 4, 4), available));
  EXPECT_EQ(w.minimumSize(), w.size());
  EXPECT_TRUE(available.contains(w.geometry()));
  // No smaller than the design size where the screen allows it.
  w.resize(300, 200);
  EXPECT_EQ(w.size(), w.minimumSize());
}

// A control with the keyboard focus is framed in a colour that stands out
// from what lies behind it, the blue panel included.
TEST_F(MainWindowTest, FocusIsVisibleOnEveryControl) {
  TMainForm& w = Window();
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  const QWidget* ring = w.FocusRing;
  for (QWidget* control : std::initializer_list<QWidget*>{
           w.ResultMemo, w.TestNewButton, w.RunSingleTest, w.TestNumber, w.TrackBar1,
           w.ClearRefFIFO, w.ClearUutFIFO, w.TestsList, w.RunList, w.AddButton, w.SubButton,
           w.ClrRefHard, w.ClrUUTHard, w.Memo1}) {
    SCOPED_TRACE(control->metaObject()->className());
    control->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(control->hasFocus());
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->parentWidget(), control->parentWidget());
    EXPECT_TRUE(ring->geometry().intersects(control->geometry()));
    EXPECT_TRUE(ring->geometry().contains(control->geometry().center()));
    const QWidget* behind = control->parentWidget();
    const QColor back = behind->palette().color(behind->backgroundRole());
    EXPECT_GE(std::abs(w.FocusRing->Colour().lightness() - back.lightness()), 100)
        << back.name().toStdString() << " behind " << w.FocusRing->Colour().name().toStdString();
  }
}

TEST_F(MainWindowTest, EnterPressesAFocusedButton) {
  TMainForm& w = Window();
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "keypad Enter");
    const int listed = w.RunList->count();
    w.TestsList->setCurrentRow(0);
    const QString chosen = w.TestsList->currentItem()->text();
    QTest::keyClick(w.AddButton, key, modifiers);
    ASSERT_EQ(w.RunList->count(), listed + 1);
    EXPECT_EQ(w.RunList->item(listed)->text(), chosen);
  }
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
      {BannerTesting, "Testing...", QColor(0, 0, 255), QColor(255, 255, 255)},
      {BannerPass, "PASS", QColor(0, 255, 0), QColor(0, 0, 0)},
      {BannerFail, "FAIL", QColor(255, 0, 0), QColor(255, 255, 255)},
      {BannerBlank, "", system.color(QPalette::Button), system.color(QPalette::ButtonText)},
      {BannerPass, "PASS", QColor(0, 255, 0), QColor(0, 0, 0)},
      {BannerBlank, "", system.color(QPalette::Button), system.color(QPalette::ButtonText)},
      {BannerFail, "FAIL", QColor(255, 0, 0), QColor(255, 255, 255)},
      {BannerTesting, "Testing...", QColor(0, 0, 255), QColor(255, 255, 255)},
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
  // A fresh banner is blank already: the first SetVerdict(BannerBlank) has nothing to do.
  w.PassFailLabel->setText("as it was");
  w.SetVerdict(BannerBlank);
  EXPECT_EQ(w.PassFailLabel->text(), "as it was");

  for (const uint8_t state : {BannerBlank, BannerTesting, BannerPass, BannerFail}) {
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
