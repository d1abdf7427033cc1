/*
 * Post queues an event of a private type, and event() answers it by running the stored function.
 */
#include "platform/PostedCall.h"

#include <QCoreApplication>
#include <QEvent>

namespace platform {

namespace {
QEvent::Type CallType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
}  // namespace

PostedCall::PostedCall(std::function<void()> run, QObject* parent)
    : QObject(parent), run_(std::move(run)) {}

void PostedCall::Post() {
  QEvent* note;
  {
    const std::lock_guard lock(made_);
    note = new QEvent(CallType());
  }
  // Qt owns the event from here and deletes it.
  QCoreApplication::postEvent(this, note);
}

bool PostedCall::event(QEvent* e) {
  bool call;
  {
    const std::lock_guard lock(made_);
    call = e->type() == CallType();
  }
  if (!call) return QObject::event(e);
  // Runs with made_ released, so the function may itself call Post without deadlock.
  run_();
  return true;
}

}  // namespace platform
