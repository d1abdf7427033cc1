#pragma once
// The 32 static lines as the technician finds them on the connector: four
// ports of eight, A to D, bits 0 to 7, each faulty line filled and labelled.
// Drawn with a QPainter on any device: a widget, a PDF page, a printer.
#include <QPainter>
#include <QRectF>
#include <QString>
#include <vector>

#include "records/RunRecord.h"

struct MarkedLine {
  int line = -1;  // 0..31
  QString label;  // a word or two under the line's name, e.g. "stays low"
};

// Fills `area` (any size; the cells keep a readable shape inside it). Lines
// outside 0..31 are ignored; a line marked twice shows both labels.
void DrawLinePicture(QPainter& painter, const QRectF& area, const std::vector<MarkedLine>& marked);
