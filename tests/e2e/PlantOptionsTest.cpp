// A plant's command is one value in a settings file: the words the program
// gets are those the value shows, quotes grouping them, and `config` prints
// it so that it reads back as the same words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PlantOptions.h"
#include "platform/CommandWords.h"

namespace {

TEST(PlantCommand, TheWordsAreThoseTheValueShows) {
  const struct {
    const char* value;
    std::vector<std::string> words;
  } cases[] = {
      {"/opt/mes/route --line 4", {"/opt/mes/route", "--line", "4"}},
      {"  /opt/mes/route\t--line  4  ", {"/opt/mes/route", "--line", "4"}},
      {"/opt/mes/route \"line 4\" \"\"", {"/opt/mes/route", "line 4", ""}},
      {"/opt/mes/route a\"b c\"d", {"/opt/mes/route", "ab cd"}},
      {"/opt/mes/route \"say \\\"hi\\\" \\\\ \\n\"", {"/opt/mes/route", "say \"hi\" \\ \\n"}},
      // What a shell would act on is only text here.
      {"/opt/mes/route $HOME `id` ; rm *", {"/opt/mes/route", "$HOME", "`id`", ";", "rm", "*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(SplitCommandWords(c.value, words, error)) << error;
    EXPECT_EQ(words, c.words);
    std::vector<std::string> again;
    ASSERT_TRUE(SplitCommandWords(platform::JoinCommandWords(words), again, error)) << error;
    EXPECT_EQ(again, words);
  }
  std::vector<std::string> words;
  std::string error;
  EXPECT_FALSE(SplitCommandWords("/opt/mes/route \"line 4", words, error));
  EXPECT_EQ(error, "a quote is not closed");
  EXPECT_FALSE(SplitCommandWords("  ", words, error));
  EXPECT_EQ(error, "no command is given");
}

// The value `config` shows, and the result hook names its journal after: a
// word that is empty or holds a blank of any kind, a quote or a backslash in
// quotes, every byte as it was, read back as the same words.
TEST(PlantCommand, ItsValueReadsBackAsTheSameWords) {
  const struct {
    std::vector<std::string> words;
    const char* value;
  } cases[] = {
      {{"/opt/mes/route", "--line", "4", "$HOME", ";"}, "/opt/mes/route --line 4 $HOME ;"},
      {{"/opt/mes/route", "line 4", "", "tab\there"},
       "/opt/mes/route \"line 4\" \"\" \"tab\there\""},
      {{"/opt/mes/route", "say \"hi\"", "C:\\dir\\", "\""},
       "/opt/mes/route \"say \\\"hi\\\"\" \"C:\\\\dir\\\\\" \"\\\"\""},
      {{"/opt/mes/route", "line\nfeed", "cr\r", "\vvt", "f\ff"},
       "/opt/mes/route \"line\nfeed\" \"cr\r\" \"\vvt\" \"f\ff\""},
      {{"/opt/mes/route",
        "no\xC2\xA0"
        "break",
        "\xFF\xFE", "cut\xE2\x82"},
       "/opt/mes/route no\xC2\xA0"
       "break \xFF\xFE cut\xE2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(platform::JoinCommandWords(c.words), c.value);
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(SplitCommandWords(c.value, words, error)) << error;
    EXPECT_EQ(words, c.words);
  }
}

}  // namespace
