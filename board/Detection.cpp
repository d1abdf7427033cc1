/*
 * Parses the reference tag and sorts the library's slots into a reference board and at most one
 * board under test. A pass closes the slots, enumerates them, looks up the reference by tag, then
 * scans the others by product ID. DetectState carries the result over to the next pass for
 * comparison.
 */
#include "board/Detection.h"

#include "board/Plinto.h"
#include "board/StationFacts.h"

uint32_t RefIndex = 0;
uint32_t UutIndex = 0;
bool UutCanRead = false;
bool UutCanWrite = false;
uint8_t DetectState = DetectNoPassYet;

std::array<uint8_t, 4> RefTag = *ParseRefTag(TARVEL_DEFAULT_REF_TAG);

std::optional<std::array<uint8_t, 4>> ParseRefTag(const std::string& text) {
  if (text.size() != 8) return std::nullopt;
  std::array<uint8_t, 4> tag{};
  for (size_t i = 0; i < 8; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The first digit of a pair ends in the high half: for "1A", 0x01 is stored first, then 0x01
    // << 4 | 10 gives 0x1A.
    tag[i / 2] = static_cast<uint8_t>(tag[i / 2] << 4 | digit);
  }
  return tag;
}

DetectionOutcome RunDetectionPass() {
  for (uint32_t slot = 0; slot < SlotCount; ++slot) PLINTO_CloseDevice(slot);
  const uint32_t mask = GetDevices();
  RefIndex = GetDeviceByEEPROMData(0, 4, RefTag.data());
  UutIndex = NoDevice;
  for (uint32_t slot = 0; slot < SlotCount; ++slot) {
    if (slot == RefIndex) continue;
    if ((mask >> slot & 1u) == 0) continue;
    uint32_t pid = 0;
    if (QueryDeviceInfo(slot, &pid, nullptr, nullptr, nullptr, nullptr) != 0) continue;
    if (pid < 0x800C || pid > 0x800F) continue;
    if (UutIndex == NoDevice) {
      // Product IDs 0x800C and 0x800F allow both directions. Without a candidate, both flags keep
      // their values from an earlier pass.
      UutCanRead = pid != 0x800E;
      UutCanWrite = pid != 0x800D;
      UutIndex = slot;
    } else {
      UutIndex = TooManyCandidates;
    }
  }

  DetectionOutcome outcome;
  outcome.refLabel =
      RefIndex == NoDevice ? QStringLiteral("(not found)") : "FOUND @ " + QString::number(RefIndex);
  if (UutIndex == NoDevice) {
    outcome.testLabel = QStringLiteral("(none found)");
  } else if (UutIndex == TooManyCandidates) {
    outcome.testLabel = QStringLiteral("(too many found)");
  } else {
    outcome.testLabel = "FOUND @ " + QString::number(UutIndex);
  }
  // Must follow the label choice, or several candidates would be shown as none found.
  if (UutIndex == TooManyCandidates) UutIndex = NoDevice;

  const bool ref = RefIndex != NoDevice;
  const bool uut = UutIndex != NoDevice;
  outcome.bothPresent = ref && uut;
  const uint8_t state = ref && uut ? DetectBoth
                        : ref      ? DetectRefOnly
                        : uut      ? DetectUutOnly
                                   : DetectNone;
  // Compares which boards are present, not where: one moving from slot 2 to slot 5 between passes
  // leaves this false.
  outcome.stateChanged = state != DetectState;
  DetectState = state;
  return outcome;
}
