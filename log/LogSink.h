#pragma once
// What the result and detail logs write to: an ordered list of lines numbered
// from 0. The log functions (log/Logs.h) call it on the UI thread only; the
// window's LogMemo is the one the station shows, and a test or a headless
// run may give any other.
#include <QString>

class LogSink {
 public:
  virtual ~LogSink() = default;

  // Appends one line per piece of `text` between CR LF pairs; returns the
  // index of the first line added.
  virtual int Append(const QString& text) = 0;
  // Appends `suffix` to the end of line `index`; false when there is no such line.
  virtual bool AppendToLine(int index, const QString& suffix) = 0;
  virtual void ClearLines() = 0;
  virtual int LineCount() const = 0;
};
