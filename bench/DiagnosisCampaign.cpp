// How good the diagnosis is: runs the Slow DIO step on the simulated bench
// with random single and double faults of every kind (and healthy pairs),
// diagnoses each run from its evidence and prints how the findings compare
// with the faults that were set. Then half as many runs again in which a board
// is pulled out at a random call of Slow DIO: the steps that saw it go are no
// evidence, so no finding but the removal may come of them.
//
//   diagnosis_campaign [RUNS [SEED]]   (default 1400 runs, seed 2026)
//   CAMPAIGN_VERBOSE=1 also prints the faults and findings of each double
//   fault missed or said wrong.
//
// Per fault: exact (its lines, its kind and exactly its place), right among
// candidates (its lines and kind, its place among those named), vague (its
// line and place, as "does not follow its driver", naming no cause), missed
// (no finding says it). Per finding: wrong when it says none of the faults set.
// A finding that names two lines (a short, or a line held like another one:
// "each held, or the lines shorted together and held") is right about a short
// when the run's shorts join the two lines, and a held line's finding is right
// about its line among candidates.
#include <QCoreApplication>
#include <QStringList>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/Station.h"
#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/DeviceLibrary.h"
#include "diagnosis/Diagnosis.h"
#include "prodtest/RunMarks.h"
#include "prodtest/SlowDio.h"
#include "sim/SimBench.h"

namespace {

using namespace diagnosis;

enum class Where { Uut, Ref, Cable };

struct FaultKind {
  const char* name;
  Where where;
  Kind kind;     // what the evidence shows
  uint8_t side;  // where the fault is
  bool twoLines;
};

const std::vector<FaultKind>& FaultKinds() {
  static const std::vector<FaultKind> kinds = {
      {"uut pin low", Where::Uut, Kind::StaysLow, kUutLine, false},
      {"uut pin high", Where::Uut, Kind::StaysHigh, kUutLine, false},
      {"uut pin open", Where::Uut, Kind::StaysHigh, kUutLine, false},
      {"uut input low", Where::Uut, Kind::StaysLow, kUutInput, false},
      {"uut input high", Where::Uut, Kind::StaysHigh, kUutInput, false},
      {"uut output open", Where::Uut, Kind::StaysHigh, kUutOutput, false},
      {"uut intermittent", Where::Uut, Kind::Intermittent, kUutInput, false},
      {"uut short and", Where::Uut, Kind::ShortAnd, kUutLine, true},
      {"uut short or", Where::Uut, Kind::ShortOr, kUutLine, true},
      {"ref pin low", Where::Ref, Kind::StaysLow, kReference, false},
      {"ref pin high", Where::Ref, Kind::StaysHigh, kReference, false},
      {"ref pin open", Where::Ref, Kind::StaysHigh, kReference, false},
      {"ref input low", Where::Ref, Kind::StaysLow, kReference, false},
      {"ref input high", Where::Ref, Kind::StaysHigh, kReference, false},
      {"ref output open", Where::Ref, Kind::StaysHigh, kReference, false},
      {"ref intermittent", Where::Ref, Kind::Intermittent, kReference, false},
      {"ref short and", Where::Ref, Kind::ShortAnd, kReference, true},
      {"ref short or", Where::Ref, Kind::ShortOr, kReference, true},
      {"cable open", Where::Cable, Kind::StaysHigh, kCable, false},
      {"cable short and", Where::Cable, Kind::ShortAnd, kCable, true},
      {"cable short or", Where::Cable, Kind::ShortOr, kCable, true},
      // Not drawn at random: set on every line of each board in turn.
      {"uut input inverted", Where::Uut, Kind::Inverted, kUutInput, false},
      {"ref input inverted", Where::Ref, Kind::Inverted, kReference, false},
  };
  return kinds;
}

// The kinds drawn at random: those before the inverted inputs.
constexpr size_t kDrawnKinds = 21;

struct Fault {
  size_t kind = 0;
  int line = 0, other = kNoLine;
  const FaultKind& Of() const { return FaultKinds()[kind]; }
};

Fault RandomFault(std::mt19937& rng) {
  Fault f;
  f.kind = rng() % kDrawnKinds;
  f.line = static_cast<int>(rng() % kLineCount);
  if (f.Of().twoLines) {
    // Adjacent lines, lines 8 apart (the same bit of every byte pattern), or any two.
    switch (rng() % 3) {
      case 0:
        f.other = f.line ^ 1;
        break;
      case 1:
        f.other = (f.line + 8) % kLineCount;
        break;
      default:
        do f.other = static_cast<int>(rng() % kLineCount);
        while (f.other == f.line);
    }
  }
  return f;
}

void Apply(const Fault& f, std::mt19937& rng, sim::BenchSpec& bench) {
  const FaultKind& k = f.Of();
  sim::Faults& board = bench.boards[k.where == Where::Ref ? 0 : 1].faults;
  const uint32_t bit = 1u << f.line;
  const std::string name = k.name;
  const auto is = [&](const char* suffix) { return name.ends_with(suffix); };
  const sim::Short joined{static_cast<uint8_t>(f.line), static_cast<uint8_t>(f.other),
                          is("short or")};
  if (k.where == Where::Cable) {
    if (is("open"))
      bench.cableFaults.open |= bit;
    else
      bench.cableFaults.shorts.push_back(joined);
  } else if (is("pin low"))
    board.stuckLow |= bit;
  else if (is("pin high"))
    board.stuckHigh |= bit;
  else if (is("pin open"))
    board.open |= bit;
  else if (is("input low"))
    board.inputStuckLow |= bit;
  else if (is("input high"))
    board.inputStuckHigh |= bit;
  else if (is("output open"))
    board.outputOpen |= bit;
  else if (is("input inverted")) {
    board.intermittent |= bit;  // inverted on every read
    board.intermittentPercent = 100;
  } else if (is("intermittent")) {
    board.intermittent |= bit;
    board.intermittentPercent = 10 + rng() % 41;  // 10 to 50 % of the reads
    board.intermittentSeed = rng();
  } else
    board.shorts.push_back(joined);
}

// The lines the run's shorts join, wherever they are (the sim joins every pin
// and the cable wire of a line into one net), and whether a net has a wired-OR
// short, which makes the whole net wired-OR.
struct Joins {
  std::array<int, kLineCount> root{};
  std::array<bool, kLineCount> wiredOr{};
  explicit Joins(const std::vector<Fault>& faults) {
    for (int i = 0; i < kLineCount; ++i) root[i] = i;
    for (const Fault& f : faults)
      if (f.other != kNoLine) root[Root(f.line)] = Root(f.other);
    for (const Fault& f : faults)
      if (f.other != kNoLine && f.Of().kind == Kind::ShortOr) wiredOr[Root(f.line)] = true;
  }
  int Root(int line) const {
    while (root[line] != line) line = root[line];
    return line;
  }
  bool Joined(int a, int b) const { return Root(a) == Root(b); }
  Kind ShortKind(int line) const { return wiredOr[Root(line)] ? Kind::ShortOr : Kind::ShortAnd; }
};

bool Held(Kind kind) { return kind == Kind::StaysLow || kind == Kind::StaysHigh; }

enum Match { kNone, kVague, kCandidates, kExact };

// A finding of two lines (a short, or a line held like another one, "each held,
// or the lines shorted together and held") says that the two may be joined; it
// is right about a short when the run's shorts join them and it names a line
// of that short.
Match Matches(const Finding& finding, const Fault& fault, const Joins& joins) {
  const FaultKind& k = fault.Of();
  // "Does not follow its driver" names the line and the places but no cause.
  const bool onItsLine = finding.line == fault.line || finding.line == fault.other;
  if (finding.kind == Kind::NotFollowing && onItsLine && (finding.side & k.side) != 0)
    return kVague;
  if ((finding.side & k.side) == 0) return kNone;
  bool exactKind = false;
  if (fault.other == kNoLine) {
    if (finding.line != fault.line) return kNone;
    if (finding.kind != k.kind) return kNone;
    exactKind = finding.otherLine == kNoLine;
  } else {
    const bool named = finding.otherLine != kNoLine && onItsLine &&
                       joins.Joined(finding.line, fault.line) &&
                       joins.Joined(finding.otherLine, fault.line);
    if (!named) return kNone;
    const Kind net = joins.ShortKind(fault.line);
    if (finding.kind != net && !Held(finding.kind)) return kNone;
    exactKind = finding.kind == k.kind &&
                (finding.otherLine == fault.line || finding.otherLine == fault.other);
  }
  return exactKind && finding.side == k.side ? kExact : kCandidates;
}

struct Tally {
  int runs = 0, faults = 0, exact = 0, candidates = 0, vague = 0, missed = 0, wrong = 0,
      findings = 0;
  void Print(const char* name) const {
    std::printf("%-24s %6d %6d %6d %10d %6d %6d %6d %8d\n", name, runs, faults, exact, candidates,
                vague, wrong, missed, findings);
  }
};

void PrintHeader(const char* first) {
  std::printf("%-24s %6s %6s %6s %10s %6s %6s %6s %8s\n", first, "runs", "faults", "exact",
              "candidates", "vague", "wrong", "missed", "findings");
}

// The run's faults against its findings, added to `t`; the names of the
// faults go to `unseparated` when one was missed or a finding said wrong, and
// to `vague` when one was only named without a cause.
void Score(const std::vector<Fault>& faults, const std::vector<Finding>& findings, Tally& t,
           std::string* unseparated, std::string* vague = nullptr) {
  ++t.runs;
  t.faults += static_cast<int>(faults.size());
  t.findings += static_cast<int>(findings.size());
  bool bad = false, noCause = false;
  const Joins joins(faults);
  for (const Fault& fault : faults) {
    Match best = kNone;
    for (const Finding& finding : findings) best = std::max(best, Matches(finding, fault, joins));
    if (best == kExact)
      ++t.exact;
    else if (best == kVague) {
      ++t.vague;
      noCause = true;
    } else if (best == kCandidates)
      ++t.candidates;
    else {
      ++t.missed;
      bad = true;
    }
  }
  for (const Finding& finding : findings) {
    bool right = false;
    for (const Fault& fault : faults) right = right || Matches(finding, fault, joins) != kNone;
    if (!right) {
      ++t.wrong;
      bad = true;
    }
  }
  std::string names = faults.empty() ? std::string() : faults[0].Of().name;
  for (size_t i = 1; i < faults.size(); ++i) names += std::string(" + ") + faults[i].Of().name;
  if (noCause && !bad && vague) *vague = names;
  if (bad && unseparated) {
    *unseparated = names;
    if (std::getenv("CAMPAIGN_VERBOSE")) {
      for (const Fault& f : faults) std::printf("  fault %s %d %d\n", f.Of().name, f.line, f.other);
      for (const Finding& f : findings) {
        bool right = false;
        for (const Fault& fault : faults) right = right || Matches(f, fault, joins) != kNone;
        std::printf("    %s%s\n", right ? "" : "WRONG: ", qPrintable(f.sentence));
      }
    }
  }
}

// The calls a board takes in both passes of Slow DIO: a configure call, then a
// write and a read per step, then a configure call, per pass.
constexpr uint32_t kSlowDioCalls = 2 * (2 + 2 * kPatternsPerPass);

// `count` faults drawn at random, the second never the first again.
std::vector<Fault> RandomFaults(int count, std::mt19937& rng) {
  std::vector<Fault> faults;
  while (static_cast<int>(faults.size()) < count) {
    const Fault f = RandomFault(rng);
    if (faults.empty() || f.kind != faults[0].kind || f.line != faults[0].line) faults.push_back(f);
  }
  return faults;
}

// The default bench with `faults` set.
sim::BenchSpec BenchWith(const std::vector<Fault>& faults, std::mt19937& rng) {
  sim::BenchSpec bench = sim::DefaultBench();
  for (const Fault& f : faults) Apply(f, rng, bench);
  return bench;
}

// Both passes of Slow DIO on `bench`, the reference board in slot 0 and the
// board under test in slot 1, as the station runs them after detection.
TRunState RunSlowDioOn(const sim::BenchSpec& bench) {
  sim::SetActiveBench(std::make_shared<sim::Bench>(bench, sim::DefaultRefTag()));
  RefTag = sim::DefaultRefTag();
  RefIndex = 0;
  UutIndex = 1;
  RefRemoved = UutRemoved = false;
  TRunState state;
  RunSlowDio(state);
  return state;
}

bool ShareALine(const Fault& a, const Fault& b) {
  for (int x : {a.line, a.other})
    for (int y : {b.line, b.other})
      if (x != kNoLine && x == y) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 1400;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 2026;
  std::mt19937 rng(seed);
  BindDeviceLibrary(SimulatorApi());

  Tally healthy, single, apart, sharing;
  std::map<std::string, Tally> byKind;
  std::map<std::string, int> unseparated, vague;
  for (int run = 0; run < runs; ++run) {
    const int faultCount = run % 7 == 0 ? 0 : run % 2 == 0 ? 1 : 2;  // 1 in 7 healthy
    const std::vector<Fault> faults = RandomFaults(faultCount, rng);
    const TRunState state = RunSlowDioOn(BenchWith(faults, rng));
    const std::vector<Finding> findings = Diagnose(state.Marks.evidence);
    if (faults.empty()) {
      Score(faults, findings, healthy, nullptr);
    } else if (faults.size() == 1) {
      Score(faults, findings, single, nullptr);
      Score(faults, findings, byKind[faults[0].Of().name], nullptr);
    } else {
      std::string names, vagueNames;
      Score(faults, findings, ShareALine(faults[0], faults[1]) ? sharing : apart, &names,
            &vagueNames);
      if (!names.empty()) ++unseparated[names];
      if (!vagueNames.empty()) ++vague[vagueNames];
    }
  }

  // A board pulled after a random call of its Slow DIO. The removal is a
  // finding of its own when it was reported; its line findings are scored as
  // any others (a fault on a line not yet tested when the board went is missed).
  Tally pulledHealthy, pulledFaulty;
  const int pulledRuns = runs / 2;
  for (int run = 0; run < pulledRuns; ++run) {
    const std::vector<Fault> faults = RandomFaults(run % 3, rng);
    sim::BenchSpec bench = BenchWith(faults, rng);
    const bool uutPulled = rng() % 2 != 0;
    bench.boards[uutPulled ? 1 : 0].faults.removeAfterDioCalls = 1 + rng() % kSlowDioCalls;
    TRunState state = RunSlowDioOn(bench);
    state.Marks.evidence.refRemoved = RefRemoved;
    state.Marks.evidence.uutRemoved = UutRemoved;
    std::vector<Finding> findings;
    Tally& t = faults.empty() ? pulledHealthy : pulledFaulty;
    for (const Finding& f : Diagnose(state.Marks.evidence)) {
      // The removal of the board pulled is right; of the other board, wrong.
      if (f.kind != Kind::Removed)
        findings.push_back(f);
      else if ((f.side == kReference) == uutPulled)
        ++t.wrong;
    }
    std::string names;
    Score(faults, findings, t, &names);
    if (!names.empty() && std::getenv("CAMPAIGN_VERBOSE"))
      std::printf("  (pulled: %s after call %u)\n", uutPulled ? "uut" : "ref",
                  bench.boards[uutPulled ? 1 : 0].faults.removeAfterDioCalls);
  }

  // An input that reads every level inverted, on every line of each board.
  for (size_t kind = kDrawnKinds; kind < FaultKinds().size(); ++kind) {
    for (int line = 0; line < kLineCount; ++line) {
      Fault f;
      f.kind = kind;
      f.line = line;
      const TRunState state = RunSlowDioOn(BenchWith({f}, rng));
      const std::vector<Finding> findings = Diagnose(state.Marks.evidence);
      Score({f}, findings, byKind[f.Of().name], nullptr);
    }
  }

  std::printf("Diagnosis campaign: %d runs of Slow DIO on the simulated bench, seed %u\n\n", runs,
              seed);
  PrintHeader("");
  healthy.Print("healthy pair");
  single.Print("single fault");
  apart.Print("double, lines apart");
  sharing.Print("double, sharing a line");
  std::printf("\n%d runs more, a board pulled during Slow DIO (findings besides the removal):\n",
              pulledRuns);
  PrintHeader("");
  pulledHealthy.Print("healthy pair, pulled");
  pulledFaulty.Print("1 or 2 faults, pulled");
  std::printf("\n");
  PrintHeader("single fault");  // the inverted inputs: one run on every line
  for (const FaultKind& k : FaultKinds()) byKind[k.name].Print(k.name);
  std::printf("\ndouble faults missed or said wrong (runs):\n");
  for (const auto& [names, count] : unseparated) std::printf("  %-44s %d\n", names.c_str(), count);
  if (unseparated.empty()) std::printf("  none\n");
  std::printf("\ndouble faults named without a cause (runs):\n");
  for (const auto& [names, count] : vague) std::printf("  %-44s %d\n", names.c_str(), count);
  if (vague.empty()) std::printf("  none\n");
  return 0;
}
