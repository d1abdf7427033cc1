#include "prodtest/FastDio.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "board/StationFacts.h"
#include "log/Logs.h"
#include "platform/MessagePump.h"
#include "platform/Timing.h"
#include "prodtest/RunHost.h"
#include "prodtest/StreamThreads.h"
#include "prodtest/TestPlan.h"

void FillTestPattern(uint32_t writer, uint32_t reader) {
  std::vector<uint16_t>& words = *WriteData;
  words[0] = static_cast<uint16_t>(writer * 16 | reader);
  words[1] = static_cast<uint16_t>(words[0] * 16 | 1);
  for (size_t i = 2; i < words.size(); ++i) words[i] = static_cast<uint16_t>(words[1] * i);
}

namespace {

// Sets one board's clocks; true when the library refused (logged).
bool SetClocks(uint32_t index, double readClock, double writeClock) {
  const uint32_t status = DIO_StreamSetClocks(index, &readClock, &writeClock);
  if (status == 0) return false;
  LogLine("Error " + QString::number(status) + " setting clocks on " + BoardName(index) + ".");
  return true;
}

void ReportLockUp(int number, ThreadsDone outcome, const TTestSetup& t, int clockMHz, int markLine,
                  TRunState& run, std::unique_ptr<TWriteThread> writer,
                  std::unique_ptr<TReadThread> reader) {
  // From here on the threads of this test make no board call: once the slots
  // are closed they belong to the tests that follow.
  const std::shared_ptr<BoardGate> gates[] = {writer->Gate, reader->Gate};
  for (const auto& gate : gates) gate->Shut();
  if (outcome == ThreadsDone::Neither) {
    LogLine(QStringLiteral("Both DIO threads locked up."));
  } else if (outcome == ThreadsDone::Writer) {
    LogLine("DIO read thread locked up on " + BoardName(t.Reader) + ".");
    reader->Terminate();
    writer.reset();
  } else {
    LogLine("DIO write thread locked up on " + BoardName(t.Writer) + ".");
    writer->Terminate();
    reader.reset();
  }
  // A thread still inside the library is neither waited for nor destroyed
  // here: it goes when its call returns, if ever.
  platform::TThread::ReleaseWhenDone(std::move(writer));
  platform::TThread::ReleaseWhenDone(std::move(reader));

  LogLine(QString());
  LogLine(QStringLiteral("PLEASE UNPLUG. The test can't continue."));
  LogLine(QString());
  LogLine(QStringLiteral(
      "If this happens too many times, you'll also need to close and rerun this test, or it'll "
      "crash/lock up/etc."));
  MarkLine(markLine, true);
  NoteStepMark(run.Marks, TestName(number), true, markLine, number, LockUpOf(outcome), clockMHz);
  // One mark per step: a second lock-up in the same run leaves the step line
  // as the first one marked it.
  if (run.Verdict != VerdictFail) MarkLine(run.StepLine, true);
  run.Verdict = VerdictFail;
  for (uint32_t slot = 0; slot < SlotCount; ++slot) PLINTO_CloseDevice(slot);
  // Closing the slots releases the stuck calls. A call that had passed its
  // gate just before it was shut has reached the library by the time it
  // returns; the next test opens its streams only after that.
  // A library that never returns a call costs at most this wait.
  const auto deadline = std::chrono::steady_clock::now() + LeftBehindCallWait;
  for (const auto& gate : gates) gate->WaitIdle(deadline);
}

// The window was closed while the threads still ran: both are told to stop and
// left to end on their own once every slot is closed, which releases their calls.
void AbandonOnClose(int markLine, TRunState& run, const RunHost& host,
                    std::unique_ptr<TWriteThread> writer, std::unique_ptr<TReadThread> reader) {
  writer->Terminate();
  reader->Terminate();
  platform::TThread::ReleaseWhenDone(std::move(writer));
  platform::TThread::ReleaseWhenDone(std::move(reader));
  LogLine(QStringLiteral("Run abandoned: ") + host.ClosingReason() + QLatin1Char('.'));
  MarkLine(markLine, true);
  MarkLine(run.StepLine, true);
  run.Verdict = VerdictFail;
  for (uint32_t slot = 0; slot < SlotCount; ++slot) PLINTO_CloseDevice(slot);
}

}  // namespace

void RunFastTest(int number, TRunState& run, RunHost& host) {
  AppendDetailLine("\r\n-------- " + TestName(number) + " --------");
  TTestSetup& t = TestPlan[number];
  ApplyClock(t, static_cast<uint32_t>(host.ClockPosition()));
  // What this test streams at, whatever the clock is moved to while it runs.
  const int clockMHz = static_cast<int>(std::max(t.ReaderClock, t.WriterClock));

  const bool refWrites = t.Writer == RefIndex;
  if (refWrites ? !UutCanRead : !UutCanWrite) return;

  const int markLine = LogLine("\r\n" + PlanLine(number, refWrites));
  bool testFailed = false;
  bool warningPending = true;

  if (OpenStream(t.Writer, false)) testFailed = true;
  if (OpenStream(t.Reader, true)) testFailed = true;
  if (SetClocks(t.Writer, 0.0, t.WriterClock * ClockScale)) testFailed = true;
  if (SetClocks(t.Reader, t.ReaderClock * ClockScale, 0.0)) testFailed = true;
  if (ConfigureBoard(RefIndex, OutputPortC, InitialOutputData, StreamTristate)) testFailed = true;
  if (ConfigureBoard(UutIndex, OutputPortD, InitialOutputData, StreamTristate)) testFailed = true;

  ReclaimStreamBuffers();
  FillTestPattern(t.Writer, t.Reader);

  auto writer = std::make_unique<TWriteThread>(WriteData);
  writer->DeviceIndex = static_cast<int32_t>(t.Writer);
  auto reader = std::make_unique<TReadThread>(WriteData, ReadData);
  reader->DeviceIndex = static_cast<int32_t>(t.Reader);
  reader->WordOffset = run.WordOffset;

  reader->Resume();
  platform::Sleep(1);
  writer->Resume();

  const int64_t start = platform::QueryPerformanceCounter();
  const int64_t limit = LockUpSeconds * PerfFrequency;
  for (;;) {
    platform::Sleep(1);
    platform::ProcessMessages();
    const int64_t elapsed = platform::QueryPerformanceCounter() - start;
    if (warningPending && elapsed > WarningSeconds * PerfFrequency) {
      LogLine(QStringLiteral("\tIf this doesn't lock up, the test may need to be re-run..."));
      warningPending = false;
    }
    if (ThreadDone(*writer) && ThreadDone(*reader)) break;
    if (elapsed > limit || host.Closing()) break;
  }

  if (ConfigureBoard(RefIndex, OutputPortC, InitialOutputData, Tristated)) testFailed = true;
  if (ConfigureBoard(UutIndex, OutputPortD, InitialOutputData, Tristated)) testFailed = true;
  platform::ProcessMessages();

  // The writer is polled first, as in the watchdog.
  const bool writerDone = ThreadDone(*writer);
  const bool readerDone = ThreadDone(*reader);
  const ThreadsDone outcome = Outcome(writerDone, readerDone);
  if (outcome != ThreadsDone::Both && host.Closing()) {
    AbandonOnClose(markLine, run, host, std::move(writer), std::move(reader));
    return;
  }
  diagnosis::StreamEvidence seen;
  seen.test = number;
  seen.uutWrites = !refWrites;
  // The closing configure calls above have noticed a board gone by now.
  seen.removalReported = RefRemoved || UutRemoved;
  if (outcome != ThreadsDone::Both) {
    seen.failed = true;
    seen.lockUp = LockUpOf(outcome);
    // A reader that is done may be read: every frame read whole means that the
    // words left the writer and crossed the cable.
    if (readerDone)
      seen.readerGotEveryWord = reader->WordsCompared + reader->WordOffset >= StreamWords;
    run.Marks.evidence.streams.push_back(seen);
    ReportLockUp(number, outcome, t, clockMHz, markLine, run, std::move(writer), std::move(reader));
    return;
  }
  if (writer->Failed.load(std::memory_order_relaxed) ||
      reader->Failed.load(std::memory_order_relaxed))
    testFailed = true;
  seen.failed = testFailed;
  seen.wordsCompared = reader->WordsCompared;
  seen.mismatches = reader->Mismatches;
  seen.bitsHigh = reader->BitsHigh;
  seen.bitsLow = reader->BitsLow;
  run.Marks.evidence.streams.push_back(seen);
  writer.reset();
  reader.reset();
  MarkLine(markLine, testFailed);
  NoteStepMark(run.Marks, TestName(number), testFailed, markLine, number, diagnosis::LockUp::None,
               clockMHz);
  if (testFailed) run.StepFailed = true;
}
