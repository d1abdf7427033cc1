#pragma once
// The operator signed in at the station: asked for in the window (a badge
// scanned into the same kind of dialog as the serial) before the first run,
// again once the sign-in hours have passed or the operator signed out, and
// named in every record. Headless, --operator names the operator.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/OperatorOptions.h"
#include "app/SerialDialog.h"

class QLabel;
class QPushButton;
class QWidget;
class TMainForm;

// Who is signed in, and until when. The hours are measured on a clock that
// setting the time of day never moves and that runs on while the PC sleeps:
// the time since the PC started. The clock is injected so that a test can
// move time on.
class OperatorSession {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;
  explicit OperatorSession(int hours, Clock clock = {});

  // The operator signed in now; nothing before the first sign-in, after a
  // sign-out, or once the sign-in hours have passed since the sign-in.
  std::optional<QString> Current() const;
  void SignIn(const QString& name);
  void SignOut();

 private:
  std::chrono::milliseconds valid_;
  Clock clock_;
  std::optional<QString> name_;
  std::chrono::milliseconds signedInAt_{};
};

// The dialog that asks for the operator's badge or name.
class OperatorDialog : public ScanDialog {
  Q_OBJECT
 public:
  OperatorDialog(QWidget* parent, const QString& pattern, const QString& example = {});
  QString Name() const { return Text(); }
};

// The window's shortcut to sign out.
inline constexpr char SignOutShortcut[] = "Ctrl+Shift+O";

class OperatorSignIn : public QObject {
  Q_OBJECT
 public:
  OperatorSignIn(const OperatorOptions& options, bool headless, OperatorSession::Clock clock = {});

  // With sign-in by badge, in the window: the line that says who is signed in
  // and the Sign out button (and its shortcut) over the highlighted panel.
  void Attach(TMainForm& window);

  // Before a run: false when the operator cancelled the sign-in (Esc), and
  // no run takes place.
  bool BeforeRun(QWidget* parent);
  // The operator of the run that starts now; empty when none is signed in.
  void RunStarting();
  const QString& RunOperator() const { return runOperator_; }

  void SignOut();
  OperatorSession& Session() { return session_; }
  QLabel* Shown() const { return shown_; }
  QPushButton* SignOutButton() const { return signOut_; }

 private:
  void Show();

  bool signIn_ = false;
  bool headless_ = false;
  QString pattern_;
  QString example_;
  std::optional<QString> fixed_;  // --operator
  OperatorSession session_;
  QString runOperator_;
  QLabel* shown_ = nullptr;
  QPushButton* signOut_ = nullptr;
};
