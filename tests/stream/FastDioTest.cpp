// One streaming test against the scripted fake: clocks, the skip rules, the
// pattern, the 4 s warning, the failures that fail a test, and the lock-up,
// with the threads it leaves behind. The watchdog's limits never make a test
// wait: the counter runs fast once the threads are where a test wants them.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/MainUnit.h"
#include "log/Logs.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "prodtest/FastDio.h"
#include "prodtest/StreamBuffers.h"
#include "prodtest/TestPlan.h"
#include "tests/stream/StreamTestSupport.h"
#include "tests/support/StationTest.h"

namespace {

using namespace streamtest;
using streamtest::PrintTo;

const QString kWarning =
    QStringLiteral("\tIf this doesn't lock up, the test may need to be re-run...");
const QString kRef = QStringLiteral("REFERENCE board");
const QString kUut = QStringLiteral("board under test");

// The test line of test n at `mhz`, as the default plan clocks it.
QString Plan(int n, int mhz) {
  const QString clock = " (" + QString::number(mhz) + "MHz clock source)";
  const QString head = "Test " + QString::number(n) + " => ";
  switch (n) {
    case 0:
      return head + "Test board writing to reference board" + clock + ".";
    case 1:
      return head + "Test board" + clock + " writing to reference board.";
    case 2:
      return head + "Reference board writing to test board" + clock + ".";
    default:
      return head + "Reference board" + clock + " writing to test board.";
  }
}

std::string Clocks(uint32_t index, double read, double write) {
  return "DIO_StreamSetClocks(" + std::to_string(index) + "," +
         QString::number(read, 'f', 0).toStdString() + "," +
         QString::number(write, 'f', 0).toStdString() + ")";
}

std::vector<std::string> Matching(const std::vector<std::string>& calls,
                                  std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& call : calls)
    for (const char* prefix : prefixes)
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
  return out;
}

QStringList Without(QStringList lines, const QString& line) {
  lines.removeAll(line);
  return lines;
}

struct ClockCall {
  uint32_t index;
  double read;
  double write;
  bool operator==(const ClockCall&) const = default;
};

void PrintTo(const ClockCall& c, std::ostream* os) {
  *os << "(" << c.index << ", " << std::fixed << c.read << ", " << c.write << ")";
}

// The reference board in slot 0, a board under test in slot 1, their streams
// joined by a wire; a test may take over frame calls with `override_`.
class FastDioTest : public StationTest {
 protected:
  using Override = std::function<std::optional<uint32_t>(uint32_t, uint32_t, uint16_t*, uint32_t*)>;

  void SetUp() override {
    StationTest::SetUp();
    ui_ = std::this_thread::get_id();
    fake_ = &UseFake();
    WireStaticPorts(*fake_);
    fake_->queryInfo = [this](uint32_t index, uint32_t* pid) {
      *pid = index == 1 ? uutPid_ : 0x800Fu;
      return 0u;
    };
    fake_->streamOpen = [this](uint32_t index, uint32_t isRead) {
      wire_.Open(index, isRead != 0);
      return 0u;
    };
    fake_->frame = [this](uint32_t index, uint32_t words, uint16_t* buffer,
                          uint32_t* bytes) -> uint32_t {
      if (override_)
        if (std::optional<uint32_t> status = override_(index, words, buffer, bytes)) return *status;
      return wire_.Frame(index, words, buffer, bytes);
    };
    fake_->streamClose = [this](uint32_t index) {
      // A streaming thread closes its stream just before it ends.
      if (std::this_thread::get_id() != ui_ && index < 2) SignalWhenThisThreadEnds(ended_[index]);
      return 0u;
    };
    fake_->setClocks = [this](uint32_t index, double read, double write) {
      clocks_.push_back({index, read, write});
      return clockFailure_ == static_cast<int>(index) ? 31u : 0u;
    };
    Window();
  }

  void TearDown() override {
    // Whatever a failed expectation skipped, no thread stays blocked.
    release_.Open();
    oldRelease_.Open();
    StationTest::TearDown();
  }

  // Boards found, buffers given, and the "Fast DIO: " line of a run written.
  void Begin() {
    Detect();
    AllocateStreamBuffers();
    fake_->ClearCalls();
    run_ = TRunState{};
    run_.StepLine = LogLine("Fast DIO: ");
    first_ = static_cast<int>(ResultLines().size());
  }

  QStringList NewLines() { return ResultLines().mid(first_); }

  // Test n with the watchdog's counter all but stopped: no warning, no lock-up.
  void RunPassing(int n) {
    platform::SetCounterSpeed(0.001);
    RunFastTest(n, run_, Window());
    DrainLogs();
  }

  // The mark, the test line, then the writer's line among the reader's.
  void ExpectStreamed(const QStringList& lines, const QString& mark, const QString& plan,
                      const QString& readerBoard, const QString& writerBoard) {
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], mark);
    EXPECT_EQ(lines[1], plan);
    const QString wrote = "    Successfully wrote 2048 to " + writerBoard + ".";
    const QStringList threads = lines.mid(2);
    EXPECT_EQ(Count(threads, wrote), 1);
    EXPECT_EQ(Without(threads, wrote), FullFrame(0, readerBoard) + FullFrame(1, readerBoard) +
                                           FullFrame(2, readerBoard) + FullFrame(3, readerBoard));
  }

  // A lock-up closes every slot: the first close takes a snapshot of the
  // result log, puts the counter back to real time for the tests that follow
  // and, when asked, releases the stuck calls.
  void ArmLockUp(bool releaseOnClose) {
    fake_->closeDevice = [this, releaseOnClose](uint32_t) {
      if (!atClose_) {
        atClose_ = ResultLines();
        leftBehindAtClose_ = platform::TThread::LeftBehind();
        platform::SetCounterSpeed(1.0);
        if (releaseOnClose) release_.Open();
      }
      return 0u;
    };
  }

  // Raises the counter's speed once `ready` holds, so the 32 s pass at once.
  std::unique_ptr<UiTicker> LockUpWhen(std::function<bool()> ready) {
    return std::make_unique<UiTicker>([ready, raised = false]() mutable {
      if (raised || !ready()) return;
      raised = true;
      platform::SetCounterSpeed(1000.0);
    });
  }

  std::thread::id ui_;
  FakeDevice* fake_ = nullptr;
  uint32_t uutPid_ = 0x800F;
  StreamWire wire_;
  Override override_;
  EndFlag ended_[2] = {NewEndFlag(), NewEndFlag()};  // a streaming thread on slot 0 / 1 ended
  std::vector<ClockCall> clocks_;
  int clockFailure_ = -1;
  TRunState run_;
  int first_ = 0;

  Gate readerIn_;    // a reader is inside its stuck call
  Gate writerIn_;    // a writer is inside its stuck call
  Gate release_;     // the stuck calls return
  Gate oldRelease_;  // a reader left behind returns
  Gate oldWrote_;    // ... and has written into its buffer
  std::atomic<bool> stuckTaken_{false};
  std::atomic<int> reads_{0};
  std::optional<QStringList> atClose_;
  int leftBehindAtClose_ = -1;
};

struct ClockCase {
  int test;
  int position;
  ClockCall writer;
  ClockCall reader;
};

class StreamClocks : public FastDioTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(StreamClocks, FieldTimesTwoToTheTwentyHz) {
  const ClockCase& c = GetParam();
  Window().TrackBar1->setValue(c.position);
  Begin();
  RunPassing(c.test);
  EXPECT_EQ(clocks_, (std::vector<ClockCall>{c.writer, c.reader}));
  const auto fmt = [](const ClockCall& k) { return Clocks(k.index, k.read, k.write); };
  const std::string w = std::to_string(c.writer.index);
  const std::string r = std::to_string(c.reader.index);
  EXPECT_EQ(Matching(fake_->Calls(), {"DIO_StreamOpen", "DIO_StreamSetClocks", "DIO_ConfigureEx"}),
            (std::vector<std::string>{
                "DIO_StreamOpen(" + w + ",0)", "DIO_StreamOpen(" + r + ",FFFFFFFF)", fmt(c.writer),
                fmt(c.reader), "DIO_ConfigureEx(0,4,FFFFFFFF,1)", "DIO_ConfigureEx(1,8,FFFFFFFF,1)",
                "DIO_ConfigureEx(0,4,FFFFFFFF,255)", "DIO_ConfigureEx(1,8,FFFFFFFF,255)"}));
  const bool refWrites = c.test >= 2;
  ExpectStreamed(NewLines(), "PASS", Plan(c.test, c.position), refWrites ? kUut : kRef,
                 refWrites ? kRef : kUut);
  EXPECT_EQ(Count(NewLines(), kWarning), 0);
  EXPECT_FALSE(run_.StepFailed);
  EXPECT_EQ(run_.Verdict, VerdictUndecided);
  const QStringList detail = DetailLines();
  const auto header = detail.indexOf("-------- Test " + QString::number(c.test) + " --------");
  ASSERT_GT(header, 0);
  EXPECT_EQ(detail[header - 1], "");
}

INSTANTIATE_TEST_SUITE_P(FastDio, StreamClocks,
                         ::testing::Values(ClockCase{0, 5, {1, 0.0, 0.0}, {0, 5242880.0, 0.0}},
                                           ClockCase{1, 40, {1, 0.0, 41943040.0}, {0, 0.0, 0.0}},
                                           ClockCase{2, 7, {0, 0.0, 0.0}, {1, 7340032.0, 0.0}},
                                           ClockCase{3, 1, {0, 0.0, 1048576.0}, {1, 0.0, 0.0}}),
                         [](const auto& info) { return "Test" + std::to_string(info.param.test); });

class SkipRules : public FastDioTest,
                  public ::testing::WithParamInterface<std::tuple<uint32_t, int>> {};

TEST_P(SkipRules, BoardThatCannotTakeTheSideLeavesOnlyTheHeader) {
  const auto [pid, test] = GetParam();
  uutPid_ = pid;
  Begin();
  const bool uutWrites = test < 2;
  const bool skipped = uutWrites ? pid == 0x800D : pid == 0x800E;
  run_.StepFailed = true;
  run_.MismatchCount = 5;
  run_.StuckHigh = 0x11;
  run_.StuckLow = 0x22;
  const TRunState before = run_;
  const QStringList resultBefore = ResultLines();
  const QStringList detailBefore = DetailLines();
  RunPassing(test);
  const QStringList header{"", "-------- Test " + QString::number(test) + " --------"};
  if (skipped) {
    EXPECT_EQ(ResultLines(), resultBefore);
    EXPECT_EQ(DetailLines(), detailBefore + header);
    EXPECT_TRUE(fake_->Calls().empty());
  } else {
    EXPECT_EQ(DetailLines().mid(detailBefore.size(), 2), header);
    ExpectStreamed(NewLines(), "PASS", Plan(test, 1), uutWrites ? kRef : kUut,
                   uutWrites ? kUut : kRef);
  }
  EXPECT_EQ(run_.Verdict, before.Verdict);
  EXPECT_EQ(run_.StepFailed, before.StepFailed);
  EXPECT_EQ(run_.StepLine, before.StepLine);
  EXPECT_EQ(run_.MismatchCount, before.MismatchCount);
  EXPECT_EQ(run_.StuckHigh, before.StuckHigh);
  EXPECT_EQ(run_.StuckLow, before.StuckLow);
}

INSTANTIATE_TEST_SUITE_P(
    FastDio, SkipRules,
    ::testing::Combine(::testing::Values(0x800Du, 0x800Eu), ::testing::Values(0, 1, 2, 3)),
    [](const auto& info) {
      return "Pid" + QString::number(std::get<0>(info.param), 16).toUpper().toStdString() + "Test" +
             std::to_string(std::get<1>(info.param));
    });

struct PatternCase {
  int test;
  std::vector<std::pair<int, uint16_t>> words;
};

class TestPattern : public FastDioTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(TestPattern, NamesBothBoards) {
  Begin();
  RunPassing(GetParam().test);
  const std::vector<uint16_t> sent = wire_.Sent();
  ASSERT_EQ(sent.size(), 1024u);
  for (const auto& [word, value] : GetParam().words)
    EXPECT_EQ(sent[word], value) << "word " << word;
  EXPECT_EQ(NewLines().value(0), "PASS");
}

INSTANTIATE_TEST_SUITE_P(
    FastDio, TestPattern,
    ::testing::Values(
        PatternCase{
            0,
            {{0, 0x0010}, {1, 0x0101}, {2, 0x0202}, {255, 0xFFFF}, {256, 0x0100}, {1023, 0x02FF}}},
        PatternCase{
            2,
            {{0, 0x0001}, {1, 0x0011}, {2, 0x0022}, {255, 0x10EF}, {256, 0x1100}, {1023, 0x43EF}}}),
    [](const auto& info) { return "Test" + std::to_string(info.param.test); });

TEST_F(FastDioTest, WarningAfterFourSecondsComesOnceAndTheTestStillPasses) {
  Begin();
  // The reader's first read waits until the warning has been out for twenty
  // passes of the watchdog.
  override_ = [this](uint32_t index, uint32_t words, uint16_t* buffer,
                     uint32_t* bytes) -> std::optional<uint32_t> {
    if (!wire_.Reading(index) || stuckTaken_.exchange(true)) return std::nullopt;
    readerIn_.Open();
    release_.Wait();
    return wire_.Frame(index, words, buffer, bytes);
  };
  int passesSinceWarning = 0;
  UiTicker ticker([&] {
    if (release_.IsOpen() || !ResultLines().contains(kWarning)) return;
    if (++passesSinceWarning < 20) return;
    platform::SetCounterSpeed(0.001);  // the 32 s never come
    release_.Open();
  });
  platform::SetCounterSpeed(8.0);
  RunFastTest(0, run_, Window());
  DrainLogs();
  const QStringList lines = NewLines();
  EXPECT_EQ(Count(lines, kWarning), 1);
  ExpectStreamed(Without(lines, kWarning), "PASS", Plan(0, 1), kRef, kUut);
  EXPECT_FALSE(run_.StepFailed);
  EXPECT_EQ(run_.Verdict, VerdictUndecided);
}

enum class Failure { WriterClocks, ReaderClocks, TristateAfterwards };

struct FailureCase {
  const char* name;
  Failure failure;
  QString line;
};

class TestFailure : public FastDioTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TestFailure, FailsTheTestEvenWithEveryWordIntact) {
  const FailureCase& c = GetParam();
  if (c.failure == Failure::WriterClocks) clockFailure_ = 1;
  if (c.failure == Failure::ReaderClocks) clockFailure_ = 0;
  if (c.failure == Failure::TristateAfterwards) {
    fake_->configure = [](uint32_t index, uint8_t, uint32_t, uint8_t tristate) {
      return index == 1 && tristate == 255 ? 31u : 0u;
    };
  }
  Begin();
  RunPassing(0);
  const QStringList lines = NewLines();
  EXPECT_EQ(Count(lines, c.line), 1);
  ExpectStreamed(Without(lines, c.line), "FAIL", Plan(0, 1), kRef, kUut);
  EXPECT_TRUE(run_.StepFailed);
  EXPECT_EQ(run_.Verdict, VerdictUndecided);
  EXPECT_EQ(ResultLines()[run_.StepLine], "Fast DIO: ");  // the run driver marks it
}

INSTANTIATE_TEST_SUITE_P(
    FastDio, TestFailure,
    ::testing::Values(FailureCase{"WriterClocks", Failure::WriterClocks,
                                  "Error 31 setting clocks on board under test."},
                      FailureCase{"ReaderClocks", Failure::ReaderClocks,
                                  "Error 31 setting clocks on REFERENCE board."},
                      FailureCase{"TristateAfterwards", Failure::TristateAfterwards,
                                  "Error 31 tristating board under test."}),
    [](const auto& info) { return std::string(info.param.name); });

struct LockUpCase {
  const char* name;
  bool readerStuck;
  bool writerStuck;
  QString line;
  int leftBehind;
  QStringList afterRelease;  // lines of the threads left behind once their calls return
  diagnosis::LockUp lockUp;  // as the diagnosis reads it
  QString lockUpName;        // as the record names it
};

class LockUp : public FastDioTest, public ::testing::WithParamInterface<LockUpCase> {};

TEST_P(LockUp, ReportsClosesEverySlotAndLetsTheStuckThreadGo) {
  const LockUpCase& c = GetParam();
  Begin();
  ArmLockUp(true);
  bool tristatedAfterLockUpLines = false;
  fake_->configure = [&](uint32_t, uint8_t, uint32_t, uint8_t tristate) {
    if (tristate == 255 && ResultLines().contains(c.line)) tristatedAfterLockUpLines = true;
    return 0u;
  };
  // A stuck call never returns until the first slot close; then it fails
  // with 995, as do the calls after it. A stuck writer's words went out.
  override_ = [this, &c](uint32_t index, uint32_t words, uint16_t* buffer,
                         uint32_t* bytes) -> std::optional<uint32_t> {
    const bool reading = wire_.Reading(index);
    if (reading ? !c.readerStuck : !c.writerStuck) return std::nullopt;
    if (!reading) wire_.Frame(index, words, buffer, bytes);
    (reading ? readerIn_ : writerIn_).Open();
    release_.Wait();
    *bytes = 0;
    return 995u;
  };
  auto ticker = LockUpWhen([&] {
    return (c.readerStuck ? readerIn_.IsOpen() : ended_[0]->load()) &&
           (c.writerStuck ? writerIn_.IsOpen() : ended_[1]->load());
  });
  RunFastTest(0, run_, Window());
  ticker.reset();

  ASSERT_TRUE(atClose_.has_value());
  const QStringList atClose = atClose_->mid(first_);
  ASSERT_GE(atClose.size(), 7);
  EXPECT_EQ(atClose[0], "FAIL");
  EXPECT_EQ(atClose[1], Plan(0, 1));
  EXPECT_EQ(atClose.mid(atClose.size() - 5), QStringList{c.line} + UnplugBlock());
  EXPECT_EQ(Count(atClose, kWarning), 1);  // the counter passed 4 s on the way
  EXPECT_EQ((*atClose_)[run_.StepLine], "Fast DIO: FAIL");
  EXPECT_EQ(leftBehindAtClose_, c.leftBehind);
  EXPECT_EQ(run_.Verdict, VerdictFail);
  EXPECT_FALSE(run_.StepFailed);
  EXPECT_FALSE(tristatedAfterLockUpLines);
  ASSERT_EQ(run_.Marks.evidence.streams.size(), 1u);
  EXPECT_EQ(run_.Marks.evidence.streams[0].lockUp, c.lockUp);
  ASSERT_EQ(run_.Marks.steps.size(), 1u);
  EXPECT_EQ(run_.Marks.steps[0].step, "Test 0");
  EXPECT_EQ(run_.Marks.steps[0].lockUp, c.lockUpName);
  std::vector<std::string> expected{
      "DIO_ConfigureEx(0,4,FFFFFFFF,1)", "DIO_ConfigureEx(1,8,FFFFFFFF,1)",
      "DIO_ConfigureEx(0,4,FFFFFFFF,255)", "DIO_ConfigureEx(1,8,FFFFFFFF,255)"};
  for (int slot = 0; slot < 32; ++slot)
    expected.push_back("PLINTO_CloseDevice(" + std::to_string(slot) + ")");
  EXPECT_EQ(Matching(fake_->Calls(), {"DIO_ConfigureEx", "PLINTO_CloseDevice"}), expected);

  // The thread left behind goes by itself once its call has returned. A
  // reader told to stop says nothing more.
  ASSERT_TRUE(WaitForLeftBehindThreads());
  DrainLogs();
  QStringList after = ResultLines().mid(atClose_->size());
  QStringList expectedAfter = c.afterRelease;
  std::sort(after.begin(), after.end());
  std::sort(expectedAfter.begin(), expectedAfter.end());
  EXPECT_EQ(after, expectedAfter);
}

const QString kReadAborted = QStringLiteral("  Error 995 reading frame from REFERENCE board.");
const QString kWriteAborted = QStringLiteral("  Error 995 writing frame to board under test.");

INSTANTIATE_TEST_SUITE_P(FastDio, LockUp,
                         ::testing::Values(
                             // A reader never told to stop reports its stuck call, then finds
                             // the board calls of its test given up and reads nothing more.
                             LockUpCase{"BothThreads",
                                        true,
                                        true,
                                        "Both DIO threads locked up.",
                                        2,
                                        {kReadAborted, LoopLine(1), kWriteAborted},
                                        diagnosis::LockUp::Both,
                                        "both"},
                             LockUpCase{"ReadThread",
                                        true,
                                        false,
                                        "DIO read thread locked up on REFERENCE board.",
                                        1,
                                        {},
                                        diagnosis::LockUp::Read,
                                        "read"},
                             LockUpCase{"WriteThread",
                                        false,
                                        true,
                                        "DIO write thread locked up on board under test.",
                                        1,
                                        {kWriteAborted},
                                        diagnosis::LockUp::Write,
                                        "write"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The result-log line above test n's line, where its mark stands.
QString MarkOf(const QStringList& lines, int n) {
  const auto at = lines.indexOf(Plan(n, 1));
  return at > 0 ? lines[at - 1] : QStringLiteral("<no test line>");
}

TEST_F(FastDioTest, AfterALockUpInTheFirstListedTestTheOtherTwoStillRun) {
  Detect();
  for (const char* item : {"Test 0", "Test 1", "Test 2"}) Window().RunList->addItem(item);
  ArmLockUp(true);
  override_ = [this](uint32_t index, uint32_t, uint16_t*,
                     uint32_t* bytes) -> std::optional<uint32_t> {
    if (!wire_.Reading(index) || stuckTaken_.exchange(true)) return std::nullopt;
    readerIn_.Open();
    release_.Wait();
    *bytes = 0;
    return 995u;
  };
  auto ticker = LockUpWhen([this] { return readerIn_.IsOpen() && ended_[1]->load(); });
  Window().TestButtonClick(Window().TestNewButton);
  ticker.reset();
  ASSERT_TRUE(WaitForLeftBehindThreads());
  DrainLogs();

  const QStringList lines = ResultLines();
  EXPECT_EQ(lines.value(0), "Overall: FAIL");
  EXPECT_EQ(Count(lines, "Fast DIO: FAIL"), 1);
  EXPECT_EQ(Count(lines, "DIO read thread locked up on REFERENCE board."), 1);
  EXPECT_EQ(MarkOf(lines, 0), "FAIL");
  EXPECT_EQ(MarkOf(lines, 1), "PASS");
  EXPECT_EQ(MarkOf(lines, 2), "PASS");
  EXPECT_FALSE(lines.contains("Checking FIFO sizes..."));
  EXPECT_EQ(VerdictState, BannerFail);
  QStringList running;
  for (const QString& line : DetailLines())
    if (line.startsWith("Running Test ")) running << line;
  EXPECT_EQ(running, (QStringList{"Running Test 0.", "Running Test 1.", "Running Test 2."}));
}

TEST_F(FastDioTest, AReaderLeftBehindNeverWritesIntoTheNextTestsWords) {
  Detect();
  for (const char* item : {"Test 0", "Test 1"}) Window().RunList->addItem(item);
  ArmLockUp(false);
  // Test 0's reader sticks in its last frame. It comes back while test 1's
  // reader is in its own last frame and scribbles over the words it holds.
  override_ = [this](uint32_t index, uint32_t words, uint16_t* buffer,
                     uint32_t* bytes) -> std::optional<uint32_t> {
    if (!wire_.Reading(index)) return std::nullopt;
    const int read = ++reads_;
    if (read == 4) {
      readerIn_.Open();
      oldRelease_.Wait();
      std::fill_n(buffer, words, uint16_t{0xBAD0});
      *bytes = words * 2;
      oldWrote_.Open();
      return 0u;
    }
    if (read == 8) {
      const uint32_t status = wire_.Frame(index, words, buffer, bytes);
      oldRelease_.Open();
      oldWrote_.Wait();
      return status;
    }
    return std::nullopt;
  };
  auto ticker = LockUpWhen([this] { return readerIn_.IsOpen() && ended_[1]->load(); });
  Window().TestButtonClick(Window().TestNewButton);
  ticker.reset();
  ASSERT_TRUE(WaitForLeftBehindThreads());
  DrainLogs();

  const QStringList lines = ResultLines();
  EXPECT_TRUE(oldWrote_.IsOpen());
  EXPECT_EQ(MarkOf(lines, 0), "FAIL");
  EXPECT_EQ(MarkOf(lines, 1), "PASS");
  for (const QString& line : lines)
    EXPECT_FALSE(line.startsWith("\tMismatch")) << line.toStdString();
  EXPECT_EQ(Count(lines, "Fast DIO: FAIL"), 1);
}

// Test 3's reader sticks; its call returns only once test 1 has opened the
// board under test's stream for writing, and test 1 goes on only once that
// reader has ended: the worst moment for the reader to close "its" stream.
TEST_F(FastDioTest, AThreadLeftBehindNeverMakesABoardCallOfALaterTest) {
  Detect();
  for (const char* item : {"Test 3", "Test 1"}) Window().RunList->addItem(item);
  ArmLockUp(false);
  std::atomic<std::thread::id> stuck{};
  std::vector<std::string> lateCalls;  // board calls of the stuck thread after its stuck call
  std::mutex lateMutex;
  auto noteLate = [&](const std::string& call) {
    if (std::this_thread::get_id() != stuck.load()) return;
    std::lock_guard lock(lateMutex);
    lateCalls.push_back(call);
  };
  override_ = [&](uint32_t index, uint32_t, uint16_t*, uint32_t* bytes) -> std::optional<uint32_t> {
    noteLate("DIO_StreamFrame(" + std::to_string(index) + ")");
    if (!wire_.Reading(index) || stuckTaken_.exchange(true)) return std::nullopt;
    stuck = std::this_thread::get_id();
    readerIn_.Open();
    oldRelease_.Wait();
    *bytes = 0;
    return 995u;
  };
  const auto close = fake_->streamClose;
  fake_->streamClose = [&, close](uint32_t index) {
    noteLate("DIO_StreamClose(" + std::to_string(index) + ")");
    return close(index);
  };
  fake_->streamOpen = [&](uint32_t index, uint32_t isRead) {
    wire_.Open(index, isRead != 0);
    if (index == 1 && isRead == 0 && readerIn_.IsOpen() && !oldRelease_.IsOpen()) {
      oldRelease_.Open();
      EXPECT_TRUE(WaitForLeftBehindThreads());
      stuck = std::thread::id{};  // ended: its id may come back for another thread
    }
    return 0u;
  };
  auto ticker = LockUpWhen([this] { return readerIn_.IsOpen() && ended_[0]->load(); });
  Window().TestButtonClick(Window().TestNewButton);
  ticker.reset();
  DrainLogs();

  EXPECT_TRUE(oldRelease_.IsOpen()) << "test 1 never opened its writer's stream";
  EXPECT_EQ(lateCalls, std::vector<std::string>{});
  const QStringList lines = ResultLines();
  EXPECT_EQ(Count(lines, "DIO read thread locked up on board under test."), 1);
  EXPECT_EQ(MarkOf(lines, 3), "FAIL");
  EXPECT_EQ(MarkOf(lines, 1), "PASS");
  EXPECT_EQ(Count(lines, "Fast DIO: FAIL"), 1);
}

// Every call of both tests' threads sticks until the slots are closed.
TEST_F(FastDioTest, TwoLockUpsInOneRunMarkTheFastDioLineOnce) {
  Detect();
  for (const char* item : {"Test 0", "Test 1"}) Window().RunList->addItem(item);
  std::mutex mutex;
  std::condition_variable swept;
  int sweeps = 0;
  std::atomic<int> stuck{0};
  fake_->closeDevice = [&](uint32_t slot) {
    if (slot == 0) {
      platform::SetCounterSpeed(1.0);
      std::lock_guard lock(mutex);
      ++sweeps;
    }
    swept.notify_all();
    return 0u;
  };
  override_ = [&](uint32_t, uint32_t, uint16_t*, uint32_t* bytes) -> std::optional<uint32_t> {
    std::unique_lock lock(mutex);
    const int sweep = sweeps;
    ++stuck;
    EXPECT_TRUE(swept.wait_for(lock, kHangGuard, [&] { return sweeps > sweep; }));
    --stuck;
    *bytes = 0;
    return 995u;
  };
  UiTicker ticker([&] {
    if (stuck.load() == 2) platform::SetCounterSpeed(1000.0);
  });
  Window().TestButtonClick(Window().TestNewButton);
  ASSERT_TRUE(WaitForLeftBehindThreads());
  DrainLogs();

  const QStringList lines = ResultLines();
  EXPECT_EQ(Count(lines, "Both DIO threads locked up."), 2);
  EXPECT_EQ(Count(lines, "Fast DIO: FAIL"), 1);
  EXPECT_EQ(MarkOf(lines, 0), "FAIL");
  EXPECT_EQ(MarkOf(lines, 1), "FAIL");
  EXPECT_EQ(lines.value(0), "Overall: FAIL");
}

TEST_F(FastDioTest, ThreadsLeftBehindKeepTheirBuffersAndMayOutliveTheWindow) {
  Detect();
  ArmLockUp(false);
  override_ = [this](uint32_t index, uint32_t words, uint16_t* buffer,
                     uint32_t* bytes) -> std::optional<uint32_t> {
    const bool reading = wire_.Reading(index);
    (reading ? readerIn_ : writerIn_).Open();
    oldRelease_.Wait();
    if (reading) std::fill_n(buffer, words, uint16_t{0xBAD0});  // the memory is still theirs
    *bytes = 0;
    return 995u;
  };
  std::weak_ptr<std::vector<uint16_t>> written;
  std::weak_ptr<std::vector<uint16_t>> received;
  bool seen = false;
  UiTicker buffers([&] {
    if (seen || !readerIn_.IsOpen()) return;
    seen = true;
    written = WriteData;
    received = ReadData;
  });
  auto ticker = LockUpWhen([this] { return readerIn_.IsOpen() && writerIn_.IsOpen(); });
  Window().TestButtonClick(Window().RunSingleTest);
  ticker.reset();
  EXPECT_EQ(VerdictState, BannerFail);
  EXPECT_EQ(platform::TThread::LeftBehind(), 2);
  // The run has let go of its buffers; the threads still hold theirs.
  EXPECT_EQ(WriteData, nullptr);
  EXPECT_EQ(ReadData, nullptr);
  EXPECT_FALSE(written.expired());
  EXPECT_FALSE(received.expired());

  window_.reset();  // the program closes with both threads still blocked
  oldRelease_.Open();
  ASSERT_TRUE(WaitForLeftBehindThreads());
  EXPECT_TRUE(WaitUntil([&] { return written.expired() && received.expired(); }));
}

}  // namespace
