#pragma once
// What `tarvel-station records` prints: the list table, one record in full,
// the exports and the yield table.
#include <QByteArray>
#include <QString>
#include <vector>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// `text` with what a terminal would act on shown instead: control characters
// as \xHH, bidirectional controls and line separators as \uHHHH.
QString EscapedText(const QString& text);

// Newest first as given; aligned columns, each cell escaped (EscapedText) so
// that each run stays one line of the table and reads as it is.
QString ListTable(const std::vector<RunSummary>& rows);
// Every field (a refused attempt's reason too), the steps, the result log,
// then the detail log, escaped as the list is (the logs keep their TABs).
QString ShowText(const RunRecord& record);
QString YieldTable(const std::vector<YieldRow>& rows, YieldGroup by);

QByteArray ExportCsv(const std::vector<RunRecord>& records);
// One record as one compact JSON object, without a line end: the object that
// ExportJson lists for it.
QByteArray RecordJson(const RunRecord& record);
// The records as a JSON array of RecordJson's objects, indented.
QByteArray ExportJson(const std::vector<RunRecord>& records);
// One test suite per run, one test case per step; a refused attempt has none.
QByteArray ExportJUnit(const std::vector<RunRecord>& records);

// A listed run whose list held no streaming test: its verdict rests on no
// streaming test. `records list` marks it NONE in its TESTS column.
bool NoStreamingTestListed(bool single, const QList<int>& listed);
// The list's TESTS cell: "2,0" for a listed run, "single:3", "NONE".
QString TestsCell(bool single, const QList<int>& listed, int singleTest);

// "800C", or "-" when unknown.
QString PidText(qint64 pid);
