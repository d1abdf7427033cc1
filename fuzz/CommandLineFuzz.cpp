// The command line on any words: options or a usage error that says why in one
// line; never a crash. Words are the input split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty()) args.push_back(word);

  std::string error;
  const std::optional<StationOptions> options = ParseCommandLine(args, error);
  if (!options) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  if (options->help || options->version) return 0;
  // What the station goes on to rely on.
  FUZZ_CHECK(!(options->simulate && !options->deviceLibrary.empty()));
  if (options->headless) FUZZ_CHECK(options->sequence.has_value() != options->single.has_value());
  if (options->single) FUZZ_CHECK(*options->single >= 0 && *options->single <= 3);
  if (options->clock) FUZZ_CHECK(*options->clock >= 1 && *options->clock <= 40);
  if (options->sequence) {
    FUZZ_CHECK(options->sequence->size() <= 4);
    for (int n : *options->sequence) FUZZ_CHECK(n >= 0 && n <= 3);
  }
  if (options->repeat) FUZZ_CHECK(*options->repeat >= 1 && *options->repeat <= MaxRepeat);
  if (!options->headless)
    FUZZ_CHECK(!options->single && !options->repeat && options->detailLog.empty() &&
               options->screenshot.empty());
  if (options->refTag) FUZZ_CHECK(options->refTag->size() == 8);
  // The operator: named headless only, and always when headless runs sign one in.
  const OperatorOptions& op = options->operators;
  if (!options->headless) FUZZ_CHECK(!op.name);
  if (options->headless && op.signIn) FUZZ_CHECK(op.name.has_value());
  if (op.name) {
    QString name = QString::fromStdString(*op.name);
    FUZZ_CHECK(OperatorNameProblem(name).isEmpty());
  }
  FUZZ_CHECK(op.signInHours >= 1 && op.signInHours <= MaxSignInHours);
  return 0;
}
