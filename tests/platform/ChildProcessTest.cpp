#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include <QTemporaryDir>
#include <fstream>

using platform::ChildProgram;
using platform::ChildResult;
using platform::RunChild;
using namespace std::chrono_literals;

namespace {

// Generous: the programs here answer at once, and a loaded machine must not
// turn an answer into a timeout.
constexpr auto Patient = 60s;

ChildResult Shell(const std::string& script, std::string input = {},
                  std::chrono::milliseconds timeout = Patient) {
  ChildProgram program;
  program.argv = {"/bin/sh", "-c", script, "sh", "first arg", "$(touch /nonexistent/x); ls"};
  program.environment = {{"TARVEL_SERIAL", "SN-0001"}, {"HOME", "/replaced"}};
  program.input = std::move(input);
  program.timeout = timeout;
  return RunChild(program);
}

}  // namespace

// The records server's password that the station was given stays with it.
TEST(ChildProcess, ArgumentsAndEnvironmentArriveAsValues) {
  ASSERT_EQ(::setenv("PGPASSWORD", "s3cret", 1), 0);
  const ChildResult r = Shell(
      R"(printf '%s|%s|%s|%s|%s\n' "$1" "$2" "$TARVEL_SERIAL" "$HOME" "${PGPASSWORD-unset}")");
  ::unsetenv("PGPASSWORD");
  ASSERT_TRUE(r.Succeeded()) << platform::Describe(r, Patient) << r.err;
  EXPECT_EQ(r.out, "first arg|$(touch /nonexistent/x); ls|SN-0001|/replaced|unset\n");
}

TEST(ChildProcess, OutcomesOfTheProgram) {
  struct Case {
    const char* script;
    ChildResult::Outcome outcome;
    int status;
    int signal;
    const char* out;
  };
  const Case cases[] = {
      {"echo 'serial already passed'; echo more; exit 3", ChildResult::Outcome::Exited, 3, 0,
       "serial already passed\nmore\n"},
      {"echo to stderr >&2; exit 0", ChildResult::Outcome::Exited, 0, 0, ""},
      {"kill -9 $$", ChildResult::Outcome::Signalled, -1, 9, ""},
      // Leaves a child running that holds the output open: the answer is
      // taken when the program itself ends, and what it left is ended.
      {"sleep 600 & echo gone", ChildResult::Outcome::Exited, 0, 0, "gone\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ChildResult r = Shell(c.script);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(Shell("echo to stderr >&2").err, "to stderr\n");
}

TEST(ChildProcess, InputIsDeliveredAndAProgramThatIgnoresItDoesNoHarm) {
  const std::string big(1 << 20, 'x');
  ChildResult r = Shell("cat", "{\"id\":\"1\"}\n");
  ASSERT_TRUE(r.Succeeded());
  EXPECT_EQ(r.out, "{\"id\":\"1\"}\n");
  // Without the signal held, writing to a program that exits unread would end
  // the test program by SIGPIPE.
  r = Shell("exit 0", big);
  EXPECT_TRUE(r.Succeeded());
  r = Shell("wc -c", big);
  EXPECT_EQ(r.out.substr(r.out.find_first_not_of(' ')), "1048576\n");
}

TEST(ChildProcess, OutputIsKeptUpToTheLimitAndTheRestDrained) {
  ChildProgram program;
  program.argv = {"/bin/sh", "-c", "head -c 3000000 /dev/zero; echo done >&2"};
  program.timeout = Patient;
  program.outputLimit = 1000;
  const ChildResult r = RunChild(program);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_EQ(r.err, "done\n");
}

TEST(ChildProcess, AProgramThatHangsIsEndedWithWhatItStarted) {
  QTemporaryDir dir;
  const std::string pidFile = dir.filePath("left-running").toStdString();
  const ChildResult r =
      Shell("sleep 600 & echo $! > '" + pidFile + "'; echo waiting; sleep 600", {}, 300ms);
  EXPECT_EQ(r.outcome, ChildResult::Outcome::TimedOut);
  EXPECT_EQ(r.out, "waiting\n");
  EXPECT_EQ(platform::Describe(r, 300ms), "no answer within 300 ms");
  EXPECT_EQ(platform::Describe(r, 5s), "no answer within 5 s");
  // What it started in the background was in its group and is killed too:
  // gone or a zombie soon after (it would otherwise sleep for ten minutes).
  int left = 0;
  std::ifstream(pidFile) >> left;
  ASSERT_GT(left, 0);
  const std::string stat = "/proc/" + std::to_string(left) + "/stat";
  bool ended = false;
  for (int i = 0; i < 6000 && !ended; ++i) {
    std::string pid, name, state;
    std::ifstream in(stat);
    ended = !(in >> pid >> name >> state) || state == "Z";
    if (!ended) ::usleep(10'000);
  }
  EXPECT_TRUE(ended);
}

TEST(ChildProcess, AProgramThatCannotStartIsSaidPlainly) {
  QTemporaryDir dir;
  const std::string plain = dir.filePath("not-executable").toStdString();
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  struct Case {
    std::string path;
    const char* error;
  };
  for (const Case& c : {Case{"/nonexistent/route-check", "No such file or directory"},
                        Case{plain, "Permission denied"}, Case{"", "no program given"}}) {
    ChildProgram program;
    program.argv = {c.path};
    const ChildResult r = RunChild(program);
    EXPECT_EQ(r.outcome, ChildResult::Outcome::NotStarted) << c.path;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(platform::Describe(r, 5s), std::string("could not start: ") + c.error);
  }
}

TEST(ChildProcess, TheStationsFilesAreNotHandedOn) {
  QTemporaryDir dir;
  const int open = ::open(dir.filePath("records.sqlite").toLocal8Bit().constData(),
                          O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC, as a library might
  ASSERT_GE(open, 3);
  const ChildResult r = Shell("ls /proc/self/fd | grep -c .");
  ::close(open);
  ASSERT_TRUE(r.Succeeded());
  // 0, 1, 2 and the descriptor ls reads the folder with.
  EXPECT_EQ(r.out, "4\n");
}

TEST(ChildProcess, FirstLineIsWhatAnOperatorIsShown) {
  struct Case {
    std::string text;
    size_t limit;
    std::string line;
  };
  const Case cases[] = {
      {"refused: board held by repair\nsecond\n", 200, "refused: board held by repair"},
      {"windows line\r\nnext", 200, "windows line"},
      {"\x1b[31mred\x1b[0m text  \n", 200, "[31mred[0m text"},
      {"", 200, ""},
      {"abcdef", 4, "abcd"},
      {"ab\xc3\xa9z", 3, "ab"},  // é would be cut in half
      {"ab\xc3\xa9z", 4, "ab\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::FirstLine(c.text, c.limit), c.line) << c.text;
}
