#pragma once
// The 32 static lines as the technician finds them on the connector: four
// ports of eight, A to D, bits 0 to 7, each faulty line filled and labelled.
// Drawn with a QPainter on any device: a widget, a PDF page, a printer.
#include <QFont>
#include <QPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <vector>

#include "records/RunRecord.h"

struct MarkedLine {
  int line = -1;     // 0..31
  QString label;     // a word or two under the line's name, e.g. "stays low"
  int partner = -1;  // the other line of a short, 0..31; -1: none
};

// Fills `area` (any size; the cells keep a readable shape inside it). Lines
// outside 0..31 are ignored; a line marked twice shows both labels.
void DrawLinePicture(QPainter& painter, const QRectF& area, const std::vector<MarkedLine>& marked);

// The words under one line's name, from its marks, fitted to `room` in
// `font` on `device`: each label once, a short with every partner ("short
// (AND) with B2, C2"); where they do not all fit, the first partners and
// "+N" for the others ("short (AND) with B2 +1"). Labels are joined by "; ".
QString CellText(const std::vector<MarkedLine>& marks, const QFont& font, const QSizeF& room,
                 QPaintDevice* device = nullptr);
