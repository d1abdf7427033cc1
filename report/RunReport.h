#pragma once
// The one-page report of a run, for the technician who takes the board away:
// station, time, serial, product IDs, verdict, the steps that failed, the
// findings and the picture of the lines. From the record alone, so that any
// stored run can be reported again, and drawn on any paint device: the PDF
// here, a printer in the window.
#include <QByteArray>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <vector>

#include "records/RunRecord.h"
#include "report/LinePicture.h"

// The lines the findings name, each labelled with what it does; a short marks
// both of its lines.
std::vector<MarkedLine> MarkedLines(const RunRecord& record);

// "Write ABC, Read D", "Test 2 (lock-up: read)": the steps the run marked FAIL.
QStringList FailedSteps(const RunRecord& record);

// Paints the page into `page`, in the painter's coordinates.
void PaintRunReport(QPainter& painter, const QRectF& page, const RunRecord& record);

// The report as a one-page A4 PDF.
QByteArray RunReportPdf(const RunRecord& record);

// Writes the PDF whole or not at all (platform::OutputFile). On failure
// `error` holds the reason.
bool WriteRunReport(const QString& path, const RunRecord& record, QString& error);
