#pragma once
// What `tarvel-station records` prints: the list table, one record in full,
// the exports and the yield table.
#include <QByteArray>
#include <QString>
#include <vector>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// Newest first as given; aligned columns. Control characters in a cell are
// shown as \xHH so that each run stays one line of the table.
QString ListTable(const std::vector<RunSummary>& rows);
// Every field, the steps, the result log, then the detail log, verbatim.
QString ShowText(const RunRecord& record);
QString YieldTable(const std::vector<YieldRow>& rows, YieldGroup by);

QByteArray ExportCsv(const std::vector<RunRecord>& records);
QByteArray ExportJson(const std::vector<RunRecord>& records);
// One test suite per run, one test case per step.
QByteArray ExportJUnit(const std::vector<RunRecord>& records);

// "800C", or "-" when unknown.
QString PidText(qint64 pid);
