#pragma once
// The station's own deadline on a PostgreSQL server's answer. The server's
// statement_timeout and lock_timeout bound what it waits on itself, and
// libpq's connect_timeout, keepalives and tcp_user_timeout bound a connection
// or a network that is gone; none of them ends a wait on a server that is
// stopped (SIGSTOP) or frozen while its machine's kernel still takes and
// acknowledges what is sent. So each statement is given a limit, and when the
// answer has not come by then the connection's socket is shut down: libpq's
// wait ends at once with the connection lost, and the caller closes it.
#include <QSqlDatabase>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class ServerDeadline {
 public:
  explicit ServerDeadline(std::chrono::milliseconds limit);
  ~ServerDeadline();
  ServerDeadline(const ServerDeadline&) = delete;
  ServerDeadline& operator=(const ServerDeadline&) = delete;

  std::chrono::milliseconds Limit() const { return limit_; }
  // Starts the limit now for the connection of `db` (nothing when it has no
  // PostgreSQL socket). Armed again, the limit starts again.
  void Arm(QSqlDatabase& db);
  // The limit starts again for the connection already armed: a long answer
  // that keeps coming (rows of a long list) is no silent server.
  void Touch();
  // No limit until the next Arm. Before the connection is closed, so that its
  // socket's number is never shut down once the system has given it to another.
  void Disarm();
  // The socket was shut down since the last Arm: the server did not answer in time.
  bool Fired() const;
  // No more waiting at all, from any thread: the limit ends now, and at once
  // at every Arm after.
  void Expire();

 private:
  void Watch();

  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Set under the lock and atomic as well: the ThreadSanitizer build does not
  // see this process's locks once Qt has loaded a plugin (the PostgreSQL
  // driver) through a library it is told to leave alone, and the atomics give
  // it the order the lock gives the program.
  std::atomic<int> socket_{-1};
  std::atomic<Clock::rep> deadline_{0};  // ticks of Clock
  std::atomic<bool> fired_{false};
  std::atomic<bool> expired_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The socket of the PostgreSQL connection of `db`, or -1.
int PostgresSocket(QSqlDatabase& db);
