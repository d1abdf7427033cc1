#pragma once
// A worker thread in the shape the station's tests rely on: created
// suspended, started once with Resume, asked to stop with Terminate (a flag the
// body polls), waited on with a time-out, and waited for on destruction.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// The kernel's id of the calling thread.
int CurrentThreadId();
// Whether the thread of this process with kernel id `id` is running or waits
// only for a processor, as opposed to sleeping or blocked in a call. False
// where it cannot be told.
bool ThreadIsRunnable(int id);

class TThread {
 public:
  TThread();
  // A running thread is asked to stop and waited for.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the body. Only the first call has an effect.
  void Resume();
  // Sets the stop request; the body decides when to look at it.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  // Waits at most `ms` milliseconds for the body to end; true once it has.
  // A thread that was never started does not end.
  bool WaitFor(unsigned ms);
  bool Finished() const;

  // Gives up ownership of a thread that may still be inside a call that never
  // returns: the object is deleted by its own thread when the body ends, or at
  // once when it has already ended. Nobody waits for it.
  static void ReleaseWhenDone(std::unique_ptr<TThread> thread);
  // Threads handed to ReleaseWhenDone that have not yet ended and been deleted.
  static int LeftBehind();
  // A thread of another kind that its owner left to end by itself is counted
  // with those from NoteLeftBehind until its NoteLeftBehindEnded, which it
  // calls last, so that the program ends without tearing down what it may
  // still use.
  static void NoteLeftBehind();
  static void NoteLeftBehindEnded();
  // Waits at most `ms` milliseconds until no thread handed to ReleaseWhenDone
  // is left; true when none is.
  static bool WaitForLeftBehind(unsigned ms);
  // Waits at most `ms` milliseconds until the body of every thread started
  // with Resume has ended; true when none is running. For tests that must act
  // once a run's threads are through, whatever the machine's load.
  static bool WaitForNoneRunning(unsigned ms);

 protected:
  virtual void Execute() = 0;
  // For destructors of subclasses whose fields the body uses: waits for the
  // body to end before those fields go. Sets the stop request first.
  void StopAndWait();

 private:
  void Run();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool started_ = false;
  bool finished_ = false;
  bool selfOwned_ = false;
};

// A thread of an owner that closes with a bounded wait: joined when its body
// ended within the wait, or else left to end by itself and counted by
// TThread::LeftBehind until its body has returned and let go of what it holds,
// so that the program ends without tearing down what the thread still uses.
class LeavableThread {
 public:
  // Starts `body` on a thread of its own.
  explicit LeavableThread(std::function<void()> body);
  // Joins a thread neither joined nor left behind.
  ~LeavableThread();
  LeavableThread(const LeavableThread&) = delete;
  LeavableThread& operator=(const LeavableThread&) = delete;

  // Once, after the owner's closing wait: joins the thread when `ended` (the
  // owner saw its body end), or else leaves it behind (NoteLeftBehind; its
  // NoteLeftBehindEnded comes when the body has returned and its function is
  // gone; nothing is counted when that has happened already).
  void Close(bool ended);

 private:
  struct Ending;
  std::shared_ptr<Ending> ending_;
  std::thread thread_;
};

}  // namespace platform
