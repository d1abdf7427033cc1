// The hand-over from worker threads to the thread an object lives on: each
// post runs the function there once, and the function reads what the poster
// handed over before it posted. Under ThreadSanitizer the test also shows that
// the event itself is handed over where it can see it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/PostedCall.h"

namespace {

TEST(PostedCall, EachPostRunsTheFunctionOnceOnTheObjectsThread) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 50;
  std::mutex mutex;
  std::vector<int> handed;  // under mutex
  // On this thread only.
  std::vector<int> taken;
  int runs = 0;
  bool elsewhere = false;
  const std::thread::id self = std::this_thread::get_id();
  platform::PostedCall call([&] {
    ++runs;
    elsewhere = elsewhere || std::this_thread::get_id() != self;
    const std::lock_guard lock(mutex);
    taken.insert(taken.end(), handed.begin(), handed.end());
    handed.clear();
  });

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        {
          const std::lock_guard lock(mutex);
          handed.push_back(t * kPosts + i);
        }
        call.Post();
      }
    });
  }
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(runs, 0);  // only ever on the object's thread, from its queue
  QCoreApplication::sendPostedEvents(&call);
  EXPECT_EQ(runs, kThreads * kPosts);
  EXPECT_FALSE(elsewhere);
  std::vector<int> all(kThreads * kPosts);
  std::iota(all.begin(), all.end(), 0);
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, all);

  // Qt's own events for the object still reach it: a call queued with it as
  // the context.
  bool queued = false;
  QMetaObject::invokeMethod(
      &call, [&] { queued = true; }, Qt::QueuedConnection);
  QCoreApplication::sendPostedEvents(&call);
  EXPECT_TRUE(queued);
  EXPECT_EQ(runs, kThreads * kPosts);
}

}  // namespace
