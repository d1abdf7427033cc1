#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  ~Pipe() {
    CloseFd(read);
    CloseFd(write);
  }
};

// Every descriptor from `from` up, in the child before exec: the station's
// database and journals are not the program's business.
void CloseFrom(int from, int upTo) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(upTo), 0) == 0)
    return;
#endif
  for (int fd = from; fd <= upTo && fd < 65536; ++fd) ::close(fd);
}

// Reads what is there into `kept` up to `limit`, dropping the rest; false at
// end of file or on an error.
bool ReadSome(int fd, std::string& kept, size_t limit) {
  char buffer[4096];
  // A bounded number of reads, so that a program that writes without pause
  // does not keep the wait from its deadline.
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const size_t room = kept.size() < limit ? limit - kept.size() : 0;
      kept.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The station's environment without `withheld`, with `over` set over it, as
// execve takes it.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& over,
                                     const std::vector<std::string>& withheld) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool left = false;
    for (const auto& [k, v] : over) left = left || k == key;
    for (const std::string& k : withheld) left = left || k == key;
    if (!left) env.push_back(entry);
  }
  for (const auto& [k, v] : over) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// SIGPIPE stays with this thread while it writes to a program that may not
// read: the write fails with EPIPE instead of ending the station.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~PipeSignalHeld() {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t before_;
};

}  // namespace

ChildResult RunChild(const ChildProgram& program) {
  ChildResult result;
  if (program.argv.empty() || program.argv.front().empty()) {
    result.error = "no program given";
    return result;
  }
  // Everything the child needs is made before fork: after it, in a process
  // with threads, the child may only call what is safe in a signal handler.
  std::vector<std::string> args = program.argv;
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> env = Environment(program.environment, program.withheld);
  std::vector<char*> envp = Pointers(env);

  Pipe in, out, err, failure;
  if (!in.Open() || !out.Open() || !err.Open() || !failure.Open()) {
    result.error = std::string("no pipe: ") + std::strerror(errno);
    return result;
  }
  PipeSignalHeld held;
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::string("fork failed: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in.read, 0);
    ::dup2(out.write, 1);
    ::dup2(err.write, 2);
    int report = failure.write;
    if (report <= 2) report = 3;  // cannot be: the pipes were made with 0 to 2 taken
    CloseFrom(3, report - 1);
    CloseFrom(report + 1, ~0U >> 1);
    ::execve(argv[0], argv.data(), envp.data());
    const int why = errno;
    ssize_t ignored = ::write(report, &why, sizeof why);
    (void)ignored;
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here: whichever runs first
  CloseFd(in.read);
  CloseFd(out.write);
  CloseFd(err.write);
  CloseFd(failure.write);

  int why = 0;
  ssize_t got;
  do {
    got = ::read(failure.read, &why, sizeof why);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof why) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = std::strerror(why);
    return result;
  }

  const Clock::time_point deadline = Clock::now() + program.timeout;
  int exited = -1;
  SetNonBlocking(in.write);
  SetNonBlocking(out.read);
  SetNonBlocking(err.read);
  size_t written = 0;
  if (program.input.empty()) CloseFd(in.write);
  int pidFd = -1;
#ifdef SYS_pidfd_open
  pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  bool timedOut = false;
  while (exited < 0 || out.read >= 0 || err.read >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = exited < 0;
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    const auto add = [&](int fd, short events) {
      if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
    };
    add(in.write, POLLOUT);
    add(out.read, POLLIN);
    add(err.read, POLLIN);
    if (exited < 0) add(pidFd, POLLIN);
    // Without a process descriptor the exit is looked for every 20 ms.
    const int wait = exited < 0 && pidFd < 0 ? static_cast<int>(std::min<long long>(left, 20))
                                             : static_cast<int>(std::min<long long>(left, 1000));
    if (::poll(fds, n, wait) < 0 && errno != EINTR) break;
    if (in.write >= 0) {
      const ssize_t w =
          ::write(in.write, program.input.data() + written, program.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == program.input.size())
        CloseFd(in.write);
    }
    if (out.read >= 0 && !ReadSome(out.read, result.out, program.outputLimit)) CloseFd(out.read);
    if (err.read >= 0 && !ReadSome(err.read, result.err, program.outputLimit)) CloseFd(err.read);
    if (exited < 0) {
      int status;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        exited = status;
        CloseFd(in.write);
        // What it left running would hold its output open: the group ends with it.
        ::kill(-pid, SIGKILL);
      }
    }
  }
  if (exited < 0) {
    ::kill(-pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exited = status;
  }
  CloseFd(pidFd);
  if (timedOut) {
    result.outcome = ChildResult::Outcome::TimedOut;
  } else if (WIFEXITED(exited)) {
    result.outcome = ChildResult::Outcome::Exited;
    result.status = WEXITSTATUS(exited);
  } else {
    result.outcome = ChildResult::Outcome::Signalled;
    result.signal = WIFSIGNALED(exited) ? WTERMSIG(exited) : 0;
  }
  return result;
}

std::string FirstLine(const std::string& text, size_t limit) {
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') break;
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') continue;
    if (c == 0x7f) continue;
    line.push_back(c);
  }
  if (line.size() > limit) {
    // Cut before a UTF-8 sequence that would not fit whole.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  const size_t end = line.find_last_not_of(" \t");
  line.resize(end == std::string::npos ? 0 : end + 1);
  return line;
}

std::string Describe(const ChildResult& result, std::chrono::milliseconds timeout) {
  switch (result.outcome) {
    case ChildResult::Outcome::Exited:
      return "exit status " + std::to_string(result.status);
    case ChildResult::Outcome::Signalled:
      return "killed by signal " + std::to_string(result.signal);
    case ChildResult::Outcome::TimedOut: {
      const auto ms = timeout.count();
      return "no answer within " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    }
    case ChildResult::Outcome::NotStarted:
      break;
  }
  return "could not start: " + result.error;
}

}  // namespace platform
