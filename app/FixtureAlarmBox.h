#pragma once
// The fixture alarm's dialog: widgets, apart from the alarm's decision and its
// row of boards, which the command line and the headless mode use too.
#include <QMessageBox>
#include <QPushButton>
#include <QString>

// The alarm as the operator sees it before the next run. Only a deliberate act
// acknowledges it: a click on "Acknowledge", or Alt+A. The operator's habit is
// to click Run and then scan the board, and a barcode scanner types the serial
// and Enter into whatever window is up: here its keys do nothing (no button is
// the default, none takes the focus, letters are no shortcuts), so the alarm
// stays up and the scan is dropped rather than taken as the next serial. Esc
// cancels the run and leaves the alarm standing.
class FixtureAlarmBox : public QMessageBox {
  Q_OBJECT
 public:
  FixtureAlarmBox(QWidget* parent, const QString& alarm);
  QPushButton* AcknowledgeButton() const { return acknowledge_; }
  QPushButton* CancelButton() const { return cancel_; }
  bool Acknowledged() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPushButton* acknowledge_;
  QPushButton* cancel_;
};
