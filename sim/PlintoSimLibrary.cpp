// libplinto-sim.so: the device library's twelve entry points (the list of
// board/DeviceEntryPoints.h, exported by the names of plinto-sim.map), answered
// by the simulated bench. The bench is built on the first call from the environment
// (PLINTO_SIM_BENCH, PLINTO_SIM_REF_TAG); see MakeBenchFromEnvironment().
#include <mutex>

#include "sim/SimBench.h"

#define PLINTO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void EnsureBench() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!sim::ActiveBench()) sim::SetActiveBench(sim::MakeBenchFromEnvironment());
  });
}
}  // namespace

#define TARVEL_EXPORT_ENTRY_POINT(name, parameters, arguments) \
  PLINTO_EXPORT uint32_t name parameters {                     \
    EnsureBench();                                             \
    return sim::name arguments;                                \
  }
TARVEL_DEVICE_ENTRY_POINTS(TARVEL_EXPORT_ENTRY_POINT)
#undef TARVEL_EXPORT_ENTRY_POINT
