// The serial dialog shows every line of what it tells the operator: a refused
// serial's message, the last line ("...press Esc to cancel the run.") included.
// The operator's sign-in takes a badge by the same rules, and lasts its hours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "app/MainUnit.h"
#include "app/OperatorSignIn.h"
#include "app/SerialDialog.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

struct RefusalCase {
  const char* what;
  const char* example;
  QString scanned;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

class SerialDialogGeometry : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SerialDialogGeometry, ARefusedSerialsMessageIsShownWhole) {
  const RefusalCase& c = GetParam();
  SerialDialog dialog(nullptr, QStringLiteral("TV-\\d{6}"), QString::fromLatin1(c.example));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (int scan = 0; scan < 2; ++scan) {
    QTest::keyClicks(dialog.Edit(), c.scanned);
    QTest::keyClick(dialog.Edit(), Qt::Key_Return);
    QCoreApplication::processEvents();
    const QLabel* problem = dialog.Problem();
    ASSERT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().endsWith("press Esc to cancel the run."));
    // The label has the height its lines need at its width, and lies inside
    // the dialog, clear of the controls below it.
    EXPECT_GE(problem->height(), problem->heightForWidth(problem->width()))
        << Text(problem->geometry()) << " for " << problem->text().toStdString();
    EXPECT_TRUE(dialog.rect().contains(problem->geometry())) << Text(problem->geometry());
    const int lines = problem->height() / problem->fontMetrics().lineSpacing();
    EXPECT_GE(lines, 2) << "the message wraps";
    for (const QWidget* other : dialog.findChildren<QWidget*>()) {
      if (other == problem || other->parentWidget() != &dialog || !other->isVisible()) continue;
      EXPECT_FALSE(other->geometry().intersects(problem->geometry()))
          << other->metaObject()->className() << " " << Text(other->geometry());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialDialogGeometry,
    ::testing::Values(RefusalCase{"with_example", "TV-000123", QStringLiteral("TV-12x")},
                      RefusalCase{"without_example", "", QStringLiteral("TV-12x")},
                      RefusalCase{"long_scan", "TV-000123", QString(60, QChar('7'))}),
    [](const auto& info) { return std::string(info.param.what); });

struct BadgeCase {
  const char* what;
  const char* pattern;
  const char* example;
  QString scanned;
  const char* name;     // what is signed in; nothing when refused
  const char* problem;  // the whole message shown when refused
};

void PrintTo(const BadgeCase& c, std::ostream* os) { *os << c.what; }

class BadgeTest : public ::testing::TestWithParam<BadgeCase> {};

// A scanner types the badge and presses Enter: what it takes is trimmed of the
// spaces around it; what it refuses keeps the dialog up with the reason, and
// the next scan replaces it.
TEST_P(BadgeTest, EnterSignsInANameThatKeepsTheRulesAndExplainsARefusal) {
  const BadgeCase& c = GetParam();
  OperatorDialog dialog(nullptr, QString::fromUtf8(c.pattern), QString::fromUtf8(c.example));
  dialog.show();
  // As typed or pasted: a control character reaches the field as text, not as a key.
  dialog.Edit()->insert(c.scanned);
  QTest::keyClick(dialog.Edit(), Qt::Key_Return);
  EXPECT_EQ(dialog.result() == QDialog::Accepted, *c.name != 0);
  if (*c.name) {
    EXPECT_EQ(dialog.Name(), QString::fromUtf8(c.name));
    return;
  }
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Problem()->text(), QString::fromUtf8(c.problem));
  QTest::keyClicks(dialog.Edit(), QStringLiteral("B-0042"));
  EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("B-0042"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadgeTest,
    ::testing::Values(
        BadgeCase{"any_name", "", "", QStringLiteral("Ana Lima"), "Ana Lima", ""},
        BadgeCase{"trimmed", "", "", QStringLiteral("  Ana Lima \t"), "Ana Lima", ""},
        BadgeCase{"longest", "", "", QString(64, QChar('x')),
                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", ""},
        BadgeCase{"too_long", "", "", QString(65, QChar('x')), "",
                  "A name has at most 64 characters. Scan again, or press Esc to cancel the run."},
        BadgeCase{"empty", "", "", QString(), "",
                  "Scan your badge or type your name, or press Esc to cancel the run."},
        BadgeCase{"only_spaces", "", "", QStringLiteral("   "), "",
                  "Scan your badge or type your name, or press Esc to cancel the run."},
        BadgeCase{"dash", "", "", QStringLiteral(" - "), "",
                  "A name cannot be \"-\": the records show it for a run without an operator. "
                  "Scan again, or press Esc to cancel the run."},
        BadgeCase{"control_character", "", "", QStringLiteral("Ana\x1b[2JLima"), "",
                  "A name cannot hold control characters. Scan again, or press Esc to cancel "
                  "the run."},
        BadgeCase{"bidirectional_control", "", "", QStringLiteral("Ana\u202eLima"), "",
                  "A name cannot hold control characters. Scan again, or press Esc to cancel "
                  "the run."},
        BadgeCase{"pattern", "B-\\d{4}", "B-0001", QStringLiteral(" B-1234 "), "B-1234", ""},
        BadgeCase{"pattern_refused", "B-\\d{4}", "B-0001", QStringLiteral("B-12"), "",
                  "\"B-12\" is not a badge like B-0001. Scan again, or press Esc to cancel the "
                  "run."},
        BadgeCase{"pattern_without_example", "B-\\d{4}", "", QStringLiteral("Ana"), "",
                  "\"Ana\" is not a badge that this station takes. Scan again, or press Esc to "
                  "cancel the run."}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Badge, EscCancels) {
  OperatorDialog dialog(nullptr, QString());
  dialog.show();
  QTest::keyClicks(dialog.Edit(), QStringLiteral("Ana"));
  QTest::keyClick(dialog.Edit(), Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The sign-in lasts its hours from the moment of the sign-in, on the clock the
// session is given, which the time of day never moves; a sign-out ends it at
// once.
TEST(OperatorSessionTest, LastsItsHoursAndEndsAtASignOut) {
  using namespace std::chrono_literals;
  std::chrono::milliseconds now = 1000h;
  OperatorSession session(12, [&now] { return now; });
  EXPECT_FALSE(session.Current()) << "nobody before the first sign-in";
  session.SignIn(QStringLiteral("Ana"));
  now += 12h - 1s;
  EXPECT_EQ(session.Current(), QStringLiteral("Ana"));
  now += 1s;
  EXPECT_FALSE(session.Current()) << "12 hours after the sign-in";
  session.SignIn(QStringLiteral("Ben"));
  EXPECT_EQ(session.Current(), QStringLiteral("Ben"));
  session.SignOut();
  EXPECT_FALSE(session.Current());
}

// Signs in as `name` when the sign-in dialog comes up, or presses Esc for an
// empty name; counts the times it was asked.
struct Answer {
  QString name;
  int asked = 0;
};
void AnswerSignIns(QObject* owner, Answer& answer) {
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [&answer] {
    auto* dialog = qobject_cast<OperatorDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    ++answer.asked;
    QTest::keyClicks(dialog->Edit(), answer.name);
    QTest::keyClick(dialog->Edit(), answer.name.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
  });
  timer->start(5);
}

class SignInWindowTest : public StationTest {};

TEST_F(SignInWindowTest, TheWindowAsksBeforeTheFirstRunAfterTheHoursAndAfterASignOut) {
  using namespace std::chrono_literals;
  std::chrono::milliseconds now = 1000h;
  OperatorOptions options;
  options.signIn = true;
  options.signInHours = 8;
  OperatorSignIn signIn(options, false, [&now] { return now; });
  signIn.Attach(Window());
  QLabel* shown = signIn.Shown();
  QPushButton* signOut = signIn.SignOutButton();
  ASSERT_TRUE(shown && signOut);
  EXPECT_EQ(shown->text(), QStringLiteral("No operator signed in"));
  EXPECT_FALSE(signOut->isEnabled());

  Answer answer{QStringLiteral("Ana Lima")};
  AnswerSignIns(&Window(), answer);
  ASSERT_TRUE(signIn.BeforeRun(&Window()));
  signIn.RunStarting();
  EXPECT_EQ(signIn.RunOperator(), QStringLiteral("Ana Lima"));
  EXPECT_EQ(shown->text(), QStringLiteral("Operator: Ana Lima"));
  EXPECT_TRUE(signOut->isEnabled());
  EXPECT_EQ(answer.asked, 1);

  now += 8h - 1min;
  ASSERT_TRUE(signIn.BeforeRun(&Window()));
  EXPECT_EQ(answer.asked, 1) << "still within the hours";

  now += 1min;
  answer.name = QStringLiteral("Ben");
  ASSERT_TRUE(signIn.BeforeRun(&Window()));
  EXPECT_EQ(answer.asked, 2) << "the hours have passed";
  signIn.RunStarting();
  EXPECT_EQ(signIn.RunOperator(), QStringLiteral("Ben"));

  // Sign out by the button, then by the shortcut: each run after asks again,
  // and Esc there starts no run.
  QTest::mouseClick(signOut, Qt::LeftButton);
  EXPECT_EQ(shown->text(), QStringLiteral("No operator signed in"));
  answer.name.clear();
  EXPECT_FALSE(signIn.BeforeRun(&Window()));
  EXPECT_EQ(answer.asked, 3);
  answer.name = QStringLiteral("Cy");
  ASSERT_TRUE(signIn.BeforeRun(&Window()));
  Window().show();
  QApplication::setActiveWindow(&Window());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  QTest::keySequence(&Window(), QKeySequence(QLatin1String(SignOutShortcut)));
  EXPECT_FALSE(signIn.Session().Current());
  EXPECT_EQ(shown->text(), QStringLiteral("No operator signed in"));
}

// The line that names the operator and its Sign out button lie clear of every
// other control and of the instruction text, which moves out of their way, at
// the window's smallest size and a tall one.
TEST_F(SignInWindowTest, TheSignInLineLiesClearOfTheOtherControlsAndTheInstructions) {
  OperatorOptions options;
  options.signIn = true;
  OperatorSignIn signIn(options, false);
  TMainForm& w = Window();
  signIn.Attach(w);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QWidget* ours[] = {signIn.Shown(), signIn.SignOutButton()};
  for (const QSize size : {QSize(972, 444), QSize(972, 768)}) {
    SCOPED_TRACE(std::to_string(size.height()));
    w.resize(size);
    QCoreApplication::processEvents();
    auto inPanel = [&](const QWidget* c) {
      return QRect(c->mapTo(w.Panel1, QPoint(0, 0)), c->size());
    };
    const QLabel* blurb = w.BlurbLabel;
    const QRect text =
        blurb->fontMetrics()
            .boundingRect(blurb->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, blurb->text())
            .translated(inPanel(blurb).topLeft());
    for (const QWidget* mine : ours) {
      ASSERT_TRUE(mine->isVisible());
      EXPECT_FALSE(inPanel(mine).intersects(text)) << Text(inPanel(mine)) << " " << Text(text);
      for (QWidget* parent : {static_cast<QWidget*>(w.Panel1), static_cast<QWidget*>(w.BlurbPanel)})
        for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
          if (c == w.BlurbPanel || c == w.BlurbLabel || c == w.FocusRing || !c->isVisible() ||
              std::find(std::begin(ours), std::end(ours), c) != std::end(ours))
            continue;
          EXPECT_FALSE(inPanel(mine).intersects(inPanel(c)))
              << c->metaObject()->className() << " " << c->objectName().toStdString() << " "
              << Text(inPanel(c));
        }
    }
  }
}

// Without sign-in the window shows nothing of it and never asks; headless,
// --operator names the operator of every run.
TEST_F(SignInWindowTest, NoSignInAsksNothingAndHeadlessTakesTheNamedOperator) {
  OperatorSignIn none(OperatorOptions(), false);
  none.Attach(Window());
  EXPECT_EQ(none.Shown(), nullptr);
  EXPECT_TRUE(none.BeforeRun(&Window()));
  none.RunStarting();
  EXPECT_TRUE(none.RunOperator().isEmpty());

  OperatorOptions options;
  options.signIn = true;
  options.name = " Ana Lima ";
  OperatorSignIn headless(options, true);
  EXPECT_TRUE(headless.BeforeRun(nullptr));
  headless.RunStarting();
  EXPECT_EQ(headless.RunOperator(), QStringLiteral("Ana Lima"));
}

// What a label shows, measured against a label that takes its text as plain
// text: a badge or serial such as "<s>Ana</s>" is shown as scanned, not as markup.
void ExpectShownAsTyped(const QLabel* label) {
  QLabel plain;
  plain.setTextFormat(Qt::PlainText);
  plain.setFont(label->font());
  plain.setWordWrap(label->wordWrap());
  plain.setText(label->text());
  EXPECT_EQ(label->sizeHint(), plain.sizeHint()) << label->text().toStdString();
}

// What a tooltip shows: markup when its text looks like markup.
QString TooltipShows(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

TEST_F(SignInWindowTest, ABadgeThatLooksLikeMarkupIsShownAsScanned) {
  const QString badge = QStringLiteral("<s>Ana</s>");
  OperatorDialog dialog(nullptr, QStringLiteral("B-\\d{4}"), QStringLiteral("B-0001"));
  dialog.show();
  dialog.Edit()->insert(badge);
  QTest::keyClick(dialog.Edit(), Qt::Key_Return);
  ASSERT_TRUE(dialog.Problem()->isVisible());
  ExpectShownAsTyped(dialog.Problem());

  OperatorOptions options;
  options.signIn = true;
  OperatorSignIn signIn(options, false);
  signIn.Attach(Window());
  Answer answer{badge};
  AnswerSignIns(&Window(), answer);
  ASSERT_TRUE(signIn.BeforeRun(&Window()));
  EXPECT_EQ(signIn.Shown()->text(), QStringLiteral("Operator: <s>Ana</s>"));
  ExpectShownAsTyped(signIn.Shown());
  EXPECT_EQ(TooltipShows(signIn.Shown()->toolTip()), QStringLiteral("Operator: <s>Ana</s>"));
}

}  // namespace
