#pragma once
// What the run tests share: a fixture that finds both boards and clicks a test
// button, and scripts for the fake device (boards that fail or go away, a
// stream that loops the written block back, two boards wired line for line).
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/StationTest.h"

class QPushButton;

class RunTest : public StationTest {
 protected:
  // The fake with the reference board in `refSlot` and a board under test of
  // product ID `uutPid` in `uutSlot`, found by one detection pass; the calls
  // of that pass are forgotten.
  FakeDevice& DetectedFake(uint32_t uutPid = 0x800F, uint32_t refSlot = 0, uint32_t uutSlot = 1);
  // Clicks `button`, handles the lines the threads queued, and returns the result log.
  QStringList Click(QPushButton* button);
};

// How many of `calls` start with `prefix`.
int CountCalls(const std::vector<std::string>& calls, const std::string& prefix);

// Every stream frame moves all its words; a frame that a streaming test's
// reader asks for receives the words of WriteData at the same place, so every
// streaming test passes. `beforeRead` runs on the reader's thread first.
void LoopStreamsBack(FakeDevice& fake, std::function<void()> beforeRead = {});

// The static-port and configure calls of the fake answer through `status`,
// given the board, the operation ("DIO_ConfigureEx", "DIO_WriteAll",
// "DIO_ReadAll", "DIO_StreamOpen", "DIO_StreamClose") and how many times that
// operation has now been called on that board, counting from 1.
using CallGate = std::function<uint32_t(uint32_t index, const std::string& op, int nth)>;
void GateBoardCalls(FakeDevice& fake, CallGate status);

// A board that goes away at the `nth` call of `op`: that call and every later
// call to the board answer 1617.
struct Unplugging {
  uint32_t board;
  std::string op;
  int nth;
};
void UnplugDuringRun(FakeDevice& fake, std::vector<Unplugging> unpluggings);

// Boards 0 (reference) and 1 (board under test) joined line for line: each
// reads its own output on the lines it drives, the other's output on the lines
// the other drives, and 1 on undriven lines. The reference board reads the
// lines in `refFlips` inverted wherever the board under test drives them.
void WireBoards(FakeDevice& fake, uint32_t refFlips);
