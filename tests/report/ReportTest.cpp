// The one-page report read back as a technician's tools read it: the text
// that pdftotext finds, and a page that pdftoppm renders.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "report/RunReport.h"

namespace {

RunRecord FailedRun() {
  RunRecord r;
  r.id = QStringLiteral("64489973-0000-4000-8000-000000000001");
  r.station = QStringLiteral("line2-bench1");
  r.version = QStringLiteral("1.0.0");
  r.started = QDateTime(QDate(2026, 12, 16), QTime(2, 24, 0), Qt::UTC);
  r.refPid = 0x800F;
  r.uutPid = 0x800C;
  r.hasSerial = true;
  r.serial = QStringLiteral("TV-004711");
  r.verdict = QStringLiteral("FAIL");
  r.steps = {{QStringLiteral("Basic Config"), -1, false, {}},
             {QStringLiteral("Write ABC, Read D"), -1, true, {}},
             {QStringLiteral("Write D, Read ABC"), -1, false, {}}};
  r.findings.push_back({17, QStringLiteral("stays low"), QStringLiteral("board under test"), -1,
                        QStringLiteral("in 160 of 320 patterns"),
                        QStringLiteral("Line 17 (C1) stays low whatever is driven: the board "
                                       "under test, in 160 of 320 patterns.")});
  return r;
}

QString Tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QStringLiteral("<%1 failed: %2>")
        .arg(program, QString::fromLocal8Bit(p.readAllStandardError()));
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(RunReport, PdfCarriesTheSerialTheLineAndAPageThatRenders) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  QString error;
  ASSERT_TRUE(WriteRunReport(pdf, FailedRun(), error)) << error.toStdString();

  const QString text =
      Tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  for (const char* expected :
       {"TV-004711", "line2-bench1", "FAIL", "800C", "800F", "Write ABC, Read D",
        "Line 17 (C1) stays low", "2026-12-16 02:24:00"})
    EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
  // The picture names every line, the faulty one labelled.
  EXPECT_TRUE(text.contains(QLatin1String("C1 (17)"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("D7 (31)"))) << text.toStdString();
  // One page.
  EXPECT_FALSE(text.contains(QLatin1Char('\f') + QStringLiteral("TARVEL")));

  Tool(QStringLiteral("pdftoppm"),
       {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
        QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("page"))});
  const QImage page(dir.filePath(QStringLiteral("page.png")));
  ASSERT_FALSE(page.isNull());
  EXPECT_GT(page.height(), page.width());  // A4 upright
  // The faulty line's red and the verdict's red are on the page.
  int red = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      red += c.red() > 200 && c.green() < 120 && c.blue() < 120;
    }
  EXPECT_GT(red, 100);
}

TEST(RunReport, AFileThatCannotBeWrittenSaysWhy) {
  QString error;
  EXPECT_FALSE(
      WriteRunReport(QStringLiteral("/nonexistent-folder/report.pdf"), FailedRun(), error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(RunReport, AShortMarksBothLinesAndNamesTheOther) {
  RunRecord r = FailedRun();
  r.findings = {{3, QStringLiteral("short-and"), QStringLiteral("cable"), 11, {}, {}},
                {40, QStringLiteral("stays high"), {}, -1, {}, {}}};  // no such line: not drawn
  const std::vector<MarkedLine> marked = MarkedLines(r);
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[0].line, 3);
  EXPECT_EQ(marked[0].label, QStringLiteral("short (AND) with B3"));
  EXPECT_EQ(marked[1].line, 11);
  EXPECT_EQ(marked[1].label, QStringLiteral("short (AND) with A3"));
  EXPECT_EQ(FailedSteps(r), QStringList{QStringLiteral("Write ABC, Read D")});
}

}  // namespace
