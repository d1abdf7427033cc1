/*
 * Draws the 32 lines as a grid of four rows of eight cells and fits the words under each faulty
 * line's name to its cell. DrawLinePicture first sorts the marks by line, then sizes two fonts
 * from the area, then paints cell by cell. For each marked cell it calls CellText, which groups
 * the marks by label and drops partners from the end until the text fits. Measuring and drawing
 * must use the same font, device and flags, or text that was found to fit could overflow.
 */
#include "report/LinePicture.h"

#include <QFontMetricsF>
#include <QStringList>
#include <algorithm>
#include <array>

namespace {

constexpr int kCellFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

struct CellGroup {
  QString label;
  QStringList partners;
};

// The text of the groups with the first `shown` partners named and the rest
// counted.
QString Compose(const std::vector<CellGroup>& groups, int shown, int total) {
  QStringList parts;
  int named = 0;
  // The count runs on across the groups, so the partners kept are the first ones over all labels:
  // with 2 and 1 partners and shown = 2, the second label stands alone and " +1" ends the text.
  for (const CellGroup& g : groups) {
    QString part = g.label;
    QStringList names;
    for (const QString& p : g.partners)
      if (named < shown) {
        names.append(p);
        ++named;
      }
    if (!names.isEmpty()) part += QStringLiteral(" with ") + names.join(QStringLiteral(", "));
    parts.append(part);
  }
  QString text = parts.join(QStringLiteral("; "));
  if (shown < total) text += QStringLiteral(" +%1").arg(total - shown);
  return text;
}

}  // namespace

QString CellText(const std::vector<MarkedLine>& marks, const QFont& font, const QSizeF& room,
                 QPaintDevice* device) {
  std::vector<CellGroup> groups;
  int total = 0;
  for (const MarkedLine& m : marks) {
    // A mark without a label adds no words, not even its partner, but its cell is still filled as
    // faulty.
    if (m.label.isEmpty()) continue;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const CellGroup& c) { return c.label == m.label; });
    if (g == groups.end()) g = groups.insert(groups.end(), {m.label, {}});
    // A partner counts once per label, so one that appears under two labels adds 2 to the total.
    if (m.partner >= 0 && m.partner <= 31 && !g->partners.contains(LineName(m.partner))) {
      g->partners.append(LineName(m.partner));
      ++total;
    }
  }
  const QFontMetricsF metrics = device ? QFontMetricsF(font, device) : QFontMetricsF(font);
  auto fits = [&](const QString& text) {
    // The height is left practically open so that the wrapped text shows its full need. The width
    // is checked too, because word wrap does not break a single long word.
    const QRectF used = metrics.boundingRect(QRectF(0, 0, room.width(), 1e6), kCellFlags, text);
    return used.height() <= room.height() + 0.5 && used.width() <= room.width() + 0.5;
  };
  for (int shown = total; shown > 0; --shown) {
    const QString text = Compose(groups, shown, total);
    if (fits(text)) return text;
  }
  // Reached when there are no partners or even the bare labels with "+N" are too big; this text is
  // returned without a check that it fits.
  return Compose(groups, 0, total);
}

void DrawLinePicture(QPainter& painter, const QRectF& area, const std::vector<MarkedLine>& marked) {
  std::array<std::vector<MarkedLine>, 32> marks;
  std::array<bool, 32> faulty{};
  for (const MarkedLine& m : marked) {
    if (m.line < 0 || m.line > 31) continue;
    faulty[static_cast<size_t>(m.line)] = true;
    marks[static_cast<size_t>(m.line)].push_back(m);
  }

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A column for the port's name, then eight cells; four rows.
  const qreal portColumn = area.width() / 17.0;
  // The port column is half a cell wide: an area 1700 wide gives 100 for the port and 200 for each
  // cell.
  const qreal cellWidth = (area.width() - portColumn) / 8.0;
  const qreal cellHeight = area.height() / 4.0;
  const qreal gap = std::min(cellWidth, cellHeight) * 0.06;
  QFont font = painter.font();
  font.setPixelSize(std::max(4, static_cast<int>(cellHeight * 0.22)));
  // A tall picture has narrow cells: the widest name, in bold, fits the cell.
  QFont widest = font;
  widest.setBold(true);
  const qreal nameWidth = QFontMetricsF(widest).horizontalAdvance(QStringLiteral("D7 (31)"));
  const qreal room = (cellWidth - 2 * gap) * 0.92;
  // Scales by the measured width: 20 pixels with a name 100 wide and room for 80 becomes 16. The
  // floor of 4 keeps the size valid in a tiny area.
  if (nameWidth > room)
    font.setPixelSize(std::max(4, static_cast<int>(font.pixelSize() * room / nameWidth)));
  QFont small = font;
  small.setPixelSize(std::max(
      3, std::min(static_cast<int>(cellHeight * 0.15), static_cast<int>(font.pixelSize() * 0.75))));

  for (int port = 0; port < 4; ++port) {
    const qreal top = area.top() + port * cellHeight;
    painter.setFont(font);
    painter.setPen(Qt::black);
    QFont bold = font;
    bold.setBold(true);
    painter.setFont(bold);
    painter.drawText(QRectF(area.left(), top, portColumn, cellHeight), Qt::AlignCenter,
                     QString(QChar('A' + port)));
    for (int bit = 0; bit < 8; ++bit) {
      const int line = port * 8 + bit;
      const QRectF cell(area.left() + portColumn + bit * cellWidth + gap, top + gap,
                        cellWidth - 2 * gap, cellHeight - 2 * gap);
      const bool bad = faulty[static_cast<size_t>(line)];
      painter.setPen(QPen(bad ? QColor(160, 0, 0) : QColor(120, 120, 120), bad ? 2 : 1));
      painter.setBrush(bad ? QColor(255, 90, 90) : QColor(235, 245, 235));
      painter.drawRoundedRect(cell, gap * 2, gap * 2);
      painter.setPen(bad ? Qt::black : QColor(60, 60, 60));
      const QRectF name(cell.left(), cell.top(), cell.width(), cell.height() * 0.5);
      painter.setFont(bad ? bold : font);
      painter.drawText(
          name, Qt::AlignCenter,
          LineName(line) + QStringLiteral(" (") + QString::number(line) + QLatin1Char(')'));
      if (bad) {
        painter.setFont(small);
        const QRectF room = cell.adjusted(2, cell.height() * 0.45, -2, -2);
        painter.drawText(
            room, kCellFlags,
            CellText(marks[static_cast<size_t>(line)], small, room.size(), painter.device()));
      }
    }
  }
  painter.restore();
}
