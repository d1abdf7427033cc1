// The What-failed window: opened from the FAIL banner by a click or a key,
// telling the run's serial, failed steps and findings, with the faulty line
// marked in the picture.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/RunRecording.h"
#include "app/WhatFailedWindow.h"
#include "tests/support/StationTest.h"

namespace {

class WhatFailedRunTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    sim::BenchSpec bench = sim::DefaultBench();
    bench.boards[1].faults.stuckLow = 1u << 3;
    UseBench(bench);
    Detect();
    options_.records.records = "off";
    options_.records.serial = "TV-004711";
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());  // the fixture alarm's row goes there
  }
  void TearDown() override {
    qunsetenv("XDG_DATA_HOME");
    StationTest::TearDown();
  }
  QTemporaryDir data_;
  StationOptions options_;
};

TEST_F(WhatFailedRunTest, TheFailBannerOpensItByClickOrKey) {
  StationRecording recording(options_, Window());
  Window().show();
  // Nothing to open before a failed run.
  QTest::mouseClick(Window().PassFailLabel, Qt::LeftButton);
  EXPECT_FALSE(Window().WhatFailed());
  EXPECT_EQ(Window().PassFailLabel->focusPolicy(), Qt::NoFocus);

  Window().TestButtonClick(Window().TestNewButton);
  DrainLogs();
  ASSERT_EQ(Window().PassFailLabel->text(), QStringLiteral("FAIL"));
  QTest::mouseClick(Window().PassFailLabel, Qt::LeftButton);
  auto* opened = qobject_cast<WhatFailedWindow*>(Window().WhatFailed());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->isVisible());
  EXPECT_EQ(opened->windowTitle(), QStringLiteral("What failed"));
  EXPECT_EQ(opened->Serial->text(), QStringLiteral("Serial: TV-004711"));
  EXPECT_TRUE(opened->Steps->text().contains(QLatin1String("Write ABC, Read D")))
      << opened->Steps->text().toStdString();
  EXPECT_EQ(opened->SaveButton->text(), QStringLiteral("Save report..."));
  EXPECT_EQ(opened->PrintButton->text(), QStringLiteral("Print..."));
  // The README's picture: WHAT_FAILED_PNG=docs/what-failed.png report_tests
  // --gtest_filter=WhatFailedRunTest.TheFailBannerOpensItByClickOrKey
  if (const QString png = qEnvironmentVariable("WHAT_FAILED_PNG"); !png.isEmpty()) {
    EXPECT_TRUE(opened->grab().save(png)) << png.toStdString();
  }
  opened->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(Window().WhatFailed());

  // The banner takes the focus and Enter opens it again.
  EXPECT_EQ(Window().PassFailLabel->focusPolicy(), Qt::StrongFocus);
  QTest::keyClick(Window().PassFailLabel, Qt::Key_Return);
  ASSERT_TRUE(Window().WhatFailed());

  // A new run closes the last run's window.
  Window().TestButtonClick(Window().TestNewButton);
  DrainLogs();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(Window().WhatFailed());
}

TEST(WhatFailed, TheFindingsInWordsAndTheFaultyLineMarked) {
  RunRecord r;
  r.id = QStringLiteral("64489973");
  r.verdict = QStringLiteral("FAIL");
  r.steps = {{QStringLiteral("Write ABC, Read D"), -1, true, {}}};
  const QString sentence = QStringLiteral("Line 17 (C1) stays low whatever is driven.");
  r.findings = {{17, QStringLiteral("stays low"), QStringLiteral("board under test"), -1,
                 QStringLiteral("in 160 of 320 patterns"), sentence}};
  WhatFailedWindow window(r, nullptr);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.show();
  EXPECT_EQ(window.Serial->text(), QStringLiteral("Serial: (none)"));
  EXPECT_EQ(window.Steps->text(), QStringLiteral("Steps that failed: Write ABC, Read D"));
  EXPECT_EQ(window.Findings->text(), QStringLiteral("\u2022 ") + sentence);

  // Port C is the third row, bit 1 the second cell: red there, not in A0.
  const QImage picture = window.Picture->grab().toImage();
  auto reddest = [&](int line) {
    const double rowH = (picture.height() - 8) / 4.0;
    const double portW = (picture.width() - 8) / 17.0;
    const double cellW = (picture.width() - 8 - portW) / 8.0;
    const int x0 = static_cast<int>(4 + portW + (line % 8) * cellW);
    const int y0 = static_cast<int>(4 + (line / 8) * rowH);
    int red = 0;
    for (int y = y0; y < y0 + rowH; ++y)
      for (int x = x0; x < x0 + cellW; ++x) {
        const QColor c = picture.pixelColor(x, y);
        red += c.red() > 200 && c.green() < 140 && c.blue() < 140;
      }
    return red;
  };
  EXPECT_GT(reddest(17), 100);
  EXPECT_EQ(reddest(0), 0);
  EXPECT_EQ(reddest(18), 0);
}

}  // namespace
