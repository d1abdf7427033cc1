#pragma once
// The four streaming tests, which board writes, which reads and which of the
// two drives the stream clock, and the lines that describe them.
#include <QString>
#include <array>
#include <cstdint>

#include "board/StationFacts.h"

struct TTestSetup {
  uint32_t Reader;       // board that receives the stream
  uint32_t ReaderClock;  // 0: clocked by the other board; N: the reader drives N MHz
  uint32_t Writer;       // board that sends the stream
  uint32_t WriterClock;  // as ReaderClock, for the writer
};

extern std::array<TTestSetup, TestCount> TestPlan;
extern bool PlanShown;  // the plan has been printed since start or the last clock change

constexpr int StreamWords = 1024;

// Tests 0 and 1: the board under test writes to the reference board; 2 and 3 the reverse.
void AssignTestBoards();
// "" for 0, else " (" N "MHz clock source)".
QString ClockText(uint32_t n);
QString PlanLine(int n, bool refWrites);
void PrintTestPlan();
// Sets the test's nonzero clock fields to `position` (MHz); a field of 0 stays,
// that side being clocked by the other board.
void ApplyClock(TTestSetup& test, uint32_t position);
// ApplyClock for every test of the plan.
void ApplyClockSetting(uint32_t position);
