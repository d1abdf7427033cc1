#include "report/RunReport.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <functional>

#include "platform/OutputFile.h"

namespace {

QString Pid(qint64 pid) {
  return pid < 0 ? QStringLiteral("unknown")
                 : QStringLiteral("%1").arg(pid, 4, 16, QLatin1Char('0')).toUpper();
}

// Wrapped at the blanks; anywhere when one word alone is wider than `width`
// (the longest operator's name, a long serial), which would run off the page.
int WrapFlags(const QPainter& painter, const QString& text, qreal width) {
  const QFontMetricsF metrics(painter.font(), painter.device());
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  for (const QString& word : text.split(blanks, Qt::SkipEmptyParts))
    if (metrics.horizontalAdvance(word) > width)
      return Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
  return Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

// Writes `text` in `font` from `y` down inside the page's width, wrapping; the
// new y below it.
qreal Paragraph(QPainter& painter, const QRectF& page, qreal y, const QFont& font,
                const QString& text, qreal indent = 0) {
  painter.setFont(font);
  const QRectF room(page.left() + indent, y, page.width() - indent, page.bottom() - y);
  QRectF used;
  painter.drawText(room, WrapFlags(painter, text, room.width()), text, &used);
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
    marked.push_back({f.line, kind, f.otherLine});
    marked.push_back({f.otherLine, kind, f.line});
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

namespace {

// Writes down a page, and onto the next one when what comes does not fit.
class PageFlow {
 public:
  PageFlow(QPainter& painter, const QRectF& page, const RunRecord& r,
           const std::function<bool()>& newPage)
      : painter_(painter), page_(page), record_(r), newPage_(newPage), y_(page.top()) {}

  qreal Y() const { return y_; }
  void Skip(qreal height) { y_ += height; }
  qreal Room() const { return page_.bottom() - y_; }
  int Pages() const { return pages_; }
  const QRectF& Page() const { return page_; }

  // The height `text` takes in `font` from `indent` across the page.
  qreal Height(const QFont& font, const QString& text, qreal indent = 0) const {
    painter_.setFont(font);
    const QRectF room(page_.left() + indent, 0, page_.width() - indent, 1e9);
    return painter_.boundingRect(room, WrapFlags(painter_, text, room.width()), text).height();
  }

  // Moves to a new page unless `height` fits below y on this one (or y is at
  // the top of a page already). False when there is no next page.
  bool Make(qreal height) {
    if (y_ + height <= page_.bottom() || y_ <= top_) return true;
    if (!newPage_ || !newPage_()) return false;
    ++pages_;
    y_ = page_.top();
    const QFont small = Font(painter_.font(), 9, true);
    y_ = Paragraph(painter_, page_, y_, small,
                   QStringLiteral("TARVEL board test report, serial %1, continued (page %2)")
                       .arg(record_.hasSerial ? record_.serial : QStringLiteral("(none)"))
                       .arg(pages_));
    y_ += Height(small, QStringLiteral("x")) * 0.6;
    top_ = y_;
    return true;
  }

  // Writes `text`, on a new page if it does not fit here.
  bool Write(const QFont& font, const QString& text, qreal indent = 0) {
    if (!Make(Height(font, text, indent))) return false;
    y_ = Paragraph(painter_, page_, y_, font, text, indent);
    return true;
  }
  void WriteHere(const QFont& font, const QString& text, qreal indent = 0) {
    y_ = Paragraph(painter_, page_, y_, font, text, indent);
  }

 private:
  QPainter& painter_;
  QRectF page_;
  const RunRecord& record_;
  const std::function<bool()>& newPage_;
  qreal y_;
  qreal top_ = -1e9;  // the first line of the current page under its header
  int pages_ = 1;
};

}  // namespace

ReportLayout PaintRunReport(QPainter& painter, const QRectF& page, const RunRecord& r,
                            const std::function<bool()>& newPage) {
  painter.save();
  ReportLayout layout;
  const QFont base = painter.font();
  const QFont title = Font(base, 18, true);
  const QFont heading = Font(base, 12, true);
  const QFont body = Font(base, 10);
  const qreal gap = QFontMetricsF(body, painter.device()).height() * 0.6;
  painter.setPen(Qt::black);
  PageFlow flow(painter, page, r, newPage);

  flow.WriteHere(title, QStringLiteral("TARVEL board test report"));
  flow.Skip(gap);

  // The verdict where the eye lands first.
  const bool pass = r.verdict == QLatin1String("PASS");
  const QFont verdictFont = Font(base, 22, true);
  const qreal verdictHeight = QFontMetricsF(verdictFont, painter.device()).height() * 1.4;
  const QRectF verdictBox(page.left(), flow.Y(), page.width(), verdictHeight);
  painter.fillRect(verdictBox, pass ? QColor(0, 200, 0) : QColor(220, 0, 0));
  painter.setPen(pass ? Qt::black : Qt::white);
  painter.setFont(verdictFont);
  painter.drawText(verdictBox, Qt::AlignCenter,
                   r.verdict.isEmpty() ? QStringLiteral("-") : r.verdict);
  painter.setPen(Qt::black);
  flow.Skip(verdictHeight + gap);

  QList<std::pair<QString, QString>> fields{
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
  // Who tested the board, under the station, when the station signed one in.
  if (!r.operatorName.isEmpty()) fields.insert(2, {QStringLiteral("Operator"), r.operatorName});
  const QFont label = Font(base, 10, true);
  const qreal labelWidth = page.width() * 0.28;
  for (const auto& [name, value] : fields) {
    Paragraph(painter, page, flow.Y(), label, name);
    flow.WriteHere(body, value, labelWidth);
  }
  flow.Skip(gap);

  const QStringList failed = FailedSteps(r);
  flow.WriteHere(heading, QStringLiteral("Steps that failed"));
  flow.Write(body, failed.isEmpty() ? QStringLiteral("None.") : failed.join(QLatin1Char('\n')),
             gap);
  flow.Skip(gap);

  // Every finding whole: a finding that does not fit goes to the next page; a
  // device with one page only says how many are left and where they are.
  const QString findingsHeading = QStringLiteral("Findings");
  // The heading stays with the first finding.
  flow.Make(
      flow.Height(heading, findingsHeading) +
      (r.findings.empty()
           ? 0
           : flow.Height(body, QStringLiteral("\u2022 ") + r.findings.front().sentence, gap)));
  flow.WriteHere(heading, findingsHeading);
  if (r.findings.empty()) {
    flow.Write(body,
               pass ? QStringLiteral("None.") : QStringLiteral("The run's evidence names no line."),
               gap);
  }
  const int count = static_cast<int>(r.findings.size());
  for (int i = 0; i < count; ++i) {
    const QString text = QStringLiteral("\u2022 ") + r.findings[static_cast<size_t>(i)].sentence;
    const QString rest = QStringLiteral(
                             "... and %1 more finding%2, not shown here: every finding is in the "
                             "record of run %3 (tarvel-station records show %3).")
                             .arg(count - i)
                             .arg(count - i == 1 ? QString() : QStringLiteral("s"))
                             .arg(r.id);
    const qreal height = flow.Height(body, text, gap);
    // On the last page there must be room for the note after this finding.
    const qreal note = i + 1 < count ? flow.Height(body, rest, gap) : 0;
    if (flow.Make(height) && (newPage || height + note <= flow.Room())) {
      flow.WriteHere(body, text, gap);
      ++layout.findingsShown;
      continue;
    }
    flow.WriteHere(body, rest, gap);
    break;
  }
  if (!r.fixtureAlarm.isEmpty()) {
    flow.Skip(gap / 2);
    flow.Write(Font(base, 10, true), r.fixtureAlarm);
  }
  flow.Skip(gap);

  // As wide as the page, in the proportions of the screen's picture: on the
  // next page when it does not fit whole below the findings.
  const QString pictureHeading = QStringLiteral("The 32 lines (port A to D, bit 0 to 7)");
  const qreal height = page.width() * 0.4;
  const qreal headingHeight = flow.Height(heading, pictureHeading) + gap / 2;
  if (flow.Make(headingHeight + height)) {
    flow.WriteHere(heading, pictureHeading);
    flow.Skip(gap / 2);
    if (height <= flow.Room() + 0.5) {
      layout.picture = QRectF(page.left(), flow.Y(), page.width(), height);
      layout.picturePage = flow.Pages();
      DrawLinePicture(painter, layout.picture, MarkedLines(r));
    }
  }
  if (layout.picture.isNull() && flow.Room() > 0)
    flow.WriteHere(body, QStringLiteral("(No room for the picture of the lines on this page.)"));
  layout.pages = flow.Pages();
  painter.restore();
  return layout;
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
    PaintRunReport(painter, QRectF(0, 0, writer.width(), writer.height()), record,
                   [&writer] { return writer.newPage(); });
  }
  return bytes;
}

bool WriteRunReport(const QString& path, const RunRecord& record, QString& error) {
  return platform::WriteOutputFile(path, RunReportPdf(record), error);
}
