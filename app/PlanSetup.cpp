/*
 * Fills the window's controls with the starting test plan and keeps a note over the execute-order
 * list while that list is empty. The note is a label inside the list's viewport, found again by
 * its object name. Signals of the list's model refresh it, so code that adds or removes rows need
 * not know about it. SetUpPlan works through the window's own controls and disables them last.
 */
#include "app/PlanSetup.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/MainUnit.h"
#include "board/StationFacts.h"

namespace {
void ShowNote(QLabel* note, const QListWidget* list) {
  note->setText(list->count() == 0 ? QString::fromLatin1(NoStreamingTestListed) : QString());
}
}  // namespace

void AttachPlanNote(TMainForm& window) {
  // In the execute-order list itself, which is empty whenever it shows: the
  // column has no free row beside the lists at every height of the window (the
  // run button moves over the panel as the window grows). Clicks pass through
  // to the list.
  QListWidget* list = window.RunList;
  auto* note = new QLabel(list->viewport());
  note->setObjectName(QStringLiteral("PlanNote"));
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  note->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Read as plainly in a locked (greyed) list.
  note->setForegroundRole(QPalette::WindowText);
  QPalette palette = note->palette();
  palette.setColor(QPalette::Disabled, QPalette::WindowText,
                   palette.color(QPalette::Active, QPalette::WindowText));
  note->setPalette(palette);
  // The layout keeps the label as large as the viewport when the list is resized, less a pixel on
  // each side.
  auto* fill = new QVBoxLayout(list->viewport());
  fill->setContentsMargins(1, 1, 1, 1);
  fill->addWidget(note);
  QAbstractItemModel* model = list->model();
  // The label is also the connections' context object, so Qt drops them when it is destroyed and
  // the captured pointer is not used afterwards.
  const auto follow = [note, list] { ShowNote(note, list); };
  QObject::connect(model, &QAbstractItemModel::rowsInserted, note, follow);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, note, follow);
  QObject::connect(model, &QAbstractItemModel::modelReset, note, follow);
  // The signals report later changes only, so the state at the start is shown here.
  ShowNote(note, list);
}

// Null until AttachPlanNote has run for this window.
QLabel* PlanNote(const TMainForm& window) {
  return window.RunList->viewport()->findChild<QLabel*>(QStringLiteral("PlanNote"),
                                                        Qt::FindDirectChildrenOnly);
}

void SetUpPlan(TMainForm& window, const std::vector<int>& sequence, std::optional<int> clockMHz,
               bool locked) {
  for (const int n : sequence) {
    const QList<QListWidgetItem*> found =
        window.TestsList->findItems(TestName(n), Qt::MatchExactly);
    // A number whose name is not in the list is passed over without a message, and the rest keep
    // their order.
    if (found.isEmpty()) continue;
    window.TestsList->setCurrentItem(found.first());
    window.AddButtonClick(window.AddButton);
  }
  if (clockMHz) window.TrackBar1->setValue(*clockMHz);
  if (!locked) return;
  const QString tip = QString::fromLatin1(PlanLockedTip);
  for (QWidget* control : std::initializer_list<QWidget*>{
           window.TestsList, window.RunList, window.AddButton, window.SubButton, window.TrackBar1,
           window.TestNumber, window.RunSingleTest, window.ClearRefFIFO, window.ClearUutFIFO,
           window.ClrRefHard, window.ClrUUTHard}) {
    control->setEnabled(false);
    control->setToolTip(tip);
  }
  // The note is added to whatever the label holds, so a second locked call would add it again.
  window.BlurbLabel->setText(window.BlurbLabel->text() + QString::fromLatin1(PlanLockedNote));
  window.PlaceBlurbText();
}
