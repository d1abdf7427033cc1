// The dashboard as a browser sees it: the station's `dashboard` command serves
// a seeded database, headless Chromium loads the page, runs its script and
// dumps the document, and the figures shown are checked, a hostile serial
// among them. Also the refusals of the real server over a socket.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "tests/e2e/StationProcess.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/report/DashboardProcess.h"
#include "tests/report/DashboardSeed.h"

namespace {

const QString Chromium = QStringLiteral("/usr/bin/chromium");

// The document after the page's script ran (virtual time lets its first
// request finish without waiting on the clock).
QString DumpDom(const QString& url) {
  QTemporaryDir profile;
  QProcess chromium;
  chromium.start(
      Chromium,
      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
       QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
       QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
       QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
       QStringLiteral("--user-data-dir=") + profile.path(),
       QStringLiteral("--virtual-time-budget=5000"), QStringLiteral("--dump-dom"), url});
  EXPECT_TRUE(chromium.waitForFinished(120000)) << "chromium hung";
  return QString::fromUtf8(chromium.readAllStandardOutput());
}

// The first line of a raw HTTP exchange.
QByteArray StatusLine(quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(30000)) return "no connection";
  socket.write(request);
  socket.waitForBytesWritten(30000);
  QByteArray answer;
  while (!answer.contains("\r\n") && socket.waitForReadyRead(30000)) answer += socket.readAll();
  return answer.left(answer.indexOf("\r\n"));
}

class DashboardBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFile::exists(Chromium)) GTEST_SKIP() << "no " << Chromium.toStdString();
    path_ = dir_.filePath(QStringLiteral("runs.sqlite"));
    runs_ = DashboardRuns(QDateTime::currentDateTimeUtc().date());
    StoreRuns(SqliteTarget(path_), runs_);
  }
  QTemporaryDir dir_;
  QString path_;
  std::vector<RunRecord> runs_;
};

TEST_F(DashboardBrowserTest, ThePageShowsTheFiguresAndAHostileSerialAsText) {
  DashboardProcess server(path_);
  ASSERT_FALSE(server.Url().isEmpty());
  const QString dom = DumpDom(server.Url() + QStringLiteral("/?days=7&simulated=include"));
  ASSERT_TRUE(dom.contains(QStringLiteral("id=\"status\""))) << dom.toStdString();
  EXPECT_FALSE(dom.contains(QStringLiteral("class=\"problem\""))) << dom.toStdString();
  const QStringList shown = {
      // today per station: runs, passes, boards, first-pass yield
      QStringLiteral("<tr data-station=\"bench-1\"><td>bench-1</td><td class=\"number\">3</td>"
                     "<td class=\"number\">2</td><td class=\"number\">2</td>"
                     "<td class=\"number fpy\">50.0%</td>"),
      QStringLiteral("<tr data-station=\"bench-2\"><td>bench-2</td><td class=\"number\">2</td>"
                     "<td class=\"number\">0</td><td class=\"number\">2</td>"
                     "<td class=\"number fpy\">0.0%</td>"),
      QStringLiteral("data-fpy=\"33.3%\""),
      QStringLiteral("data-step=\"Write ABC, Read D\" data-failures=\"4\""),
      QStringLiteral("data-step=\"Write D, Read ABC\" data-failures=\"2\""),
      QStringLiteral("data-line=\"3\" data-boards=\"3\""),
      QStringLiteral("data-line=\"17\" data-boards=\"1\""),
      QStringLiteral("data-line=\"31\" data-boards=\"1\""),
      QStringLiteral("data-line=\"10\" data-boards=\"0\""),
      QStringLiteral("data-line=\"4\" data-boards=\"0\""),
      QStringLiteral("<tr data-pid=\"800D\"><td>800D</td><td class=\"number\">1</td>"
                     "<td class=\"number fail\">1</td>"),
      // the hostile serial, as text in its cell
      QStringLiteral("<td class=\"serial\">&lt;script&gt;alert('x')&lt;/script&gt;</td>"),
      QStringLiteral("href=\"/run/") + runs_[5].id + QLatin1Char('"'),
  };
  for (const QString& s : shown) EXPECT_TRUE(dom.contains(s)) << s.toStdString();
  EXPECT_EQ(dom.count(QStringLiteral("<tr class=\"failure\">")), 5);
  EXPECT_FALSE(dom.contains(QStringLiteral("<script>alert")));
  // The seven days on the chart's axis: the five without runs as gaps.
  EXPECT_EQ(dom.count(QStringLiteral("class=\"day none\"")), 5);
  EXPECT_EQ(dom.count(QStringLiteral("class=\"day\"")), 2);

  // Simulated runs out, as by default: the hostile serial's run goes, and line
  // 3 has two boards.
  const QString real = DumpDom(server.Url() + QStringLiteral("/?days=7"));
  EXPECT_TRUE(real.contains(QStringLiteral("data-line=\"3\" data-boards=\"2\"")));
  EXPECT_EQ(real.count(QStringLiteral("<tr class=\"failure\">")), 4);

  // A station of which no run is recorded: said so, and no figures drawn that
  // would pass for a line without faults.
  const QString unknown = DumpDom(server.Url() + QStringLiteral("/?station=bench+1"));
  EXPECT_TRUE(unknown.contains(
      QStringLiteral("class=\"problem\">No run of a station \"bench 1\" is recorded.")))
      << unknown.toStdString();
  EXPECT_FALSE(unknown.contains(QStringLiteral("No failures.")));
  EXPECT_FALSE(unknown.contains(QStringLiteral("data-line=")));

  const QString run = DumpDom(server.Url() + QStringLiteral("/run/") + runs_[5].id);
  EXPECT_TRUE(run.contains(QStringLiteral("<td>&lt;script&gt;alert('x')&lt;/script&gt;</td>")))
      << run.toStdString();
  EXPECT_TRUE(run.contains(QStringLiteral("Bits that may be stuck low: 00000008")));
}

TEST_F(DashboardBrowserTest, APageWithoutItsDatabaseSaysSo) {
  DashboardProcess server(dir_.filePath(QStringLiteral("gone.sqlite")));
  ASSERT_FALSE(server.Url().isEmpty());
  const QString dom = DumpDom(server.Url() + QStringLiteral("/"));
  EXPECT_TRUE(
      dom.contains(QStringLiteral("class=\"problem\">Cannot read the records: cannot open")))
      << dom.toStdString();
}

TEST_F(DashboardBrowserTest, TheServerRefusesWhatItDoesNotServeAndLivesOn) {
  DashboardProcess server(path_);
  ASSERT_FALSE(server.Url().isEmpty());
  const struct {
    QByteArray request;
    QByteArray status;
  } cases[] = {
      {"POST /api/dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 405 Method Not Allowed"},
      {"GET /api/dashboard?days=365 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusLine(server.Port(), c.request), c.status);
  // Garbage in place of a request costs that connection only.
  StatusLine(server.Port(), QByteArray("\x01\x02 nonsense \xff\r\n\r\n", 18));
  EXPECT_EQ(StatusLine(server.Port(), "GET /api/dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK");
}

}  // namespace
