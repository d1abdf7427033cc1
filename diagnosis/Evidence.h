#pragma once
// What a run saw, kept for its diagnosis: plain values, filled by the run's
// steps as they go and read when the run is over. Nothing here knows a board
// or a window.
#include <cstdint>
#include <vector>

namespace diagnosis {

constexpr int kLineCount = 32;         // static I/O lines 0..31: port A bits 0..7 ... port D
constexpr int kPatternsPerPass = 320;  // Slow DIO steps in one pass
constexpr uint32_t kPortsAbc = 0x00FFFFFFu;
constexpr uint32_t kPortD = 0xFF000000u;

// A board operation of a Slow DIO step that failed (logged by the station): the
// word that step read is not evidence of the lines.
enum SlowOpFailed : uint8_t {
  kUutWriteFailed = 1,
  kRefWriteFailed = 2,
  kUutReadFailed = 4,
  kRefReadFailed = 8,
};

// One Slow DIO step: both boards were given `pattern`; each read all 32 lines.
// A board reads back its own output register on the lines it drives, and the
// line level on the others.
struct SlowStep {
  uint32_t pattern = 0;
  uint32_t uutRead = 0;
  uint32_t refRead = 0;
  uint8_t failedOps = 0;  // SlowOpFailed bits
  // A board had been reported removed by the end of this step: by one of its
  // calls, or by a call before it.
  bool removalReported = false;
};

// One Slow DIO pass. Pass 1 ("Write ABC, Read D"): the board under test drives
// ports A to C and the reference board port D; pass 2 the reverse. So every
// line is driven once by each board, and read by the other.
struct SlowPassEvidence {
  bool uutDrivesAbc = true;
  std::vector<SlowStep> steps;  // in order; fewer than 320 when a board was removed
  // A board had been reported removed by the end of the pass's closing calls.
  bool removalReportedAtEnd = false;
  // The lines the board under test drives in this pass.
  uint32_t UutDriven() const { return uutDrivesAbc ? kPortsAbc : kPortD; }
};

enum class LockUp : uint8_t { None, Read, Write, Both };

// One streaming test (Fast DIO): the writer streamed 1024 words to the reader,
// which compared every word it received.
struct StreamEvidence {
  int test = -1;           // 0..3, as numbered in the plan
  bool uutWrites = false;  // else the reference board writes and the board under test reads
  bool failed = false;     // the test's line was marked FAIL (errors, mismatches, lock-up)
  uint32_t wordsCompared = 0;
  uint32_t mismatches = 0;  // words received unlike the words written
  uint16_t bitsHigh = 0;    // bits seen 1 where 0 was written, in any word
  uint16_t bitsLow = 0;     // bits seen 0 where 1 was written, in any word
  LockUp lockUp = LockUp::None;
  // The reader finished (a write lock-up) having received every word it asked
  // for, without an error: the words crossed from the writer to the reader.
  bool readerGotEveryWord = false;
  // A board had been reported removed by the end of this test (by its calls or
  // by a call before it): what the test saw is the removal's doing.
  bool removalReported = false;
};

// A run's evidence. Empty parts are steps that did not run.
struct Evidence {
  std::vector<SlowPassEvidence> slowPasses;  // 0, 1 or 2, in order
  std::vector<StreamEvidence> streams;       // in the order they ran
  bool refRemoved = false;                   // the library reported the board removed
  bool uutRemoved = false;
};

}  // namespace diagnosis
