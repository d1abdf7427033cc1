// Findings from a run's evidence: faults set on the simulated bench go through
// the real Slow DIO step, and the findings must name the line, the kind and the
// places the patterns cannot tell apart; lock-ups, removals and streaming
// mismatches say which board. Also the keys that records and exports keep.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "board/BoardOps.h"
#include "board/Detection.h"
#include "diagnosis/Diagnosis.h"
#include "prodtest/RunMarks.h"
#include "prodtest/SlowDio.h"
#include "tests/support/StationTest.h"

namespace {

using namespace diagnosis;

struct Expected {
  int line;
  Kind kind;
  uint8_t side;
  int otherLine = kNoLine;
};

struct FaultCase {
  const char* name;
  std::function<void(sim::BenchSpec&)> fault;  // boards[0] the reference, boards[1] the UUT
  std::vector<Expected> findings;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

sim::Faults& Ref(sim::BenchSpec& b) { return b.boards[0].faults; }
sim::Faults& Uut(sim::BenchSpec& b) { return b.boards[1].faults; }

class SlowDioTest : public StationTest {
 protected:
  // Both Slow DIO passes on `bench`, the reference board in slot 0 and the
  // board under test in slot 1, as a run makes them after detection; the
  // removals go into the evidence as the run driver keeps them. The step ends
  // as `expected` says, where it says anything.
  Evidence SlowDioEvidence(const sim::BenchSpec& bench,
                           std::optional<SlowDioOutcome> expected = std::nullopt) {
    UseBench(bench);
    RefIndex = 0;
    UutIndex = 1;
    RefRemoved = false;
    UutRemoved = false;
    TRunState run;
    const SlowDioOutcome outcome = RunSlowDio(run);
    if (expected) {
      EXPECT_EQ(outcome, *expected);
    }
    Evidence evidence = run.Marks.evidence;
    evidence.refRemoved = RefRemoved;
    evidence.uutRemoved = UutRemoved;
    return evidence;
  }
  // The same, run to their end.
  Evidence SlowEvidence(const sim::BenchSpec& bench) {
    return SlowDioEvidence(bench, SlowDioOutcome::Completed);
  }
};

class FaultsToFindings : public SlowDioTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultsToFindings, NameTheLineTheKindAndEveryPlaceThatFits) {
  sim::BenchSpec bench = TwoBoardBench();
  GetParam().fault(bench);
  const Evidence evidence = SlowEvidence(bench);
  ASSERT_EQ(evidence.slowPasses.size(), 2u);
  EXPECT_EQ(evidence.slowPasses[0].steps.size(), 320u);
  const std::vector<Finding> findings = Diagnose(evidence);
  std::string said;
  for (const Finding& f : findings) said += "\n  " + f.sentence.toStdString();
  ASSERT_EQ(findings.size(), GetParam().findings.size()) << said;
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    const Expected& e = GetParam().findings[i];
    SCOPED_TRACE(f.sentence.toStdString());
    EXPECT_EQ(f.line, e.line);
    EXPECT_EQ(KindKey(f.kind), KindKey(e.kind));
    EXPECT_EQ(SideKey(f.side), SideKey(e.side));
    EXPECT_EQ(f.otherLine, e.otherLine);
    EXPECT_GT(f.failed, 0);
    EXPECT_EQ(f.evidence, QStringLiteral("in %1 of %2 patterns").arg(f.failed).arg(f.of));
  }
}

const uint8_t kUutWay = kUutOutput | kReference;  // fails only where the UUT drives
const uint8_t kRefWay = kUutInput | kReference;   // fails only where the reference drives

sim::Short Joined(uint8_t a, uint8_t b, bool wiredOr) { return sim::Short{a, b, wiredOr}; }

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, FaultsToFindings,
    ::testing::Values(
        FaultCase{"HealthyPair", [](sim::BenchSpec&) {}, {}},
        // On a connector or in the cable a line fails both ways, and one run
        // cannot tell which of the three holds it.
        FaultCase{"UutLineHeldLow",
                  [](auto& b) { Uut(b).stuckLow = 1u << 3; },
                  {{3, Kind::StaysLow, kWholeLine}}},
        FaultCase{"RefLineHeldHigh",
                  [](auto& b) { Ref(b).stuckHigh = 1u << 30; },
                  {{30, Kind::StaysHigh, kWholeLine}}},
        FaultCase{"UutPinOpenReadsItsPullUp",
                  [](auto& b) { Uut(b).open = 1u << 17; },
                  {{17, Kind::StaysHigh, kWholeLine}}},
        FaultCase{"CableWireBroken",
                  [](auto& b) { b.cableFaults.open = 1u << 12; },
                  {{12, Kind::StaysHigh, kWholeLine}}},
        // One way only: the driver that way or the board that reads it.
        FaultCase{"UutInputReadsLow",
                  [](auto& b) { Uut(b).inputStuckLow = 1u << 5; },
                  {{5, Kind::StaysLow, kRefWay}}},
        FaultCase{"UutOutputOpenOnPortD",
                  [](auto& b) { Uut(b).outputOpen = 1u << 26; },
                  {{26, Kind::StaysHigh, kUutWay}}},
        FaultCase{"RefInputReadsHigh",
                  [](auto& b) { Ref(b).inputStuckHigh = 1u << 9; },
                  {{9, Kind::StaysHigh, kUutWay}}},
        FaultCase{"UutInputIntermittent",
                  [](auto& b) {
                    Uut(b).intermittent = 1u << 20;
                    Uut(b).intermittentPercent = 30;
                    Uut(b).intermittentSeed = 7;
                  },
                  {{20, Kind::Intermittent, kRefWay}}},
        // An input that reads every level inverted depends on no other line.
        FaultCase{"UutInputAlwaysInverted",
                  [](auto& b) {
                    Uut(b).intermittent = 1u << 6;
                    Uut(b).intermittentPercent = 100;
                  },
                  {{6, Kind::Inverted, kRefWay}}},
        FaultCase{"RefInputAlwaysInvertedOnPortD",
                  [](auto& b) {
                    Ref(b).intermittent = 1u << 29;
                    Ref(b).intermittentPercent = 100;
                  },
                  {{29, Kind::Inverted, kUutWay}}},
        // Shorts: lines 8 apart (and 24) carry the same bit of every byte
        // pattern; only the fill patterns tell them apart.
        FaultCase{"UutAdjacentLinesWiredAnd",
                  [](auto& b) { Uut(b).shorts = {Joined(3, 4, false)}; },
                  {{3, Kind::ShortAnd, kWholeLine, 4}}},
        FaultCase{"CableLinesEightApartWiredOr",
                  [](auto& b) { b.cableFaults.shorts = {Joined(11, 3, true)}; },
                  {{3, Kind::ShortOr, kWholeLine, 11}}},
        FaultCase{"RefPortAToPortDWiredAnd",
                  [](auto& b) { Ref(b).shorts = {Joined(7, 31, false)}; },
                  {{7, Kind::ShortAnd, kWholeLine, 31}}},
        FaultCase{"TwoFaultsOnTwoLines",
                  [](auto& b) {
                    Uut(b).stuckLow = 1u << 3;
                    Ref(b).inputStuckHigh = 1u << 20;
                  },
                  {{3, Kind::StaysLow, kWholeLine}, {20, Kind::StaysHigh, kUutWay}}},
        // Two faults on one net: never more certain than the patterns. A
        // line held and shorted to another reads as two held lines.
        FaultCase{"LineHeldAndShortedToAnother",
                  [](auto& b) {
                    Ref(b).stuckLow = 1u << 28;
                    Ref(b).shorts = {Joined(28, 29, true)};
                  },
                  {{28, Kind::StaysLow, kWholeLine, 29}, {29, Kind::StaysLow, kWholeLine, 28}}},
        FaultCase{"TwoLinesHeldHighAlike",
                  [](auto& b) {
                    Uut(b).stuckHigh = 1u << 1;
                    Ref(b).open = 1u << 20;
                  },
                  {{1, Kind::StaysHigh, kWholeLine, 20}, {20, Kind::StaysHigh, kWholeLine, 1}}},
        // Three lines joined: each follows both others; 3 and 27 carry
        // the same bit of every byte pattern.
        FaultCase{"ThreeLinesJoinedByTwoShorts",
                  [](auto& b) {
                    Ref(b).shorts = {Joined(3, 2, false), Joined(27, 3, false)};
                  },
                  {{2, Kind::ShortAnd, kWholeLine, 3}, {27, Kind::ShortAnd, kWholeLine, 2}}},
        // A cable short whose one line has an open driver: the lines read alike, as
        // joined lines do, but follow no rule; the cable stays named.
        FaultCase{
            "CableShortWithAnOpenDriverOnItsLine",
            [](auto& b) {
              b.cableFaults.shorts = {Joined(13, 21, true)};
              Uut(b).outputOpen = 1u << 13;
            },
            {{13, Kind::NotFollowing, kWholeLine, 21}, {21, Kind::NotFollowing, kWholeLine, 13}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A finding's sentence says it all in plain words: the line and its port, what
// it does, which way, the evidence in numbers and every place that fits.
struct SentenceCase {
  const char* name;
  std::function<void(sim::BenchSpec&)> fault;
  size_t findings;  // the run's findings; the sentence is the last one's
  const char* sentence;
};
void PrintTo(const SentenceCase& c, std::ostream* os) { *os << c.name; }

class FindingSentence : public SlowDioTest, public ::testing::WithParamInterface<SentenceCase> {};

TEST_P(FindingSentence, SaysItAllInPlainWords) {
  sim::BenchSpec bench = TwoBoardBench();
  GetParam().fault(bench);
  const std::vector<Finding> findings = Diagnose(SlowEvidence(bench));
  ASSERT_EQ(findings.size(), GetParam().findings);
  EXPECT_EQ(findings.back().sentence, QString::fromUtf8(GetParam().sentence));
}

INSTANTIATE_TEST_SUITE_P(
    Diagnosis, FindingSentence,
    ::testing::Values(
        SentenceCase{"LineHeldLowBothWays", [](auto& b) { Uut(b).stuckLow = 1u << 3; }, 1,
                     "Line 3 (port A, bit 3) reads low whatever is driven, both ways, in 320 of "
                     "640 patterns: the board under test, the cable or the reference board."},
        // As the evidence shows it: an inverted input depends on no other line.
        SentenceCase{"InvertedInput",
                     [](auto& b) {
                       Uut(b).intermittent = 1u << 6;
                       Uut(b).intermittentPercent = 100;
                     },
                     1,
                     "Line 6 (port A, bit 6) reads the inverse of what is driven, where the "
                     "reference board drives it, in 320 of 320 patterns: the board under test's "
                     "input or the reference board."},
        // Lines held alike may be held each or shorted together.
        SentenceCase{"LinesHeldAlike",
                     [](auto& b) {
                       Ref(b).stuckLow = 1u << 28;
                       Ref(b).shorts = {Joined(28, 29, true)};
                     },
                     2,
                     "Line 29 (port D, bit 5) reads low whatever is driven, as line 28 (port D, "
                     "bit 4) does (each held low, or the lines shorted together and held low), "
                     "both ways, in 320 of 640 patterns: the board under test, the cable or the "
                     "reference board."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultsToFindings, AnIntermittentLineFailsTheSameWayInEveryRunOfOneBenchFile) {
  sim::BenchSpec bench = TwoBoardBench();
  Uut(bench).intermittent = 1u << 20;
  Uut(bench).intermittentPercent = 30;
  Uut(bench).intermittentSeed = 7;
  const Evidence first = SlowEvidence(bench);
  const Evidence second = SlowEvidence(bench);
  ASSERT_EQ(first.slowPasses.size(), 2u);
  ASSERT_EQ(second.slowPasses.size(), 2u);
  for (size_t pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < first.slowPasses[pass].steps.size(); ++i)
      ASSERT_EQ(first.slowPasses[pass].steps[i].uutRead, second.slowPasses[pass].steps[i].uutRead)
          << "pass " << pass << " step " << i;
  Uut(bench).intermittentSeed = 8;
  EXPECT_NE(Diagnose(SlowEvidence(bench))[0].failed, Diagnose(first)[0].failed);
}

// ---- a board pulled during Slow DIO ----

// Where a board goes, counted in its Slow DIO calls (the sim unplugs it right
// after call N). The board under test is configured first; in pass 1 it drives
// A-C and reads before the reference board, in pass 2 the reference board does.
struct PullCase {
  const char* name;
  bool uut;        // the board pulled, else the reference board
  uint32_t after;  // its calls before it goes
};
void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

// The call of step `k` of pass `pass` (1 or 2) in which a board reads: its
// pass opens with a configure call, then each step writes and reads; a pass
// closes with a configure call.
constexpr uint32_t ReadCall(int pass, uint32_t k) { return (pass == 1 ? 0 : 642) + 3 + 2 * k; }

class BoardPulled : public SlowDioTest, public ::testing::WithParamInterface<PullCase> {
 protected:
  // The Slow DIO step on `bench` with a board pulled as `pull` says, and the
  // removal flags as the run driver keeps them.
  Evidence PulledEvidence(sim::BenchSpec bench, const PullCase& pull) {
    (pull.uut ? Uut(bench) : Ref(bench)).removeAfterDioCalls = pull.after;
    const Evidence evidence = SlowDioEvidence(bench);
    EXPECT_TRUE(pull.uut ? evidence.uutRemoved : evidence.refRemoved);
    return evidence;
  }
};

std::string Said(const std::vector<Finding>& findings) {
  std::string said;
  for (const Finding& f : findings) said += "\n  " + f.sentence.toStdString();
  return said;
}

TEST_P(BoardPulled, AHealthyPairGivesTheRemovalAndNoLine) {
  const std::vector<Finding> findings = Diagnose(PulledEvidence(TwoBoardBench(), GetParam()));
  ASSERT_EQ(findings.size(), 1u) << Said(findings);
  EXPECT_EQ(findings[0].kind, Kind::Removed);
  EXPECT_EQ(findings[0].side, GetParam().uut ? kUutLine : kReference);
}

TEST_P(BoardPulled, RealFaultsAreToldOnlyAsFarAsTheEvidenceGoes) {
  // Two lines held low on the board under test, 8 apart: the byte patterns,
  // all that the first 100 steps drive, put the same bit on both.
  sim::BenchSpec bench = TwoBoardBench();
  Uut(bench).stuckLow = 1u << 5 | 1u << 13;
  const Evidence evidence = PulledEvidence(bench, GetParam());
  const std::vector<Finding> findings = Diagnose(evidence);
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings.back().kind, Kind::Removed);
  const bool pass2Ran = evidence.slowPasses.size() == 2 && !evidence.slowPasses[1].steps.empty() &&
                        !evidence.slowPasses[1].steps.front().removalReported;
  for (const Finding& f : findings) {
    SCOPED_TRACE(f.sentence.toStdString());
    if (f.kind == Kind::Removed) continue;
    ASSERT_TRUE(f.line == 5 || f.line == 13);
    EXPECT_EQ(f.side, kWholeLine);
    // Held low, like the other line (which may as well be a short to it); or,
    // where the patterns that ran leave the cause open, no cause at all.
    if (f.kind == Kind::StaysLow) {
      EXPECT_EQ(f.otherLine, f.line == 5 ? 13 : 5);
    } else {
      EXPECT_EQ(f.kind, Kind::NotFollowing);
      EXPECT_TRUE(f.sentence.contains(QLatin1String("too few patterns ran to tell why")));
    }
    // "Both ways" only where both ways ran.
    if (!pass2Ran) {
      EXPECT_FALSE(f.sentence.contains(QLatin1String("both ways")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Diagnosis, BoardPulled,
                         ::testing::Values(
                             // Gone between its read and the other board's: every call of that
                             // step answered 0, and the next step is the first to fail.
                             PullCase{"UutBetweenTheReadsOfPass1", true, ReadCall(1, 100)},
                             PullCase{"RefBetweenTheReadsOfPass2", false, ReadCall(2, 50)},
                             // Gone after its write: the step's own read fails.
                             PullCase{"UutAfterAWriteOfPass1", true, ReadCall(1, 100) - 1},
                             PullCase{"RefAfterAWriteOfPass1", false, ReadCall(1, 7) - 1},
                             PullCase{"UutAtTheFirstStep", true, 1},
                             // Gone after the last read of a pass: its closing calls report it,
                             // pass 1's in the first step of pass 2, pass 2's in no step at all.
                             PullCase{"UutAfterTheLastReadOfPass1", true, ReadCall(1, 319)},
                             PullCase{"RefAfterTheLastReadOfPass2", false, ReadCall(2, 319)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- evidence without a bench: a pass cut short, streams, boards ----

// A pass in which line `line` of the board under test's outputs read low.
SlowPassEvidence PassWithLineLow(bool uutDrivesAbc, int line, int steps) {
  SlowPassEvidence pass;
  pass.uutDrivesAbc = uutDrivesAbc;
  for (int i = 0; i < steps; ++i) {
    const uint32_t p = i % 2 ? 0xFFFFFFFFu : 0x01010101u * static_cast<uint32_t>(i);
    const uint32_t lineLow = p & ~(1u << line);
    const uint32_t uutDriven = pass.UutDriven();
    // The board under test reads back its outputs; the reference board reads them.
    pass.steps.push_back({p, p, (lineLow & uutDriven) | (p & ~uutDriven), 0});
  }
  return pass;
}

TEST(DiagnosisEvidence, OneWaySeenAloneCannotRuleOutTheLineOrCable) {
  Evidence evidence;
  evidence.slowPasses.push_back(PassWithLineLow(true, 2, 40));  // then a board went away
  evidence.uutRemoved = true;
  const std::vector<Finding> findings = Diagnose(evidence);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].line, 2);
  EXPECT_EQ(findings[0].side, kWholeLine);
  EXPECT_EQ(findings[0].evidence, QStringLiteral("in 30 of 40 patterns"));
  EXPECT_EQ(findings[1].kind, Kind::Removed);
  EXPECT_EQ(findings[1].sentence,
            QStringLiteral("The board under test was disconnected during the run: the device "
                           "library reported it removed."));
}

TEST(DiagnosisEvidence, AStepWithAFailedOperationIsNotEvidence) {
  Evidence evidence;
  evidence.slowPasses.push_back(PassWithLineLow(true, 2, 4));
  for (SlowStep& step : evidence.slowPasses[0].steps) step.failedOps = kRefReadFailed;
  EXPECT_TRUE(Diagnose(evidence).empty());
}

TEST(DiagnosisEvidence, StreamsAndLockUpsNameTheTestAndTheBoard) {
  Evidence evidence;
  StreamEvidence changed;
  changed.test = 1;
  changed.uutWrites = true;
  changed.failed = true;
  changed.wordsCompared = 1024;
  changed.mismatches = 12;
  changed.bitsLow = 0x0008;
  StreamEvidence stuck;
  stuck.test = 2;
  stuck.uutWrites = false;
  stuck.failed = true;
  stuck.lockUp = LockUp::Read;
  evidence.streams = {changed, stuck};
  evidence.refRemoved = true;
  const std::vector<Finding> findings = Diagnose(evidence);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].kind, Kind::StreamMismatch);
  EXPECT_EQ(findings[0].line, kNoLine);
  EXPECT_EQ(findings[0].sentence,
            QStringLiteral("Test 1 (the board under test writes, the reference board reads): "
                           "words arrived changed, in 12 of 1024 words, bits 0008 read low: the "
                           "board under test's output, the cable or the reference board."));
  EXPECT_EQ(findings[1].kind, Kind::LockUp);
  EXPECT_EQ(findings[1].side, kReference | kCable | kUutInput);
  EXPECT_EQ(findings[1].sentence,
            QStringLiteral("Test 2 (the reference board writes, the board under test reads) "
                           "locked up: the read thread, on the board under test, did not finish: "
                           "the board under test's input, the cable or the reference board."));
  EXPECT_EQ(findings[2].kind, Kind::Removed);
  EXPECT_EQ(findings[2].side, kReference);
}

// A thread that locks up waits on the words, which go from the writer's output
// through the cable into the reader's input: a writer whose port does not
// stream locks up the reader. Only a writer that did not finish after the reader
// had every word is its own board alone.
struct LockUpCase {
  int test;
  bool uutWrites;
  LockUp lockUp;
  bool readerGotEveryWord;
  uint8_t side;
  const char* evidence;
};

TEST(DiagnosisEvidence, ALockUpNamesEveryBoardItMayBe) {
  const LockUpCase cases[] = {
      {0, true, LockUp::Read, false, kUutOutput | kCable | kReference,
       "the read thread, on the reference board, did not finish"},
      {2, false, LockUp::Read, false, kReference | kCable | kUutInput,
       "the read thread, on the board under test, did not finish"},
      {1, true, LockUp::Write, false, kUutOutput | kCable | kReference,
       "the write thread, on the board under test, did not finish"},
      {3, false, LockUp::Both, false, kReference | kCable | kUutInput,
       "both streaming threads, on the reference board and on the board under test, did not "
       "finish"},
      {0, true, LockUp::Write, true, kUutOutput,
       "the write thread, on the board under test, did not finish after the reference board had "
       "read every word"},
      {3, false, LockUp::Write, true, kReference,
       "the write thread, on the reference board, did not finish after the board under test had "
       "read every word"},
  };
  for (const LockUpCase& c : cases) {
    SCOPED_TRACE(c.evidence);
    Evidence evidence;
    StreamEvidence s;
    s.test = c.test;
    s.uutWrites = c.uutWrites;
    s.failed = true;
    s.lockUp = c.lockUp;
    s.readerGotEveryWord = c.readerGotEveryWord;
    evidence.streams = {s};
    const std::vector<Finding> findings = Diagnose(evidence);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, Kind::LockUp);
    EXPECT_EQ(findings[0].test, c.test);
    EXPECT_EQ(SideKey(findings[0].side), SideKey(c.side));
    EXPECT_EQ(findings[0].evidence, QString::fromLatin1(c.evidence));
    EXPECT_TRUE(
        findings[0].sentence.endsWith(": " + findings[0].evidence + ": " + SideWords(c.side) + "."))
        << findings[0].sentence.toStdString();
  }
}

TEST(DiagnosisEvidence, ATestThatSawABoardGoTellsNothingButTheRemoval) {
  Evidence evidence;
  StreamEvidence stalled;
  stalled.test = 0;
  stalled.uutWrites = true;
  stalled.failed = true;
  stalled.lockUp = LockUp::Read;
  stalled.removalReported = true;
  StreamEvidence changed;
  changed.test = 1;
  changed.failed = true;
  changed.wordsCompared = 1024;
  changed.mismatches = 700;
  changed.bitsHigh = 0xFFFF;
  changed.removalReported = true;
  evidence.streams = {stalled, changed};
  evidence.uutRemoved = true;
  const std::vector<Finding> findings = Diagnose(evidence);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, Kind::Removed);
}

// ---- keys ----

TEST(DiagnosisKeys, KindsAndSidesGoThroughTheirKeysAndBack) {
  for (Kind kind :
       {Kind::StaysLow, Kind::StaysHigh, Kind::Inverted, Kind::NotFollowing, Kind::ShortAnd,
        Kind::ShortOr, Kind::Intermittent, Kind::StreamMismatch, Kind::LockUp, Kind::Removed}) {
    Kind back = Kind::Removed;
    ASSERT_TRUE(KindFromKey(KindKey(kind), back)) << KindKey(kind).toStdString();
    EXPECT_EQ(back, kind);
  }
  Kind unknown = Kind::StaysLow;
  EXPECT_FALSE(KindFromKey(QStringLiteral("stuck"), unknown));
  for (uint8_t side = 1; side < 16; ++side) EXPECT_EQ(SideFromKey(SideKey(side)), side);
  EXPECT_EQ(SideKey(kUutOutput | kReference), QStringLiteral("uut-output|reference"));
  EXPECT_EQ(SideFromKey(QStringLiteral("reference|board")), 0);
  EXPECT_EQ(SideFromKey(QString()), 0);
}

TEST(DiagnosisKeys, PlacesAreNamedInWords) {
  EXPECT_EQ(SideWords(kUutOutput | kReference),
            QStringLiteral("the board under test's output or the reference board"));
  EXPECT_EQ(SideWords(kUutInput), QStringLiteral("the board under test's input"));
  EXPECT_EQ(SideWords(kWholeLine),
            QStringLiteral("the board under test, the cable or the reference board"));
  EXPECT_EQ(LineWords(17), QStringLiteral("line 17 (port C, bit 1)"));
}

}  // namespace
