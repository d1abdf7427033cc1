/*
 * Wraps the device library's configure, write, read and stream-open calls so that true means
 * failure. A non-zero status goes to one shared helper, which logs the message and, for a removed
 * board, sets the flag of the board the index belongs to. Nothing here clears those flags.
 */
#include "board/BoardOps.h"

#include "board/Detection.h"
#include "board/Plinto.h"
#include "log/Logs.h"
#include "log/Text.h"

bool RefRemoved = false;
bool UutRemoved = false;

QString BoardName(uint32_t index) {
  return index == RefIndex ? QStringLiteral("REFERENCE board") : QStringLiteral("board under test");
}

// Compares with RefIndex as it stands at the time of the call, so an index that is not the current
// reference slot counts as the board under test.
void NoteRemoval(uint32_t index) {
  if (index == RefIndex) {
    RefRemoved = true;
  } else {
    UutRemoved = true;
  }
}

namespace {

// Logs the message for a failed call and notes a removal; true when it failed.
// The message is made only then: a Slow DIO pass makes 640 calls that succeed.
template <typename Message>
bool Failed(uint32_t status, uint32_t index, const Message& message) {
  if (status == 0) return false;
  LogLine(message());
  if (status == StatusDeviceRemoved) NoteRemoval(index);
  return true;
}

QString Code(uint32_t status) { return QString::number(status); }

}  // namespace

bool ConfigureBoard(uint32_t index, uint8_t outMask, uint32_t data, uint8_t tristate) {
  // The library takes non-const pointers, so it gets copies; outMask and tristate stay intact for
  // choosing and building the message below.
  uint8_t mask = outMask;
  uint8_t tri = tristate;
  const uint32_t status = DIO_ConfigureEx(index, &mask, &data, &tri);
  if (status == 0) return false;
  const QString message = tristate != 0
                              ? "Error " + Code(status) + " tristating " + BoardName(index) + "."
                              : "Error " + Code(status) + " configuring " + BoardName(index) + "(" +
                                    HexText(outMask, 1) + ").";
  return Failed(status, index, [&] { return message; });
}

bool WriteBoard(uint32_t index, uint32_t value) {
  const uint32_t status = DIO_WriteAll(index, &value);
  return Failed(status, index,
                [&] { return "Error " + Code(status) + " writing " + BoardName(index) + " DIO."; });
}

bool ReadBoard(uint32_t index, uint32_t& value) {
  // Cleared first, so a call that fails without storing a value leaves 0 instead of the caller's
  // old word.
  value = 0;
  const uint32_t status = DIO_ReadAll(index, &value);
  return Failed(status, index,
                [&] { return "Error " + Code(status) + " reading " + BoardName(index) + " DIO."; });
}

bool OpenStream(uint32_t index, bool isRead) {
  const uint32_t status = DIO_StreamOpen(index, isRead ? NoDevice : 0);
  return Failed(status, index, [&] {
    return "Error " + Code(status) + " opening stream on " + BoardName(index) + ".";
  });
}
