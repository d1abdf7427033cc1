// The PDF report read back as a technician's tools read it: the text
// that pdftotext finds, and a page that pdftoppm renders.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "report/LinePicture.h"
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

// The operator who tested the board is named under the station, on the one
// page; a run that nobody signed in for has no such line.
TEST(RunReport, NamesTheOperatorWhenOneSignedIn) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  QString error;
  RunRecord r = FailedRun();
  r.operatorName = QStringLiteral("Ana Lima");
  ASSERT_TRUE(WriteRunReport(pdf, r, error)) << error.toStdString();
  QString text =
      Tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  const QRegularExpression line(QStringLiteral("Operator +Ana Lima"));
  EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
  EXPECT_LT(text.indexOf(QLatin1String("line2-bench1")), text.indexOf(QLatin1String("Ana Lima")));
  EXPECT_FALSE(text.contains(QLatin1Char('\f') + QStringLiteral("TARVEL")));
  ASSERT_TRUE(WriteRunReport(pdf, FailedRun(), error)) << error.toStdString();
  text = Tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  EXPECT_FALSE(text.contains(QLatin1String("Operator"))) << text.toStdString();
}

// The longest name the sign-in takes and a serial as long, each one word wider
// than its column, wrap inside the page rather than run off its edge.
TEST(RunReport, ALongNameOrSerialStaysOnThePageWhole) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  QString error;
  RunRecord r = FailedRun();
  r.operatorName = QString(64, QLatin1Char('Q'));
  r.serial = QString(64, QLatin1Char('Z'));
  ASSERT_TRUE(WriteRunReport(pdf, r, error)) << error.toStdString();
  const QString text = Tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  EXPECT_EQ(text.count(QLatin1Char('Q')), 64) << text.toStdString();
  EXPECT_EQ(text.count(QLatin1Char('Z')), 64) << text.toStdString();
  // The lines below them are not overwritten: the time still reads whole.
  EXPECT_TRUE(text.contains(QLatin1String("2026-12-16 02:24:00"))) << text.toStdString();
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
  EXPECT_EQ(marked[0].label, QStringLiteral("short (AND)"));
  EXPECT_EQ(marked[0].partner, 11);
  EXPECT_EQ(marked[1].line, 11);
  EXPECT_EQ(marked[1].label, QStringLiteral("short (AND)"));
  EXPECT_EQ(marked[1].partner, 3);
  EXPECT_EQ(FailedSteps(r), QStringList{QStringLiteral("Write ABC, Read D")});
}

// A run that named `count` lines, each with a sentence of a realistic length.
RunRecord ManyFindings(int count) {
  RunRecord r = FailedRun();
  r.findings.clear();
  for (int line = 0; line < count; ++line)
    r.findings.push_back(
        {line, QStringLiteral("not-following"), QStringLiteral("cable"), -1,
         QStringLiteral("in 320 of 320 patterns"),
         QStringLiteral("Line %1 (%2) does not follow its driver: it reads low whatever is "
                        "driven, in 320 of 320 patterns; the cable or the connector is likely "
                        "open there (finding %3 of %4).")
             .arg(line)
             .arg(LineName(line))
             .arg(line + 1)
             .arg(count)});
  return r;
}

// The words of a text, as pdftotext gives them back: ligatures ("fi") undone,
// any run of white space one space.
QString Words(const QString& text) {
  return text.normalized(QString::NormalizationForm_KC).simplified();
}

// Port D open (8 findings) and the whole cable unplugged (32): every finding
// whole in the PDF, over as many pages as it takes, and the picture of the
// lines at its full size, on a page of its own where it does not fit.
TEST(RunReport, EveryFindingWholeAndThePictureAtItsSize) {
  for (const int count : {8, 32}) {
    SCOPED_TRACE(count);
    const RunRecord r = ManyFindings(count);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    QString error;
    ASSERT_TRUE(WriteRunReport(pdf, r, error)) << error.toStdString();
    const QString text = Words(Tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    for (const FindingRecord& f : r.findings)
      EXPECT_TRUE(text.contains(Words(f.sentence))) << f.sentence.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("D7 (31)"))) << text.toStdString();

    // The same pages, measured.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
    writer.setResolution(300);
    QPainter painter(&writer);
    const QRectF page(0, 0, writer.width(), writer.height());
    const ReportLayout layout =
        PaintRunReport(painter, page, r, [&writer] { return writer.newPage(); });
    painter.end();
    EXPECT_EQ(layout.findingsShown, count);
    EXPECT_NEAR(layout.picture.height(), page.width() * 0.4, 1.0);
    EXPECT_TRUE(page.contains(layout.picture));
    EXPECT_EQ(layout.picturePage, layout.pages);
    if (count == 32) {
      EXPECT_GE(layout.pages, 2);
    }
  }
}

// A device with one page (an image, a printer that cannot go on) cuts no
// finding: it says how many it left out and where they are.
TEST(RunReport, OnePageSaysHowManyFindingsAreLeftAndWhere) {
  const RunRecord r = ManyFindings(32);
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("one-page.pdf"));
  ReportLayout layout;
  {
    QPdfWriter writer(pdf);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    layout = PaintRunReport(painter, QRectF(0, 0, writer.width(), writer.height()), r);
  }
  ASSERT_GT(layout.findingsShown, 0);
  ASSERT_LT(layout.findingsShown, 32);
  EXPECT_EQ(layout.pages, 1);
  const QString text = Words(Tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(text.contains(Words(r.findings[static_cast<size_t>(i)].sentence)),
              i < layout.findingsShown)
        << i;
  EXPECT_TRUE(text.contains(QStringLiteral("... and %1 more findings, not shown here: every "
                                           "finding is in the record of run %2")
                                .arg(32 - layout.findingsShown)
                                .arg(r.id)))
      << text.toStdString();
}

// A line shorted to three others: its cell names them all where they fit,
// else as many as fit and how many more, and never more than its room.
TEST(LinePicture, ACellNamesEveryPartnerOfAShortOrHowManyMore) {
  const std::vector<MarkedLine> marks = {{3, QStringLiteral("short (AND)"), 11},
                                         {3, QStringLiteral("short (AND)"), 19},
                                         {3, QStringLiteral("short (AND)"), 27},
                                         {3, QStringLiteral("short (AND)"), 11}};
  QFont font;
  font.setPixelSize(10);
  const QFontMetricsF metrics(font);
  EXPECT_EQ(CellText(marks, font, QSizeF(1000, 100)),
            QStringLiteral("short (AND) with B3, C3, D3"));
  const struct {
    QSizeF room;
    const char* text;
  } rows[] = {
      {{metrics.horizontalAdvance(QStringLiteral("short (AND) with B3 +2")) + 1,
        metrics.height() + 1},
       "short (AND) with B3 +2"},
      {{metrics.horizontalAdvance(QStringLiteral("short (AND) +3")) + 1, metrics.height() + 1},
       "short (AND) +3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(CellText(marks, font, row.room), QString::fromLatin1(row.text));
  }
  // Two kinds on one line, each said once.
  EXPECT_EQ(CellText({{5, QStringLiteral("intermittent")},
                      {5, QStringLiteral("short (OR)"), 6},
                      {5, QStringLiteral("intermittent")}},
                     font, QSizeF(1000, 100)),
            QStringLiteral("intermittent; short (OR) with A6"));
}

}  // namespace
