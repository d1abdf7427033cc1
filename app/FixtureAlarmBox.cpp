#include "app/FixtureAlarmBox.h"

#include <QKeyEvent>

FixtureAlarmBox::FixtureAlarmBox(QWidget* parent, const QString& alarm)
    : QMessageBox(QMessageBox::Warning, QStringLiteral("Fixture alarm"), alarm,
                  QMessageBox::NoButton, parent) {
  setObjectName(QStringLiteral("FixtureAlarm"));
  // Not the accept role: a button box makes its first accepting button the
  // default, which Enter presses.
  acknowledge_ = addButton(QStringLiteral("&Acknowledge"), QMessageBox::ActionRole);
  cancel_ = addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  setEscapeButton(cancel_);
  for (QPushButton* button : {acknowledge_, cancel_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    // A focused button is pressed by Space.
    button->setFocusPolicy(Qt::NoFocus);
  }
}

void FixtureAlarmBox::keyPressEvent(QKeyEvent* event) {
  // Esc cancels and Ctrl+C copies the text, as in any message box. Everything
  // else a keyboard or a scanner sends is dropped here: the message box would
  // press the default button on Enter and a button whose mnemonic is the
  // letter typed.
  if (event->matches(QKeySequence::Cancel) || event->matches(QKeySequence::Copy)) {
    QMessageBox::keyPressEvent(event);
    return;
  }
  event->accept();
}

bool FixtureAlarmBox::Acknowledged() const {
  return clickedButton() == static_cast<const QAbstractButton*>(acknowledge_);
}
