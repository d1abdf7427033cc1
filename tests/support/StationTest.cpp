/*
 * Keeps one station test from affecting the next by resetting shared state both before and after
 * it. A test binds its library through UseBench or UseFake, then drives the window, which is built
 * on first use. Detect calls the timer's handler directly, so a pass is finished when it returns;
 * DrainLogs comes before reading lines.
 */
#include "tests/support/StationTest.h"

#include <QCoreApplication>
#include <QTimer>

#include "app/Station.h"
#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/DeviceLibrary.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "platform/Thread.h"
#include "platform/Timing.h"
#include "prodtest/StreamBuffers.h"
#include "prodtest/TestPlan.h"

void ResetStationState() {
  RefIndex = 0;
  UutIndex = 0;
  UutCanRead = false;
  UutCanWrite = false;
  DetectState = DetectNoPassYet;
  RefTag = sim::DefaultRefTag();
  RefRemoved = false;
  UutRemoved = false;
  TestPlan = {{{0, 1, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 1}}};
  PlanShown = false;
  VerdictState = BannerBlank;
  ReleaseStreamBuffers();
  platform::SetCounterSpeed(1.0);
}

sim::BenchSpec TwoBoardBench(uint32_t uutPid) {
  sim::BenchSpec bench = sim::DefaultBench();
  for (sim::BoardSpec& board : bench.boards)
    if (!board.reference) board.pid = uutPid;
  return bench;
}

void StationTest::SetUp() { ResetStationState(); }

void StationTest::TearDown() {
  // Threads left behind by a lock-up must be gone before the next test binds
  // another library; each lock-up test releases its blocked calls.
  for (int i = 0; i < 10000 && platform::TThread::LeftBehind() > 0; ++i) platform::Sleep(1);
  // The wait ends after 10000 sleeps of 1 ms, at least 10 s, and then fails the test instead of
  // hanging. EXPECT lets the cleanup below still run.
  EXPECT_EQ(platform::TThread::LeftBehind(), 0) << "a streaming thread is still blocked";
  window_.reset();
  sim::SetActiveBench(nullptr);
  ResetStationState();
}

std::shared_ptr<sim::Bench> StationTest::UseBench(const sim::BenchSpec& bench) {
  // The bench takes RefTag as it is now, so a test that changes the tag does so first.
  auto b = std::make_shared<sim::Bench>(bench, RefTag);
  sim::SetActiveBench(b);
  BindDeviceLibrary(SimulatorApi());
  return b;
}

FakeDevice& StationTest::UseFake() {
  FakeDevice& fake = BindFakeDevice();
  // One bit per slot: 0b11 reports boards in slots 0 and 1.
  fake.getDevices = [] { return 0b11u; };
  fake.byEeprom = [](uint32_t, uint32_t, const uint8_t*) { return 0u; };
  fake.queryInfo = [](uint32_t, uint32_t* pid) {
    *pid = 0x800F;
    return 0u;
  };
  return fake;
}

TMainForm& StationTest::Window() {
  if (!window_) {
    window_ = std::make_unique<TMainForm>();
    // Detection passes run when a test asks for them; the timer stays enabled,
    // as the handler checks, but never fires by itself.
    window_->CheckTime->start(24 * 60 * 60 * 1000);
  }
  return *window_;
}

void StationTest::Detect() { Window().CheckTimeTimer(Window().CheckTime); }

void StationTest::DrainLogs() {
  // Events are processed at least once, even when no log text is pending.
  do {
    QCoreApplication::processEvents();
  } while (PendingLogTexts() > 0);
}

QStringList StationTest::ResultLines() { return Window().ResultMemo->Lines(); }

QStringList StationTest::DetailLines() { return Window().Memo1->Lines(); }
