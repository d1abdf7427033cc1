/*
 * Turns a stop signal into a callback on the Qt event loop: the handler stores the signal in an
 * atomic and writes to a pipe that a socket notifier watches. StopSignal() reads the atomic
 * without needing the loop. InstallStopSignals() must come before WatchStopSignals(), which does
 * nothing without a pipe.
 */
#include "app/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<int> Received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free atomic");
int Pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  // Only a change from 0 succeeds: SIGINT after SIGTERM exits here with 128 + 2 = 130.
  if (!Received.compare_exchange_strong(none, signal)) _exit(StopStatus(signal));
  // write() may change errno under the interrupted code.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(Pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void InstallStopSignals() {
  if (Pipe[0] >= 0) return;
  // Without a pipe the handlers still record the signal, but no watcher is called.
  if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) Pipe[0] = Pipe[1] = -1;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int StopSignal() { return Received.load(); }

void ForgetStopSignal() {
  char bytes[16];
  // The pipe is non-blocking, so read() fails once it is empty and the loop ends.
  while (Pipe[0] >= 0 && ::read(Pipe[0], bytes, sizeof bytes) > 0) {
  }
  Received.store(0);
}

void WatchStopSignals(std::function<void()> onStop) {
  if (Pipe[0] < 0) return;
  auto* notifier =
      new QSocketNotifier(Pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  // A signal that came before this is a byte in the pipe already.
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onStop] {
    char bytes[16];
    while (::read(Pipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);
    onStop();
  });
}

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}
