// The active bench, and the twelve calls as free functions answered by it (or,
// with none, as a library with no boards answers them).
#include <mutex>

#include "sim/SimBench.h"

namespace sim {

// ---- the active bench ----

namespace {
std::mutex activeMu;
std::shared_ptr<Bench> active;
}  // namespace

void SetActiveBench(std::shared_ptr<Bench> bench) {
  std::lock_guard lock(activeMu);
  active = std::move(bench);
}

std::shared_ptr<Bench> ActiveBench() {
  std::lock_guard lock(activeMu);
  return active;
}

namespace {
uint32_t NoBoard(uint32_t index) {
  return index >= kSlotCount ? kStatusInvalidParameter : kStatusDeviceRemoved;
}

// What the free functions answer with no bench: a library with no boards.
uint32_t NoBench() { return 0; }  // GetDevices: no slot holds a board
uint32_t NoBench(uint32_t, uint32_t, const uint8_t*) { return kNoDevice; }  // no board has the tag
// Every other call is addressed to a board, by its first argument.
template <typename... Rest>
uint32_t NoBench(uint32_t index, Rest...) {
  return NoBoard(index);
}
}  // namespace

#define TARVEL_FORWARD(name, parameters, arguments)   \
  uint32_t name parameters {                          \
    auto b = ActiveBench();                           \
    return b ? b->name arguments : NoBench arguments; \
  }
TARVEL_DEVICE_ENTRY_POINTS(TARVEL_FORWARD)
#undef TARVEL_FORWARD

}  // namespace sim
