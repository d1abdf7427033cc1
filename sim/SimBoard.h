#pragma once
// One board of the simulated bench as the bench keeps it: what the bench file
// gave it (product ID, EEPROM, FIFO size, faults) and its state (plugged, open,
// configured, streaming, the words it has written). The bench's own, under its
// lock: sim/SimBench.cpp (the calls), sim/FifoChain.cpp (the words between the
// cable boards) and sim/Nets.cpp (the levels on the lines) use it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/SimBench.h"

namespace sim {

// One bit per port (bit 0 port A .. bit 3 port D) -> one bit per line.
inline uint32_t PortsToLines(uint8_t ports) {
  uint32_t lines = 0;
  for (int port = 0; port < 4; ++port) {
    if (ports & (1u << port)) lines |= 0xFFu << (8 * port);
  }
  return lines;
}

struct Board {
  uint32_t pid = kDefaultPid;
  std::vector<uint8_t> eeprom;
  uint32_t fifoBytes = 0;
  Faults faults;
  std::array<std::optional<uint32_t>, kOpCount> forcedStatus;  // from Faults::status

  bool plugged = false;
  bool deviceOpen = false;
  StreamState stream = StreamState::Closed;
  bool tristate = true;
  uint8_t outMask = 0;
  uint32_t latch = 0xFFFFFFFFu;
  double readClock = 0, writeClock = 0;
  // Words written by this board, oldest first. The first `past` of them have left
  // its FIFO (they are in the endpoint buffers or the peer's FIFO); the rest sit in
  // its own FIFO.
  std::deque<uint16_t> out;
  size_t past = 0;
  uint64_t plugEpoch = 0;   // bumped on unplug: blocked frames return 1617
  uint64_t abortEpoch = 0;  // bumped on stream close etc.: blocked frames return 995
  uint32_t dioCalls = 0;
  uint64_t intermittentState = 0;  // the generator of Faults::intermittent
  uint32_t blocked = 0;
  uint64_t blockedBytes = 0;

  void PowerUp() {
    plugged = true;
    deviceOpen = false;
    stream = StreamState::Closed;
    tristate = true;
    outMask = 0;
    latch = 0xFFFFFFFFu;
    readClock = writeClock = 0;
    out.clear();
    past = 0;
    dioCalls = 0;
  }
  uint32_t Drives() const { return plugged && !tristate ? PortsToLines(outMask) : 0; }
  size_t FifoWords() const { return fifoBytes / 2; }
  size_t InOwnFifo() const { return out.size() - past; }
};

}  // namespace sim
