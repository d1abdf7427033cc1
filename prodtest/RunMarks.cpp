/*
 * Turns step titles and lock-ups into the text of the run's record and appends each step's mark
 * with the log lines it covers.
 */
#include "prodtest/RunMarks.h"

#include "log/Logs.h"

QString StepName(const QString& title) {
  return title.endsWith(QLatin1String(": ")) ? title.chopped(2) : title;
}

QString LockUpName(diagnosis::LockUp lockUp) {
  switch (lockUp) {
    case diagnosis::LockUp::None:
      return {};
    case diagnosis::LockUp::Read:
      return QStringLiteral("read");
    case diagnosis::LockUp::Write:
      return QStringLiteral("write");
    case diagnosis::LockUp::Both:
      return QStringLiteral("both");
  }
  return {};
}

void NoteStepMark(RunMarks& marks, const QString& step, bool failed, int firstLine, int test,
                  diagnosis::LockUp lockUp, int clockMHz) {
  // The span ends at the lines logged by now: firstLine 10 with 14 lines gives 4.
  const int lines = ResultLineCount();
  marks.steps.push_back({step, test, failed, LockUpName(lockUp), clockMHz, firstLine,
                         firstLine < 0 || firstLine > lines ? 0 : lines - firstLine});
}
