// The window stays live while the streaming tests run: what the operator does
// then (another click, moving listed tests, closing the window) must neither
// start a second run nor change the one in progress.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "app/RunRecording.h"
#include "platform/Thread.h"
#include "prodtest/StreamBuffers.h"
#include "tests/run/RunSupport.h"

namespace {

std::vector<std::string> UiThreadCalls(const FakeDevice& fake) {
  // The streaming threads make only frame and close calls.
  std::vector<std::string> calls;
  for (const std::string& call : fake.Calls())
    if (call.rfind("DIO_StreamFrame", 0) != 0 && call.rfind("DIO_StreamClose", 0) != 0)
      calls.push_back(call);
  return calls;
}

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
  return items;
}

QStringList StartingWith(const QStringList& lines, const QString& prefix) {
  QStringList matching;
  for (const QString& line : lines)
    if (line.startsWith(prefix)) matching.append(line);
  return matching;
}

void Move(QListWidget* from, const QString& item, QPushButton* button) {
  const auto found = from->findItems(item, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << item.toStdString();
  from->setCurrentItem(found.first());
  button->click();
}

// Notes, when the window hides, the device calls made so far and whether a
// run was still in progress.
class HideWatch : public QObject {
 public:
  HideWatch(TMainForm& w, const FakeDevice& fake) : w_(w), fake_(fake) {
    w.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &w_ && event->type() == QEvent::Hide) {
      ++hides;
      callsAtHide = fake_.Calls();
      runAtHide = w_.RunInProgress();
      buffersAtHide = WriteData != nullptr || ReadData != nullptr;
    }
    return false;
  }
  int hides = 0;
  std::vector<std::string> callsAtHide;
  bool runAtHide = true;
  bool buffersAtHide = true;

 private:
  TMainForm& w_;
  const FakeDevice& fake_;
};

class RunWindowTest : public RunTest {
 protected:
  enum class Reader { WaitsForTheAction, GoesOn };
  // Streams loop back; the first time a reader asks for data, `action` is
  // posted to the window. A reader that waits until it has run makes it run
  // while the UI thread sits in the streaming test's watchdog; a reader that
  // goes on leaves it to the run's next message pass, during the streaming
  // test or right after it.
  void DuringStreaming(FakeDevice& fake, std::function<void()> action,
                       Reader reader = Reader::WaitsForTheAction) {
    LoopStreamsBack(fake, [this, action, reader] {
      if (posted_.exchange(true)) return;
      QMetaObject::invokeMethod(
          &Window(),
          [this, action] {
            action();
            std::lock_guard lock(mutex_);
            done_ = true;
            changed_.notify_all();
          },
          Qt::QueuedConnection);
      if (reader == Reader::GoesOn) return;
      std::unique_lock lock(mutex_);
      // A guard against a hang only; the action normally runs within a millisecond.
      changed_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
    });
  }
  bool ActionRan() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  std::atomic<bool> posted_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

TEST_F(RunWindowTest, ClicksAndListMovesDuringARunChangeNothingOfIt) {
  FakeDevice& fake = DetectedFake();
  TMainForm& w = Window();
  Move(w.TestsList, "Test 0", w.AddButton);

  struct {
    bool inRun = false;
    QStringList linesBefore, linesAfter;
    size_t callsBefore = 0, callsAfter = 0;
    const void* bufferBefore = nullptr;
    const void* bufferAfter = nullptr;
    uint8_t banner = 0;
  } seen;
  DuringStreaming(fake, [&] {
    seen.inRun = w.RunInProgress();
    seen.linesBefore = ResultLines();
    seen.callsBefore = UiThreadCalls(fake).size();
    seen.bufferBefore = WriteData.get();
    w.TestNewButton->click();
    w.RunSingleTest->click();
    seen.linesAfter = ResultLines();
    seen.callsAfter = UiThreadCalls(fake).size();
    seen.bufferAfter = WriteData.get();
    seen.banner = VerdictState;
    // The operator lists test 1, takes test 0 off the list, and lists test 2.
    Move(w.TestsList, "Test 1", w.AddButton);
    Move(w.RunList, "Test 0", w.SubButton);
    Move(w.TestsList, "Test 2", w.AddButton);
  });

  const QStringList lines = Click(w.TestNewButton);
  ASSERT_TRUE(ActionRan());
  EXPECT_TRUE(seen.inRun);
  EXPECT_EQ(seen.linesAfter, seen.linesBefore);
  EXPECT_EQ(seen.callsAfter, seen.callsBefore);
  EXPECT_NE(seen.bufferBefore, nullptr);
  EXPECT_EQ(seen.bufferAfter, seen.bufferBefore);
  EXPECT_EQ(seen.banner, BannerTesting);

  // One run, undisturbed, of the list as it stood when its streaming began.
  EXPECT_EQ(StartingWith(lines, "Overall: "), QStringList{"Overall: PASS"})
      << lines.join('\n').toStdString();
  EXPECT_EQ(VerdictState, BannerPass);
  EXPECT_EQ(StartingWith(DetailLines(), "Running Test "), QStringList{"Running Test 0."});
  EXPECT_EQ(CountCalls(fake.Calls(), "DIO_StreamFrame(1,1024)"), 1);
  EXPECT_EQ(CountCalls(fake.Calls(), "DIO_ConfigureEx(0,8,FFFFFFFF,255)"), 3)
      << "Basic Config, the FIFO check and the end of one run";
  // The move itself took effect, for the next run.
  EXPECT_EQ(Items(w.RunList), (QStringList{"Test 1", "Test 2"}));
  EXPECT_EQ(Items(w.TestsList), (QStringList{"Test 0", "Test 3"}));
}

// Basic Config, Slow DIO and the FIFO check keep the window unresponsive: the
// clock the operator moves then reaches the window only when the run ends. It
// is the run's input all the same: the report and the banner stay as the run
// left them, and the plan comes back with the next change after the run.
struct FrozenPhase {
  const char* name;
  std::string call;  // the UI thread's device call during which the input is given
  int nth;
  bool listed;  // with test 0 listed, whose streaming handles messages mid-run
};

void PrintTo(const FrozenPhase& phase, std::ostream* os) { *os << phase.name; }

class FrozenInputTest : public RunWindowTest, public ::testing::WithParamInterface<FrozenPhase> {};

TEST_P(FrozenInputTest, ClockMovedWhileTheWindowIsFrozenLeavesTheReportWhole) {
  FakeDevice& fake = DetectedFake();
  TMainForm& w = Window();
  const FrozenPhase phase = GetParam();
  if (phase.listed) Move(w.TestsList, "Test 0", w.AddButton);
  LoopStreamsBack(fake);
  WireBoards(fake, 0);
  auto calls = std::make_shared<std::map<std::string, int>>();
  auto given = std::make_shared<bool>(false);
  auto giveInput = [&w, calls, given, phase](const std::string& call) {
    if (++(*calls)[call] != phase.nth || call != phase.call) return;
    // As the window system hands it over: queued, handled when messages are.
    QCoreApplication::postEvent(w.TrackBar1,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier));
    QCoreApplication::postEvent(w.TrackBar1,
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier));
    *given = true;
  };
  auto configure = fake.configure;
  fake.configure = [configure, giveInput](uint32_t index, uint8_t mask, uint32_t data,
                                          uint8_t tristate) {
    if (index == 0 && mask == 8 && tristate == 255) giveInput("DIO_ConfigureEx(0,8,...,255)");
    return configure(index, mask, data, tristate);
  };
  auto writeAll = fake.writeAll;
  fake.writeAll = [writeAll, giveInput](uint32_t index, uint32_t value) {
    giveInput("DIO_WriteAll(" + std::to_string(index) + ")");
    return writeAll(index, value);
  };

  const QStringList lines = Click(w.TestNewButton);
  ASSERT_TRUE(*given);
  EXPECT_EQ(w.TrackBar1->value(), 40);
  EXPECT_EQ(w.Label4->text(), "40 MHz");
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), "Overall: PASS") << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("Checking FIFO sizes...")) << lines.join('\n').toStdString();
  EXPECT_EQ(VerdictState, BannerPass);
  Detect();
  EXPECT_EQ(ResultLines(), lines);

  w.TrackBar1->setValue(6);
  Detect();
  EXPECT_EQ(ResultLines().value(4), "Streaming Size: 1024 words");
}

INSTANTIATE_TEST_SUITE_P(
    Phase, FrozenInputTest,
    ::testing::Values(FrozenPhase{"BasicConfig", "DIO_ConfigureEx(0,8,...,255)", 1, false},
                      FrozenPhase{"SlowDio", "DIO_WriteAll(1)", 1, false},
                      FrozenPhase{"FifoCheck", "DIO_ConfigureEx(0,8,...,255)", 2, true}),
    [](const ::testing::TestParamInfo<FrozenPhase>& info) { return std::string(info.param.name); });

// The operator moves the clock while test 0 streams: test 1 runs at the new
// clock, and the record keeps each streaming step's own clock (the others
// none). Each step's lines in the record begin with its title.
TEST_F(RunWindowTest, TheRecordKeepsTheClockEachStreamingStepRanAt) {
  FakeDevice& fake = DetectedFake();
  TMainForm& w = Window();
  w.TrackBar1->setValue(1);
  Move(w.TestsList, "Test 0", w.AddButton);
  Move(w.TestsList, "Test 1", w.AddButton);
  DuringStreaming(fake, [&w] { w.TrackBar1->setValue(22); });

  const QStringList lines = Click(w.TestNewButton);
  ASSERT_TRUE(ActionRan());
  ASSERT_EQ(StartingWith(lines, "Overall: "), QStringList{"Overall: PASS"})
      << lines.join('\n').toStdString();
  const RunRecord r =
      BuildRunRecord({}, {}, QStringLiteral("PASS"), w.LastRunMarks(), *w.ResultMemo, *w.Memo1);
  std::vector<std::pair<QString, int>> clocks;
  for (const StepRecord& s : r.steps) clocks.emplace_back(s.step, s.clockMHz);
  EXPECT_EQ(clocks, (std::vector<std::pair<QString, int>>{{"Basic Config", 0},
                                                          {"Write ABC, Read D", 0},
                                                          {"Write D, Read ABC", 0},
                                                          {"Test 0", 1},
                                                          {"Test 1", 22},
                                                          {"Fast DIO", 0}}));
  for (const StepRecord& s : r.steps) {
    ASSERT_GT(s.lineCount, 0) << s.step.toStdString();
    ASSERT_LE(s.firstLine + s.lineCount, r.resultLog.size()) << s.step.toStdString();
    QStringList own = r.resultLog.mid(s.firstLine, s.lineCount);
    own.removeAll(QString());
    own.removeAll(QStringLiteral("PASS"));  // a streaming test's mark, on the line before its title
    ASSERT_FALSE(own.isEmpty()) << s.step.toStdString();
    const QString title = s.test >= 0 ? s.step + " => " : s.step + ": ";
    EXPECT_TRUE(own.first().startsWith(title)) << own.first().toStdString();
    if (s.test >= 0) {
      EXPECT_TRUE(own.first().contains(QStringLiteral("(%1MHz clock source)").arg(s.clockMHz)))
          << own.first().toStdString();
    }
  }
}

TEST_F(RunWindowTest, CloseDuringARunClosesOnceTheBoardsAreTristated) {
  FakeDevice& fake = DetectedFake();
  TMainForm& w = Window();
  w.show();
  Move(w.TestsList, "Test 0", w.AddButton);
  HideWatch watch(w, fake);

  // The window is closed once the streaming threads are through, so that the
  // run ends as it would without the close, however loaded the machine.
  bool visibleAfterClose = false;
  DuringStreaming(
      fake,
      [&] {
        ASSERT_TRUE(platform::TThread::WaitForNoneRunning(60000));
        w.close();
        visibleAfterClose = w.isVisible();
      },
      Reader::GoesOn);
  const QStringList lines = Click(w.TestNewButton);
  ASSERT_TRUE(ActionRan());
  EXPECT_TRUE(visibleAfterClose);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), "Overall: PASS") << lines.join('\n').toStdString();

  // Closed after the run, once: both boards tristated and the buffers
  // released by then, and no device call after.
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(watch.hides, 1);
  EXPECT_FALSE(watch.runAtHide);
  EXPECT_FALSE(watch.buffersAtHide);
  const auto& calls = watch.callsAtHide;
  EXPECT_EQ(calls, fake.Calls());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "DIO_ConfigureEx(0,8,FFFFFFFF,255)");
  EXPECT_EQ(calls.back(), "DIO_ConfigureEx(1,4,FFFFFFFF,255)");

  // The close was for that run only: the window, shown again, stays open
  // after the next.
  w.show();
  EXPECT_EQ(Click(w.TestNewButton).value(0), "Overall: PASS");
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(watch.hides, 1);
}

}  // namespace
