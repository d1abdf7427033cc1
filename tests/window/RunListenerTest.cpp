// What the window tells the listener of its runs: whether one may start, the
// plan its lists and choices said, and the verdict it decided.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <vector>

#include "app/RunListener.h"
#include "board/StationFacts.h"
#include "prodtest/RunState.h"
#include "tests/support/StationTest.h"

namespace {

// Records what the window reports, for the test to compare. It registers itself on construction
// and unregisters on destruction, so the window never keeps a pointer to a dead listener, but the
// window has to outlive it.
class FakeListener final : public RunListener {
 public:
  explicit FakeListener(RecordingWindow& window) : window_(window) { window.SetRunListener(this); }
  ~FakeListener() override { window_.SetRunListener(nullptr); }

  // Counts the question even when the answer is no, which lets the test tell a refused run from
  // one that never asked.
  bool BeforeRun() override {
    ++asked;
    return allow;
  }
  void RunStarting(const RunPlan& plan) override { plans.push_back(plan); }
  // Keeps only the number of steps, since the marks are passed by reference and the test needs no
  // more than the count.
  void RunFinished(bool passed, const RunMarks& marks) override {
    verdicts.push_back(passed);
    steps.push_back(marks.steps.size());
  }
  const RunRecord* LastRunRecord() const override { return nullptr; }
  bool Refused() const override { return false; }

  bool allow = true;
  int asked = 0;
  std::vector<RunPlan> plans;
  std::vector<bool> verdicts;
  std::vector<size_t> steps;

 private:
  RecordingWindow& window_;
};

class RunListenerTest : public StationTest {};

TEST_F(RunListenerTest, HearsThePlanAndTheWindowsVerdict) {
  sim::BenchSpec bench = TwoBoardBench();
  // Bit 3 is held low on the second board, so the first run has a fault to find and must end with
  // a failing verdict.
  bench.boards[1].faults.stuckLow = 1u << 3;
  UseBench(bench);
  Detect();
  TMainForm& w = Window();
  // The tests are added as 2 and then 0, and the plan must list them in that order, not sorted.
  for (int test : {2, 0}) {
    w.TestsList->setCurrentItem(w.TestsList->findItems(TestName(test), Qt::MatchExactly).first());
    w.AddButtonClick(w.AddButton);
  }
  w.TrackBar1->setValue(5);
  w.TestNumber->setValue(3);
  FakeListener listener(w);

  // Refused before the run: nothing of it happens.
  listener.allow = false;
  w.TestButtonClick(w.TestNewButton);
  EXPECT_EQ(listener.asked, 1);
  EXPECT_TRUE(listener.plans.empty());
  EXPECT_EQ(w.RunVerdict(), 0);

  listener.allow = true;
  w.TestButtonClick(w.TestNewButton);
  ASSERT_EQ(listener.plans.size(), 1u);
  EXPECT_FALSE(listener.plans[0].single);
  EXPECT_EQ(listener.plans[0].listed, (QList<int>{2, 0}));
  EXPECT_EQ(listener.plans[0].clockMHz, 5);
  ASSERT_EQ(listener.verdicts, std::vector<bool>{false});
  EXPECT_GT(listener.steps[0], 0u);

  // A healthy pair passes; a single run streams the chosen test alone.
  UseBench(TwoBoardBench());
  // The bench has been replaced, so the boards are detected again before the next run.
  Detect();
  w.TestButtonClick(w.RunSingleTest);
  ASSERT_EQ(listener.plans.size(), 2u);
  EXPECT_TRUE(listener.plans[1].single);
  EXPECT_EQ(listener.plans[1].singleTest, 3);
  // The run list still holds tests 2 and 0, but a single run must not report them as listed.
  EXPECT_TRUE(listener.plans[1].listed.isEmpty());
  EXPECT_EQ(listener.verdicts, (std::vector<bool>{false, true}));
  EXPECT_EQ(w.RunVerdict(), VerdictPass);
  DrainLogs();
}

}  // namespace
