#pragma once
// The line's dashboard over HTTP: the page, its script and style, the figures
// as JSON, and a page and a PDF report per run. GET only; every answer is made from the records
// read-only, and the database is read on worker threads so that a slow or lost
// database costs a request a few seconds at most, never the server.
#include <QByteArray>
#include <QDate>
#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "records/RecordsTarget.h"
#include "report/DashboardQueries.h"

class QHttpServer;

struct DashboardSettings {
  RecordsTarget target;
  // How long a request waits for the database before the page says it is not
  // answering.
  int answerWithinMs = 4000;
  // Today's UTC date; tests fix it.
  std::function<QDate()> today;
};

struct DashboardAnswer {
  int status = 200;
  QByteArray contentType;
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // beyond those every answer has
};

// The filters of a request's query: days=N, station=NAME, pid=HHHH,
// simulated=include|exclude|only. Unknown, repeated or bad parameters are
// refused with the reason.
std::optional<DashboardFilter> ParseDashboardQuery(const QString& query, QString& error);

// A fixed set of threads that take jobs in turn from one queue. A job that
// keeps something per thread (the dashboard's database connection) finds it
// again on the next job of that thread.
class DashboardWorkers {
 public:
  explicit DashboardWorkers(int threads);
  // Lets the jobs that are running finish, drops those still waiting, and
  // joins the threads.
  ~DashboardWorkers();
  DashboardWorkers(const DashboardWorkers&) = delete;
  DashboardWorkers& operator=(const DashboardWorkers&) = delete;

  void Post(std::function<void()> job);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // under mutex_
  bool stopping_ = false;                   // under mutex_
  std::vector<std::thread> threads_;
};

class DashboardServer {
 public:
  explicit DashboardServer(DashboardSettings settings);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // 0 when the address cannot be taken; `error` says why.
  quint16 Listen(const QHostAddress& address, quint16 port, QString& error);

  // What a request gets, whichever way it came.
  DashboardAnswer Answer(const QByteArray& method, const QUrl& url);

 private:
  DashboardAnswer Figures(const QString& query);
  // The run's page, or its one-page PDF report.
  DashboardAnswer RunPage(const QString& id, bool pdf = false);
  // Runs `work` on a worker with its own connection, waiting at most
  // answerWithinMs; a 503 page when the database does not answer in time.
  DashboardAnswer WithDatabase(std::function<DashboardAnswer(RecordStore&)> work);

  DashboardSettings settings_;
  std::shared_ptr<std::atomic<int>> busy_;
  std::unique_ptr<QHttpServer> http_;
  // Last, so that its threads end before anything they might still use.
  DashboardWorkers workers_;
};

// The HTML-escaped text (&, <, >, " and ').
QString HtmlText(const QString& text);
