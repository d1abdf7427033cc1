#include "prodtest/RunDriver.h"

#include <QStringList>
#include <utility>

#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "board/StationFacts.h"
#include "log/Logs.h"
#include "prodtest/FastDio.h"
#include "prodtest/RunHost.h"
#include "prodtest/SlowDio.h"

namespace {
const QString BasicConfigTitle = QStringLiteral("Basic Config: ");
const QString FastDioTitle = QStringLiteral("Fast DIO: ");
}  // namespace

void BasicConfigFailed(TRunState& run) {
  LogLine(QStringLiteral("This isn't going to work."));
  MarkLine(run.StepLine, true);
  NoteStepMark(run.Marks, StepName(BasicConfigTitle), true, run.StepLine);
  run.Verdict = VerdictFail;
}

namespace {

// Opens and closes a board's stream once; true when either failed (logged).
bool TryStream(uint32_t index, bool isRead) {
  if (OpenStream(index, isRead)) return true;
  const uint32_t status = DIO_StreamClose(index);
  if (status == 0) return false;
  LogLine("Error " + QString::number(status) + " closing stream on " + BoardName(index) + ".");
  return true;
}

// True when Basic Config passed.
bool BasicConfig(TRunState& run) {
  run.StepLine = LogLine(BasicConfigTitle);
  run.StepFailed = false;
  const bool failed = ConfigureBoard(RefIndex, OutputPortD, InitialOutputData, Tristated) ||
                      ConfigureBoard(UutIndex, OutputPortC, InitialOutputData, Tristated) ||
                      TryStream(RefIndex, !UutCanRead) || TryStream(UutIndex, UutCanRead);
  if (failed) {
    BasicConfigFailed(run);
    return false;
  }
  MarkLine(run.StepLine, false);
  NoteStepMark(run.Marks, StepName(BasicConfigTitle), false, run.StepLine);
  return true;
}

void FastDioStep(TRunState& run, RunHost& host, bool singleRun) {
  LogLine(QString());
  run.StepLine = LogLine(FastDioTitle);
  run.StepFailed = false;
  // The list as it stands now; the operator may move items while tests run.
  const QStringList listed =
      singleRun ? QStringList{TestName(host.ChosenTest())} : host.ListedTests();
  for (const QString& item : listed) {
    if (host.Closing()) {
      // The station is leaving: no further test, and a run whose tests did
      // not all run is no PASS. A test abandoned in flight has said so.
      if (run.Verdict != VerdictFail) {
        LogLine(QStringLiteral("Run abandoned: ") + host.ClosingReason() + QLatin1Char('.'));
        run.StepFailed = true;
      }
      break;
    }
    const int number = TestNumber(item);
    if (!singleRun) AppendDetailLine("Running " + TestName(number) + ".");
    RunFastTest(number, run, host);
  }
  if (run.Verdict != VerdictFail) MarkLine(run.StepLine, run.StepFailed);
  NoteStepMark(run.Marks, StepName(FastDioTitle), run.Verdict == VerdictFail || run.StepFailed,
               run.StepLine);
  if (run.StepFailed) run.Verdict = VerdictFail;
  if (run.Verdict == VerdictUndecided) run.Verdict = VerdictPass;
}

// Basic Config, Slow DIO and Fast DIO, as far as the run gets.
void RunSteps(TRunState& run, RunHost& host, bool SingleRun) {
  if (!BasicConfig(run)) return;
  LogLine(QString());
  if (RunSlowDio(run) == SlowDioOutcome::Disconnected) return;
  if (run.Verdict == VerdictFail) {
    LogLine(QStringLiteral("Skipping fast DIO because of previous failures."));
    return;
  }
  FastDioStep(run, host, SingleRun);
}

}  // namespace

RunResult RunTests(RunHost& host, uint8_t WordOffset, bool SingleRun) {
  TRunState run;
  run.Verdict = VerdictUndecided;
  run.WordOffset = WordOffset;
  RefRemoved = false;
  UutRemoved = false;
  RunSteps(run, host, SingleRun);
  run.Marks.evidence.refRemoved = RefRemoved;
  run.Marks.evidence.uutRemoved = UutRemoved;
  return {run.Verdict, std::move(run.Marks)};
}
