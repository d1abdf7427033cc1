#include "sim/Nets.h"

#include <array>
#include <vector>

#include "board/StationFacts.h"

namespace sim {
namespace {

static_assert(LineCount <= 32, "a board's lines are the bits of one 32-bit word");
constexpr int kNodes = 2 * LineCount;

// The lines of the two cable boards' connectors as nets: node side * LineCount + line
// (side 0 the reading board, 1 the other). Pins joined by the cable or by a
// short are one net.
class Nets {
 public:
  Nets() {
    for (int i = 0; i < kNodes; ++i) parent_[i] = i;
  }
  static int Node(int side, int line) { return side * LineCount + line; }
  void Join(int a, int b, bool wiredOr) {
    a = Root(a);
    b = Root(b);
    if (a != b) parent_[b] = a;
    if (wiredOr) orNets_.push_back(a);
  }
  // The level of every line of connector `side`: a stuck pin holds its net low
  // (low wins) or high over every driver; else the drivers decide, a low one
  // winning (a wired-OR short: a high one); a net nothing drives is pulled up.
  uint32_t Levels(int side, const uint32_t driven[2], const uint32_t latch[2],
                  const uint32_t low[2], const uint32_t high[2]) {
    struct Net {
      bool anyDriven = false, anyLow = false, anyHigh = false, driverLow = false,
           driverHigh = false, wiredOr = false;
    };
    std::array<Net, kNodes> nets{};
    for (int n : orNets_) nets[Root(n)].wiredOr = true;
    for (int node = 0; node < kNodes; ++node) {
      const int sd = node / LineCount, line = node % LineCount;
      Net& net = nets[Root(node)];
      if (low[sd] >> line & 1) net.anyLow = true;
      if (high[sd] >> line & 1) net.anyHigh = true;
      if (driven[sd] >> line & 1) {
        net.anyDriven = true;
        (latch[sd] >> line & 1 ? net.driverHigh : net.driverLow) = true;
      }
    }
    uint32_t levels = 0;
    for (int line = 0; line < LineCount; ++line) {
      const Net& net = nets[Root(Node(side, line))];
      bool level = true;
      if (net.anyLow)
        level = false;
      else if (net.anyHigh)
        level = true;
      else if (net.anyDriven)
        level = net.wiredOr ? net.driverHigh : !net.driverLow;
      if (level) levels |= 1u << line;
    }
    return levels;
  }

 private:
  int Root(int n) {
    while (parent_[n] != n) n = parent_[n] = parent_[parent_[n]];
    return n;
  }
  std::array<int, kNodes> parent_{};
  std::vector<int> orNets_;
};

// A step of splitmix64: the intermittent line's generator.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

uint32_t LevelsSeen(Board& self, const Board* peer, bool cabled, const CableFaults& cable) {
  const Board* boards[2] = {&self, peer};  // side 0: this board's connector
  uint32_t driven[2] = {0, 0}, latch[2] = {0, 0}, low[2] = {0, 0}, high[2] = {0, 0};
  Nets nets;
  for (int side = 0; side < 2; ++side) {
    if (!boards[side]) continue;
    const Faults& f = boards[side]->faults;
    driven[side] = boards[side]->Drives() & ~f.open & ~f.outputOpen;
    latch[side] = boards[side]->latch;
    low[side] = f.stuckLow;
    high[side] = f.stuckHigh;
    const auto shorts = [&](const std::vector<Short>& list) {
      for (const Short& s : list)
        if (s.a < LineCount && s.b < LineCount)
          nets.Join(Nets::Node(side, s.a), Nets::Node(side, s.b), s.wiredOr);
    };
    shorts(f.shorts);
    if (cabled) shorts(cable.shorts);
  }
  if (peer) {
    for (int line = 0; line < LineCount; ++line)
      if (!(cable.open >> line & 1)) nets.Join(Nets::Node(0, line), Nets::Node(1, line), false);
  }
  const Faults& f = self.faults;
  uint32_t seen = nets.Levels(0, driven, latch, low, high) | f.open;  // an open pin: its pull-up
  seen = (seen | f.inputStuckHigh) & ~f.inputStuckLow;
  const uint32_t drives = self.Drives();
  if (f.intermittent != 0 && f.intermittentPercent != 0) {
    for (int line = 0; line < LineCount; ++line) {
      if ((f.intermittent & ~drives) >> line & 1 &&
          NextRandom(self.intermittentState) % 100 < f.intermittentPercent)
        seen ^= 1u << line;
    }
  }
  return (self.latch & drives) | (seen & ~drives);
}

}  // namespace sim
