/*
 * Answers the dashboard's requests: fixed pages at once on the server's thread, figures and run
 * pages through worker threads that may wait on the database. A request passes the host and method
 * checks in Answer() and is routed by its path; one that needs records is posted by
 * WithDatabase(), its reply kept in `waiting_`. A worker puts the finished answer in `done_` and
 * wakes the server's thread, where Deliver() and Finish() send it unless the time limit came
 * first. `waiting_` belongs to the server's thread alone, while `done_` is shared and needs
 * `doneMutex_`.
 */
#include "report/DashboardServer.h"

#include <sys/stat.h>

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>

#include "records/RecordText.h"
#include "report/RunReport.h"

namespace {

// Each worker thread keeps its own database connection, so this also bounds the connections open
// at once.
constexpr int Workers = 2;
// Requests that wait for a worker; more are told at once that the database is
// still busy.
constexpr int MaxQueued = 4 * Workers;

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

// The title is escaped here, but the body is taken as HTML, so the caller must have escaped the
// texts in it. Both go in with one arg() call: a %1 inside either is not mistaken for a place to
// fill.
QByteArray Page(const QString& title, const QString& body) {
  return QStringLiteral(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>%1</title><link rel=\"stylesheet\" href=\"/dashboard.css\"></head>"
             "<body>%2</body></html>\n")
      .arg(HtmlText(title), body)
      .toUtf8();
}

// Takes plain text: Page() escapes it for the title, and it is escaped here for the body.
DashboardAnswer HtmlError(int status, const QString& message) {
  return Text(status, "text/html; charset=utf-8",
              Page(message, QStringLiteral("<p class=\"problem\">%1</p><p><a href=\"/\">The line's "
                                           "dashboard</a></p>")
                                .arg(HtmlText(message))));
}

// Read from the resources built into the program; empty when there is none of that name.
QByteArray Resource(const char* name) {
  QFile f(QStringLiteral(":/dashboard/") + QLatin1String(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Which file a path names: a file deleted, moved away or replaced by another
// under the same name is another file, or none.
struct FileIdentity {
  // An inode number is unique only within its device, so the two are compared together.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Nothing when the path cannot be looked up, as after a delete. stat() follows symbolic links, so
// a link turned to another file counts as another file.
std::optional<FileIdentity> IdentityOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// Each worker thread keeps its own connection, made on first use and again
// after it was lost, or when the SQLite file at the path is no longer the one
// it reads: an open connection goes on reading a deleted or replaced file as
// if nothing had happened.
RecordStore* WorkerStore(const RecordsTarget& target, QString& error) {
  // Owned by the thread, so no lock is needed; the pointer returned must not be passed to another
  // thread.
  thread_local std::unique_ptr<RecordStore> store;
  thread_local std::optional<FileIdentity> reading;
  if (!store || store->Target().Name() != target.Name()) {
    store = std::make_unique<RecordStore>(target, RecordStore::Access::Read);
    reading.reset();
  }
  const bool sqlite = target.kind == RecordsTarget::Kind::SQLite;
  // A deleted file has no identity, which differs from the one kept, so the store is closed and
  // has to be opened again below.
  if (sqlite && store->IsOpen() && IdentityOf(target.path) != reading) store->Close();
  if (!store->IsOpen()) {
    // Taken before the open: a file replaced meanwhile is found on the next request.
    const std::optional<FileIdentity> before = sqlite ? IdentityOf(target.path) : std::nullopt;
    // A reader's connection cannot write, and none of its statements outlasts
    // the store's own timeouts.
    if (!store->Open(error, false)) return nullptr;
    // Set only once the open has succeeded. An older value left by a failure does no harm, as it
    // is not compared while the store is closed.
    reading = before;
  }
  return store.get();
}

// Three significant digits: 12345 ms gives 12.3, and 30000 ms gives 30.
QString Seconds(int ms) { return QString::number(ms / 1000.0, 'g', 3); }

// The inside of a run's page. Every text from the record goes through HtmlText(), since a serial,
// a station name or a log line may hold characters that HTML gives a meaning.
QString RunPageBody(const RunRecord& r) {
  auto row = [](const char* name, const QString& value) {
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>")
        .arg(QLatin1String(name), HtmlText(value));
  };
  QString html = QStringLiteral("<header><a href=\"/\">The line's dashboard</a></header>");
  // A verdict other than PASS gets the style of a failure; the text shown is still the record's
  // own.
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

// toHtmlEscaped() covers the angle brackets, the ampersand and the double quote. The single quote
// is added so that the text also fits an attribute written with single quotes.
QString HtmlText(const QString& text) {
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A key or value of a form as browsers send it: '+' a space, %XX a byte, the
// bytes UTF-8. None when the encoding is broken.
std::optional<QString> FormText(const QByteArray& raw) {
  QByteArray bytes;
  bytes.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      // A real plus sign arrives as %2B and is decoded below.
      bytes += ' ';
    } else if (raw[i] != '%') {
      bytes += raw[i];
    } else {
      // Both digits must lie within the text: in a cut-off "%4" the index i + 2 is past the end,
      // both become -1 and the text is refused. For "%2B" they are 2 and 11, which gives 43, the
      // plus sign.
      const int high = i + 2 < raw.size() ? HexDigit(raw[i + 1]) : -1;
      const int low = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  // Stateless makes a sequence cut short at the end an error instead of something kept for a next
  // call: "%C3%A9" is one letter, "%C3" alone is refused.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

bool HasControl(const QString& text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7F; });
}

}  // namespace

// The query is split at '&' and '=' before it is decoded, so a %26 or %3D within a value stays
// part of it. One bad parameter refuses the whole query, as figures for a filter other than the
// one asked for would mislead. An empty query gives the default filter.
std::optional<DashboardFilter> ParseDashboardQuery(const QByteArray& query, QString& error) {
  DashboardFilter f;
  QStringList seen;
  for (const QByteArray& pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    // Only the first '=' parts key from value; a key without one has an empty value.
    const qsizetype equals = pair.indexOf('=');
    const std::optional<QString> rawKey = FormText(equals < 0 ? pair : pair.left(equals));
    const std::optional<QString> rawValue =
        FormText(equals < 0 ? QByteArray() : pair.mid(equals + 1));
    if (!rawKey || !rawValue) {
      error = QStringLiteral("the query is not percent-encoded UTF-8");
      return std::nullopt;
    }
    const QString& key = *rawKey;
    const QString& value = *rawValue;
    // A name or product ID never holds one; a newline behind a valid value
    // must not pass for it.
    if (HasControl(key) || HasControl(value)) {
      error = QStringLiteral("the query holds a control character");
      return std::nullopt;
    }
    // Compared after decoding, so "d%61ys" and "days" are the same key.
    if (seen.contains(key)) {
      error = QStringLiteral("%1 is given twice").arg(key);
      return std::nullopt;
    }
    seen.append(key);
    if (key == QLatin1String("days")) {
      bool ok = false;
      const int days = value.toInt(&ok);
      // The limit on the length refuses padded numbers such as 0007, which toInt() would take. An
      // empty value is an error here, whereas for station, operator and pid it means no condition.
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
    } else if (key == QLatin1String("operator")) {
      if (value.size() > 200) {
        error = QStringLiteral("operator: the name is too long");
        return std::nullopt;
      }
      if (!value.isEmpty()) f.operatorName = value;
    } else if (key == QLatin1String("pid")) {
      // Anchored, since a plain match would be content with a hex digit anywhere in the value.
      static const QRegularExpression hex(
          QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{1,4}")));
      if (value.isEmpty()) continue;
      if (!hex.match(value).hasMatch()) {
        error = QStringLiteral("pid: give a product ID of four hex digits, such as 800C");
        return std::nullopt;
      }
      // After the pattern the conversion can neither fail nor overflow: 800C gives 32780, and
      // FFFF, the largest, 65535. It is not negative either, which would stand for no product ID.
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
      // Only the first 40 characters of an unknown key go back to the client, however long it was.
      error = QStringLiteral("unknown parameter %1").arg(key.left(40));
      return std::nullopt;
    }
  }
  return f;
}

// Each thread enters Run() at once, so the mutex, the queue and the flag must exist by then. Here
// in the body the members are already built.
DashboardWorkers::DashboardWorkers(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

// Jobs not yet begun are dropped; one under way is finished, as join() waits for it. The flag is
// set under the mutex, or a worker between its check and its wait could miss the wake-up and
// join() would not return.
DashboardWorkers::~DashboardWorkers() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// May be called from several threads; jobs are taken up in the order they were posted. The mutex
// is released before the notice, so the woken worker need not wait for it.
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
      // The condition covers spurious wake-ups and a notice sent before the wait began, such as
      // for a job posted while this worker was busy.
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the mutex, so that a slow job holds up neither Post() nor the other workers. A
    // job must not throw: an exception leaving the thread would end the program.
    job();
  }
}

std::optional<QSslConfiguration> DashboardTls(const QString& certFile, const QString& keyFile,
                                              QString& error) {
  if (!QSslSocket::supportsSsl()) {
    error = QStringLiteral(
        "TLS is not available: Qt's OpenSSL backend (libqt6network6's TLS plugin and libssl3) "
        "cannot be loaded");
    return std::nullopt;
  }
  auto read = [&error](const QString& path, const char* what) -> std::optional<QByteArray> {
    QFile file(path);
    // A key file is a few kB: a larger one is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) {
      // A file that opened but is too large has no error of its own, hence the case for NoError.
      error = QStringLiteral("cannot read the %1 %2: %3")
                  .arg(QLatin1String(what), path,
                       file.error() == QFile::NoError ? QStringLiteral("it is too large")
                                                      : file.errorString());
      return std::nullopt;
    }
    return file.readAll();
  };
  const std::optional<QByteArray> cert = read(certFile, "certificate");
  if (!cert) return std::nullopt;
  // The file may hold a chain. Its order is kept, so the server's own certificate has to come
  // first, followed by those that vouch for it.
  const QList<QSslCertificate> chain = QSslCertificate::fromData(*cert, QSsl::Pem);
  if (chain.isEmpty() || chain.front().isNull()) {
    error = QStringLiteral("%1 holds no PEM certificate").arg(certFile);
    return std::nullopt;
  }
  const std::optional<QByteArray> keyText = read(keyFile, "private key");
  if (!keyText) return std::nullopt;
  // QSslKey must be told the algorithm, so the text is tried as RSA and then as EC; a null key
  // means that it did not fit.
  QSslKey key(*keyText, QSsl::Rsa, QSsl::Pem);
  if (key.isNull()) key = QSslKey(*keyText, QSsl::Ec, QSsl::Pem);
  if (key.isNull()) {
    error = QStringLiteral("%1 holds no PEM private key (RSA or EC, without a passphrase)")
                .arg(keyFile);
    return std::nullopt;
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificateChain(chain);
  tls.setPrivateKey(key);
  // Clients are not asked for a certificate of their own.
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  return tls;
}

// Tells by the Host header whether a request was meant for this server. Another site's name that
// resolves to this address would otherwise make its pages share an origin with the dashboard in a
// browser, and let them read the figures. A port must be digits, but its number is not compared.
bool DashboardHostAllowed(const QByteArray& host, const QHostAddress& local,
                          const QStringList& allowHosts) {
  // Only an HTTP/1.0 client may leave it out, and no browser does.
  if (host.isEmpty()) return true;
  auto isPort = [](const QByteArray& port) {
    return std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  QByteArray name = host;
  // An IPv6 address stands in brackets because it holds colons itself. It is taken out here, as
  // the search for the last colon below would cut it.
  if (name.startsWith('[')) {
    const qsizetype close = name.indexOf(']');
    if (close < 0) return false;
    const QByteArray rest = name.mid(close + 1);
    if (!rest.isEmpty() && !(rest.startsWith(':') && isPort(rest.mid(1)))) return false;
    name = name.mid(1, close - 1);
  } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
    if (!isPort(name.mid(colon + 1))) return false;
    name = name.left(colon);
  }
  name = name.toLower();
  // A name may be written with a closing dot and still mean the same host, so "LOCALHOST." ends up
  // as "localhost".
  if (name.endsWith('.')) name.chop(1);
  if (name.isEmpty()) return false;
  if (name == "localhost") return true;
  for (const QString& allowed : allowHosts)
    if (name == allowed.toLower().toLatin1()) return true;
  // An address, such as the plant's PCs type: the one this client reached. A
  // page of another site can only use a name.
  QHostAddress address;
  // The tolerant comparison treats an IPv4 address and its IPv6-mapped form as equal; a socket
  // that listens for both kinds may report the mapped one.
  return address.setAddress(QString::fromLatin1(name)) &&
         address.isEqual(local, QHostAddress::TolerantConversion);
}

DashboardServer::DashboardServer(DashboardSettings settings)
    : settings_(std::move(settings)),
      context_([this] { Deliver(); }),
      queued_(std::make_shared<std::atomic<int>>(0)),
      workers_(Workers) {
  // Without a clock from the settings, today is the current day in UTC, as the records' days are.
  if (!settings_.today) settings_.today = [] { return QDateTime::currentDateTimeUtc().date(); };
}

DashboardServer::~DashboardServer() {
  // No request comes in any more. The workers are joined after this: one
  // still waiting on the database ends within the database's own timeouts.
  http_.reset();
}

// Gives the port taken, or 0 with the reason in `error`. The handler holds `this`, so http_ must
// be gone before the rest of the server is.
quint16 DashboardServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
  http_ = std::make_unique<DashboardHttp>(
      settings_.limits,
      [this](const HttpRequest& request, DashboardHttp::Reply reply) {
        Answer(request, std::move(reply));
      },
      settings_.tls);
  QString why;
  const quint16 taken = http_->Start(address, port, why);
  if (taken == 0) {
    error = QStringLiteral("cannot listen on %1 port %2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(why);
    http_.reset();
  }
  return taken;
}

// Waits for the answer in an event loop, for a caller without a connection. It must run on the
// server's thread, where Deliver() and the time limit do their work.
DashboardAnswer DashboardServer::Answer(const QByteArray& method, const QUrl& url,
                                        const QByteArray& host) {
  std::optional<DashboardAnswer> answer;
  QEventLoop loop;
  Answer({method, url.toEncoded(), host, QHostAddress(QHostAddress::LocalHost)},
         [&](DashboardAnswer a) {
           answer = std::move(a);
           loop.quit();
         });
  // A fixed page or a refusal is answered before the call above returns. quit() has no effect on a
  // loop not yet running, so entering it then would wait for good.
  if (!answer) loop.exec();
  return std::move(*answer);
}

void DashboardServer::Answer(const HttpRequest& request, Reply reply) {
  // Every path below replies through this wrapper, so that refusals and errors carry the same
  // headers as the pages.
  Reply finish = [reply = std::move(reply)](DashboardAnswer a) {
    // No page of the dashboard runs a script or loads anything from
    // elsewhere, nor may it be framed by another site.
    a.headers.push_back({"Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; "
                         "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                         "form-action 'self'; frame-ancestors 'none'"});
    a.headers.push_back({"X-Content-Type-Options", "nosniff"});
    a.headers.push_back({"Cache-Control", "no-store"});
    a.headers.push_back({"Referrer-Policy", "no-referrer"});
    reply(std::move(a));
  };
  // Checked before the method and the path, so that a request under a foreign name learns nothing
  // of which pages exist.
  if (!DashboardHostAllowed(request.host, request.local, settings_.allowHosts))
    return finish(Text(421, "text/plain; charset=utf-8",
                       "This dashboard answers to its own address, to localhost and to the names "
                       "given with --allow-host.\n"));
  if (request.method != "GET" && request.method != "HEAD") {
    DashboardAnswer refused =
        Text(405, "text/plain; charset=utf-8", "Only GET and HEAD are served.\n");
    refused.headers.push_back({"Allow", "GET, HEAD"});
    return finish(std::move(refused));
  }
  // The path is compared as sent, still encoded; the query is decoded later, by
  // ParseDashboardQuery().
  const qsizetype mark = request.target.indexOf('?');
  const QByteArray path = mark < 0 ? request.target : request.target.left(mark);
  const QByteArray query = mark < 0 ? QByteArray() : request.target.mid(mark + 1);
  if (path == "/") return finish(Text(200, "text/html; charset=utf-8", Resource("index.html")));
  if (path == "/dashboard.js")
    return finish(Text(200, "text/javascript; charset=utf-8", Resource("dashboard.js")));
  if (path == "/dashboard.css")
    return finish(Text(200, "text/css; charset=utf-8", Resource("dashboard.css")));
  if (path == "/api/dashboard") return Figures(query, std::move(finish));
  // What reaches RunPage() as an ID is lower-case hex digits and hyphens alone. The second group
  // is there only when the PDF is asked for.
  static const QRegularExpression run(QStringLiteral(
      "^/run/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})(/report\\.pdf)?$"));
  if (const QRegularExpressionMatch m = run.match(QString::fromLatin1(path)); m.hasMatch())
    return RunPage(m.captured(1), m.hasCaptured(2), std::move(finish));
  finish(HtmlError(404, QStringLiteral("There is no such page.")));
}

// A bad query is refused here without taking a place in the queue. Today is read on the server's
// thread and passed by value, so a wait for a worker does not shift the day.
void DashboardServer::Figures(const QByteArray& query, Reply reply) {
  QString error;
  const std::optional<DashboardFilter> filter = ParseDashboardQuery(query, error);
  if (!filter) return reply(JsonError(400, error));
  const QDate today = settings_.today();
  WithDatabase(
      [filter = *filter, today](RecordStore& store) {
        QString why;
        const std::optional<DashboardFigures> fig = ReadDashboard(store, filter, today, why);
        if (!fig) return JsonError(503, QStringLiteral("the records database failed: %1").arg(why));
        QJsonObject json = DashboardJson(*fig, filter);
        // A name without recorded runs gives 404, with the figures still in the body and the
        // reason beside them.
        if (fig->unknown.isEmpty()) return Json(200, json);
        // The figures of nothing would look like a line without a fault.
        json.insert(QStringLiteral("error"), fig->unknown);
        return Json(404, json);
      },
      false, std::move(reply));
}

void DashboardServer::RunPage(const QString& id, bool pdf, Reply reply) {
  WithDatabase(
      [id, pdf](RecordStore& store) {
        QString why;
        const std::optional<RunRecord> r = store.Load(id, why);
        if (!r) {
          // Load() gives nothing in two cases, told apart by `why`: left empty, there is no such
          // run; filled, the read failed.
          if (why.isEmpty()) return HtmlError(404, QStringLiteral("There is no run %1.").arg(id));
          return HtmlError(503, QStringLiteral("The records database failed: %1").arg(why));
        }
        if (pdf) {
          // Built within the job, on the worker's thread, so that making a PDF does not hold up
          // other requests.
          DashboardAnswer report = Text(200, "application/pdf", RunReportPdf(*r));
          report.headers.push_back(
              {"Content-Disposition",
               QByteArray("inline; filename=\"run-") + r->id.left(8).toLatin1() + ".pdf\""});
          return report;
        }
        return Text(200, "text/html; charset=utf-8",
                    Page(QStringLiteral("Run %1").arg(r->id), RunPageBody(*r)));
      },
      true, std::move(reply));
}

// Runs `work` on a worker thread and answers with its result or, when that takes too long, with a
// failure. `work` may still be running after the reply has gone, so it must own what it uses, as
// the lambdas of Figures() and RunPage() do by capturing copies.
void DashboardServer::WithDatabase(std::function<DashboardAnswer(RecordStore&)> work, bool html,
                                   Reply reply) {
  auto failure = [html](const QString& message) {
    return html ? HtmlError(503, message.left(1).toUpper() + message.mid(1))
                : JsonError(503, message);
  };
  // `queued_` counts the jobs that no worker has taken up. With 2 workers busy and 8 jobs waiting,
  // the next request gets its 503 at once.
  if (queued_->load() >= MaxQueued)
    return reply(failure(QStringLiteral("the records database at %1 is still busy with earlier "
                                        "requests and does not answer")
                             .arg(settings_.target.Name())));
  const quint64 job = nextJob_++;
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  // The reply stays on this thread. The worker gets the job's number, to hand back with the
  // answer, and the flag that tells it nobody waits any more.
  waiting_.emplace(job, Waiting{std::move(reply), abandoned});
  queued_->fetch_add(1);
  workers_.Post([this, work = std::move(work), failure, target = settings_.target, queued = queued_,
                 abandoned, job] {
    // Counted down before the flag is looked at, so that an abandoned job frees its place too.
    queued->fetch_sub(1);
    // Already answered that the database did not answer in time.
    if (abandoned->load()) return;
    QString error;
    RecordStore* store = WorkerStore(target, error);
    DashboardAnswer a = store ? work(*store)
                              : failure(QStringLiteral("cannot open the records database %1: %2")
                                            .arg(target.Name(), error));
    // The server's thread answers. The answer goes through a standard mutex,
    // which ThreadSanitizer sees, and the post carries nothing; the server
    // lives until this thread is joined.
    {
      const std::lock_guard lock(doneMutex_);
      done_.emplace_back(job, std::move(a));
    }
    context_.Post();
  });
  // Every answer within the bound, however many requests wait on the database.
  QTimer::singleShot(settings_.answerWithinMs, &context_, [this, job, failure] {
    const auto it = waiting_.find(job);
    if (it == waiting_.end()) return;
    // Spares the database a job that has not begun. One already under way runs on, and Finish()
    // drops its answer.
    it->second.abandoned->store(true);
    Reply late = std::move(it->second.reply);
    waiting_.erase(it);
    late(failure(QStringLiteral("the records database at %1 did not answer within %2 s")
                     .arg(settings_.target.Name(), Seconds(settings_.answerWithinMs))));
  });
}

// Takes the finished answers in one swap and sends them after the mutex is released, so workers do
// not wait on the sending. One call may take the answers of several posts; the later calls then
// find an empty list, which is harmless.
void DashboardServer::Deliver() {
  std::vector<std::pair<quint64, DashboardAnswer>> done;
  {
    const std::lock_guard lock(doneMutex_);
    done.swap(done_);
  }
  for (auto& [job, answer] : done) Finish(job, std::move(answer));
}

void DashboardServer::Finish(quint64 job, DashboardAnswer answer) {
  const auto it = waiting_.find(job);
  if (it == waiting_.end()) return;  // answered when its time was up
  // Moved out and erased before the call, so that a reply which leads to another request finds the
  // map without this entry.
  Reply reply = std::move(it->second.reply);
  waiting_.erase(it);
  reply(std::move(answer));
}
