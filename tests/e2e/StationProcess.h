#pragma once
// Running the real tarvel-station executable, as a line controller or a script
// would, and comparing the result log it prints.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <string>

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

struct StationRun {
  bool finished = false;  // false: the hang guard killed it
  int status = -1;
  QString out;
  QString err;
};

// The environment of a machine without a display: no DISPLAY, no platform
// chosen, so that --headless has to choose its own. Run records go to a
// temporary data folder, never the user's.
QProcessEnvironment NoDisplayEnvironment();

// Runs tarvel-station with `args`; `guardMs` only stops a hang. `inChild` runs
// in the new process before the station starts (only what is safe after fork).
StationRun RunStation(const QStringList& args,
                      const QProcessEnvironment& env = NoDisplayEnvironment(), int guardMs = 180000,
                      const std::function<void()>& inChild = {});

// Splits text of LF-ended lines; a last line without LF is kept and marked by
// `unterminated`.
QStringList SplitLines(const QString& text, bool* unterminated = nullptr);

// Compares a result log with the one expected. The lines that the two streaming
// threads queue, from a "Test N => ..." line up to the next line indented with
// neither two spaces nor a TAB, may come in any order, so they are compared as
// a multiset; every other line exactly. Empty when they agree, else a readable
// diff (TABs shown as \t).
std::string CompareResultLog(const QStringList& expected, const QStringList& actual);

// Words of an argument line: split at blanks, "..." keeps blanks and may be empty.
QStringList SplitArgs(const QString& line);

QString ReadTextFile(const QString& path);

// A test name made of `text`: every character but letters and digits becomes '_'.
std::string TestName(std::string text);

// Names each case of a table by its `what`, in test names and in failures.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return TestName(info.param.what);
}
