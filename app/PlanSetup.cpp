#include "app/PlanSetup.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "app/MainUnit.h"

namespace {
void ShowNote(QLabel* note, const QListWidget* list) {
  note->setText(list->count() == 0 ? QString::fromLatin1(NoStreamingTestListed) : QString());
}
}  // namespace

void AttachPlanNote(TMainForm& window) {
  // Under the two lists, above the clock: always in place, empty while a test
  // is listed, so that the instructions never move under it.
  auto* note = new QLabel(window.BlurbPanel);
  note->setObjectName(QStringLiteral("PlanNote"));
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note->setGeometry(0, 84, 185, 15);
  QListWidget* list = window.RunList;
  QAbstractItemModel* model = list->model();
  const auto follow = [note, list] { ShowNote(note, list); };
  QObject::connect(model, &QAbstractItemModel::rowsInserted, note, follow);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, note, follow);
  QObject::connect(model, &QAbstractItemModel::modelReset, note, follow);
  ShowNote(note, list);
}

QLabel* PlanNote(const TMainForm& window) {
  return window.BlurbPanel->findChild<QLabel*>(QStringLiteral("PlanNote"),
                                               Qt::FindDirectChildrenOnly);
}

void SetUpPlan(TMainForm& window, const std::vector<int>& sequence, std::optional<int> clockMHz,
               bool locked) {
  for (const int n : sequence) {
    const QList<QListWidgetItem*> found =
        window.TestsList->findItems(QStringLiteral("Test %1").arg(n), Qt::MatchExactly);
    if (found.isEmpty()) continue;
    window.TestsList->setCurrentItem(found.first());
    window.AddButtonClick(window.AddButton);
  }
  if (clockMHz) window.TrackBar1->setValue(*clockMHz);
  if (!locked) return;
  const QString tip = QString::fromLatin1(PlanLockedTip);
  for (QWidget* control : std::initializer_list<QWidget*>{
           window.TestsList, window.RunList, window.AddButton, window.SubButton, window.TrackBar1,
           window.TestNumber, window.ClearRefFIFO, window.ClearUutFIFO, window.ClrRefHard,
           window.ClrUUTHard}) {
    control->setEnabled(false);
    control->setToolTip(tip);
  }
  window.BlurbLabel->setText(window.BlurbLabel->text() + QString::fromLatin1(PlanLockedNote));
  window.PlaceBlurbText();
}
