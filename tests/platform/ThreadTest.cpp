// The worker-thread class the streaming tests are built on: created suspended,
// stopped by request, waited on with a time-out, waited for on destruction, and
// released by its own thread when nobody may wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Thread.h"
#include "platform/Timing.h"

namespace {

constexpr unsigned kHangGuardMs = 30000;

// A door the test opens; threads wait at it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait(unsigned ms = kHangGuardMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What a test thread reports; owned by the test so that it outlives the thread
// object, which may be deleted by its own thread.
struct Probe {
  std::atomic<int> setUpValue{0};  // written by the test before Resume
  std::atomic<int> seenValue{-1};  // what the body saw of it
  Gate started;                    // the body has begun
  Gate release;                    // the test lets the body go on
  Gate bodyEnded;                  // the body is about to return
  std::atomic<bool> sawTerminate{false};
  std::atomic<bool> destroyed{false};
  Gate destructorEntered;
  std::atomic<bool> holdDestructor{false};  // the destructor waits for releaseDestructor
  Gate releaseDestructor;
};

enum class Body {
  WaitForRelease,    // returns once the test opens `release`
  WaitForTerminate,  // polls the stop request until it is set
};

class ProbeThread : public platform::TThread {
 public:
  ProbeThread(Probe& probe, Body body) : probe_(probe), body_(body) {}
  ~ProbeThread() override {
    StopAndWait();  // the body uses this object's fields
    probe_.destructorEntered.Open();
    if (probe_.holdDestructor) probe_.releaseDestructor.Wait();
    probe_.destroyed = true;
  }

 protected:
  void Execute() override {
    probe_.seenValue = probe_.setUpValue.load();
    probe_.started.Open();
    if (body_ == Body::WaitForRelease) {
      probe_.release.Wait();
    } else {
      while (!Terminated()) platform::Sleep(1);
      probe_.sawTerminate = true;
    }
    probe_.bodyEnded.Open();
  }

 private:
  Probe& probe_;
  Body body_;
};

bool WaitUntil(const std::function<bool()>& condition) {
  for (unsigned i = 0; i < kHangGuardMs; ++i) {
    if (condition()) return true;
    platform::Sleep(1);
  }
  return condition();
}

class ThreadTest : public ::testing::Test {
 protected:
  // Whatever a test left blocked is let go before the probe goes.
  void TearDown() override {
    probe_.release.Open();
    probe_.releaseDestructor.Open();
    ASSERT_TRUE(WaitUntil([] { return platform::TThread::LeftBehind() == 0; }));
  }
  Probe probe_;
};

TEST_F(ThreadTest, CreatedSuspendedSoSetUpBeforeResumeIsSeenByTheBody) {
  auto thread = std::make_unique<ProbeThread>(probe_, Body::WaitForRelease);
  EXPECT_FALSE(probe_.started.Wait(20)) << "the body ran before Resume";
  EXPECT_FALSE(thread->WaitFor(1)) << "a thread never started has not ended";
  EXPECT_FALSE(thread->Finished());

  probe_.setUpValue = 42;
  thread->Resume();
  ASSERT_TRUE(probe_.started.Wait());
  EXPECT_EQ(probe_.seenValue, 42);
  thread->Resume();  // a second Resume starts nothing more
  probe_.release.Open();
  EXPECT_TRUE(thread->WaitFor(kHangGuardMs));
}

TEST_F(ThreadTest, WaitForIsFalseWhileRunningAndTrueOnceEnded) {
  auto thread = std::make_unique<ProbeThread>(probe_, Body::WaitForRelease);
  thread->Resume();
  ASSERT_TRUE(probe_.started.Wait());
  EXPECT_FALSE(thread->WaitFor(1));
  EXPECT_FALSE(thread->WaitFor(0));
  EXPECT_FALSE(thread->Finished());

  probe_.release.Open();
  ASSERT_TRUE(WaitUntil([&] { return thread->WaitFor(1); }));
  EXPECT_TRUE(thread->Finished());
  EXPECT_TRUE(thread->WaitFor(1)) << "an ended thread stays ended";
  EXPECT_TRUE(thread->WaitFor(0));
}

TEST_F(ThreadTest, TerminateIsSeenByTheBody) {
  auto thread = std::make_unique<ProbeThread>(probe_, Body::WaitForTerminate);
  EXPECT_FALSE(thread->Terminated());
  thread->Resume();
  ASSERT_TRUE(probe_.started.Wait());
  EXPECT_FALSE(thread->WaitFor(1));
  thread->Terminate();
  EXPECT_TRUE(thread->Terminated());
  EXPECT_TRUE(thread->WaitFor(kHangGuardMs));
  EXPECT_TRUE(probe_.sawTerminate);
}

TEST_F(ThreadTest, DestroyingARunningThreadAsksItToStopAndWaitsForIt) {
  auto thread = std::make_unique<ProbeThread>(probe_, Body::WaitForTerminate);
  thread->Resume();
  ASSERT_TRUE(probe_.started.Wait());
  thread.reset();
  // Only a stop request ends this body, and the destructor returned after it.
  EXPECT_TRUE(probe_.sawTerminate);
  EXPECT_TRUE(probe_.bodyEnded.IsOpen());
  EXPECT_TRUE(probe_.destroyed);
}

TEST_F(ThreadTest, DestroyingAThreadNeverStartedReturnsAtOnce) {
  auto thread = std::make_unique<ProbeThread>(probe_, Body::WaitForTerminate);
  thread.reset();
  EXPECT_TRUE(probe_.destroyed);
  EXPECT_FALSE(probe_.started.IsOpen());
}

TEST_F(ThreadTest, ReleasedThreadIsDeletedByItselfWhenItsBodyEnds) {
  probe_.holdDestructor = true;
  auto thread = std::make_unique<ProbeThread>(probe_, Body::WaitForRelease);
  thread->Resume();
  ASSERT_TRUE(probe_.started.Wait());
  const int before = platform::TThread::LeftBehind();
  platform::TThread::ReleaseWhenDone(std::move(thread));
  EXPECT_EQ(platform::TThread::LeftBehind(), before + 1);
  EXPECT_FALSE(probe_.destructorEntered.IsOpen());

  probe_.release.Open();
  ASSERT_TRUE(probe_.destructorEntered.Wait());
  // While its destructor still runs, the object is still left behind: the
  // program must not tear down what it may use.
  EXPECT_EQ(platform::TThread::LeftBehind(), before + 1);
  probe_.releaseDestructor.Open();
  ASSERT_TRUE(WaitUntil([&] { return platform::TThread::LeftBehind() == before; }));
  EXPECT_TRUE(probe_.destroyed);
}

// The headless mode waits, within a bound, for threads left behind to end
// before it prints, so that their last lines are always in.
TEST_F(ThreadTest, WaitForLeftBehindReturnsOnceTheLastReleasedThreadIsGone) {
  ASSERT_EQ(platform::TThread::LeftBehind(), 0);
  EXPECT_TRUE(platform::TThread::WaitForLeftBehind(0));  // none: at once
  auto thread = std::make_unique<ProbeThread>(probe_, Body::WaitForRelease);
  thread->Resume();
  ASSERT_TRUE(probe_.started.Wait());
  platform::TThread::ReleaseWhenDone(std::move(thread));
  EXPECT_FALSE(platform::TThread::WaitForLeftBehind(0));  // still blocked: the bound ends it

  std::thread releaser([this] { probe_.release.Open(); });
  EXPECT_TRUE(platform::TThread::WaitForLeftBehind(kHangGuardMs));
  EXPECT_TRUE(probe_.destroyed);
  EXPECT_EQ(platform::TThread::LeftBehind(), 0);
  releaser.join();
}

TEST_F(ThreadTest, ReleasingAnEndedOrUnstartedThreadDeletesItAtOnce) {
  for (const bool start : {true, false}) {
    SCOPED_TRACE(start ? "ended" : "never started");
    Probe probe;
    probe.release.Open();
    auto thread = std::make_unique<ProbeThread>(probe, Body::WaitForRelease);
    if (start) {
      thread->Resume();
      ASSERT_TRUE(thread->WaitFor(kHangGuardMs));
    }
    const int before = platform::TThread::LeftBehind();
    platform::TThread::ReleaseWhenDone(std::move(thread));
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(platform::TThread::LeftBehind(), before);
  }
  platform::TThread::ReleaseWhenDone(nullptr);  // nothing to release
}

// What a LeavableThread's function holds: on its way out it notes how many
// threads are counted as left behind.
struct Holding {
  explicit Holding(std::atomic<int>& seen) : countWhenGone(seen) {}
  ~Holding() { countWhenGone.store(platform::TThread::LeftBehind()); }
  std::atomic<int>& countWhenGone;
};

// An owner that closes with a bounded wait joins its thread when the body
// ended within it, and is left with nothing counted; a thread never closed is
// joined with its owner.
TEST_F(ThreadTest, ALeavableThreadThatEndedInTimeIsJoined) {
  ASSERT_EQ(platform::TThread::LeftBehind(), 0);
  int ran = 0;  // read after the join only
  {
    platform::LeavableThread thread([&] {
      ran = 1;
      probe_.bodyEnded.Open();
    });
    ASSERT_TRUE(probe_.bodyEnded.Wait());
    thread.Close(true);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(platform::TThread::LeftBehind(), 0);
    thread.Close(false);  // once only
    EXPECT_EQ(platform::TThread::LeftBehind(), 0);
  }
  {
    platform::LeavableThread thread([&] { ran = 2; });
  }
  EXPECT_EQ(ran, 2);
}

// When the wait ran out, the thread is left to end by itself: counted as left
// behind, after its owner is gone, until its body has returned and what its
// function held is gone too, so that the program waits before it tears down
// what the thread uses.
TEST_F(ThreadTest, ALeftThreadCountsUntilItsBodyReturnedAndLetGoOfWhatItHeld) {
  ASSERT_EQ(platform::TThread::LeftBehind(), 0);
  std::atomic<int> countWhenGone{-1};
  auto holding = std::make_shared<Holding>(countWhenGone);
  auto thread = std::make_unique<platform::LeavableThread>([this, holding] {
    probe_.started.Open();
    probe_.release.Wait();
  });
  holding.reset();  // the function's copy is the last
  ASSERT_TRUE(probe_.started.Wait());
  thread->Close(false);
  EXPECT_EQ(platform::TThread::LeftBehind(), 1);
  thread.reset();
  EXPECT_FALSE(platform::TThread::WaitForLeftBehind(0));
  EXPECT_EQ(countWhenGone.load(), -1);

  probe_.release.Open();
  EXPECT_TRUE(platform::TThread::WaitForLeftBehind(kHangGuardMs));
  EXPECT_EQ(countWhenGone.load(), 1);

  // Left after its body returned, whether or not it had let go yet: the count
  // comes back all the same.
  Gate ended;
  platform::LeavableThread late([&ended] { ended.Open(); });
  ASSERT_TRUE(ended.Wait());
  late.Close(false);
  EXPECT_TRUE(platform::TThread::WaitForLeftBehind(kHangGuardMs));
}

// Whether a thread is on a processor (or waiting for one) or blocked: the
// caller is running as it asks; a thread blocked at a gate is not, once it has
// got there; an id that names no thread of the process is not.
TEST(ThreadState, RunnableWhileRunningNotWhileBlocked) {
  EXPECT_TRUE(platform::ThreadIsRunnable(platform::CurrentThreadId()));
  Gate gate;
  std::atomic<int> id{0};
  std::thread blocked([&] {
    id.store(platform::CurrentThreadId());
    gate.Wait();
  });
  while (id.load() == 0) std::this_thread::yield();
  bool seenBlocked = false;
  for (int i = 0; i < 30000 && !seenBlocked; ++i) {
    seenBlocked = !platform::ThreadIsRunnable(id.load());
    if (!seenBlocked) platform::Sleep(1);
  }
  EXPECT_TRUE(seenBlocked);
  gate.Open();
  blocked.join();
  EXPECT_FALSE(platform::ThreadIsRunnable(-1));
}

}  // namespace
