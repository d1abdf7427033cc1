#include "report/DashboardServer.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRouterRule>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>
#include <future>

#include "records/RecordText.h"
#include "report/RunReport.h"

namespace {

// Every request, whatever its path or method, goes to DashboardServer::Answer,
// which alone decides; Qt's router would answer some requests itself.
class EveryRequest : public QHttpServerRouterRule {
 public:
  using QHttpServerRouterRule::QHttpServerRouterRule;

 protected:
  bool matches(const QHttpServerRequest&, QRegularExpressionMatch*) const override { return true; }
};

constexpr int Workers = 2;

DashboardAnswer Text(int status, const QByteArray& type, const QByteArray& body) {
  return {status, type, body, {}};
}

DashboardAnswer Json(int status, const QJsonObject& object) {
  return Text(status, "application/json; charset=utf-8",
              QJsonDocument(object).toJson(QJsonDocument::Compact));
}

DashboardAnswer JsonError(int status, const QString& message) {
  return Json(status, {{QStringLiteral("error"), message}});
}

QByteArray Page(const QString& title, const QString& body) {
  return QStringLiteral(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>%1</title><link rel=\"stylesheet\" href=\"/dashboard.css\"></head>"
             "<body>%2</body></html>\n")
      .arg(HtmlText(title), body)
      .toUtf8();
}

DashboardAnswer HtmlError(int status, const QString& message) {
  return Text(status, "text/html; charset=utf-8",
              Page(message, QStringLiteral("<p class=\"problem\">%1</p><p><a href=\"/\">The line's "
                                           "dashboard</a></p>")
                                .arg(HtmlText(message))));
}

QByteArray Resource(const char* name) {
  QFile f(QStringLiteral(":/dashboard/") + QLatin1String(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each worker thread keeps its own connection, made on first use and again
// after it was lost.
RecordStore* WorkerStore(const RecordsTarget& target, QString& error) {
  thread_local std::unique_ptr<RecordStore> store;
  if (!store || store->Target().Name() != target.Name())
    store = std::make_unique<RecordStore>(target, RecordStore::Access::Read);
  // A reader's connection cannot write, and none of its statements outlasts the
  // store's own timeouts.
  if (!store->IsOpen() && !store->Open(error, false)) return nullptr;
  return store.get();
}

QString Seconds(int ms) { return QString::number(ms / 1000.0, 'g', 3); }

QString RunPageBody(const RunRecord& r) {
  auto row = [](const char* name, const QString& value) {
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>")
        .arg(QLatin1String(name), HtmlText(value));
  };
  QString html = QStringLiteral("<header><a href=\"/\">The line's dashboard</a></header>");
  html += QStringLiteral(
              "<h1>Run <span class=\"id\">%1</span>: <span class=\"verdict %2\">%3</span></h1>")
              .arg(HtmlText(r.id), r.verdict == QLatin1String("PASS") ? "pass" : "fail",
                   HtmlText(r.verdict));
  html += QStringLiteral("<table class=\"fields\">");
  html += row("Station", r.station);
  html += row("Started (UTC)", RecordTime(r.started));
  html += row("Duration", QStringLiteral("%1 s").arg(Seconds(static_cast<int>(r.durationMs))));
  html += row("Serial", r.hasSerial ? r.serial : QStringLiteral("-"));
  html += row("Board under test", PidText(r.uutPid));
  html += row("Reference board", PidText(r.refPid));
  html += row("Bench", r.simulated ? QStringLiteral("simulated") : QStringLiteral("real boards"));
  html += row("Version", r.version);
  html += QStringLiteral(
      "</table><h2>Steps</h2><table class=\"steps\"><tr><th>Step</th><th>Mark</th>"
      "<th>Lock-up</th></tr>");
  for (const StepRecord& s : r.steps)
    html += QStringLiteral("<tr><td>%1</td><td class=\"%2\">%3</td><td>%4</td></tr>")
                .arg(HtmlText(s.step), s.failed ? "fail" : "pass", s.failed ? "FAIL" : "PASS",
                     HtmlText(s.lockUp));
  html += QStringLiteral(
              "</table><p><a class=\"report\" href=\"/run/%1/report.pdf\">The run's report "
              "(PDF, one page)</a></p>")
              .arg(HtmlText(r.id));
  html += QStringLiteral("<h2>Result log</h2><pre class=\"log\">%1</pre>")
              .arg(HtmlText(r.resultLog.join(QLatin1Char('\n'))));
  return html;
}

}  // namespace

QString HtmlText(const QString& text) {
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

std::optional<DashboardFilter> ParseDashboardQuery(const QString& query, QString& error) {
  DashboardFilter f;
  const QUrlQuery q(query);
  QStringList seen;
  for (const auto& [rawKey, rawValue] : q.queryItems(QUrl::FullyDecoded)) {
    const QString& key = rawKey;
    const QString& value = rawValue;
    if (seen.contains(key)) {
      error = QStringLiteral("%1 is given twice").arg(key);
      return std::nullopt;
    }
    seen.append(key);
    if (key == QLatin1String("days")) {
      bool ok = false;
      const int days = value.toInt(&ok);
      if (!ok || days < 1 || days > MaxDashboardDays || value.size() > 3) {
        error = QStringLiteral("days: give 1 to %1").arg(MaxDashboardDays);
        return std::nullopt;
      }
      f.days = days;
    } else if (key == QLatin1String("station")) {
      if (value.size() > 200) {
        error = QStringLiteral("station: the name is too long");
        return std::nullopt;
      }
      if (!value.isEmpty()) f.station = value;
    } else if (key == QLatin1String("pid")) {
      static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
      if (value.isEmpty()) continue;
      if (!hex.match(value).hasMatch()) {
        error = QStringLiteral("pid: give a product ID of four hex digits, such as 800C");
        return std::nullopt;
      }
      f.uutPid = value.toLongLong(nullptr, 16);
    } else if (key == QLatin1String("simulated")) {
      if (value == QLatin1String("include")) {
        f.simulated = SimulatedRuns::Include;
      } else if (value == QLatin1String("exclude")) {
        f.simulated = SimulatedRuns::Exclude;
      } else if (value == QLatin1String("only")) {
        f.simulated = SimulatedRuns::Only;
      } else {
        error = QStringLiteral("simulated: give include, exclude or only");
        return std::nullopt;
      }
    } else {
      error = QStringLiteral("unknown parameter %1").arg(key.left(40));
      return std::nullopt;
    }
  }
  return f;
}

DashboardWorkers::DashboardWorkers(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

DashboardWorkers::~DashboardWorkers() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DashboardWorkers::Post(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void DashboardWorkers::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

DashboardServer::DashboardServer(DashboardSettings settings)
    : settings_(std::move(settings)),
      busy_(std::make_shared<std::atomic<int>>(0)),
      workers_(Workers) {
  if (!settings_.today) settings_.today = [] { return QDateTime::currentDateTimeUtc().date(); };
}

DashboardServer::~DashboardServer() {
  // No request comes in any more. The workers are joined after this: one
  // still waiting on the database ends within the database's own timeouts.
  http_.reset();
}

quint16 DashboardServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
  http_ = std::make_unique<QHttpServer>();
  http_->route<EveryRequest>(QStringLiteral("/"), [this](const QHttpServerRequest& request) {
    DashboardAnswer a =
        Answer(request.method() == QHttpServerRequest::Method::Get ? QByteArray("GET")
                                                                   : QByteArray("OTHER"),
               request.url());
    QHttpServerResponse response(a.contentType, a.body,
                                 static_cast<QHttpServerResponse::StatusCode>(a.status));
    for (auto& [name, value] : a.headers) response.addHeader(name, value);
    return response;
  });
  const quint16 taken = http_->listen(address, port);
  if (taken == 0) {
    error = QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(port);
    http_.reset();
  }
  return taken;
}

DashboardAnswer DashboardServer::Answer(const QByteArray& method, const QUrl& url) {
  DashboardAnswer a = [&] {
    if (method != "GET") {
      DashboardAnswer refused = Text(405, "text/plain; charset=utf-8", "Only GET is served.\n");
      refused.headers.push_back({"Allow", "GET"});
      return refused;
    }
    const QString path = url.path();
    if (path == QLatin1String("/"))
      return Text(200, "text/html; charset=utf-8", Resource("index.html"));
    if (path == QLatin1String("/dashboard.js"))
      return Text(200, "text/javascript; charset=utf-8", Resource("dashboard.js"));
    if (path == QLatin1String("/dashboard.css"))
      return Text(200, "text/css; charset=utf-8", Resource("dashboard.css"));
    if (path == QLatin1String("/api/dashboard")) return Figures(url.query(QUrl::FullyEncoded));
    static const QRegularExpression run(
        QStringLiteral("^/run/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$"));
    if (const QRegularExpressionMatch m = run.match(path); m.hasMatch())
      return RunPage(m.captured(1));
    static const QRegularExpression report(QStringLiteral(
        "^/run/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/report\\.pdf$"));
    if (const QRegularExpressionMatch m = report.match(path); m.hasMatch())
      return RunPage(m.captured(1), true);
    return HtmlError(404, QStringLiteral("There is no such page."));
  }();
  // No page of the dashboard runs a script or loads anything from elsewhere,
  // nor may it be framed by another site.
  a.headers.push_back({"Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; "
                       "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'self'; "
                       "frame-ancestors 'none'"});
  a.headers.push_back({"X-Content-Type-Options", "nosniff"});
  a.headers.push_back({"Cache-Control", "no-store"});
  a.headers.push_back({"Referrer-Policy", "no-referrer"});
  return a;
}

DashboardAnswer DashboardServer::Figures(const QString& query) {
  QString error;
  const std::optional<DashboardFilter> filter = ParseDashboardQuery(query, error);
  if (!filter) return JsonError(400, error);
  const QDate today = settings_.today();
  return WithDatabase([filter = *filter, today](RecordStore& store) {
    QString why;
    const std::optional<DashboardFigures> fig = ReadDashboard(store, filter, today, why);
    if (!fig) return JsonError(503, QStringLiteral("the records database failed: %1").arg(why));
    return Json(200, DashboardJson(*fig, filter));
  });
}

DashboardAnswer DashboardServer::RunPage(const QString& id, bool pdf) {
  DashboardAnswer a = WithDatabase([id, pdf](RecordStore& store) {
    QString why;
    const std::optional<RunRecord> r = store.Load(id, why);
    if (!r) {
      if (why.isEmpty()) return HtmlError(404, QStringLiteral("There is no run %1.").arg(id));
      return HtmlError(503, QStringLiteral("The records database failed: %1").arg(why));
    }
    if (pdf) {
      DashboardAnswer report = Text(200, "application/pdf", RunReportPdf(*r));
      report.headers.push_back({"Content-Disposition", QByteArray("inline; filename=\"run-") +
                                                           r->id.left(8).toLatin1() + ".pdf\""});
      return report;
    }
    return Text(200, "text/html; charset=utf-8",
                Page(QStringLiteral("Run %1").arg(r->id), RunPageBody(*r)));
  });
  if (a.contentType.startsWith("application/json")) {
    // The database did not answer: the run page says so as a page.
    const QJsonObject o = QJsonDocument::fromJson(a.body).object();
    return HtmlError(a.status, o.value(QStringLiteral("error")).toString());
  }
  return a;
}

DashboardAnswer DashboardServer::WithDatabase(std::function<DashboardAnswer(RecordStore&)> work) {
  if (busy_->load() >= Workers)
    return JsonError(503, QStringLiteral("the records database at %1 is still busy with earlier "
                                         "requests and does not answer")
                              .arg(settings_.target.Name()));
  auto promise = std::make_shared<std::promise<DashboardAnswer>>();
  std::future<DashboardAnswer> answer = promise->get_future();
  busy_->fetch_add(1);
  workers_.Post([promise, work = std::move(work), target = settings_.target, busy = busy_] {
    QString error;
    RecordStore* store = WorkerStore(target, error);
    DashboardAnswer a =
        store ? work(*store)
              : JsonError(503, QStringLiteral("cannot open the records database %1: %2")
                                   .arg(target.Name(), error));
    // Free before the answer is seen, so that the next request finds this worker idle.
    busy->fetch_sub(1);
    promise->set_value(std::move(a));
  });
  if (answer.wait_for(std::chrono::milliseconds(settings_.answerWithinMs)) !=
      std::future_status::ready)
    return JsonError(503, QStringLiteral("the records database at %1 did not answer within %2 s")
                              .arg(settings_.target.Name(), Seconds(settings_.answerWithinMs)));
  return answer.get();
}
