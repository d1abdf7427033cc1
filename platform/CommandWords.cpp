/*
 * Turns a command's words into one text, quoting only those that need it.
 */
#include "platform/CommandWords.h"

namespace platform {

std::string JoinCommandWords(const std::vector<std::string>& words) {
  std::string text;
  bool first = true;
  for (const std::string& word : words) {
    if (!first) text += ' ';
    first = false;
    // An empty word needs its quotes: without them {"a", ""} would give "a " and lose it.
    if (!word.empty() && word.find_first_of(" \t\n\r\v\f\"\\") == std::string::npos) {
      text += word;
      continue;
    }
    text += '"';
    for (const char c : word) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace platform
