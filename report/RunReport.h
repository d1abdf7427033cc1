#pragma once
// The report of a run, for the technician who takes the board away:
// station, time, serial, product IDs, verdict, the steps that failed, the
// findings and the picture of the lines. From the record alone, so that any
// stored run can be reported again, and drawn on any paint device: the PDF
// here, a printer in the window.
#include <QByteArray>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "records/RunRecord.h"
#include "report/LinePicture.h"

// The lines the findings name, each labelled with what it does; a short marks
// both of its lines.
std::vector<MarkedLine> MarkedLines(const RunRecord& record);

// "Write ABC, Read D", "Test 2 (lock-up: read)": the steps the run marked FAIL.
QStringList FailedSteps(const RunRecord& record);

// Where the report put what.
struct ReportLayout {
  int pages = 1;
  int findingsShown = 0;
  QRectF picture;       // the picture of the lines; null when it had no room
  int picturePage = 0;  // 1 for the first page
};

// Paints the report into pages the size of `page`, in the painter's
// coordinates. What does not fit on a page goes onto the next, which
// `newPage` starts (false: there is none); without a next page the report
// says how many findings it left out and where they are listed. No finding is
// ever cut, and the picture is drawn whole at its size or not at all.
ReportLayout PaintRunReport(QPainter& painter, const QRectF& page, const RunRecord& record,
                            const std::function<bool()>& newPage = {});

// The report as an A4 PDF: one page, more when the findings need them.
QByteArray RunReportPdf(const RunRecord& record);

// Writes the PDF whole or not at all (platform::OutputFile). On failure
// `error` holds the reason.
bool WriteRunReport(const QString& path, const RunRecord& record, QString& error);
