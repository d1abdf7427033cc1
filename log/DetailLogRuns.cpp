/*
 * Links the runs in a bounded log to the lines that leave it. Each run holds the log's lines from
 * its start until it is recorded, when its first line number and record id join a queue in start
 * order. The log asks for its note through a callback, which takes off the runs that have left and
 * names the latest in a shell command.
 */
#include "log/DetailLogRuns.h"

#include <algorithm>

#include "log/LogMemo.h"

DetailLogRuns::DetailLogRuns(LogMemo& log, bool recordsKept, QString recordsOption)
    : log_(log), recordsKept_(recordsKept), recordsOption_(std::move(recordsOption)) {
  log_.SetLeftNote([this](qint64 firstKept) { return Note(firstKept); });
}

DetailLogRuns::~DetailLogRuns() {
  // The callback captures `this`, so it must be withdrawn before the object goes; the log has to
  // outlive it.
  log_.SetLeftNote(nullptr);
  log_.ReleaseHold();
}

qint64 DetailLogRuns::RunStarting() {
  const qint64 first = log_.NextLineNumber();
  log_.HoldFrom(first);
  return first;
}

int DetailLogRuns::FirstLineOf(qint64 number) const {
  // Held lines do not leave; a run that started before a bound was set in
  // the middle of it has kept what is left.
  return std::max(log_.IndexOf(number), log_.NoteLines());
}

void DetailLogRuns::RunRecorded(qint64 number, const QString& id) {
  // A log that keeps every line never needs the note.
  if (!id.isEmpty() && log_.LineLimit() > 0) runs_.emplace_back(number, id);
  // Released only after the run is queued, so a note asked for from here on can name it.
  log_.ReleaseHold();
}

QString DetailLogRuns::Note(qint64 firstKept) {
  if (!recordsKept_) return QStringLiteral("With --records off they are not kept anywhere.");
  // With runs starting at 100, 900 and 2000 and `firstKept` 1000, the first two go and the second
  // is remembered for later notes too.
  while (!runs_.empty() && runs_.front().first < firstKept) {
    latestLeft_ = runs_.front().second;
    runs_.pop_front();
  }
  const QString records = recordsOption_.isEmpty()
                              ? QString()
                              : QStringLiteral(" --records ") + ShellWord(recordsOption_);
  if (latestLeft_.isEmpty())
    return QStringLiteral("Every run's lines are in its record: tarvel-station records list%1.")
        .arg(records);
  return QStringLiteral(
             "Every run's lines are in its record; the latest run that left: tarvel-station "
             "records show %1%2; all runs: tarvel-station records list%2.")
      .arg(latestLeft_, records);
}

QString ShellWord(const QString& text) {
  const bool plain = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return (c >= QChar('a') && c <= QChar('z')) || (c >= QChar('A') && c <= QChar('Z')) ||
           (c >= QChar('0') && c <= QChar('9')) || QStringLiteral("@%_+=:,./-").contains(c);
  });
  if (plain) return text;
  QString quoted = text;
  // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s'; empty text
  // becomes ''.
  quoted.replace(QChar('\''), QStringLiteral("'\\''"));
  return QChar('\'') + quoted + QChar('\'');
}
