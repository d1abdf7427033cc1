#pragma once
// What a test run reads from the window that started it.
#include <QStringList>

class RunHost {
 public:
  virtual ~RunHost() = default;
  // The stream clock setting in MHz, read afresh before every streaming test.
  virtual int ClockPosition() const = 0;
  // The test a single-test run runs.
  virtual int ChosenTest() const = 0;
  // The listed tests, "Test 0" to "Test 3", in execution order.
  virtual QStringList ListedTests() const = 0;
  // The operator has closed the window: a streaming test stops waiting for its
  // threads and the run takes no further test, so the program can end at once.
  virtual bool Closing() const { return false; }
  // Why, for the line that says the run was abandoned.
  virtual QString ClosingReason() const { return QStringLiteral("the window was closed"); }
};
