// What `config` prints reads as the value is: a value or a path with a
// character that a terminal acts on or hides (a control character, a
// bidirectional control, a line separator) shows it escaped, as the records
// commands show theirs, so that a bench's settings are checked as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ConfigCommand.h"

namespace {

struct Shown {
  const char* what;
  const char* given;  // UTF-8
  const char* line;   // what config prints
};

void PrintTo(const Shown& c, std::ostream* os) { *os << c.what; }

class ConfigTextTest : public ::testing::TestWithParam<Shown> {};

TEST_P(ConfigTextTest, AValueIsShownAsItIs) {
  const Shown& c = GetParam();
  const std::vector<SettingInForce> settings{{"station", c.given, "/etc/x\u202e.conf:2"}};
  EXPECT_EQ(ConfigText(settings), std::string(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigTextTest,
    ::testing::Values(
        Shown{"plain", "line2-bench7 \u00e9",
              "station = line2-bench7 \u00e9  [/etc/x\\u202e.conf:2]\n"},
        Shown{"right_to_left_override", "bench\u202e7enil",
              "station = bench\\u202e7enil  [/etc/x\\u202e.conf:2]\n"},
        Shown{"c1_control", "a\u009b31mb", "station = a\\x9b31mb  [/etc/x\\u202e.conf:2]\n"},
        Shown{"line_separator", "a\u2028b", "station = a\\u2028b  [/etc/x\\u202e.conf:2]\n"},
        Shown{"empty", "", "station =  [/etc/x\\u202e.conf:2]\n"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
