#pragma once
// The runs in the window's detail log, which keeps a bounded number of lines.
// A run's lines stay in the log from its start until its record has been made
// from them, whatever the bound, so that a record always holds the whole run;
// and once lines have left, the note at the top of the log tells the engineer
// where the runs that left can be read again: in their records.
#include <QString>
#include <deque>
#include <utility>

class LogMemo;

// The detail log's bound unless the station is told otherwise: a shift of a
// board a minute holds some 250,000 lines, a week of it some 2.5 million.
constexpr int DefaultDetailLogLines = 2'000'000;

class DetailLogRuns {
 public:
  // `recordsKept` is false with --records off; `recordsOption` is the value of
  // --records as given (empty for the default database), which `records show`
  // needs to find the same records.
  DetailLogRuns(LogMemo& log, bool recordsKept, QString recordsOption);
  ~DetailLogRuns();
  DetailLogRuns(const DetailLogRuns&) = delete;
  DetailLogRuns& operator=(const DetailLogRuns&) = delete;

  // A run starts: its lines, from the next one on, stay until RunRecorded.
  // Returns the number of its first line (LogMemo::LineNumber).
  qint64 RunStarting();
  // The first line of the run that started at `number`, where it is now.
  int FirstLineOf(qint64 number) const;
  // The record `id` of the run that started at `number` was made (empty: no
  // record is kept); its lines may leave from now on.
  void RunRecorded(qint64 number, const QString& id);

  // The note's words after "Earlier lines have left this log (...)."
  QString Note(qint64 firstKept);

 private:
  LogMemo& log_;
  bool recordsKept_;
  QString recordsOption_;
  std::deque<std::pair<qint64, QString>> runs_;  // the recorded runs still in the log, by start
  QString latestLeft_;                           // the latest run whose first line has left
};

// `text` as one word of a POSIX shell: as it is when it holds nothing the
// shell would read, else in single quotes.
QString ShellWord(const QString& text);
