// The FIFO size check against the scripted fake: the chain takes a given
// number of frames, then the writer's next frame blocks until the reader
// drains or the writer's stream goes; the check must report what it counted.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <functional>
#include <optional>
#include <thread>

#include "app/MainUnit.h"
#include "board/Detection.h"
#include "platform/Timing.h"
#include "prodtest/FifoCheck.h"
#include "tests/stream/StreamTestSupport.h"
#include "tests/support/StationTest.h"

namespace {

using namespace streamtest;
using streamtest::PrintTo;

const QString kChecking = QStringLiteral("Checking FIFO sizes...");
const QString kMatch = QStringLiteral("FIFO sizes match.");

QStringList Warning(const char* ref, const char* allowance, const char* measured,
                    const char* expected) {
  return {"Warning:",
          "FIFO size mismatch detected!",
          QString("Reference board FIFO: ") + ref + "kB",
          QString("Bytes assumed held in other EP buffers: ") + allowance + "kB",
          QString("Board under test FIFO: ") + measured + "kB measured, expected " + expected +
              "kB from PID.",
          "Board under test may need to be re-Fennicked!"};
}

struct VerdictCase {
  const char* name;
  uint32_t count;
  uint32_t refFifo;
  uint32_t uutFifo;
  QStringList lines;
  const char* locale = "C";
};

class FifoVerdict : public ::testing::TestWithParam<VerdictCase> {
 protected:
  void TearDown() override { QLocale::setDefault(saved_); }
  QLocale saved_;
};

TEST_P(FifoVerdict, MatchOrSixWarningLines) {
  const VerdictCase& c = GetParam();
  QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
  const FifoCheckOutcome judged = JudgeFifoSizes(c.count, c.refFifo, c.uutFifo);
  EXPECT_EQ(FifoVerdictLines(judged, c.refFifo, c.uutFifo), c.lines);
  // The record's verdict is the one the lines tell.
  EXPECT_EQ(judged.warned, c.lines.size() > 1);
  EXPECT_EQ(judged.frames, c.count);
  EXPECT_EQ(judged.uutMeasuredBytes,
            static_cast<int32_t>(c.count * 512) - static_cast<int32_t>(c.refFifo) - 3584);
}

INSTANTIATE_TEST_SUITE_P(
    Fifo, FifoVerdict,
    ::testing::Values(
        VerdictCase{"Eight8Match", 39, 8192, 8192, {kMatch}},
        VerdictCase{"OneFrameMore", 40, 8192, 8192, Warning("8", "3.5", "8.5", "8")},
        VerdictCase{"OneFrameLess", 38, 8192, 8192, Warning("8", "3.5", "7.5", "8")},
        VerdictCase{"Uut128Match", 279, 8192, 131072, {kMatch}},
        VerdictCase{"Ref128Match", 279, 131072, 8192, {kMatch}},
        VerdictCase{"Both128Match", 519, 131072, 131072, {kMatch}},
        VerdictCase{"Uut128MeasuredAs8", 39, 8192, 131072, Warning("8", "3.5", "8", "128")},
        VerdictCase{"NothingWritten", 0, 8192, 8192, Warning("8", "3.5", "-11.5", "8")},
        VerdictCase{"DecimalCommaWhereTheLocaleHasOne", 40, 8192, 8192,
                    Warning("8", "3,5", "8,5", "8"), "de_DE"},
        VerdictCase{"NoGroupSeparator", 2100, 8192, 8192, Warning("8", "3.5", "1038.5", "8"),
                    "en_US"},
        // Only the separator follows the locale: the minus and the digits stay ASCII.
        VerdictCase{"AsciiMinusInSwedish", 0, 8192, 8192, Warning("8", "3,5", "-11,5", "8"),
                    "sv_SE"},
        VerdictCase{"AsciiDigitsInEgyptianArabic", 0, 8192, 8192,
                    Warning("8", "3\u066B5", "-11\u066B5", "8"), "ar_EG"},
        VerdictCase{"AsciiDigitsInPersian", 0, 8192, 8192,
                    Warning("8", "3\u066B5", "-11\u066B5", "8"), "fa_IR"}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain between the two boards of the fake that takes `holds` frames; the
// writer's next frame blocks until, after the writer has begun, the reader
// drains a frame or the writer's stream is closed or cleared. Without `holds`
// the chain fills only at kEndless frames, far beyond any real chain, so that
// a check without a bound of its own still ends.
class FifoChain {
 public:
  static constexpr uint32_t kEndless = 100000;

  FifoChain(uint32_t writer, std::optional<uint32_t> holds, uint32_t failure)
      : writer_(writer), holds_(holds), failure_(failure) {}

  void Bind(FakeDevice& fake) {
    fake.frame = [this](uint32_t index, uint32_t words, uint16_t*, uint32_t* bytes) {
      *bytes = 0;
      if (index == writer_) {
        if (failure_ != 0) return failure_;
        TakeCounterTime(pace_ ? pace_(writes_ + 1) : 0);
        const uint32_t frame = ++writes_;
        if (hangFrom_ != 0 && frame >= hangFrom_) {
          gone_.Wait();
          return kAborted;
        }
        if (frame > holds_.value_or(kEndless)) {
          room_.Wait();
          // The stalled frame completes a little after the room was made.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      } else {
        MakeRoom();
      }
      *bytes = words * 2;
      return 0u;
    };
    auto gone = [this](uint32_t index) {
      if (index == writer_ && writes_ > 0) {
        room_.Open();
        gone_.Open();
      }
      return 0u;
    };
    fake.streamClose = gone;
    fake.closeDevice = gone;
    fake.clearFifo = [gone](uint32_t index, uint32_t) { return gone(index); };
  }

  ~FifoChain() {
    room_.Open();
    gone_.Open();
  }

  // Frame n of the writer (from 1) takes pace(n) milliseconds of the counter.
  void SetPace(std::function<int64_t(uint32_t)> pace) { pace_ = std::move(pace); }
  // Every frame of the writer takes this many milliseconds of the counter.
  void SetFrameMs(int64_t ms) {
    SetPace([ms](uint32_t) { return ms; });
  }
  // From this frame on the writer's call never returns of itself, room or
  // not: only the loss of its stream ends it, with an error.
  void HangFrom(uint32_t frame) { hangFrom_ = frame; }

  static constexpr uint32_t kAborted = 995;

 private:
  // Only what happens once the writer has begun makes room.
  void MakeRoom() {
    if (writes_ > 0) room_.Open();
  }

  static void TakeCounterTime(int64_t ms) {
    if (ms <= 0) return;
    const int64_t until =
        platform::QueryPerformanceCounter() + ms * platform::QueryPerformanceFrequency() / 1000;
    while (platform::QueryPerformanceCounter() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::function<int64_t(uint32_t)> pace_;
  uint32_t hangFrom_ = 0;
  uint32_t writer_;
  std::optional<uint32_t> holds_;
  uint32_t failure_;
  std::atomic<uint32_t> writes_{0};
  Gate room_;
  Gate gone_;
};

class FifoCheckTest : public StationTest {
 protected:
  void UseBoards(uint32_t refPid, uint32_t uutPid) {
    fake_ = &UseFake();
    WireStaticPorts(*fake_);
    fake_->queryInfo = [refPid, uutPid](uint32_t index, uint32_t* pid) {
      *pid = index == 0 ? refPid : uutPid;
      return 0u;
    };
    Window();
    Detect();
  }

  // A listed run with no streaming test listed, which passes and so runs the check.
  void ListedRun() {
    fake_->ClearCalls();
    Window().TestButtonClick(Window().TestNewButton);
    DrainLogs();
  }

  // The result lines from the check's first line on.
  QStringList CheckLines() {
    const QStringList lines = ResultLines();
    const auto at = lines.indexOf(kChecking);
    return at < 0 ? QStringList{} : lines.mid(at);
  }

  // A fast writer is judged stalled a few milliseconds of the counter into a
  // frame that does not return. Run slowly, those milliseconds outlast any
  // moment for which a loaded machine keeps the writer thread off a core.
  static void SlowCounter() { platform::SetCounterSpeed(0.02); }

  size_t FramesOn(uint32_t index) {
    return fake_->CallsStartingWith("DIO_StreamFrame(" + std::to_string(index) + ",").size();
  }

  FakeDevice* fake_ = nullptr;
  std::unique_ptr<FifoChain> chain_;
};

struct ChainCase {
  const char* name;
  uint32_t refPid;
  uint32_t uutPid;
  uint32_t holds;
  uint32_t failure;   // the writer's first frame fails with this status
  QStringList after;  // the check's lines, up to the end of the run
  size_t drained;     // frames the drain reads
};

class FifoChains : public FifoCheckTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(FifoChains, CountedFramesGiveTheVerdictAndTheRunStillPasses) {
  const ChainCase& c = GetParam();
  UseBoards(c.refPid, c.uutPid);
  chain_ = std::make_unique<FifoChain>(1, c.holds, c.failure);
  chain_->Bind(*fake_);
  SlowCounter();
  ListedRun();
  EXPECT_EQ(ResultLines().value(0), "Overall: PASS");
  EXPECT_EQ(VerdictState, BannerPass);
  EXPECT_EQ(CheckLines(), QStringList{kChecking} + c.after);
  EXPECT_EQ(FramesOn(0), c.drained);
}

INSTANTIATE_TEST_SUITE_P(
    Fifo, FifoChains,
    ::testing::Values(ChainCase{"TwoEightKBoards39", 0x800F, 0x800F, 39, 0, {kMatch, ""}, 40},
                      ChainCase{"TwoEightKBoards40", 0x800F, 0x800F, 40, 0,
                                Warning("8", "3.5", "8.5", "8") + QStringList{""}, 41},
                      ChainCase{"Uut128K279", 0x800F, 0x800C, 279, 0, {kMatch, ""}, 280},
                      ChainCase{"Ref128K279", 0x800C, 0x800F, 279, 0, {kMatch, ""}, 280},
                      ChainCase{"Both128K519", 0x800C, 0x800C, 519, 0, {kMatch, ""}, 520},
                      // The writer's line comes through the queue, after the run's last line.
                      ChainCase{"WriterFailsAtItsFirstFrame", 0x800F, 0x800F, 0, 31,
                                Warning("8", "3.5", "-11.5", "8") +
                                    QStringList{"", "Error 31 writing frame to board under test."},
                                2}),
    [](const auto& info) { return std::string(info.param.name); });

struct DirectionCase {
  uint32_t uutPid;
  uint32_t writer;
  uint32_t reader;
};

class FifoDirection : public FifoCheckTest, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(FifoDirection, WriterByWhatTheBoardUnderTestCanDoMasksByRole) {
  const DirectionCase& c = GetParam();
  UseBoards(0x800F, c.uutPid);
  chain_ = std::make_unique<FifoChain>(c.writer, 39, 0);
  chain_->Bind(*fake_);
  SlowCounter();
  ListedRun();
  const std::vector<std::string> calls = fake_->Calls();
  const std::string w = std::to_string(c.writer);
  const std::string r = std::to_string(c.reader);
  const auto begin =
      std::find(calls.begin(), calls.end(), "DIO_StreamSetClocks(" + w + ",2000000,2000000)");
  ASSERT_NE(begin, calls.end());
  std::vector<std::string> check;
  for (auto it = begin; it != calls.end(); ++it)
    if (it->rfind("DIO_StreamFrame", 0) != 0) check.push_back(*it);
  EXPECT_EQ(check, (std::vector<std::string>{
                       "DIO_StreamSetClocks(" + w + ",2000000,2000000)",
                       "DIO_StreamSetClocks(" + r + ",0,0)",
                       "DIO_ConfigureEx(0,8,FFFFFFFF,255)",
                       "DIO_ConfigureEx(1,4,FFFFFFFF,255)",
                       "DIO_StreamOpen(" + r + ",FFFFFFFF)",
                       "DIO_StreamClose(" + r + ")",
                       "DIO_StreamOpen(" + w + ",0)",
                       "DIO_ConfigureEx(0,8,FFFFFFFF,0)",
                       "DIO_ConfigureEx(1,4,FFFFFFFF,0)",
                       "DIO_StreamOpen(" + r + ",FFFFFFFF)",
                       "DIO_StreamClose(" + r + ")",
                       "DIO_StreamClose(" + w + ")",
                       "QueryDeviceInfo(0)",
                       "QueryDeviceInfo(1)",
                       // the run puts both boards back
                       "DIO_ConfigureEx(0,8,FFFFFFFF,255)",
                       "DIO_ConfigureEx(1,4,FFFFFFFF,255)",
                   }));
  EXPECT_EQ(FramesOn(c.writer), 40u);
  EXPECT_EQ(FramesOn(c.reader), 40u);
  EXPECT_EQ(CheckLines(), (QStringList{kChecking, kMatch, ""}));
}

INSTANTIATE_TEST_SUITE_P(Fifo, FifoDirection,
                         ::testing::Values(DirectionCase{0x800F, 1, 0},
                                           DirectionCase{0x800D, 0, 1}),
                         [](const auto& info) {
                           return info.param.writer == 1 ? "BoardUnderTestWrites"
                                                         : "ReferenceWrites";
                         });

TEST_F(FifoCheckTest, WriterThatNeverStallsIsStoppedAndWhatItWroteReported) {
  UseBoards(0x800F, 0x800F);
  chain_ = std::make_unique<FifoChain>(1, std::nullopt, 0);
  chain_->Bind(*fake_);
  CheckFIFOSizes(0, 1);
  DrainLogs();
  const QStringList lines = CheckLines();
  ASSERT_EQ(lines.size(), 7);
  EXPECT_EQ(lines[1], "Warning:");
  const QString measured = lines[5].section("Board under test FIFO: ", 1).section("kB", 0, 0);
  bool ok = false;
  const double kB = measured.toDouble(&ok);
  ASSERT_TRUE(ok) << lines[5].toStdString();
  // The count at the bound, whatever the writer reached by the time it stopped.
  EXPECT_EQ(kB, (MaxFifoFrames * 512.0 - 8192 - 3584) / 1024) << "the wait has no bound";
  // Every frame the writer completed was drained.
  EXPECT_EQ(FramesOn(0), FramesOn(1));
}

// A good board whose frames take 300 ms each (on the counter, which runs at
// twice real speed here) is not taken for a stalled one: the check counts all
// three frames the chain holds, not the first one or none.
TEST_F(FifoCheckTest, SlowWriterIsNotTakenForAStalledOne) {
  UseBoards(0x800F, 0x800F);
  chain_ = std::make_unique<FifoChain>(1, 3, 0);
  chain_->SetFrameMs(300);
  chain_->Bind(*fake_);
  platform::SetCounterSpeed(2.0);
  CheckFIFOSizes(0, 1);
  DrainLogs();
  EXPECT_EQ(CheckLines(), QStringList{kChecking} + Warning("8", "3.5", "-10", "8"));
  EXPECT_EQ(FramesOn(0), 4u);  // the three, and the one the writer was stalled in
}

// Writers of every pace on a chain of two 8 kB boards, which holds 39 frames:
// the stall is judged against what the writer itself does, on the counter,
// which each case runs at a speed that keeps the real time short.
struct PaceCase {
  const char* name;
  std::function<int64_t(uint32_t)> pace;  // counter milliseconds of frame n
  double speed;
  uint32_t hangFrom;  // from this frame on the writer never comes back; 0: never
  QStringList after;  // the check's lines, up to the end of the run
  size_t drained;
};

class FifoWriterPace : public FifoCheckTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(FifoWriterPace, StallJudgedAgainstTheWritersOwnFrames) {
  const PaceCase& c = GetParam();
  UseBoards(0x800F, 0x800F);
  chain_ = std::make_unique<FifoChain>(1, 39, 0);
  chain_->SetPace(c.pace);
  if (c.hangFrom != 0) chain_->HangFrom(c.hangFrom);
  chain_->Bind(*fake_);
  platform::SetCounterSpeed(c.speed);
  ListedRun();
  EXPECT_EQ(ResultLines().value(0), "Overall: PASS");
  EXPECT_EQ(CheckLines(), QStringList{kChecking} + c.after);
  EXPECT_EQ(FramesOn(0), c.drained);
}

INSTANTIATE_TEST_SUITE_P(
    Fifo, FifoWriterPace,
    ::testing::Values(
        PaceCase{"Frames25ms", [](uint32_t) { return 25; }, 4.0, 0, {kMatch, ""}, 40},
        PaceCase{"Frames300ms", [](uint32_t) { return 300; }, 10.0, 0, {kMatch, ""}, 40},
        PaceCase{"FastThenSixTimesSlower",
                 [](uint32_t n) { return n < 20 ? 10 : 60; },
                 4.0,
                 0,
                 {kMatch, ""},
                 40},
        PaceCase{"SlowingFrameByFrame", [](uint32_t n) { return 2 * n; }, 4.0, 0, {kMatch, ""}, 40},
        // Twenty frames, then a call that never returns: the check ends all
        // the same and reports the twenty; closing the writer's stream ends
        // the call, whose error line comes after the run's last line.
        PaceCase{"StopsForGoodAfterTwentyFrames", [](uint32_t) { return 25; }, 4.0, 21,
                 Warning("8", "3.5", "-1.5", "8") +
                     QStringList{"", "Error 995 writing frame to board under test."},
                 20},
        PaceCase{"StopsForGoodAtItsFirstFrame", [](uint32_t) { return 0; }, 4.0, 1,
                 Warning("8", "3.5", "-11.5", "8") +
                     QStringList{"", "Error 995 writing frame to board under test."},
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct QueryCase {
  const char* name;
  uint32_t status;
  uint32_t pid;
  uint32_t expected;
};

class ExpectedFifo : public FifoCheckTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(ExpectedFifo, ByProductId) {
  const QueryCase& c = GetParam();
  FakeDevice& fake = UseFake();
  fake.queryInfo = [&c](uint32_t, uint32_t* pid) {
    if (c.status == 0) *pid = c.pid;
    return c.status;
  };
  EXPECT_EQ(ExpectedFIFOBytes(1), c.expected);
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"QueryDeviceInfo(1)"});
}

INSTANTIATE_TEST_SUITE_P(Fifo, ExpectedFifo,
                         ::testing::Values(QueryCase{"Pid800C", 0, 0x800C, 131072},
                                           QueryCase{"Pid800D", 0, 0x800D, 8192},
                                           QueryCase{"Pid800F", 0, 0x800F, 8192},
                                           QueryCase{"QueryFails", 31, 0, 8192}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
