// The serial dialog shows every line of what it tells the operator: a refused
// serial's message, the last line ("...press Esc to cancel the run.") included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

#include "app/SerialDialog.h"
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

}  // namespace
