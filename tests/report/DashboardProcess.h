#pragma once
// `tarvel-station dashboard` on a free loopback port, stopped at the end, and
// a client that speaks HTTP/1.1 to a dashboard over a socket of its own.
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <cstdio>
#include <functional>
#include <memory>

#include "tests/e2e/StationProcess.h"

class DashboardProcess {
 public:
  // `inChild` runs in the new process before the station starts.
  explicit DashboardProcess(const QString& records, const QStringList& options = {},
                            const std::function<void()>& inChild = {}) {
    process_.setProcessEnvironment(NoDisplayEnvironment());
    if (inChild) process_.setChildProcessModifier(inChild);
    process_.start(QStringLiteral(STATION_EXE),
                   QStringList{QStringLiteral("dashboard"), QStringLiteral("--records"), records,
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                       options);
    // Only a hang guard: the line comes as soon as the server listens.
    while (!process_.canReadLine() && process_.waitForReadyRead(60000)) {
    }
    const QString line = QString::fromUtf8(process_.readLine());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("serving (https?://127\\.0\\.0\\.1:\\d+)/")).match(line);
    if (m.hasMatch()) url_ = m.captured(1);
  }
  ~DashboardProcess() {
    // A server that ended by itself (a crash, a sanitizer's report) says why.
    if (process_.waitForFinished(0) || process_.state() != QProcess::Running)
      std::fprintf(stderr, "the dashboard ended by itself, exit status %d:\n%s\n",
                   process_.exitCode(), process_.readAllStandardError().constData());
    process_.terminate();
    if (!process_.waitForFinished(30000)) process_.kill();
    process_.waitForFinished();
  }
  DashboardProcess(const DashboardProcess&) = delete;
  DashboardProcess& operator=(const DashboardProcess&) = delete;

  const QString& Url() const { return url_; }
  quint16 Port() const { return static_cast<quint16>(url_.section(':', -1).toUInt()); }
  // Its resident memory in kB, as the kernel counts it; -1 when gone.
  qint64 ResidentKb() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
    return -1;
  }
  bool Running() const { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
  QString url_;
};

struct HttpReply {
  QByteArray status;                    // "HTTP/1.1 200 OK"; empty when none came
  QMap<QByteArray, QByteArray> fields;  // header names in lower case
  QByteArray body;
};

// One connection to a dashboard; every wait is only a hang guard.
class HttpClient {
 public:
  explicit HttpClient(quint16 port, const QSslConfiguration* tls = nullptr,
                      const QString& peerName = {}) {
    if (tls) {
      auto* s = new QSslSocket;
      s->setSslConfiguration(*tls);
      if (!peerName.isEmpty()) s->setPeerVerifyName(peerName);
      socket_.reset(s);
      s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
      connected_ = s->waitForEncrypted(30000);
    } else {
      socket_ = std::make_unique<QTcpSocket>();
      socket_->connectToHost(QHostAddress::LocalHost, port);
      connected_ = socket_->waitForConnected(30000);
    }
  }
  bool Connected() const { return connected_; }
  QTcpSocket& Socket() { return *socket_; }

  // Writes all of `bytes`; false when the server stopped taking them.
  bool Send(const QByteArray& bytes) {
    if (socket_->write(bytes) != bytes.size()) return false;
    while (socket_->bytesToWrite() > 0)
      if (!socket_->waitForBytesWritten(30000)) return false;
    return true;
  }

  // One answer; a HEAD's has no body whatever its Content-Length says.
  HttpReply Read(bool head = false) {
    HttpReply r;
    qsizetype end = -1;
    while ((end = buffer_.indexOf("\r\n\r\n")) < 0)
      if (!More()) return r;
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    r.status = lines.front().trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      r.fields.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    buffer_.remove(0, end + 4);
    const qsizetype length = head ? 0 : r.fields.value("content-length").toLongLong();
    while (buffer_.size() < length)
      if (!More()) break;
    r.body = buffer_.left(length);
    buffer_.remove(0, length);
    return r;
  }

  HttpReply Get(const QByteArray& target, const QByteArray& host = "127.0.0.1") {
    if (!Send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) return {};
    return Read();
  }

  // Whether the server closed the connection (waiting for it up to the guard).
  bool ClosedByServer(int guardMs = 30000) {
    while (socket_->state() == QAbstractSocket::ConnectedState) {
      if (!socket_->waitForReadyRead(guardMs) &&
          socket_->state() == QAbstractSocket::ConnectedState)
        return false;
      buffer_ += socket_->readAll();
    }
    return true;
  }

 private:
  bool More() {
    if (socket_->bytesAvailable() == 0 && !socket_->waitForReadyRead(30000)) return false;
    buffer_ += socket_->readAll();
    return true;
  }

  std::unique_ptr<QTcpSocket> socket_;
  bool connected_ = false;
  QByteArray buffer_;
};
