#pragma once
// The line's dashboard over HTTP: the page, its script and style, the figures
// as JSON, and a page and a PDF report per run. GET and HEAD only; every answer
// is made from the records read-only. The database is read on worker threads
// and no request waits for another: each answer comes within answerWithinMs,
// the page and its script at once, whatever the database does.
#include <QByteArray>
#include <QDate>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PostedCall.h"
#include "records/RecordsTarget.h"
#include "report/DashboardHttp.h"
#include "report/DashboardQueries.h"

struct DashboardSettings {
  RecordsTarget target;
  // How long a request waits for the database before the page says it is not
  // answering.
  int answerWithinMs = 4000;
  // Today's UTC date; tests fix it.
  std::function<QDate()> today;
  // Host names the page answers to beyond "localhost" and the address a client
  // reached: a page of another site that points its own name at this address
  // is refused (421).
  QStringList allowHosts;
  HttpLimits limits;
  // HTTPS when set.
  std::optional<QSslConfiguration> tls;
};

using DashboardAnswer = HttpAnswer;

// A TLS configuration of a PEM certificate (its chain may follow it in the
// file) and its PEM private key (RSA or EC, not encrypted); none, with the
// reason, when a file cannot be read or TLS is not available.
std::optional<QSslConfiguration> DashboardTls(const QString& certFile, const QString& keyFile,
                                              QString& error);

// Whether a Host header names this dashboard: "localhost", an allowed name or
// the address the client reached, with or without a port.
bool DashboardHostAllowed(const QByteArray& host, const QHostAddress& local,
                          const QStringList& allowHosts);

// The filters of a request's query as a browser's form sends it (a space as
// '+' or %20, UTF-8): days=N, station=NAME, pid=HHHH,
// simulated=include|exclude|only. Unknown, repeated or bad parameters are
// refused with the reason.
std::optional<DashboardFilter> ParseDashboardQuery(const QByteArray& query, QString& error);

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
  using Reply = std::function<void(DashboardAnswer)>;

  explicit DashboardServer(DashboardSettings settings);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // 0 when the address cannot be taken; `error` says why.
  quint16 Listen(const QHostAddress& address, quint16 port, QString& error);

  // Answers `request` through `reply`, on this server's thread, at once or
  // within answerWithinMs.
  void Answer(const HttpRequest& request, Reply reply);
  // The same for a request to localhost, waited for (tests, benchmarks).
  DashboardAnswer Answer(const QByteArray& method, const QUrl& url,
                         const QByteArray& host = "localhost");

 private:
  void Figures(const QByteArray& query, Reply reply);
  // The run's page, or its one-page PDF report.
  void RunPage(const QString& id, bool pdf, Reply reply);
  // Runs `work` on a worker with its own connection; the reply is a 503 when
  // the database does not answer within answerWithinMs, as a page when `html`.
  void WithDatabase(std::function<DashboardAnswer(RecordStore&)> work, bool html, Reply reply);
  void Finish(quint64 job, DashboardAnswer answer);

  struct Waiting {
    Reply reply;
    std::shared_ptr<std::atomic<bool>> abandoned;
  };

  // Takes the answers the workers have put in done_.
  void Deliver();

  DashboardSettings settings_;
  // Lives on the server's thread: a worker's post says answers are done
  // (Deliver), and the time-outs come to it.
  platform::PostedCall context_;
  std::mutex doneMutex_;
  std::vector<std::pair<quint64, DashboardAnswer>> done_;  // under doneMutex_
  std::map<quint64, Waiting> waiting_;                     // jobs posted and not yet answered
  quint64 nextJob_ = 1;
  std::shared_ptr<std::atomic<int>> queued_;  // jobs no worker has taken yet
  std::unique_ptr<DashboardHttp> http_;
  // Last, so that its threads end before anything they might still use.
  DashboardWorkers workers_;
};

// The HTML-escaped text (&, <, >, " and ').
QString HtmlText(const QString& text);
