#pragma once
// Removing the runs of the days before a date: their steps and findings with
// them, their counts out of the per-day summaries, in small batches so that a
// station storing a record waits at most for one batch. A journal's waiting
// records are files of their own and are never touched.
//
// Afterwards a board's first run is its earliest run that is left, as a
// recount of what `records export` still finds says: a board retested after
// the date counts as a first run there.
#include <QDate>
#include <QString>
#include <functional>
#include <optional>

#include "records/RecordStore.h"

// Runs started before `day` (UTC).
std::optional<qint64> RunsBefore(RecordStore& store, const QDate& day, QString& error);

struct PruneSettings {
  int batch = 200;        // runs per transaction
  int vacuumPages = 256;  // SQLite: free pages given back to the file system per step
  // Asked between batches: false stops the pruning where it is (the next
  // one goes on from there).
  std::function<bool()> goOn;
};

// Removes the runs started before `day`, then takes their days out of the
// summaries, and on SQLite shrinks the file. The runs removed, or nothing
// with the database's reason.
std::optional<qint64> PruneBefore(RecordStore& store, const QDate& day, QString& error,
                                  const PruneSettings& settings = {});
