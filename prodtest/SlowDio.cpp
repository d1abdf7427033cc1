/*
 * Sends a series of patterns between the two boards, swaps their roles for a second pass, and
 * judges each step by comparing what both boards read. Each pair of readings goes into the run's
 * evidence and then to CompareSlowWord, which gathers a mismatch count and stuck-bit masks in the
 * shared TRunState. ReportStuckBits prints and clears those masks after a completed pass. A
 * removed board ends the whole test at once, while other failures let both passes finish.
 */
#include "prodtest/SlowDio.h"

#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "log/Logs.h"
#include "log/Text.h"
#include "prodtest/StuckBits.h"

// Steps 0 to 255 repeat one byte on all four ports (5 gives 0x05050505), 256 to 287 fill ones from
// the bottom (0 up to 0x7FFFFFFF), and 288 to 319 clear them from the bottom (0xFFFFFFFF to
// 0x80000000). At 320 the shift would reach 32, which is undefined.
uint32_t SlowPattern(int i) {
  if (i <= 255) return static_cast<uint32_t>(i) * 0x01010101u;
  if (i <= 287) return static_cast<uint32_t>((uint64_t{1} << (i - 256)) - 1);
  return 0xFFFFFFFFu << (i - 288);
}

namespace {
QString Word(uint32_t value) { return HexText(value, 8); }
}  // namespace

// Only the first two mismatches of a pass are logged, but each one adds to the masks: received
// 0x0F against sent 0x05 sets 0x0A in StuckHigh. The count and masks must be zeroed before a pass.
void CompareSlowWord(uint32_t received, uint32_t sent, TRunState& run) {
  if (received == sent) return;
  run.StepFailed = true;
  if (run.MismatchCount == 0) {
    LogLine("Mismatch: " + Word(received) + " XOR " + Word(sent) + " = " + Word(received ^ sent));
  } else if (run.MismatchCount == 1) {
    LogLine(QStringLiteral("More mismatches..."));
  }
  ++run.MismatchCount;
  run.StuckHigh |= received & ~sent;
  run.StuckLow |= sent & ~received;
}

void ReportStuckBits(TRunState& run) {
  for (const QString& line : StuckBitLines(run.StuckHigh, run.StuckLow, 8)) LogLine(line);
  run.StuckHigh = 0;
  run.StuckLow = 0;
}

void ReportDisconnection(TRunState& run) {
  LogLine(QString());
  LogLine(QStringLiteral("DISCONNECTION:"));
  if (RefRemoved) LogLine(QStringLiteral("Reference board disconnected."));
  if (UutRemoved) LogLine(QStringLiteral("Board under test disconnected."));
  LogLine(QStringLiteral("Aborting test."));
  run.Verdict = VerdictFail;
}

namespace {

struct SlowPass {
  const char* title;
  bool uutDrivesAbc;  // else the board under test drives port D
};

// One pass; Disconnected when a board was reported removed.
SlowDioOutcome RunPass(const SlowPass& pass, TRunState& run) {
  const QString title = QString::fromLatin1(pass.title);
  run.StepLine = LogLine(title);
  run.StepFailed = false;
  const uint32_t abcDriver = pass.uutDrivesAbc ? UutIndex : RefIndex;
  const uint32_t dDriver = pass.uutDrivesAbc ? RefIndex : UutIndex;
  // The board under test is configured first in both passes.
  if (ConfigureBoard(UutIndex, pass.uutDrivesAbc ? OutputPortsABC : OutputPortD, InitialOutputData,
                     Driving))
    run.StepFailed = true;
  // Kept apart from the call above, not joined by ||, so this board is configured even when the
  // first call fails.
  if (ConfigureBoard(RefIndex, pass.uutDrivesAbc ? OutputPortD : OutputPortsABC, InitialOutputData,
                     Driving))
    run.StepFailed = true;
  run.MismatchCount = 0;
  run.StuckHigh = 0;
  run.StuckLow = 0;
  // What both boards read, kept for the run's diagnosis.
  diagnosis::SlowPassEvidence& seen = run.Marks.evidence.slowPasses.emplace_back();
  seen.uutDrivesAbc = pass.uutDrivesAbc;
  seen.steps.reserve(SlowSteps);
  // The failure bits of the A-C driver's and the D driver's write and read.
  const uint8_t abcWrite =
      pass.uutDrivesAbc ? diagnosis::kUutWriteFailed : diagnosis::kRefWriteFailed;
  const uint8_t dWrite =
      pass.uutDrivesAbc ? diagnosis::kRefWriteFailed : diagnosis::kUutWriteFailed;
  const uint8_t abcRead = pass.uutDrivesAbc ? diagnosis::kUutReadFailed : diagnosis::kRefReadFailed;
  const uint8_t dRead = pass.uutDrivesAbc ? diagnosis::kRefReadFailed : diagnosis::kUutReadFailed;
  for (int i = 0; i < SlowSteps; ++i) {
    const uint32_t p = SlowPattern(i);
    uint32_t x = 0;
    uint32_t y = 0;
    uint8_t failedOps = 0;
    if (WriteBoard(abcDriver, p)) failedOps |= abcWrite;
    if (WriteBoard(dDriver, p)) failedOps |= dWrite;
    if (ReadBoard(abcDriver, x)) failedOps |= abcRead;
    if (ReadBoard(dDriver, y)) failedOps |= dRead;
    if (failedOps != 0) run.StepFailed = true;
    const bool removed = RefRemoved || UutRemoved;
    // x and y follow the driving roles, so they are swapped here to store the board under test's
    // reading first in both passes.
    seen.steps.push_back(
        {p, pass.uutDrivesAbc ? x : y, pass.uutDrivesAbc ? y : x, failedOps, removed});
    // The driver's own reading counts as sent, not p. With x = 0x01010101 and y = 0x01010100,
    // received is 0x01010100 and bit 0 lands in StuckLow.
    const uint32_t received = (y & PortsABC) | (x & PortD);
    const uint32_t sent = (x & PortsABC) | (y & PortD);
    CompareSlowWord(received, sent, run);
    if (removed) {
      ReportDisconnection(run);
      MarkLine(run.StepLine, true);
      NoteStepMark(run.Marks, StepName(title), true, run.StepLine);
      return SlowDioOutcome::Disconnected;
    }
  }
  if (ConfigureBoard(RefIndex, OutputPortC, InitialOutputData, Tristated)) run.StepFailed = true;
  if (ConfigureBoard(UutIndex, OutputPortD, InitialOutputData, Tristated)) run.StepFailed = true;
  seen.removalReportedAtEnd = RefRemoved || UutRemoved;
  MarkLine(run.StepLine, run.StepFailed);
  // Set only on failure, so a passing second pass cannot erase the first pass's FAIL.
  if (run.StepFailed) run.Verdict = VerdictFail;
  ReportStuckBits(run);
  // After the report, so that its lines are the step's.
  NoteStepMark(run.Marks, StepName(title), run.StepFailed, run.StepLine);
  return SlowDioOutcome::Completed;
}

}  // namespace

SlowDioOutcome RunSlowDio(TRunState& run) {
  LogLine(QStringLiteral("Slow DIO"));
  const SlowPass passes[] = {
      {"Write ABC, Read D: ", true},
      {"Write D, Read ABC: ", false},
  };
  for (const SlowPass& pass : passes)
    if (RunPass(pass, run) == SlowDioOutcome::Disconnected) return SlowDioOutcome::Disconnected;
  return SlowDioOutcome::Completed;
}
