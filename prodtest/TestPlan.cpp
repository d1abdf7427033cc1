/*
 * Holds the table of streaming tests, fills in which board sends and which receives, adjusts the
 * driven clocks and words the plan for the log.
 */
#include "prodtest/TestPlan.h"

#include "board/Detection.h"
#include "log/Logs.h"

std::array<TTestSetup, TestCount> TestPlan{{
    {0, 1, 0, 0},
    {0, 0, 0, 1},
    {0, 1, 0, 0},
    {0, 0, 0, 1},
}};
bool PlanShown = false;

void AssignTestBoards() {
  for (size_t n = 0; n < TestPlan.size(); ++n) {
    // Bit 1 of n is clear for 0 and 1, set for 2 and 3; PrintTestPlan uses the same test, so
    // change both together.
    const bool refWrites = (n & 2) != 0;
    TestPlan[n].Reader = refWrites ? UutIndex : RefIndex;
    TestPlan[n].Writer = refWrites ? RefIndex : UutIndex;
  }
}

QString ClockText(uint32_t n) {
  return n == 0 ? QString() : " (" + QString::number(n) + "MHz clock source)";
}

QString PlanLine(int n, bool refWrites) {
  const TTestSetup& t = TestPlan[n];
  const QString head = TestName(n) + " => ";
  if (refWrites)
    return head + "Reference board" + ClockText(t.WriterClock) + " writing to test board" +
           ClockText(t.ReaderClock) + ".";
  return head + "Test board" + ClockText(t.WriterClock) + " writing to reference board" +
         ClockText(t.ReaderClock) + ".";
}

void PrintTestPlan() {
  AssignTestBoards();
  for (int n = 0; n < TestCount; ++n) LogLine(PlanLine(n, (n & 2) != 0));
  LogLine("Streaming Size: " + QString::number(StreamWords) + " words");
}

// The nonzero value doubles as the mark of the driving side, so a position of 0 would erase it and
// later calls would skip the field.
void ApplyClock(TTestSetup& test, uint32_t position) {
  if (test.ReaderClock != 0) test.ReaderClock = position;
  if (test.WriterClock != 0) test.WriterClock = position;
}

void ApplyClockSetting(uint32_t position) {
  for (TTestSetup& t : TestPlan) ApplyClock(t, position);
}
