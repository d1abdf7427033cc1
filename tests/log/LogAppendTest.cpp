// The log's CR LF rule: only the pair CR LF separates the lines of an appended text.
#include <gtest/gtest.h>

#include "log/LogMemo.h"

namespace {

struct AppendCase {
  const char* name;
  // Null and empty differ here: an empty but non-null text would be appended and leave one empty
  // line in the log before the text under test.
  QString existing;  // lines already in the log, joined by CR LF; null: empty log
  QString text;
  int expectedIndex;
  QStringList expectedLines;
};

class AppendRule : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendRule, OnlyCrLfSeparatesLines) {
  const AppendCase& c = GetParam();
  LogMemo log;
  // The earlier lines go in through Append too, so they are split by the same rule.
  if (!c.existing.isNull()) log.Append(c.existing);
  EXPECT_EQ(log.Append(c.text), c.expectedIndex);
  EXPECT_EQ(log.Lines(), c.expectedLines);
  EXPECT_EQ(log.LineCount(), c.expectedLines.size());
}

// In CrCrLf only the second CR pairs with the LF, so "a\r\r\nb" gives "a\r" and "b". The names
// become test name suffixes, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Log, AppendRule,
    ::testing::Values(
        AppendCase{"PlainLineOnEmptyLog", QString(), "Basic Config: ", 0, {"Basic Config: "}},
        AppendCase{"EmptyTextAddsEmptyLine", QString(), "", 0, {""}},
        AppendCase{"EmptyTextAfterLines", "a\r\nb", "", 2, {"a", "b", ""}},
        AppendCase{"OneCrLfTwoLines", QString(), "one\r\ntwo", 0, {"one", "two"}},
        AppendCase{"LeadingCrLf", "x", "\r\nTest 0 => plan", 1, {"x", "", "Test 0 => plan"}},
        AppendCase{"TrailingCrLf", QString(), "dump\r\n", 0, {"dump", ""}},
        AppendCase{"OnlyCrLf", QString(), "\r\n", 0, {"", ""}},
        AppendCase{"LoneLfStays", QString(), "a\nb", 0, {"a\nb"}},
        AppendCase{"LoneCrStays", QString(), "a\rb", 0, {"a\rb"}},
        AppendCase{"LfCrIsNoSeparator", QString(), "a\n\rb", 0, {"a\n\rb"}},
        AppendCase{"CrCrLf", QString(), "a\r\r\nb", 0, {"a\r", "b"}},
        AppendCase{"TabsKept",
                   QString(),
                   "\tMismatch @ 5: 0100 <> 0101",
                   0,
                   {"\tMismatch @ 5: 0100 <> 0101"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
