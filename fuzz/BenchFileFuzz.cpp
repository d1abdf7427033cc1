// The bench-file reader on any bytes: it either gives a bench that the
// simulator builds, or refuses with a message that starts with the file's name
// and says what is wrong where. Crashes, hangs and memory blow-ups are the
// fuzzer's to find.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "sim/SimBench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::string file = "fuzz.json";
  sim::BenchSpec bench;
  std::string error;
  if (sim::ParseBenchJson(json, file, bench, error)) {
    FUZZ_CHECK(error.empty());
    sim::Bench built(bench, sim::DefaultRefTag());
    built.GetDevices();
    return 0;
  }
  // "fuzz.json: boards[1].slot: ..." or "fuzz.json: invalid JSON at offset ...".
  FUZZ_CHECK(error.rfind(file + ": ", 0) == 0);
  FUZZ_CHECK(error.size() > file.size() + 2);
  FUZZ_CHECK(error.find('\n') == std::string::npos);
  return 0;
}
