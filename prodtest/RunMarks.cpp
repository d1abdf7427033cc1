#include "prodtest/RunMarks.h"

RunMarks LastRunMarks;

void NoteStepMark(const QString& step, bool failed, int test, const QString& lockUp) {
  LastRunMarks.steps.push_back({step, test, failed, lockUp});
}
