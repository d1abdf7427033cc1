#include "report/RunReport.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#include "platform/OutputFile.h"

namespace {

QString Pid(qint64 pid) {
  return pid < 0 ? QStringLiteral("unknown")
                 : QStringLiteral("%1").arg(pid, 4, 16, QLatin1Char('0')).toUpper();
}

// Writes `text` in `font` from `y` down inside the page's width, wrapping; the
// new y below it.
qreal Paragraph(QPainter& painter, const QRectF& page, qreal y, const QFont& font,
                const QString& text, qreal indent = 0) {
  painter.setFont(font);
  const QRectF room(page.left() + indent, y, page.width() - indent, page.bottom() - y);
  QRectF used;
  painter.drawText(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text, &used);
  return y + used.height();
}

QFont Font(const QFont& base, qreal points, bool bold = false) {
  QFont f = base;
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

// The few words under a faulty line in the picture; the sentence says the rest.
QString KindLabel(const QString& kind) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"stays-low", "stays low"},         {"stays-high", "stays high"},
      {"not-following", "not following"}, {"short-and", "short (AND)"},
      {"short-or", "short (OR)"},         {"intermittent", "intermittent"},
  };
  for (const auto& [key, label] : kLabels)
    if (kind == QLatin1String(key)) return QString::fromLatin1(label);
  return kind;
}

}  // namespace

std::vector<MarkedLine> MarkedLines(const RunRecord& record) {
  std::vector<MarkedLine> marked;
  for (const FindingRecord& f : record.findings) {
    if (f.line < 0 || f.line > 31) continue;
    if (f.otherLine < 0 || f.otherLine > 31) {
      marked.push_back({f.line, KindLabel(f.kind)});
      continue;
    }
    const QString kind = KindLabel(f.kind);
    marked.push_back({f.line, kind + QStringLiteral(" with ") + LineName(f.otherLine)});
    marked.push_back({f.otherLine, kind + QStringLiteral(" with ") + LineName(f.line)});
  }
  return marked;
}

QStringList FailedSteps(const RunRecord& record) {
  QStringList steps;
  for (const StepRecord& s : record.steps) {
    if (!s.failed) continue;
    steps.append(s.lockUp.isEmpty() ? s.step
                                    : QStringLiteral("%1 (lock-up: %2)").arg(s.step, s.lockUp));
  }
  return steps;
}

void PaintRunReport(QPainter& painter, const QRectF& page, const RunRecord& r) {
  painter.save();
  const QFont base = painter.font();
  const QFont title = Font(base, 18, true);
  const QFont heading = Font(base, 12, true);
  const QFont body = Font(base, 10);
  const qreal gap = QFontMetricsF(body, painter.device()).height() * 0.6;
  painter.setPen(Qt::black);

  qreal y = Paragraph(painter, page, page.top(), title, QStringLiteral("TARVEL board test report"));
  y += gap;

  // The verdict where the eye lands first.
  const bool pass = r.verdict == QLatin1String("PASS");
  const QFont verdictFont = Font(base, 22, true);
  const qreal verdictHeight = QFontMetricsF(verdictFont, painter.device()).height() * 1.4;
  const QRectF verdictBox(page.left(), y, page.width(), verdictHeight);
  painter.fillRect(verdictBox, pass ? QColor(0, 200, 0) : QColor(220, 0, 0));
  painter.setPen(pass ? Qt::black : Qt::white);
  painter.setFont(verdictFont);
  painter.drawText(verdictBox, Qt::AlignCenter,
                   r.verdict.isEmpty() ? QStringLiteral("-") : r.verdict);
  painter.setPen(Qt::black);
  y += verdictHeight + gap;

  const QList<std::pair<QString, QString>> fields{
      {QStringLiteral("Serial"), r.hasSerial ? r.serial : QStringLiteral("(none)")},
      {QStringLiteral("Station"), r.station},
      {QStringLiteral("Time (UTC)"),
       r.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
      {QStringLiteral("Board under test"), QStringLiteral("product ID %1").arg(Pid(r.uutPid))},
      {QStringLiteral("Reference board"), QStringLiteral("product ID %1").arg(Pid(r.refPid))},
      {QStringLiteral("Run"), r.id},
      {QStringLiteral("Station version"),
       r.version + (r.simulated ? QStringLiteral(" (simulated bench)") : QString())},
  };
  const QFont label = Font(base, 10, true);
  const qreal labelWidth = page.width() * 0.28;
  for (const auto& [name, value] : fields) {
    Paragraph(painter, page, y, label, name);
    y = Paragraph(painter, page, y, body, value, labelWidth);
  }
  y += gap;

  const QStringList failed = FailedSteps(r);
  y = Paragraph(painter, page, y, heading, QStringLiteral("Steps that failed"));
  y = Paragraph(painter, page, y, body,
                failed.isEmpty() ? QStringLiteral("None.") : failed.join(QLatin1Char('\n')), gap);
  y += gap;

  y = Paragraph(painter, page, y, heading, QStringLiteral("Findings"));
  if (r.findings.empty()) {
    y = Paragraph(
        painter, page, y, body,
        pass ? QStringLiteral("None.") : QStringLiteral("The run's evidence names no line."), gap);
  }
  for (const FindingRecord& f : r.findings)
    y = Paragraph(painter, page, y, body, QStringLiteral("\u2022 ") + f.sentence, gap);
  if (!r.fixtureAlarm.isEmpty())
    y = Paragraph(painter, page, y + gap / 2, Font(base, 10, true), r.fixtureAlarm);
  y += gap;

  y = Paragraph(painter, page, y, heading,
                QStringLiteral("The 32 lines (port A to D, bit 0 to 7)"));
  y += gap / 2;
  // As wide as the page, in the proportions of the screen's picture, and never
  // past the page's foot.
  const qreal height = std::min(page.width() * 0.4, page.bottom() - y);
  if (height > 0)
    DrawLinePicture(painter, QRectF(page.left(), y, page.width(), height), MarkedLines(r));
  painter.restore();
}

QByteArray RunReportPdf(const RunRecord& record) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
    writer.setResolution(300);
    writer.setTitle(QStringLiteral("TARVEL board test report ") +
                    (record.hasSerial ? record.serial : record.id));
    writer.setCreator(QStringLiteral("tarvel-station"));
    QPainter painter(&writer);
    PaintRunReport(painter, QRectF(0, 0, writer.width(), writer.height()), record);
  }
  return bytes;
}

bool WriteRunReport(const QString& path, const RunRecord& record, QString& error) {
  return platform::WriteOutputFile(path, RunReportPdf(record), error);
}
