#pragma once
// The figures of the line's dashboard, read from a records database: what each
// station did today, yield per day, the failing steps, the 32 lines, FIFO
// warnings and the latest failures. Plain values in, plain values out.
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "records/RecordStore.h"

// The longest span of days one query may cover: a wider one would read the
// whole history of a line on every refresh.
constexpr int MaxDashboardDays = 90;
constexpr int DefaultDashboardDays = 7;
constexpr int LatestFailuresShown = 20;

enum class SimulatedRuns { Include, Exclude, Only };

struct DashboardFilter {
  int days = DefaultDashboardDays;  // today and the days before it, 1..MaxDashboardDays
  std::optional<QString> station;
  std::optional<qint64> uutPid;
  // Out unless asked for, as in `records yield`: a simulated bench's runs say
  // nothing of the line.
  SimulatedRuns simulated = SimulatedRuns::Exclude;
  std::optional<QString> operatorName;  // the operator signed in for the runs
};

struct StationToday {
  QString station;
  qint64 runs = 0;
  qint64 passes = 0;
  qint64 boards = 0;
  qint64 firstPasses = 0;
  QString lastRun;  // record time
  QString lastVerdict;
};

struct StepFailures {
  QString step;
  qint64 failures = 0;
};

struct FifoByPid {
  qint64 pid = -1;
  qint64 checked = 0;
  qint64 warned = 0;
};

struct DashboardFigures {
  QDate today;    // UTC
  QString since;  // record time of the first day's start
  std::vector<StationToday> stations;
  std::vector<YieldRow> operators;      // today, per operator ("-": none signed in)
  std::vector<YieldRow> days;           // one row per UTC day with runs, oldest first
  std::vector<StepFailures> pareto;     // most failures first
  std::array<qint64, 32> lineBoards{};  // boards with a finding about each static line
  std::vector<FifoByPid> fifo;
  qint64 noStreamListed = 0;         // listed runs of the span with no streaming test listed
  std::vector<RunSummary> failures;  // newest first
  QStringList stationNames;          // every station with runs in the span, for the filter
  std::vector<qint64> pids;
  // Why the figures are of nothing, when the filter names a station or product
  // ID of which no run is recorded (a mistyped name, an old link): empty
  // figures would look like a line without a fault.
  QString unknown;
};

// Read from the per-day summaries (records/Summaries.h), not the runs, but
// for the latest failures and whether a named station, product ID or
// operator has runs at all. False with the database's reason when a query fails.
std::optional<DashboardFigures> ReadDashboard(RecordStore& store, const DashboardFilter& filter,
                                              const QDate& today, QString& error);

QJsonObject DashboardJson(const DashboardFigures& figures, const DashboardFilter& filter);
