#include "prodtest/RunMarks.h"

#include "log/Logs.h"

RunMarks LastRunMarks;

void NoteStepMark(const QString& step, bool failed, int firstLine, int test, const QString& lockUp,
                  int clockMHz) {
  const int lines = ResultLineCount();
  LastRunMarks.steps.push_back({step, test, failed, lockUp, clockMHz, firstLine,
                                firstLine < 0 || firstLine > lines ? 0 : lines - firstLine});
}
