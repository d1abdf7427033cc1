#pragma once
// The dashboard's HTTP/1.1 layer: GET and HEAD for a page that faces a plant's
// network, bounded in what a client can make it hold or wait on. A request
// head (request line and headers) is read up to a size and within a time, no
// request body is ever read, a kept-alive connection that says nothing is
// closed, and the connections open are capped: a new client is taken by
// closing the connection that has waited longest without a request. HTTP/1.0
// and "Connection: close" end the connection after its answer. Over TLS when
// given a certificate and key (Qt Network's TLS backend).
#include <QByteArray>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct HttpLimits {
  int maxHeadBytes = 16 * 1024;  // the request line and headers together
  int maxHeaders = 100;
  // From a new connection, or the first byte of a later request, to the end of
  // its head (a TLS handshake included).
  int headTimeoutMs = 10000;
  // A kept-alive connection without a new request.
  int idleTimeoutMs = 5000;
  // A client that does not take its answer.
  int writeTimeoutMs = 30000;
  // Further lowered to half the process's descriptor limit.
  int maxConnections = 200;
};

struct HttpRequest {
  QByteArray method;
  QByteArray target;   // as sent: the path, and '?' and the query, still encoded
  QByteArray host;     // the Host header; empty when none came (HTTP/1.0)
  QHostAddress local;  // the address the client reached
};

struct HttpAnswer {
  int status = 200;
  QByteArray contentType;
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // beyond those every answer has
};

// "404 Not Found" and the like.
QByteArray HttpStatusText(int status);

class DashboardHttp : public QTcpServer {
 public:
  // Called once per answer, on the server's thread; a late call for a
  // connection that is gone is dropped.
  using Reply = std::function<void(HttpAnswer)>;
  // Gets each request whose head was sound, and answers it through `reply`,
  // at once or later.
  using Handler = std::function<void(const HttpRequest&, Reply)>;

  DashboardHttp(HttpLimits limits, Handler handler,
                std::optional<QSslConfiguration> tls = std::nullopt);
  ~DashboardHttp() override;

  // 0 when the address cannot be taken; `error` says why.
  quint16 Start(const QHostAddress& address, quint16 port, QString& error);

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  struct Connection;
  void Adopt(qintptr descriptor);
  void Read(quint64 id);
  void Written(quint64 id);
  void TimedOut(quint64 id);
  // Writes the answer; a request of `method` HEAD gets its headers alone.
  void Send(quint64 id, quint64 serial, const HttpAnswer& answer);
  void Refuse(Connection& c, int status, const QByteArray& why);
  void Write(Connection& c, const HttpAnswer& answer, bool headOnly);
  void WaitForRequest(Connection& c);
  void Drop(quint64 id);
  // Closes the connection that has waited longest without a request (else the
  // slowest head, else the slowest reader); false when every one is being
  // answered.
  bool DropOldestIdle();
  void AcceptFailed(QAbstractSocket::SocketError error);

  HttpLimits limits_;
  Handler handler_;
  std::optional<QSslConfiguration> tls_;
  int maxConnections_ = 0;
  quint64 nextId_ = 1;
  std::map<quint64, std::unique_ptr<Connection>> connections_;
};
