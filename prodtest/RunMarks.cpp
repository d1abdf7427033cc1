#include "prodtest/RunMarks.h"

#include "log/Logs.h"

QString StepName(const QString& title) {
  return title.endsWith(QLatin1String(": ")) ? title.chopped(2) : title;
}

void NoteStepMark(RunMarks& marks, const QString& step, bool failed, int firstLine, int test,
                  const QString& lockUp, int clockMHz) {
  const int lines = ResultLineCount();
  marks.steps.push_back({step, test, failed, lockUp, clockMHz, firstLine,
                         firstLine < 0 || firstLine > lines ? 0 : lines - firstLine});
}
