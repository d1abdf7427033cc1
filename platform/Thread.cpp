#include "platform/Thread.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
std::atomic<int> leftBehind{0};
int running = 0;  // bodies started and not yet ended; under the signal's mutex

struct LeftBehindSignal {
  std::mutex mutex;
  std::condition_variable gone;  // a thread left behind, or a body, has ended
};
// Never destroyed: a thread left behind may end while the program exits.
LeftBehindSignal& Signal() {
  static auto* signal = new LeftBehindSignal;
  return *signal;
}
}  // namespace

int CurrentThreadId() { return static_cast<int>(gettid()); }

bool ThreadIsRunnable(int id) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", id);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char stat[512];
  const size_t n = std::fread(stat, 1, sizeof stat - 1, file);
  std::fclose(file);
  stat[n] = '\0';
  // "pid (name) S ...": the state follows the last parenthesis, since a
  // thread's name may hold one.
  const char* name = std::strrchr(stat, ')');
  return name != nullptr && name[1] == ' ' && name[2] == 'R';
}

TThread::TThread() = default;

TThread::~TThread() { StopAndWait(); }

void TThread::Resume() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  {
    std::lock_guard counted(Signal().mutex);
    ++running;
  }
  thread_ = std::thread([this] { Run(); });
}

void TThread::Terminate() { terminated_.store(true, std::memory_order_release); }

bool TThread::WaitFor(unsigned ms) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished_; });
  return finished_;
}

bool TThread::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void TThread::StopAndWait() {
  Terminate();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Deleted by its own thread after the body ended (ReleaseWhenDone).
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TThread::Run() {
  Execute();
  bool deleteSelf;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    deleteSelf = selfOwned_;
    ended_.notify_all();
  }
  {
    LeftBehindSignal& signal = Signal();
    std::lock_guard lock(signal.mutex);
    --running;
    signal.gone.notify_all();
  }
  if (deleteSelf) {
    // Counted until the object is gone: its destructor may still use what the
    // program would otherwise tear down.
    delete this;
    LeftBehindSignal& signal = Signal();
    std::lock_guard lock(signal.mutex);
    leftBehind.fetch_sub(1);
    signal.gone.notify_all();
  }
}

void TThread::ReleaseWhenDone(std::unique_ptr<TThread> thread) {
  if (!thread) return;
  {
    std::lock_guard lock(thread->mutex_);
    if (thread->started_ && !thread->finished_) {
      thread->selfOwned_ = true;
      leftBehind.fetch_add(1);
      thread.release();
      return;
    }
  }
  thread.reset();  // ended or never started: nothing to wait for
}

int TThread::LeftBehind() { return leftBehind.load(); }

void TThread::NoteLeftBehind() { leftBehind.fetch_add(1); }

void TThread::NoteLeftBehindEnded() {
  LeftBehindSignal& signal = Signal();
  std::lock_guard lock(signal.mutex);
  leftBehind.fetch_sub(1);
  signal.gone.notify_all();
}

bool TThread::WaitForLeftBehind(unsigned ms) {
  LeftBehindSignal& signal = Signal();
  std::unique_lock lock(signal.mutex);
  return signal.gone.wait_for(lock, std::chrono::milliseconds(ms),
                              [] { return leftBehind.load() == 0; });
}

bool TThread::WaitForNoneRunning(unsigned ms) {
  LeftBehindSignal& signal = Signal();
  std::unique_lock lock(signal.mutex);
  return signal.gone.wait_for(lock, std::chrono::milliseconds(ms), [] { return running == 0; });
}

struct LeavableThread::Ending {
  std::mutex mutex;
  bool done = false;        // the body has returned and its function is gone
  bool leftBehind = false;  // counted as left behind until done
};

LeavableThread::LeavableThread(std::function<void()> body) : ending_(std::make_shared<Ending>()) {
  thread_ = std::thread([ending = ending_, body = std::move(body)]() mutable {
    body();
    // What the body's function holds goes while the thread still counts.
    body = nullptr;
    std::lock_guard lock(ending->mutex);
    ending->done = true;
    if (ending->leftBehind) TThread::NoteLeftBehindEnded();
  });
}

LeavableThread::~LeavableThread() {
  if (thread_.joinable()) thread_.join();
}

void LeavableThread::Close(bool ended) {
  if (!thread_.joinable()) return;
  if (ended) {
    thread_.join();
    return;
  }
  {
    std::lock_guard lock(ending_->mutex);
    if (!ending_->done) {
      ending_->leftBehind = true;
      TThread::NoteLeftBehind();
    }
  }
  thread_.detach();
}

}  // namespace platform
