#pragma once
// Runs another program and waits for it, bounded: the plant's route check
// before a board and its result hook after one. The program is started
// directly from its path with its arguments as they are (never through a
// shell, never joined into one string), in a process group of its own so that
// a timeout ends whatever it started too. What it prints is kept up to a
// limit; the rest is read and dropped so that it never blocks on a full pipe.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ChildProgram {
  // argv[0] is the program's path, used as it is (no PATH search).
  std::vector<std::string> argv;
  // Set in the program's environment over the station's own.
  std::vector<std::pair<std::string, std::string>> environment;
  // Left out of the station's environment: a secret the station holds (the
  // records server's password) is not the program's to read.
  std::vector<std::string> withheld{"PGPASSWORD"};
  std::string input;  // its standard input, then end of file
  std::chrono::milliseconds timeout{5000};
  size_t outputLimit = 64 * 1024;  // bytes kept of each of stdout and stderr
};

struct ChildResult {
  enum class Outcome {
    Exited,      // `status` is its exit status
    Signalled,   // ended by `signal`
    TimedOut,    // still running at the timeout: its process group was killed
    NotStarted,  // `error` says why (no such file, not executable...)
  };
  Outcome outcome = Outcome::NotStarted;
  int status = -1;
  int signal = 0;
  std::string error;
  std::string out;
  std::string err;
  bool Succeeded() const { return outcome == Outcome::Exited && status == 0; }
};

ChildResult RunChild(const ChildProgram& program);

// The first line of `text` without its line end, at most `limit` bytes, with
// control characters other than tab dropped: what an operator is shown of a
// program's answer.
std::string FirstLine(const std::string& text, size_t limit = 200);

// What happened, in a few words for a log line: "exit status 3", "killed by
// signal 9", "no answer within 5 s", "could not start: ...".
std::string Describe(const ChildResult& result, std::chrono::milliseconds timeout);

}  // namespace platform
