// The dashboard facing a plant's network: its HTTP layer's answers and
// refusals, the bounds it keeps under the attacks of a client (a head or body
// too large, slow or silent clients, more connections than it keeps, a
// database that never answers), the Host it serves, HTTPS, a database file
// deleted or replaced under it, and query values as browsers send them. Every
// client here is on loopback; every wait is only a hang guard.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "report/DashboardServer.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/report/DashboardProcess.h"
#include "tests/report/DashboardSeed.h"

namespace {

const QDate Today(2026, 12, 16);

// A DashboardServer on loopback on a thread of its own, as the dashboard
// command runs it, so that the clients of this thread may wait on their
// sockets. What the threads share goes through a standard mutex, which
// ThreadSanitizer sees; the loop is ended by a queued call without a functor.
class ServedDashboard {
 public:
  explicit ServedDashboard(DashboardSettings settings) {
    thread_ = std::thread([this, settings = std::move(settings)] {
      // First, so that the thread has its event dispatcher for the server's sockets.
      QEventLoop loop;
      DashboardServer server(settings);
      QString error;
      const quint16 port = server.Listen(QHostAddress(QHostAddress::LocalHost), 0, error);
      {
        const std::lock_guard lock(mutex_);
        port_ = port;
        loop_ = &loop;
      }
      started_.notify_all();
      loop.exec();
      // The quit was posted, and the loop woken, under the mutex. Taking it
      // here, before the thread's end closes its dispatcher's descriptor,
      // orders that wake-up before the close where ThreadSanitizer sees it:
      // Qt's own locks are hidden from it.
      const std::lock_guard lock(mutex_);
      loop_ = nullptr;
    });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return loop_ != nullptr; });
  }
  ~ServedDashboard() {
    {
      const std::lock_guard lock(mutex_);
      QMetaObject::invokeMethod(loop_.load(), "quit", Qt::QueuedConnection);
    }
    thread_.join();
  }
  quint16 Port() {
    const std::lock_guard lock(mutex_);
    return port_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  // Under mutex_, and atomic too: once a TLS backend has been loaded, the
  // ThreadSanitizer build no longer sees this process's locks.
  std::atomic<quint16> port_{0};
  std::atomic<QEventLoop*> loop_{nullptr};  // lives as long as thread_ runs
  std::thread thread_;
};

// A PostgreSQL server that takes any login and then never answers: a
// database that holds every request as long as the test wants.
class HungPostgres {
 public:
  HungPostgres() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), size) == 0 && ::listen(listen_, 16) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HungPostgres() { Release(); }
  quint16 Port() const { return port_; }
  // Ends every connection, so that a client waiting on one goes on.
  void Release() {
    if (released_.exchange(true)) return;
    ::shutdown(listen_, SHUT_RDWR);
    {
      const std::lock_guard lock(mutex_);
      for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    for (int fd : clients_) ::close(fd);
    ::close(listen_);
  }

 private:
  static bool ReadAll(int fd, char* to, size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd, to, n);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void Serve() {
    for (;;) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      {
        const std::lock_guard lock(mutex_);
        clients_.push_back(fd);
        if (released_) ::shutdown(fd, SHUT_RDWR);
      }
      // SSL and GSS requests are refused; the startup message gets "login
      // taken, ready", and no query ever gets an answer.
      for (;;) {
        unsigned char head[8];
        if (!ReadAll(fd, reinterpret_cast<char*>(head), sizeof head)) break;
        const quint32 length =
            (quint32(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        const quint32 code = (quint32(head[4]) << 24) | (head[5] << 16) | (head[6] << 8) | head[7];
        if (length < 8 || length > 10000) break;
        std::vector<char> rest(length - 8);
        if (!ReadAll(fd, rest.data(), rest.size())) break;
        if (code == 80877103 || code == 80877104) {
          if (::write(fd, "N", 1) != 1) break;
          continue;
        }
        static const char ready[] = {'R', 0, 0, 0, 8, 0, 0, 0, 0, 'Z', 0, 0, 0, 5, 'I'};
        if (::write(fd, ready, sizeof ready) != sizeof ready) break;
        break;
      }
    }
  }

  int listen_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
  std::atomic<bool> released_{false};
  std::mutex mutex_;
  std::vector<int> clients_;  // under mutex_
};

class DashboardHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.filePath(QStringLiteral("runs.sqlite"));
    StoreRuns(SqliteTarget(path_), DashboardRuns(Today));
  }
  DashboardSettings Settings() {
    DashboardSettings s;
    s.target = SqliteTarget(path_);
    s.today = [] { return Today; };
    s.allowHosts = {QStringLiteral("dashboard.plant")};
    return s;
  }
  QTemporaryDir dir_;
  QString path_;
};

bool StatusIs(const HttpReply& r, int status) {
  return r.status.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' ');
}

TEST_F(DashboardHttpTest, AnswersOrRefusesEachRequestAsHttpSays) {
  ServedDashboard served(Settings());
  ASSERT_NE(served.Port(), 0);
  const QByteArray pad(20000, 'a');
  const struct {
    const char* what;
    QByteArray request;
    int status;
    bool closed;  // the server ends the connection after its answer
  } cases[] = {
      {"the page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, false},
      {"the address with a port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n\r\n", 200, false},
      {"localhost", "GET / HTTP/1.1\r\nhost: LOCALHOST\r\n\r\n", 200, false},
      {"an allowed name", "GET / HTTP/1.1\r\nHost: Dashboard.Plant.:8470\r\n\r\n", 200, false},
      {"another site's name", "GET /api/dashboard HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421,
       false},
      {"another address", "GET / HTTP/1.1\r\nHost: 10.1.2.3\r\n\r\n", 421, false},
      {"a name that ends in an allowed one", "GET / HTTP/1.1\r\nHost: x.dashboard.plant\r\n\r\n",
       421, false},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, true},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400, true},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200, true},
      {"Connection: close", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200,
       true},
      {"lines ended by LF alone", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", 200, false},
      {"a body on a GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
       413, true},
      {"a chunked GET",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413,
       true},
      {"a POST", "POST /api/dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}",
       405, true},
      {"a DELETE", "DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, true},
      {"a folded header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\r\n b\r\n\r\n", 400, true},
      {"a control character", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\x01\r\n\r\n", 400, true},
      {"two lengths",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nContent-Length: 1\r\n\r\n", 400,
       true},
      {"HTTP/2", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505, true},
      {"a target that is not a path",
       "GET http://evil.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, true},
      {"garbage", QByteArray("\x01\x02 nonsense \xff\r\n\r\n", 18), 400, true},
      {"a head over 16 kB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + pad + "\r\n\r\n", 431,
       true},
      {"a line over 16 kB without an end", "GET /" + pad, 431, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpClient client(served.Port());
    ASSERT_TRUE(client.Connected());
    client.Send(c.request);
    const HttpReply r = client.Read();
    EXPECT_TRUE(StatusIs(r, c.status)) << r.status.toStdString();
    EXPECT_EQ(r.fields.value("x-content-type-options"), "nosniff");
    if (c.status == 405) {
      EXPECT_EQ(r.fields.value("allow"), "GET, HEAD");
    }
    if (c.closed) {
      EXPECT_EQ(r.fields.value("connection"), "close");
      EXPECT_TRUE(client.ClosedByServer());
    } else {
      // Kept alive and in step: the next request on it is answered.
      EXPECT_TRUE(StatusIs(client.Get("/dashboard.css"), 200));
    }
  }
}

TEST_F(DashboardHttpTest, HeadAnswersWithoutABodyAndRequestsInARowAreAnsweredInTurn) {
  ServedDashboard served(Settings());
  HttpClient client(served.Port());
  ASSERT_TRUE(client.Connected());
  for (const char* target : {"/", "/api/dashboard"}) {
    SCOPED_TRACE(target);
    client.Send(QByteArray("HEAD ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const HttpReply r = client.Read(true);
    EXPECT_TRUE(StatusIs(r, 200)) << r.status.toStdString();
    EXPECT_GT(r.fields.value("content-length").toInt(), 0);
  }
  // Were a body sent after a HEAD's headers, it would be read as this answer.
  client.Send(
      "GET /dashboard.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /dashboard.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const HttpReply css = client.Read();
  EXPECT_TRUE(StatusIs(css, 200)) << css.status.toStdString();
  EXPECT_TRUE(css.fields.value("content-type").startsWith("text/css"));
  const HttpReply js = client.Read();
  EXPECT_TRUE(StatusIs(js, 200)) << js.status.toStdString();
  EXPECT_TRUE(js.fields.value("content-type").startsWith("text/javascript"));
}

TEST_F(DashboardHttpTest, SilentSlowAndIdleClientsAreClosed) {
  DashboardSettings s = Settings();
  s.limits.headTimeoutMs = 1000;
  s.limits.idleTimeoutMs = 500;
  ServedDashboard served(s);
  HttpClient silent(served.Port());
  HttpClient slow(served.Port());
  HttpClient idle(served.Port());
  ASSERT_TRUE(silent.Connected() && slow.Connected() && idle.Connected());
  slow.Send("GET / HTTP/1.1\r\nHost: 127.");
  EXPECT_TRUE(StatusIs(idle.Get("/"), 200));
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(StatusIs(slow.Read(), 408));
  EXPECT_TRUE(slow.ClosedByServer());
  EXPECT_TRUE(idle.ClosedByServer());
}

TEST_F(DashboardHttpTest, AtItsCapOfConnectionsItClosesTheOldestIdleAndAnswersTheNewClient) {
  DashboardSettings s = Settings();
  s.limits.maxConnections = 8;
  ServedDashboard served(s);
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<HttpClient>(served.Port()));
    ASSERT_TRUE(idle.back()->Connected());
  }
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<HttpClient>(served.Port()));
    slow.back()->Send("GET / HTTP/1.1\r\n");
  }
  HttpClient client(served.Port());
  ASSERT_TRUE(client.Connected());
  EXPECT_TRUE(StatusIs(client.Get("/api/dashboard"), 200));
  EXPECT_TRUE(idle.front()->ClosedByServer());
}

TEST_F(DashboardHttpTest, ARequestNeverWaitsForAnotherOnesDatabase) {
  HungPostgres db;
  ASSERT_NE(db.Port(), 0);
  QString error;
  DashboardSettings s = Settings();
  s.target = *ParseRecordsTarget(
      QStringLiteral("postgresql://tarvel@127.0.0.1:%1/records?sslmode=disable").arg(db.Port()),
      error);
  s.answerWithinMs = 600000;  // the figures wait as long as the database holds them
  auto held = std::make_unique<ServedDashboard>(s);
  s.answerWithinMs = 300;
  auto bounded = std::make_unique<ServedDashboard>(s);
  struct Stop {
    HungPostgres& db;
    std::unique_ptr<ServedDashboard>& held;
    std::unique_ptr<ServedDashboard>& bounded;
    ~Stop() {
      db.Release();
      held.reset();
      bounded.reset();
    }
  } stop{db, held, bounded};

  // While figures wait on the database, the page, its script and a run's
  // page (which also waits) are answered.
  HttpClient figures(held->Port());
  ASSERT_TRUE(figures.Connected());
  figures.Send("GET /api/dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  HttpClient page(held->Port());
  EXPECT_TRUE(StatusIs(page.Get("/"), 200));
  EXPECT_TRUE(StatusIs(page.Get("/dashboard.js"), 200));
  EXPECT_EQ(figures.Socket().bytesAvailable(), 0);
  EXPECT_FALSE(figures.Socket().waitForReadyRead(0));

  // With a bound, every request of many at once is told the database does
  // not answer, none waits behind the others.
  std::vector<std::unique_ptr<HttpClient>> many;
  for (int i = 0; i < 12; ++i) {
    many.push_back(std::make_unique<HttpClient>(bounded->Port()));
    many.back()->Send(i % 2 ? "GET /api/dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            : "GET /run/00000000-0000-0000-0000-000000000000 HTTP/1.1\r\nHost: "
                              "127.0.0.1\r\n\r\n");
  }
  for (auto& c : many) {
    const HttpReply r = c->Read();
    EXPECT_TRUE(StatusIs(r, 503)) << r.status.toStdString();
    EXPECT_TRUE(r.body.contains("did not answer within 0.3 s") ||
                r.body.contains("still busy with earlier requests"))
        << r.body.toStdString();
  }
}

TEST_F(DashboardHttpTest, ADeletedOrReplacedDatabaseFileIsNoticed) {
  DashboardServer server(Settings());
  auto stations = [&] {
    const DashboardAnswer a =
        server.Answer("GET", QUrl(QStringLiteral("/api/dashboard?simulated=include")));
    QStringList names;
    for (const QJsonValue& s :
         QJsonDocument::fromJson(a.body).object().value(QStringLiteral("stations")).toArray())
      names.append(s.toObject().value(QStringLiteral("station")).toString());
    return std::pair(a, names);
  };
  // Each of the workers keeps a connection to the file.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stations().second, QStringList({"bench-1", "bench-2"}));

  for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path_ + QLatin1String(suffix));
  for (int i = 0; i < 4; ++i) {
    const auto [a, names] = stations();
    EXPECT_EQ(a.status, 503);
    EXPECT_TRUE(a.body.contains("cannot open the records database")) << a.body.toStdString();
  }

  // A new file at the same path: its runs, not the old ones.
  RunRecord run = SampleRecord(QStringLiteral("Line 2 bench 1"), QStringLiteral("TV-9"),
                               QStringLiteral("PASS"), QDateTime(Today, QTime(7, 0), Qt::UTC));
  StoreRuns(SqliteTarget(path_), {run});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stations().second, QStringList({"Line 2 bench 1"}));

  // Moved away and replaced by the old runs between two requests.
  ASSERT_TRUE(QDir().rename(path_, path_ + QStringLiteral(".moved")));
  StoreRuns(SqliteTarget(path_), DashboardRuns(Today));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stations().second, QStringList({"bench-1", "bench-2"}));
}

TEST_F(DashboardHttpTest, AStationIsFoundByItsNameAsABrowserSendsIt) {
  RunRecord run = SampleRecord(QStringLiteral("Line 2 bench 1"), QStringLiteral("TV-9"),
                               QStringLiteral("PASS"), QDateTime(Today, QTime(7, 0), Qt::UTC));
  run.simulated = false;
  StoreRuns(SqliteTarget(path_), {run});
  DashboardServer server(Settings());
  for (const char* query : {"station=Line+2+bench+1", "station=Line%202%20bench%201",
                            "station=Line%202+bench%201&days=1"}) {
    SCOPED_TRACE(query);
    const DashboardAnswer a =
        server.Answer("GET", QUrl(QStringLiteral("/api/dashboard?") + QLatin1String(query)));
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(a.body).object();
    EXPECT_EQ(json.value("filter").toObject().value("station").toString(), "Line 2 bench 1");
    EXPECT_EQ(json.value("stations").toArray().first().toObject().value("runs").toInt(), 1);
  }
  // A name of which no run is recorded is not drawn as a line without faults.
  const DashboardAnswer unknown =
      server.Answer("GET", QUrl(QStringLiteral("/api/dashboard?station=Line+2")));
  EXPECT_EQ(unknown.status, 404);
  const QJsonObject json = QJsonDocument::fromJson(unknown.body).object();
  EXPECT_EQ(json.value("error").toString(), "no run of a station \"Line 2\" is recorded");
  EXPECT_EQ(json.value("stationNames").toArray().size(), 3);
}

TEST(DashboardQuery, ValuesAreDecodedAsFormsSendThemAndMatchedWhole) {
  const struct {
    const char* query;
    const char* station;  // nullptr: refused
    qint64 pid;
  } cases[] = {
      {"station=Line+2+bench+1", "Line 2 bench 1", -1},
      {"station=Line%202%20bench%201", "Line 2 bench 1", -1},
      {"station=a%2Bb", "a+b", -1},
      {"station=B%C3%A4nk+3", "B\u00e4nk 3", -1},
      {"pid=800c", "", 0x800C},
      {"station=&pid=", "", -1},
      {"pid=800C%0a", nullptr, -1},
      {"pid=800C%0A%0A", nullptr, -1},
      {"pid=+800C", nullptr, -1},
      {"station=bench-1%0d%0aX", nullptr, -1},
      {"station=%ZZ", nullptr, -1},
      {"station=%C3", nullptr, -1},
      {"station=bench%", nullptr, -1},
      {"station=a&station=b", nullptr, -1},
      {"sta+tion=a", nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    QString error;
    const std::optional<DashboardFilter> f = ParseDashboardQuery(c.query, error);
    if (!c.station) {
      EXPECT_FALSE(f);
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    ASSERT_TRUE(f) << error.toStdString();
    EXPECT_EQ(f->station.value_or(QString()), QString::fromUtf8(c.station));
    EXPECT_EQ(f->uutPid.value_or(-1), c.pid);
  }
}

TEST(DashboardHost, IsTheAddressReachedLocalhostOrAnAllowedName) {
  const QHostAddress v4(QStringLiteral("192.168.7.20"));
  const QHostAddress v6(QStringLiteral("fd00::7"));
  const QStringList allowed = {QStringLiteral("dashboard.plant")};
  const struct {
    const char* host;
    const QHostAddress& local;
    bool allowed;
  } cases[] = {
      {"192.168.7.20", v4, true},
      {"192.168.7.20:8470", v4, true},
      {"[fd00::7]:8470", v6, true},
      {"[FD00::7]", v6, true},
      {"localhost:8470", v4, true},
      {"dashboard.plant", v4, true},
      {"", v4, true},
      {"192.168.7.21", v4, false},
      {"evil.example", v4, false},
      {"dashboard.plant.evil", v4, false},
      {"localhost:x", v4, false},
      {"[fd00::7", v6, false},
      {"127.0.0.1", v4, false},
      {":8470", v4, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DashboardHostAllowed(c.host, c.local, allowed), c.allowed) << c.host;
}

// A self-signed certificate for 127.0.0.1 and localhost, made by openssl.
bool MakeCertificate(const QString& dir, QString& cert, QString& key) {
  cert = dir + QStringLiteral("/cert.pem");
  key = dir + QStringLiteral("/key.pem");
  QProcess openssl;
  openssl.start(
      QStringLiteral("openssl"),
      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
  return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}

QSslConfiguration Trusting(const QString& cert) {
  QSslConfiguration c = QSslConfiguration::defaultConfiguration();
  c.setCaCertificates(QSslCertificate::fromPath(cert));
  c.setPeerVerifyMode(QSslSocket::VerifyPeer);
  return c;
}

TEST_F(DashboardHttpTest, ServesHttpsWithTheCertificateGiven) {
  QString cert, key, error;
  ASSERT_TRUE(MakeCertificate(dir_.path(), cert, key));
  DashboardSettings s = Settings();
  s.tls = DashboardTls(cert, key, error);
  ASSERT_TRUE(s.tls) << error.toStdString();
  ServedDashboard served(s);
  const QSslConfiguration trust = Trusting(cert);
  HttpClient client(served.Port(), &trust);
  ASSERT_TRUE(client.Connected()) << client.Socket().errorString().toStdString();
  const HttpReply page = client.Get("/");
  EXPECT_TRUE(StatusIs(page, 200)) << page.status.toStdString();
  EXPECT_TRUE(page.body.contains("TARVEL line"));
  const HttpReply figures = client.Get("/api/dashboard");
  EXPECT_TRUE(StatusIs(figures, 200)) << figures.status.toStdString();
  // Plain HTTP to it gets no page.
  HttpClient plain(served.Port());
  plain.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(plain.ClosedByServer());
  EXPECT_TRUE(plain.Read().status.isEmpty());

  const struct {
    const char* what;
    QString cert;
    QString key;
    const char* says;
  } refused[] = {
      {"no certificate", dir_.filePath("none.pem"), key, "cannot read the certificate"},
      {"a key for a certificate", key, key, "holds no PEM certificate"},
      {"a certificate for a key", cert, cert, "holds no PEM private key"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_FALSE(DashboardTls(r.cert, r.key, error));
    EXPECT_TRUE(error.contains(QLatin1String(r.says))) << error.toStdString();
  }
}

// The station's dashboard command with HTTPS and an allowed name: as a plant
// would open it to its network.
TEST_F(DashboardHttpTest, TheCommandServesHttpsToTheNamesItIsGiven) {
  QString cert, key;
  ASSERT_TRUE(MakeCertificate(dir_.path(), cert, key));
  DashboardProcess server(path_,
                          {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key,
                           QStringLiteral("--allow-host"), QStringLiteral("Dashboard.Plant")});
  ASSERT_TRUE(server.Url().startsWith(QLatin1String("https://"))) << server.Url().toStdString();
  const QSslConfiguration trust = Trusting(cert);
  HttpClient client(server.Port(), &trust);
  ASSERT_TRUE(client.Connected()) << client.Socket().errorString().toStdString();
  EXPECT_TRUE(StatusIs(client.Get("/", "dashboard.plant:443"), 200));
  EXPECT_TRUE(StatusIs(client.Get("/", "127.0.0.1"), 200));
  EXPECT_TRUE(StatusIs(client.Get("/api/dashboard", "evil.example"), 421));
}

// The attacks of a client on the plant's network, on the dashboard command:
// its memory stays near its idle size and a client is answered throughout.
TEST_F(DashboardHttpTest, AttacksCostTheServerNeitherItsMemoryNorItsAnswers) {
  DashboardProcess server(path_);
  ASSERT_FALSE(server.Url().isEmpty());
  auto served = [&] {
    HttpClient client(server.Port());
    return StatusIs(client.Get("/api/dashboard"), 200) && StatusIs(client.Get("/"), 200);
  };
  ASSERT_TRUE(served());
  const qint64 idleKb = server.ResidentKb();
  ASSERT_GT(idleKb, 0);

  // 64 MB in a header and 64 MB of a GET's body, sent as fast as the server
  // takes them.
  const QByteArray chunk(1 << 20, 'a');
  for (const QByteArray& start :
       {QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: "),
        QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 209715200\r\n\r\n")}) {
    HttpClient attacker(server.Port());
    attacker.Send(start);
    for (int i = 0; i < 64 && attacker.Send(chunk); ++i) {
    }
    EXPECT_TRUE(attacker.ClosedByServer());
    EXPECT_TRUE(served());
  }
  // Three hundred connections that send half a head, and three hundred that
  // send nothing.
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 600; ++i) {
    held.push_back(std::make_unique<HttpClient>(server.Port()));
    if (i % 2) held.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  EXPECT_TRUE(served());
  held.clear();
  EXPECT_TRUE(served());
  const qint64 afterKb = server.ResidentKb();
#ifndef TARVEL_SANITIZED
  // Under a sanitizer every byte the server touches has shadow bytes of its
  // own: the bound holds for the server as it ships.
  EXPECT_LT(afterKb - idleKb, 16 * 1024) << "idle " << idleKb << " kB, after " << afterKb << " kB";
#endif
  std::printf("resident memory: idle %lld kB, after the attacks %lld kB\n",
              static_cast<long long>(idleKb), static_cast<long long>(afterKb));
}

TEST_F(DashboardHttpTest, AtItsDescriptorLimitTheServerGoesOnAnswering) {
  // Few descriptors, so that the connections below reach the limit.
  DashboardProcess server(path_, {}, [] {
    const rlimit few{64, 64};
    setrlimit(RLIMIT_NOFILE, &few);
  });
  ASSERT_FALSE(server.Url().isEmpty());
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 100; ++i) held.push_back(std::make_unique<HttpClient>(server.Port()));
  HttpClient client(server.Port());
  const HttpReply r = client.Get("/api/dashboard");
  EXPECT_TRUE(StatusIs(r, 200)) << r.status.toStdString();
  held.clear();
  HttpClient after(server.Port());
  EXPECT_TRUE(StatusIs(after.Get("/"), 200));
  EXPECT_TRUE(server.Running());
}

}  // namespace
