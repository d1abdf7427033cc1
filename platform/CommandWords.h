#pragma once
// A command's words (a program's path, then its arguments) as one text, as
// the plant's settings write a command and the result hook names it.
#include <string>
#include <vector>

namespace platform {

// The words joined by single spaces. A word that is empty or holds a blank
// (space, tab, line feed, carriage return, vertical tab or form feed), a
// double quote or a backslash goes in double quotes, with a backslash before
// each double quote and backslash in it; every other byte is as it was. The
// plant's options read the text back as the same words. The result hook names
// its journal after it: whatever changes here must not change the text of any
// command, or a journal would no longer be found.
std::string JoinCommandWords(const std::vector<std::string>& words);

}  // namespace platform
