#pragma once
// The static lines as electrical nets: each of the 32 lines runs from a pin of
// one cable board through the cable to the same pin of the other, and shorts
// (a board's or the cable's) join lines into one net. A stuck pin holds its
// net, drivers decide the rest (a low one winning, or a high one on a
// wired-OR), a net nothing drives is pulled up; then the reading board's own
// faults (an open pin, a stuck or intermittent input) act on what it sees.
#include <cstdint>

#include "sim/SimBoard.h"

namespace sim {

// What `self` reads on its 32 lines: its own output register where it drives,
// the lines elsewhere. `peer` is the other cable board (null when there is none
// or it is unplugged); `cabled` whether `self` is on the cable at all. Advances
// the generator of `self`'s intermittent input.
uint32_t LevelsSeen(Board& self, const Board* peer, bool cabled, const CableFaults& cable);

}  // namespace sim
