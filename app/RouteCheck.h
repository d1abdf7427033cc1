#pragma once
// The route check before each board: whether the plant lets this board be
// tested at this station now. The station's own rules on its records come
// first (a board that passed already, a board with too many runs), then the
// plant's command (its MES): exit status 0 lets the board be tested, any other
// refuses it with the first line the command printed. A check that cannot
// answer (the command hangs, cannot start or is killed; the records cannot be
// read in time) refuses the board, or with route-check-fail = open lets it be
// tested with a note of why the route was not checked. No widgets: the window
// and the headless mode run it on a thread of their own and show the answer.
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/PlantOptions.h"
#include "platform/ChildProcess.h"
#include "records/RecordStore.h"
#include "records/RecordsTarget.h"

// What the check is told of the board and who tests it.
struct RouteFacts {
  QString serial;
  QString station;
  QString operatorName;  // empty: nobody signed in
  QString productId;     // the board under test's, as the records show it ("800F"; "-" unknown)
};

struct RouteDecision {
  enum class Kind {
    Allow,       // the board may be tested
    Refuse,      // `line` says why, as the operator is shown it and the record keeps it
    NotChecked,  // route-check-fail = open: tested, `line` says why the route was not checked
  };
  Kind kind = Kind::Allow;
  QString line;
};

// Where the built-in rules read a serial's history: the runs the station has
// made of it, waiting in the journal or stored. Waits at most `limit`; nothing,
// with why in `error`, when the history could not be read in that time.
using HistorySource = std::function<std::optional<SerialHistory>(
    const QString& serial, std::chrono::milliseconds limit, QString& error)>;
using ChildRunner = std::function<platform::ChildResult(const platform::ChildProgram&)>;

// Decides for one board. `history` is asked only when a built-in rule is on,
// `run` only when a command is set, after the rules let the board through.
RouteDecision CheckRoute(const PlantOptions& options, const RouteFacts& facts,
                         const HistorySource& history, const ChildRunner& run = platform::RunChild);

// The history in the station's records: the journal of `target` in
// `journalFolder` first, then the database, on a thread of their own that is
// left to end by itself (a PostgreSQL statement told to give up, a connection
// within libpq's connect_timeout) when `limit` passes first.
std::optional<SerialHistory> RecordsHistory(const RecordsTarget& target,
                                            const QString& journalFolder, const QString& serial,
                                            std::chrono::milliseconds limit, QString& error);

// The texts the operator is shown.
QString RefusedAsPassedText(const QString& serial);
QString RefusedForAttemptsText(const QString& serial, int runs);
// The result log's line of a board not tested.
QString NotTestedLine(const QString& refusal);
// The result log's line of a run whose route was not checked.
QString RouteNotCheckedLine(const QString& why);
