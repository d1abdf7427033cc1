// What the dashboard's server answers, asked directly: the pages, a run's PDF, the refusals
// (405, 404, 400), the escaping of a hostile serial, and a database that is
// missing or does not answer; and the worker threads that read the database.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "report/DashboardServer.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/report/DashboardSeed.h"

namespace {

const QDate Today(2026, 12, 16);

class DashboardServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = SqliteTarget(dir_.filePath(QStringLiteral("runs.sqlite")));
    runs_ = DashboardRuns(Today);
    StoreRuns(target_, runs_);
  }
  DashboardSettings Settings() {
    DashboardSettings s;
    s.target = target_;
    s.today = [] { return Today; };
    return s;
  }
  QTemporaryDir dir_;
  RecordsTarget target_;
  std::vector<RunRecord> runs_;
};

QByteArray Header(const DashboardAnswer& a, const QByteArray& name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return {};
}

TEST_F(DashboardServerTest, AnswersEachRequestWithItsStatus) {
  DashboardServer server(Settings());
  const struct {
    const char* method;
    const char* url;
    int status;
    const char* type;
  } cases[] = {
      {"GET", "/", 200, "text/html"},
      {"GET", "/?days=anything", 200, "text/html"},  // the page; its script asks for figures
      {"GET", "/dashboard.js", 200, "text/javascript"},
      {"GET", "/dashboard.css", 200, "text/css"},
      {"GET", "/api/dashboard", 200, "application/json"},
      {"GET", "/api/dashboard?days=90&station=bench-1&pid=800c&simulated=exclude", 200,
       "application/json"},
      {"GET", "/api/dashboard?days=0", 400, "application/json"},
      {"GET", "/api/dashboard?days=91", 400, "application/json"},
      {"GET", "/api/dashboard?days=7x", 400, "application/json"},
      {"GET", "/api/dashboard?days=7&days=8", 400, "application/json"},
      {"GET", "/api/dashboard?pid=800G", 400, "application/json"},
      {"GET", "/api/dashboard?pid=12345", 400, "application/json"},
      {"GET", "/api/dashboard?simulated=yes", 400, "application/json"},
      {"GET", "/api/dashboard?verdict=PASS", 400, "application/json"},
      {"GET", "/run/00000000-0000-0000-0000-000000000000", 404, "text/html"},
      {"GET", "/run/00000000-0000-0000-0000-000000000000/report.pdf", 404, "text/html"},
      {"GET", "/run/not-a-run", 404, "text/html"},
      {"GET", "/run/", 404, "text/html"},
      {"GET", "/api/", 404, "text/html"},
      {"GET", "/../../etc/passwd", 404, "text/html"},
      {"GET", "/dashboard/", 404, "text/html"},
      {"POST", "/api/dashboard", 405, "text/plain"},
      {"PUT", "/", 405, "text/plain"},
      {"DELETE", "/run/00000000-0000-0000-0000-000000000000", 405, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    const DashboardAnswer a = server.Answer(c.method, QUrl(QString::fromLatin1(c.url)));
    EXPECT_EQ(a.status, c.status) << a.body.toStdString();
    EXPECT_TRUE(a.contentType.startsWith(c.type)) << a.contentType.toStdString();
    EXPECT_TRUE(Header(a, "Content-Security-Policy").contains("default-src 'none'"));
    EXPECT_EQ(Header(a, "X-Content-Type-Options"), "nosniff");
    if (c.status == 405) {
      EXPECT_EQ(Header(a, "Allow"), "GET, HEAD");
    }
    if (c.status == 400) {
      EXPECT_FALSE(QJsonDocument::fromJson(a.body).object().value("error").toString().isEmpty());
    }
  }
}

TEST_F(DashboardServerTest, ARunPageShowsAHostileSerialAsText) {
  DashboardServer server(Settings());
  const RunRecord& hostile = runs_[5];
  ASSERT_EQ(hostile.serial, HostileSerial());
  const DashboardAnswer a = server.Answer("GET", QUrl(QStringLiteral("/run/") + hostile.id));
  ASSERT_EQ(a.status, 200);
  const QString page = QString::fromUtf8(a.body);
  EXPECT_TRUE(page.contains(QStringLiteral("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;")));
  EXPECT_FALSE(page.contains(QStringLiteral("<script")));
  EXPECT_TRUE(page.contains(QStringLiteral("Bits that may be stuck low: 00000008")));
  EXPECT_TRUE(page.contains(QStringLiteral("Write ABC, Read D")));
  const QString pdf = QStringLiteral("/run/%1/report.pdf").arg(hostile.id);
  EXPECT_TRUE(page.contains(QStringLiteral("href=\"%1\"").arg(pdf)));
  const DashboardAnswer report = server.Answer("GET", QUrl(pdf));
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.contentType, "application/pdf");
  EXPECT_TRUE(report.body.startsWith("%PDF"));
  // In the figures the serial is a JSON string, which the page's script shows as text.
  const DashboardAnswer figures =
      server.Answer("GET", QUrl(QStringLiteral("/api/dashboard?simulated=include")));
  const QJsonObject json = QJsonDocument::fromJson(figures.body).object();
  EXPECT_EQ(json.value("failures").toArray().first().toObject().value("serial").toString(),
            HostileSerial());
}

TEST(DashboardServer, AMissingOrSilentDatabaseIsSaidNotWaitedFor) {
  QTemporaryDir dir;
  // A server that takes the connection and never says a word: libpq would
  // wait for it up to its connect timeout.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QString error;
  const struct {
    const char* what;
    RecordsTarget target;
    const char* says;
  } cases[] = {
      {"missing file", SqliteTarget(dir.filePath(QStringLiteral("none.sqlite"))), "cannot open"},
      {"silent server",
       *ParseRecordsTarget(
           QStringLiteral("postgresql://tarvel@127.0.0.1:%1/records").arg(silent.serverPort()),
           error),
       "did not answer within 0.3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DashboardSettings s;
    s.target = c.target;
    s.answerWithinMs = 300;
    DashboardServer server(s);
    const DashboardAnswer figures = server.Answer("GET", QUrl(QStringLiteral("/api/dashboard")));
    EXPECT_EQ(figures.status, 503);
    EXPECT_TRUE(figures.body.contains(c.says)) << figures.body.toStdString();
    const DashboardAnswer run =
        server.Answer("GET", QUrl(QStringLiteral("/run/00000000-0000-0000-0000-000000000000")));
    EXPECT_EQ(run.status, 503);
    EXPECT_TRUE(run.contentType.startsWith("text/html"));
    // The page itself needs no database.
    EXPECT_EQ(server.Answer("GET", QUrl(QStringLiteral("/"))).status, 200);
  }
}

// Every job runs, on one of the workers' own threads, and a thread keeps what
// it holds per thread from one job to its next (as a worker keeps its
// database connection).
TEST(DashboardWorkers, RunEveryJobOnTheirOwnThreadsWhichKeepTheirState) {
  constexpr int Jobs = 40;
  std::mutex mutex;
  std::map<std::thread::id, int> jobsOf;  // under mutex
  std::map<std::thread::id, int> keptOf;  // under mutex: the thread's own count after its last job
  std::promise<void> allDone;
  int done = 0;  // under mutex
  {
    DashboardWorkers workers(2);
    for (int i = 0; i < Jobs; ++i)
      workers.Post([&] {
        thread_local int kept = 0;
        ++kept;
        const std::lock_guard lock(mutex);
        ++jobsOf[std::this_thread::get_id()];
        keptOf[std::this_thread::get_id()] = kept;
        if (++done == Jobs) allDone.set_value();
      });
    allDone.get_future().wait();
  }
  EXPECT_LE(jobsOf.size(), 2u);
  EXPECT_EQ(jobsOf.count(std::this_thread::get_id()), 0u);
  int total = 0;
  for (const auto& [thread, jobs] : jobsOf) {
    total += jobs;
    EXPECT_EQ(keptOf[thread], jobs);
  }
  EXPECT_EQ(total, Jobs);
}

}  // namespace
