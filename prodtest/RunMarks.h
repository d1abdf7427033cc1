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
  QString lockUp;  // "both", "read" or "write" for a streaming test that locked up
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

void NoteStepMark(const QString& step, bool failed, int test = -1, const QString& lockUp = {});
