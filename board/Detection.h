#pragma once
// Finding the two boards. Every 100 ms the main window runs one detection pass,
// which re-enumerates the library's 32 slots, finds the reference board by the
// station's EEPROM tag and the board under test by its product ID, and
// publishes the result. Only the pass writes these; everyone else reads them.
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

extern uint32_t
    RefIndex;  // slot of the reference board; NoDevice when none; 0 before the first pass
extern uint32_t UutIndex;    // slot of the board under test; NoDevice when none or more than one
extern bool UutCanRead;      // the board under test may read a stream (product ID not 0x800E)
extern bool UutCanWrite;     // the board under test may write a stream (product ID not 0x800D)
extern uint8_t DetectState;  // which boards the last pass found: one of the Detect values below

constexpr uint8_t DetectNone = 0;
constexpr uint8_t DetectRefOnly = 1;
constexpr uint8_t DetectUutOnly = 2;
constexpr uint8_t DetectBoth = 3;
// No pass has run yet: a value no pass gives, so that the first one counts as a change.
constexpr uint8_t DetectNoPassYet = 4;

// The tag that marks a reference board at EEPROM addresses 0..3; a station setting.
extern std::array<uint8_t, 4> RefTag;
// Eight hex digits, the bytes in order; nothing when malformed.
std::optional<std::array<uint8_t, 4>> ParseRefTag(const std::string& text);

constexpr uint32_t TooManyCandidates = 0xFFFFFFFDu;

struct DetectionOutcome {
  QString refLabel;   // caption of the reference board's label
  QString testLabel;  // caption of the board under test's label
  bool bothPresent;   // the run button may be enabled
  bool stateChanged;  // the set of boards differs from the last pass: blank the banner
};

// One pass without its window: closes and re-enumerates the slots, publishes
// the indices and the directions, and says what the window should show.
DetectionOutcome RunDetectionPass();
