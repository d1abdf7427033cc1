#pragma once
// Runs a function on the thread an object lives on, each time any thread posts
// to it through Qt's event queue. The event is made under the object's lock,
// which the receiving thread takes before it reads the event: ThreadSanitizer
// cannot see the hand-over through Qt's queue, and sees this one instead. The
// event carries nothing; what the poster hands over goes under a lock of its
// own (or is written before Post), which the function takes to read it.
#include <QObject>
#include <functional>
#include <mutex>

namespace platform {

class PostedCall final : public QObject {
 public:
  // `run` is called on this object's thread, once for each Post.
  explicit PostedCall(std::function<void()> run, QObject* parent = nullptr);

  // Any thread, while the object lives.
  void Post();

 protected:
  bool event(QEvent* e) override;

 private:
  std::function<void()> run_;
  std::mutex made_;  // held while an event is made, and taken before one is read
};

}  // namespace platform
