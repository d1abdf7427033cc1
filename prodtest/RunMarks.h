#pragma once
// The marks one run gave its steps, kept as values for the run's record. The
// steps note each mark as they write it; the run handler reads them when the
// run is over.
#include <QString>
#include <cstdint>
#include <vector>

#include "diagnosis/Evidence.h"

struct StepMark {
  QString step;  // the title line without its ": ", or "Test N" for a streaming test
  int test = -1;
  bool failed = false;
  QString lockUp;    // "both", "read" or "write" for a streaming test that locked up
  int clockMHz = 0;  // the clock a streaming test ran at; 0 for the other steps
  // The step's result-log lines: from its title (or the mark line before it)
  // to the last line it wrote, its report included.
  int firstLine = -1;
  int lineCount = 0;
};

struct FifoCheckOutcome {
  bool ran = false;
  uint32_t frames = 0;
  int32_t uutMeasuredBytes = 0;
  bool warned = false;
};

struct RunMarks {
  std::vector<StepMark> steps;
  FifoCheckOutcome fifo;
  // What the run saw, for its findings (diagnosis::Diagnose).
  diagnosis::Evidence evidence;
};

// Of the run in progress or the last one; cleared when a run starts.
extern RunMarks LastRunMarks;

// `firstLine`: the step's first result-log line; the step's lines end with the
// last line logged so far.
void NoteStepMark(const QString& step, bool failed, int firstLine, int test = -1,
                  const QString& lockUp = {}, int clockMHz = 0);
