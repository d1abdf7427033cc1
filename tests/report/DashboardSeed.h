#pragma once
// A line's records made to order for the dashboard's tests: eight runs of two
// stations over today, yesterday and ten days ago, whose figures are worked out
// by hand in DashboardSeed.cpp.
#include <QDate>
#include <QString>
#include <vector>

#include "records/RecordStore.h"
#include "records/RunRecord.h"

// The serial that must show as text wherever it appears.
QString HostileSerial();

std::vector<RunRecord> DashboardRuns(const QDate& today);

// Stores the runs; a failed store fails the test.
void StoreRuns(const RecordsTarget& target, const std::vector<RunRecord>& runs);

// Reads the dashboard of DashboardRuns(today) from `target` under each filter
// and compares the figures with those worked out by hand.
void ExpectSeededFigures(const RecordsTarget& target, const QDate& today);

// DashboardRuns(today) and refused attempts beside them (an hour before each
// run, with its station, product ID, bench and operator), and of the station
// "bench 1", product ID 800F and operator "gate" that no run has: every figure
// is as ExpectSeededFigures worked it out, and none of these is known.
void ExpectRefusedAttemptsChangeNoFigure(const RecordsTarget& target, const QDate& today);
