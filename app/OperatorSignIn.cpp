/*
 * Keeps track of who is signed in at the window and supplies the operator's name for each run.
 * OperatorSession holds the name and the time of the sign-in, and works out from its clock whether
 * the sign-in still counts. OperatorSignIn asks through OperatorDialog when BeforeRun finds no
 * current operator, then fixes the run's name in RunStarting, so BeforeRun has to come first. The
 * label and the Sign out button are redrawn from the session by Show after each change and once a
 * minute.
 */
#include "app/OperatorSignIn.h"

#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <ctime>

#include "app/MainUnit.h"

namespace {

// The time since the PC started, asleep or awake; never set back or forward.
std::chrono::milliseconds SinceBoot() {
#ifdef CLOCK_BOOTTIME
  timespec t{};
  if (clock_gettime(CLOCK_BOOTTIME, &t) == 0)
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
#endif
  // Reached when the system has no CLOCK_BOOTTIME or reading it fails.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

// An empty clock means SinceBoot; a caller can pass its own to control how time passes.
OperatorSession::OperatorSession(int hours, Clock clock)
    : valid_(std::chrono::hours(hours)), clock_(clock ? std::move(clock) : Clock(&SinceBoot)) {}

// Expiry is worked out at each call and the stored name is not cleared. With 12 hours, a sign-in
// counts at 11 h 59 min and no longer at exactly 12 h.
std::optional<QString> OperatorSession::Current() const {
  if (!name_) return std::nullopt;
  if (clock_() - signedInAt_ >= valid_) return std::nullopt;
  return name_;
}

// Signing in again replaces the name and starts the hours afresh.
void OperatorSession::SignIn(const QString& name) {
  name_ = name;
  signedInAt_ = clock_();
}

void OperatorSession::SignOut() { name_.reset(); }

namespace {

ScanTexts OperatorTexts() {
  ScanTexts t;
  t.title = QStringLiteral("Operator");
  t.prompt = QStringLiteral("Scan your badge or type your name to sign in:");
  t.promptLike = QStringLiteral("Scan your badge or type your name to sign in, like %1:");
  t.empty = QStringLiteral("Scan your badge or type your name, or press Esc to cancel the run.");
  t.refused = QStringLiteral("\"%1\" is not a badge that this station takes.");
  t.refusedLike = QStringLiteral("\"%1\" is not a badge like %2.");
  t.accept = QStringLiteral("Sign in");
  // The lambda keeps its own copy of again, because t is local to this function and the check is
  // called after it has returned.
  t.check = [again = t.again](QString& text) {
    // Spaces around a scan are the scanner's; an empty scan is told as such.
    if (text.trimmed().isEmpty()) {
      text.clear();
      return QString();
    }
    // This also trims text in place, so the caller's string is left as the name to be signed in.
    const QString problem = OperatorNameProblem(text);
    return problem.isEmpty() ? QString() : problem + again;
  };
  return t;
}

}  // namespace

OperatorDialog::OperatorDialog(QWidget* parent, const QString& pattern, const QString& example)
    : ScanDialog(parent, OperatorTexts(), pattern, example) {}

OperatorSignIn::OperatorSignIn(const OperatorOptions& options, bool headless,
                               OperatorSession::Clock clock)
    : signIn_(options.signIn),
      headless_(headless),
      session_(options.signInHours, std::move(clock)) {
  if (options.pattern) pattern_ = QString::fromStdString(*options.pattern);
  if (options.example) {
    example_ = QString::fromStdString(*options.example);
    // Called only for its trimming; the returned problem is ignored.
    OperatorNameProblem(example_);  // trimmed, as the name is
  }
  if (options.name) {
    QString name = QString::fromStdString(*options.name);
    if (OperatorNameProblem(name).isEmpty()) fixed_ = name;  // checked at parse
  }
}

// Without sign-in, or headless, no controls are made, and Show then has nothing to update.
void OperatorSignIn::Attach(TMainForm& window) {
  if (!signIn_ || headless_) return;
  // Under the clock, over the instruction text, which moves clear of them.
  shown_ = new QLabel(window.BlurbPanel);
  shown_->setObjectName(QStringLiteral("OperatorShown"));
  shown_->setGeometry(0, 136, 120, 22);
  shown_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The name as signed in, never read as markup.
  shown_->setTextFormat(Qt::PlainText);
  signOut_ = new QPushButton(QStringLiteral("Sign out"), window.BlurbPanel);
  signOut_->setObjectName(QStringLiteral("SignOut"));
  signOut_->setGeometry(124, 136, 61, 22);
  signOut_->setToolTip(QStringLiteral("Sign out (%1)").arg(QLatin1String(SignOutShortcut)));
  connect(signOut_, &QPushButton::clicked, this, &OperatorSignIn::SignOut);
  auto* shortcut = new QShortcut(QKeySequence(QLatin1String(SignOutShortcut)), &window);
  connect(shortcut, &QShortcut::activated, this, &OperatorSignIn::SignOut);
  // Once the hours have passed, the line says so before the next run asks.
  auto* refresh = new QTimer(shown_);
  // The label can lag behind the expiry by up to a minute. This does not affect runs, since
  // BeforeRun asks the session itself. The timer belongs to the label and goes away with it.
  refresh->setInterval(60 * 1000);
  connect(refresh, &QTimer::timeout, this, &OperatorSignIn::Show);
  refresh->start();
  Show();
  // Comes last, once the new controls are in place for the text to keep clear of.
  window.PlaceBlurbText();
}

// Attach makes signOut_ together with shown_, so the one test covers both.
void OperatorSignIn::Show() {
  if (!shown_) return;
  const std::optional<QString> current = session_.Current();
  const QString text = current ? QStringLiteral("Operator: %1").arg(*current)
                               : QStringLiteral("No operator signed in");
  // A long name is cut with an ellipsis to the label's width; the tooltip carries it in full.
  shown_->setText(shown_->fontMetrics().elidedText(text, Qt::ElideRight, shown_->width()));
  // A tooltip reads markup in any text that looks like it.
  shown_->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap));
  signOut_->setEnabled(current.has_value());
}

// True lets the run go on; false means the operator left the dialog without signing in, and the
// session stays as it was.
bool OperatorSignIn::BeforeRun(QWidget* parent) {
  if (!signIn_ || headless_ || session_.Current()) {
    Show();
    return true;
  }
  Show();  // the hours may have passed since the last run
  OperatorDialog dialog(parent, pattern_, example_);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The hours count from the moment the dialog is accepted, not from when it opened.
  session_.SignIn(dialog.Name());
  Show();
  return true;
}

// The name is copied at the start, so a sign-out or an expiry during the run does not change
// runOperator_. A name from the options takes precedence over the session; an empty string stands
// for no operator.
void OperatorSignIn::RunStarting() {
  if (fixed_) {
    runOperator_ = *fixed_;
  } else {
    runOperator_ = signIn_ ? session_.Current().value_or(QString()) : QString();
  }
}

// Leaves runOperator_ alone and stops no run; the next BeforeRun finds no current operator and
// asks again.
void OperatorSignIn::SignOut() {
  session_.SignOut();
  Show();
}
