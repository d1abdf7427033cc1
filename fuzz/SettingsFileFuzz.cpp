// A settings file of any bytes: its settings, or an error that names the file
// and the line in one line; never a crash. The first byte chooses the file
// read (odd: the system's, even: the user's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/StationSettings.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const SettingsFileKind kind = (data[0] & 1) ? SystemFile : UserFile;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  const auto settings = ParseSettingsText(text, "station.conf", kind, error);
  if (!settings) {
    FUZZ_CHECK(error.rfind("station.conf:", 0) == 0);
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    return 0;
  }
  int last = 0;
  for (const FileSetting& s : *settings) {
    FUZZ_CHECK(s.key != nullptr && (s.key->files & kind) != 0);
    FUZZ_CHECK(s.line > last);
    last = s.line;
    FUZZ_CHECK(s.value.find('\n') == std::string::npos);
    if (s.key->flag) FUZZ_CHECK(s.value.empty() || s.value == "true" || s.value == "false");
  }
  return 0;
}
