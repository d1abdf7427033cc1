// The window's look: its controls made and laid out, their captions fitted,
// the focus ring, the verdict banner and the title. The run and the handlers
// are in MainUnit.cpp.
#include "app/MainUnit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/OperatorSignIn.h"
#include "app/PlanSetup.h"
#include "app/Station.h"
#include "board/StationFacts.h"
#include "log/LogMemo.h"

namespace {

constexpr int kDesignClientWidth = 972;
constexpr int kDesignClientHeight = 444;
constexpr int kPanelWidth = 193;
constexpr int kResultWidth = 488;
constexpr int kGroupHeight = 81;
constexpr int kBannerHeight = 24;

// Where a named font is missing, a font of the same kind stands in.
QFont StationFont(std::initializer_list<const char*> families, QFontDatabase::SystemFont fallback) {
  QFont font;
  font.setPointSize(8);
  for (const char* family : families) {
    font.setFamily(QString::fromLatin1(family));
    if (QFontInfo(font).family() == font.family()) return font;
  }
  font.setFamily(QFontDatabase::systemFont(fallback).family());
  font.setStyleHint(fallback == QFontDatabase::FixedFont ? QFont::Monospace : QFont::SansSerif);
  return font;
}

// Faces that may stand in for the window's font, the design's own first.
QStringList CaptionFaces() {
  QStringList faces{QStringLiteral("MS Sans Serif"),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()};
  for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
    const bool sans =
        !family.contains(QLatin1String("Serif")) || family.contains(QLatin1String("Sans"));
    if (sans && !QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family) &&
        !family.contains(QLatin1String("Math")) && !family.contains(QLatin1String("Symbol")))
      faces << family;
  }
  faces.removeDuplicates();
  return faces;
}

class FixedHeightItems : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
  }
};

QLabel* MakeLabel(QWidget* parent, const char* caption, Qt::Alignment align) {
  auto* label = new QLabel(QString::fromLatin1(caption), parent);
  label->setAlignment(align);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, QRect bounds) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setGeometry(bounds);
  return button;
}

void SetColours(QWidget* w, const QColor& background, const QColor& text) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, background);
  p.setColor(QPalette::WindowText, text);
  w->setPalette(p);
}

// What the window's frame adds around its client area: 980 x 478 outside for
// 972 x 444 inside.
constexpr QMargins kDesignFrame{4, 30, 4, 4};

}  // namespace

TFocusRing::TFocusRing(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("FocusRing"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void TFocusRing::Follow(QWidget* control) {
  if (control_) control_->removeEventFilter(this);
  // The focus may sit in a part of a control (a spin box's edit field).
  while (control && control->parentWidget() &&
         (qobject_cast<QAbstractSpinBox*>(control->parentWidget()) ||
          qobject_cast<QAbstractScrollArea*>(control->parentWidget())))
    control = control->parentWidget();
  control_ = control && control != window() && window()->isAncestorOf(control) ? control : nullptr;
  if (!control_) {
    hide();
    return;
  }
  control_->installEventFilter(this);
  QWidget* parent = control_->parentWidget();
  setParent(parent);
  const QColor behind = parent->palette().color(parent->backgroundRole());
  colour_ = behind.lightness() < 140 ? QColor(Qt::white) : QColor(Qt::black);
  setGeometry(control_->geometry().adjusted(-2, -2, 2, 2).intersected(parent->rect()));
  show();
  raise();
  update();
}

bool TFocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
    Follow(control_);
  return false;
}

void TFocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(colour_, 2, Qt::DotLine);
  painter.setPen(pen);
  painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

QRect WindowPlacement(QSize design, QMargins frame, QRect available) {
  const QSize room = available.size().shrunkBy(frame);
  const QSize client = design.boundedTo(room).expandedTo(QSize(0, 0));
  const QSize outer = client.grownBy(frame);
  const QPoint topLeft = available.topLeft() + QPoint((available.width() - outer.width()) / 2,
                                                      (available.height() - outer.height()) / 2);
  return QRect(topLeft + QPoint(frame.left(), frame.top()), client);
}

void TMainForm::CreateControls() {
  setWindowTitle(StationCaption() + StationCaptionSuffix());
  setWindowIcon(QIcon(QStringLiteral(":/tarvel-station.svg")));
  resize(kDesignClientWidth, kDesignClientHeight);
  const QColor face = palette().color(QPalette::Button);
  SetColours(this, face, palette().color(QPalette::WindowText));
  setAutoFillBackground(true);
  const QFont fixed =
      StationFont({"Consolas", "DejaVu Sans Mono", "Liberation Mono"}, QFontDatabase::FixedFont);

  // In the order of the design: a control made later lies over the ones
  // before it.
  CreateDetectionTimer();
  CreateResultLog(fixed);
  CreateVerdictColumn();
  CreateDetectionGroup();
  CreateInstructionPanel();
  CreateDetailLog(fixed);
  CreateSingleTestControls();
  CreateClockControls();
  CreateSoftFifoButtons();
  CreateTestLists();
  CreateHardFifoButtons();
  OrderControls();

  AttachPlanNote(*this);

  designPanelHeight_ = kDesignClientHeight;
  LayOut();
  FitCaptionFont();
  PlaceBlurbText();
}

void TMainForm::CreateDetectionTimer() {
  CheckTime = new QTimer(this);
  CheckTime->setInterval(100);
  connect(CheckTime, &QTimer::timeout, this, [this] { CheckTimeTimer(CheckTime); });
  CheckTime->start();
}

void TMainForm::CreateResultLog(const QFont& fixed) {
  ResultMemo = new LogMemo(this);
  ResultMemo->setReadOnly(true);
  ResultMemo->setFont(fixed);
}

void TMainForm::CreateVerdictColumn() {
  Panel1 = new QFrame(this);
  Panel1->setFrameShape(QFrame::NoFrame);

  PassFailLabel = MakeLabel(Panel1, "", Qt::AlignCenter);
  PassFailLabel->setAutoFillBackground(true);
  PassFailLabel->installEventFilter(this);

  TestNewButton = new QPushButton(QStringLiteral("Run all steps in listed sequence"), Panel1);
  connect(TestNewButton, &QPushButton::clicked, this, [this] { TestButtonClick(TestNewButton); });
}

void TMainForm::CreateDetectionGroup() {
  // Inside the window too, for a kiosk or full-screen window without a title bar.
  DetectGroup = new QGroupBox(QStringLiteral("Detection") + StationCaptionSuffix(), Panel1);
  Label1 = MakeLabel(DetectGroup, "Reference Board", Qt::AlignHCenter | Qt::AlignBottom);
  DetRefLabel = MakeLabel(DetectGroup, "DetRefLabel", Qt::AlignHCenter | Qt::AlignTop);
  Label2 = MakeLabel(DetectGroup, "Test Board", Qt::AlignHCenter | Qt::AlignBottom);
  DetTestLabel = MakeLabel(DetectGroup, "DetTestLabel", Qt::AlignHCenter | Qt::AlignTop);
}

void TMainForm::CreateInstructionPanel() {
  BlurbPanel = new QFrame(Panel1);
  BlurbPanel->setFrameShape(QFrame::NoFrame);
  BlurbPanel->setAutoFillBackground(true);
  SetColours(BlurbPanel, palette().color(QPalette::Highlight),
             palette().color(QPalette::WindowText));

  BlurbLabel = MakeLabel(BlurbPanel, "BlurbLabel", Qt::AlignCenter);
  BlurbLabel->setWordWrap(true);
  BlurbLabel->setAttribute(Qt::WA_TranslucentBackground);
}

void TMainForm::CreateDetailLog(const QFont& fixed) {
  Memo1 = new LogMemo(this);
  Memo1->setFont(fixed);
  Memo1->Append(QStringLiteral("Memo1"));
}

void TMainForm::CreateSingleTestControls() {
  RunSingleTest = MakeButton(Panel1, "RunSingleTest", {8, 344, 177, 25});
  connect(RunSingleTest, &QPushButton::clicked, this, [this] { TestButtonClick(RunSingleTest); });

  TestNumber = new QSpinBox(Panel1);
  TestNumber->setRange(0, TestCount - 1);
  TestNumber->setValue(0);
  TestNumber->setGeometry(16, 320, 49, 22);

  Label3 = MakeLabel(BlurbPanel, "Test Number To Run", Qt::AlignLeft | Qt::AlignTop);
  Label3->setGeometry(64, 208, 100, 13);
}

void TMainForm::CreateClockControls() {
  TrackBar1 = new QSlider(Qt::Horizontal, BlurbPanel);
  TrackBar1->setRange(MinClockMHz, MaxClockMHz);
  TrackBar1->setValue(MinClockMHz);
  TrackBar1->setTickInterval(1);
  TrackBar1->setTickPosition(QSlider::TicksBelow);
  TrackBar1->setGeometry(0, 104, 145, 25);
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(TrackBar1); });

  Label4 = MakeLabel(BlurbPanel, "Label4", Qt::AlignLeft | Qt::AlignTop);
  Label4->setGeometry(152, 112, 32, 13);
}

void TMainForm::CreateSoftFifoButtons() {
  ClearRefFIFO = MakeButton(BlurbPanel, "Clear Ref FIFO", {8, 264, 75, 25});
  connect(ClearRefFIFO, &QPushButton::clicked, this, [this] { ClearRefFIFOClick(ClearRefFIFO); });
  ClearUutFIFO = MakeButton(BlurbPanel, "Clear UUT FIFO", {88, 264, 97, 25});
  connect(ClearUutFIFO, &QPushButton::clicked, this, [this] { ClearRefFIFOClick(ClearUutFIFO); });
}

void TMainForm::CreateTestLists() {
  auto* itemHeights = new FixedHeightItems(this);
  TestsList = new QListWidget(BlurbPanel);
  TestsList->setGeometry(0, 16, 65, 65);
  TestsList->setItemDelegate(itemHeights);
  TestsList->setSortingEnabled(true);
  for (int n = 0; n < TestCount; ++n) TestsList->addItem(TestName(n));
  RunList = new QListWidget(BlurbPanel);
  RunList->setGeometry(112, 16, 65, 65);
  RunList->setItemDelegate(itemHeights);
  for (QListWidget* list : {TestsList, RunList}) {
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
  }

  AddButton = MakeButton(BlurbPanel, ">", {72, 16, 33, 25});
  connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(AddButton); });
  SubButton = MakeButton(BlurbPanel, "<", {72, 48, 33, 25});
  connect(SubButton, &QPushButton::clicked, this, [this] { SubButtonClick(SubButton); });

  Label5 = MakeLabel(BlurbPanel, "execute order", Qt::AlignLeft | Qt::AlignTop);
  Label5->setGeometry(112, 0, 65, 13);
  Label6 = MakeLabel(BlurbPanel, "available tests", Qt::AlignLeft | Qt::AlignTop);
  Label6->setGeometry(0, 0, 67, 13);
}

void TMainForm::CreateHardFifoButtons() {
  ClrRefHard = MakeButton(BlurbPanel, "Clear Ref Hard", {8, 296, 75, 25});
  connect(ClrRefHard, &QPushButton::clicked, this, [this] { ClrRefHardClick(ClrRefHard); });
  ClrUUTHard = MakeButton(BlurbPanel, "Clear UUT Hard", {88, 296, 97, 25});
  connect(ClrUUTHard, &QPushButton::clicked, this, [this] { ClrRefHardClick(ClrUUTHard); });
}

void TMainForm::OrderControls() {
  // The instruction text lies under the panel's controls; the run controls of
  // the left column lie over the panel.
  BlurbLabel->lower();
  for (QWidget* w : {static_cast<QWidget*>(TestNewButton), static_cast<QWidget*>(RunSingleTest),
                     static_cast<QWidget*>(TestNumber)})
    w->raise();

  // The banner takes the focus only when it shows FAIL; it then lies between
  // the two run buttons, one Tab or Shift+Tab from the button just clicked.
  QWidget* order[] = {ResultMemo,    TrackBar1,     ClearRefFIFO,  ClearUutFIFO, TestsList,
                      RunList,       AddButton,     SubButton,     ClrRefHard,   ClrUUTHard,
                      TestNewButton, PassFailLabel, RunSingleTest, TestNumber,   Memo1};
  // Qt orders only controls that take the focus.
  PassFailLabel->setFocusPolicy(Qt::StrongFocus);
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  PassFailLabel->setFocusPolicy(Qt::NoFocus);

  FocusRing = new TFocusRing(this);
  for (QPushButton* button : findChildren<QPushButton*>()) button->installEventFilter(this);
  FocusFollow = connect(qApp, &QApplication::focusChanged, this,
                        [this](QWidget*, QWidget* now) { FocusRing->Follow(now); });
}

std::vector<TMainForm::Caption> TMainForm::Captions() const {
  std::vector<Caption> captions;
  for (QLabel* label : {Label1, Label2, Label3, Label5, Label6})
    captions.push_back({label, label->text(), label->width()});
  // Label4 grows with its text; the widest it shows must stay inside the panel.
  captions.push_back(
      {Label4, QString::number(MaxClockMHz) + " MHz", BlurbPanel->width() - Label4->x()});
  for (QPushButton* button : {TestNewButton, RunSingleTest, ClearRefFIFO, ClearUutFIFO, AddButton,
                              SubButton, ClrRefHard, ClrUUTHard}) {
    const QStyle* style = button->style();
    const int inset = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                      style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    captions.push_back({button, button->text(), button->width() - 2 * inset});
  }
  captions.push_back({DetectGroup, DetectGroup->title(), DetectGroup->width() - 16});
  for (QListWidget* list : {TestsList, RunList})
    for (int n = 0; n < TestCount; ++n)
      captions.push_back({list, TestName(n), list->viewport()->width() - 6});
  return captions;
}

void TMainForm::FitCaptionFont() {
  // The captions were sized for MS Sans Serif 8 pt. Where it is missing, the
  // stand-in face and size are the first, from 8 pt down, in which every
  // caption fits its control: a wider face would clip them.
  const auto captions = Captions();
  const QStringList faces = CaptionFaces();
  QFont chosen = font();
  bool found = false;
  for (int tenths = 80; tenths >= 60 && !found; tenths -= 5) {
    for (const QString& face : faces) {
      QFont candidate(face);
      candidate.setPointSizeF(tenths / 10.0);
      if (QFontInfo(candidate).family() != face) continue;
      const QFontMetrics metrics(candidate);
      bool fits = true;
      for (const Caption& caption : captions)
        fits = fits && metrics.horizontalAdvance(caption.text) <= caption.room;
      if (fits) {
        chosen = candidate;
        found = true;
        break;
      }
    }
  }
  setFont(chosen);
}

void TMainForm::LayOut() {
  const int w = width();
  const int h = height();
  Panel1->setGeometry(0, 0, kPanelWidth, h);
  ResultMemo->setGeometry(kPanelWidth, 0, kResultWidth, h);
  Memo1->setGeometry(kPanelWidth + kResultWidth, 0, std::max(0, w - kPanelWidth - kResultWidth), h);

  DetectGroup->setGeometry(0, 0, kPanelWidth, kGroupHeight);
  // Labels stacked from the top of the group's client area, below its caption.
  int y = 14;
  for (auto [label, height] :
       {std::pair{Label1, 17}, {DetRefLabel, 17}, {Label2, 16}, {DetTestLabel, 17}}) {
    label->setGeometry(2, y, kPanelWidth - 4, height);
    y += height;
  }
  PassFailLabel->setGeometry(0, kGroupHeight, kPanelWidth, kBannerHeight);
  const int blurbTop = kGroupHeight + kBannerHeight;
  BlurbPanel->setGeometry(0, blurbTop, kPanelWidth, std::max(0, h - blurbTop));
  BlurbLabel->setGeometry(8, 8, std::max(0, BlurbPanel->width() - 16),
                          std::max(0, BlurbPanel->height() - 16));

  // Anchored to neither the top nor the bottom: the button's centre keeps its
  // fraction of the column's height.
  constexpr double kCentre = 192 + 17 / 2.0;
  const int top = static_cast<int>(std::lround(kCentre * h / designPanelHeight_ - 17 / 2.0));
  TestNewButton->setGeometry(0, top, 177, 17);
  PlaceBlurbText();
}

void TMainForm::PlaceBlurbText() {
  // The instruction text is centred in a label that spans the whole panel,
  // under the panel's controls and the run controls over it: centred there, it
  // lies under them, the more so as the window grows taller (the text moves
  // down with the panel's centre; the controls stay). The label keeps its
  // bounds; its margins centre the text in the first free band, from the top,
  // that holds it whole, else in the tallest.
  const QRect label = BlurbLabel->geometry();
  std::vector<std::pair<int, int>> taken;  // rows of the panel, top and bottom
  auto take = [&](QWidget* control, QPoint offset) {
    if (control == BlurbLabel || control == FocusRing || control->isHidden()) return;
    const QRect r = control->geometry().translated(offset);
    if (r.intersects(label)) taken.emplace_back(r.top() - 2, r.bottom() + 2);
  };
  for (QWidget* control : BlurbPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    take(control, QPoint());
  for (QWidget* control : {static_cast<QWidget*>(TestNewButton),
                           static_cast<QWidget*>(RunSingleTest), static_cast<QWidget*>(TestNumber)})
    take(control, -BlurbPanel->pos());
  std::sort(taken.begin(), taken.end());
  const int needed = BlurbLabel->fontMetrics()
                         .boundingRect(QRect(0, 0, label.width(), 100000),
                                       Qt::AlignCenter | Qt::TextWordWrap, BlurbLabel->text())
                         .height();
  std::pair<int, int> chosen{label.top(), label.top() - 1};
  bool fits = false;
  int top = label.top();
  auto consider = [&](int bottom) {
    if (fits) return;
    const int height = bottom - top + 1;
    fits = height >= needed;
    if (fits || height > chosen.second - chosen.first + 1) chosen = {top, bottom};
  };
  for (const auto& [from, to] : taken) {
    if (from > top) consider(std::min(from - 1, label.bottom()));
    top = std::max(top, to + 1);
  }
  if (top <= label.bottom()) consider(label.bottom());
  if (chosen.second < chosen.first) chosen = {label.top(), label.bottom()};
  BlurbLabel->setContentsMargins(0, chosen.first - label.top(), 0, label.bottom() - chosen.second);
}

void TMainForm::PlaceOnScreen() {
  const QSize design(kDesignClientWidth, kDesignClientHeight);
  const QRect placed = WindowPlacement(design, kDesignFrame, screen()->availableGeometry());
  setMinimumSize(placed.size());
  setGeometry(placed);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PassFailLabel && VerdictState == BannerFail) {
    const bool clicked = event->type() == QEvent::MouseButtonRelease &&
                         static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    const auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
    const bool pressed = key && !key->isAutoRepeat() &&
                         (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                          key->key() == Qt::Key_Space);
    if (clicked || pressed) {
      OpenWhatFailed();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !key->isAutoRepeat() && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (button->isEnabled()) button->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void TMainForm::ShowSerial(const QString& serial) {
  serial_ = serial;
  Retitle();
}

void TMainForm::ShowWaiting(const QString& note) {
  waiting_ = note;
  Retitle();
}

void TMainForm::Retitle() {
  const QString caption = StationCaption() + StationCaptionSuffix();
  QString title = caption;
  if (!serial_.isEmpty()) title += QStringLiteral(" - serial ") + serial_;
  title += waiting_;
  // The window system shows the application's title after every window title
  // that does not already end with it: "Board under test - TARVEL Fast
  // Production Test". The application's title is the caption, which names no
  // board; only while this window hands its title over is it the whole title,
  // so that the caption is not appended to it a second time. A window not yet
  // made takes its title when it is made (shown): until then the whole title
  // stands.
  QGuiApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
  if (testAttribute(Qt::WA_WState_Created)) QGuiApplication::setApplicationDisplayName(caption);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Made now, with its whole title: the application's title is the caption again.
  QGuiApplication::setApplicationDisplayName(StationCaption() + StationCaptionSuffix());
}

void TMainForm::SetVerdict(uint8_t state) {
  // A blank banner shows no board's result, so no board's serial either.
  if (state == BannerBlank && !serial_.isEmpty()) ShowSerial(QString());
  if (state == VerdictState) return;
  static const struct {
    const char* caption;
    QColor background;
    QColor text;
  } kBanner[] = {
      {"", QColor(), QColor()},
      {"Testing...", QColor(0, 0, 255), Qt::white},
      {"PASS", QColor(0, 255, 0), Qt::black},
      {"FAIL", QColor(255, 0, 0), Qt::white},
  };
  const auto& look = kBanner[state & 3];
  PassFailLabel->setText(QString::fromLatin1(look.caption));
  // Only a FAIL banner leads on, to the What-failed window: then it takes
  // clicks and the keyboard focus.
  const bool opens = state == BannerFail;
  PassFailLabel->setFocusPolicy(opens ? Qt::StrongFocus : Qt::NoFocus);
  PassFailLabel->setCursor(opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Enter opens it only when the banner has the keyboard focus; after a run
  // the focus is on the button clicked, where Enter starts the next run.
  PassFailLabel->setToolTip(
      opens ? QStringLiteral("What failed? Click here, or Tab to this banner and press Enter.")
            : QString());
  if (state == BannerTesting && whatFailed_) whatFailed_->close();
  if (state == BannerBlank) {
    SetColours(PassFailLabel, palette().color(QPalette::Button),
               palette().color(QPalette::ButtonText));
  } else {
    SetColours(PassFailLabel, look.background, look.text);
  }
  VerdictState = state;
}

void TMainForm::BlankBanner() { SetVerdict(BannerBlank); }

void TMainForm::AttachOperators(OperatorSignIn& operators) { operators.Attach(*this); }
