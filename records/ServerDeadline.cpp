#include "records/ServerDeadline.h"

#include <QSqlDriver>
#include <QVariant>

#include <dlfcn.h>
#include <sys/socket.h>

int PostgresSocket(QSqlDatabase& db) {
  if (!db.isValid() || !db.isOpen() || !db.driver()) return -1;
  const QVariant handle = db.driver()->handle();
  // PGconn is libpq's typedef of struct pg_conn; the type's name is either.
  if (!handle.isValid() ||
      (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
    return -1;
  void* connection = *static_cast<void* const*>(handle.constData());
  if (!connection) return -1;
  // libpq is in the process already, loaded by Qt's PostgreSQL driver; the
  // station asks it for the socket rather than linking it (and its headers)
  // itself.
  using Socket = int (*)(const void*);
  static const Socket socketOf = []() -> Socket {
    void* libpq = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
    return libpq ? reinterpret_cast<Socket>(::dlsym(libpq, "PQsocket")) : nullptr;
  }();
  return socketOf ? socketOf(connection) : -1;
}

ServerDeadline::ServerDeadline(std::chrono::milliseconds limit)
    : limit_(limit), thread_([this] { Watch(); }) {}

ServerDeadline::~ServerDeadline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ServerDeadline::Arm(QSqlDatabase& db) {
  const int socket = PostgresSocket(db);
  {
    std::lock_guard lock(mutex_);
    socket_ = socket;
    deadline_ = (Clock::now() + (expired_ ? std::chrono::milliseconds(0) : limit_))
                    .time_since_epoch()
                    .count();
    fired_ = false;
  }
  wake_.notify_all();
}

void ServerDeadline::Touch() {
  // A later deadline: the watching thread finds it when it wakes for the
  // earlier one, so no wake-up is needed.
  std::lock_guard lock(mutex_);
  if (socket_ >= 0 && !expired_) deadline_ = (Clock::now() + limit_).time_since_epoch().count();
}

void ServerDeadline::Expire() {
  {
    std::lock_guard lock(mutex_);
    expired_ = true;
    deadline_ = Clock::now().time_since_epoch().count();
  }
  wake_.notify_all();
}

void ServerDeadline::Disarm() {
  std::lock_guard lock(mutex_);
  socket_ = -1;
}

bool ServerDeadline::Fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void ServerDeadline::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (socket_ < 0) {
      wake_.wait(lock);
    } else if (const Clock::time_point at{Clock::duration(deadline_.load())}; Clock::now() < at) {
      wake_.wait_until(lock, at);
    } else {
      // Under the lock: Disarm, and so the closing of this socket, waits for it.
      ::shutdown(socket_, SHUT_RDWR);
      socket_ = -1;
      fired_ = true;
    }
  }
}
