/*
 * Words wait in the writer's `out`, oldest first, and `past` counts those at its front that have
 * left the writer's FIFO. Push and Take call Pump, which raises `past` as far as the link allows.
 * `past` must not exceed the queue's length, so whatever removes words from the front lowers it
 * too.
 */
#include "sim/FifoChain.h"

#include <algorithm>

namespace sim {
namespace {

uint16_t ForceWord(uint16_t word, const Faults& f) {
  // A bit forced both ways ends low, as the low mask comes last.
  return static_cast<uint16_t>((word | f.streamStuckHigh) & ~f.streamStuckLow);
}

}  // namespace

void Pump(Board& w, const Board* r) {
  if (!w.plugged || r == nullptr || w.faults.streamStall) return;
  if (!(w.writeClock > 0 || r->readClock > 0)) return;
  const size_t transitWords = (size_t{kEndpointBufferBytes} + r->fifoBytes) / 2;
  // With 10 words queued and room for 6 in transit, `past` becomes 6; the max keeps it from
  // falling.
  w.past = std::max(w.past, std::min(w.out.size(), transitWords));
}

uint32_t Push(Board& w, const Board* r, const uint16_t* src, uint32_t words) {
  uint32_t pushed = 0;
  while (pushed < words) {
    const size_t room = w.FifoWords() - std::min(w.FifoWords(), w.InOwnFifo());
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, words - pushed));
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) w.out.push_back(ForceWord(src[pushed + i], w.faults));
    pushed += n;
    // May free room in the FIFO, so the loop tries again.
    Pump(w, r);
  }
  return pushed;
}

uint32_t Take(Board& r, Board* w, uint16_t* dst, uint32_t words) {
  if (w == nullptr || r.faults.streamStall) return 0;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(w->past, words));
  for (uint32_t i = 0; i < n; ++i) {
    dst[i] = ForceWord(w->out.front(), r.faults);
    w->out.pop_front();
  }
  w->past -= n;
  Pump(*w, r.plugged ? &r : nullptr);
  return n;
}

void DropInTransit(Board& w) {
  w.out.erase(w.out.begin(), w.out.begin() + static_cast<std::ptrdiff_t>(w.past));
  w.past = 0;
}

void ClearWritten(Board& w) {
  w.out.clear();
  w.past = 0;
}

}  // namespace sim
