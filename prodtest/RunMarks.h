#pragma once
// The marks one run gave its steps, kept as values for the run's record. The
// steps note each mark in the run's state as they write it; the run driver
// hands them, with what the FIFO check found, to the run handler.
#include <QString>
#include <cstdint>
#include <vector>

#include "diagnosis/Evidence.h"

struct StepMark {
  QString step;  // the title line without its ": " (StepName), or "Test N" for a streaming test
  int test = -1;
  bool failed = false;
  QString lockUp;    // LockUpName: "both", "read" or "write" for a streaming test that locked up
  int clockMHz = 0;  // the clock a streaming test ran at; 0 for the other steps
  // The step's result-log lines: from its title (or the mark line before it)
  // to the last line it wrote, its report included.
  int firstLine = -1;
  int lineCount = 0;
};

// What the FIFO size check found (FifoCheck.h).
struct FifoCheckOutcome {
  bool ran = false;
  uint32_t frames = 0;           // frames the writer completed before it stalled
  int32_t uutMeasuredBytes = 0;  // the board under test's FIFO as measured
  bool warned = false;           // it differs from what the product ID promises
};

struct RunMarks {
  std::vector<StepMark> steps;
  FifoCheckOutcome fifo;
  // What the run saw, for its findings (diagnosis::Diagnose).
  diagnosis::Evidence evidence;
};

// A step's name: its title line without the ": " that ends it.
QString StepName(const QString& title);

// A lock-up as the run's record names it: "read" (the reader did not finish),
// "write", "both"; empty for none.
QString LockUpName(diagnosis::LockUp lockUp);

// `firstLine`: the step's first result-log line; the step's lines end with the
// last line logged so far.
void NoteStepMark(RunMarks& marks, const QString& step, bool failed, int firstLine, int test = -1,
                  diagnosis::LockUp lockUp = diagnosis::LockUp::None, int clockMHz = 0);
