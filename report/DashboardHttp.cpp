#include "report/DashboardHttp.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string_view>

namespace {

qint64 NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsToken(const QByteArray& s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
           extra.find(ch) != std::string_view::npos;
  });
}

// What a request head says, or why it is refused.
struct Parsed {
  int refuse = 0;  // the status of the refusal; 0 when the head is sound
  QByteArray why;
  HttpRequest request;
  bool closeAfter = false;
  bool hasBody = false;
};

Parsed ParseHead(const QByteArray& head, int maxHeaders) {
  Parsed p;
  auto refuse = [&p](int status, const char* why) {
    p.refuse = status;
    p.why = why;
    return p;
  };
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& line : lines)
    if (line.endsWith('\r')) line.chop(1);
  const QList<QByteArray> parts = lines.front().split(' ');
  if (parts.size() != 3 || !IsToken(parts[0]))
    return refuse(400, "The request line is not METHOD /PATH HTTP/1.1.");
  p.request.method = parts[0];
  p.request.target = parts[1];
  if (!p.request.target.startsWith('/') ||
      !std::all_of(p.request.target.begin(), p.request.target.end(),
                   [](char ch) { return ch > 0x20 && ch < 0x7F; }))
    return refuse(400, "The request's target is not a path.");
  const QByteArray& version = parts[2];
  const bool http10 = version == "HTTP/1.0";
  if (!http10 && version != "HTTP/1.1") {
    if (version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.')
      return refuse(505, "Only HTTP/1.1 and HTTP/1.0 are served.");
    return refuse(400, "The request line is not METHOD /PATH HTTP/1.1.");
  }
  if (lines.size() - 1 > maxHeaders) return refuse(431, "The request has too many headers.");
  int hosts = 0;
  std::optional<qint64> length;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    // A folded line is a way of hiding a header from one reader and not another.
    if (line.startsWith(' ') || line.startsWith('\t'))
      return refuse(400, "Folded header lines are not taken.");
    const qsizetype colon = line.indexOf(':');
    if (colon < 1 || !IsToken(line.left(colon)))
      return refuse(400, "A header line is not NAME: VALUE.");
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (std::any_of(value.begin(), value.end(), [](char ch) {
          return (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7F;
        }))
      return refuse(400, "A header holds a control character.");
    const QByteArray name = line.left(colon).toLower();
    if (name == "host") {
      ++hosts;
      p.request.host = value;
    } else if (name == "content-length") {
      bool ok =
          value.size() <= 18 && !value.isEmpty() &&
          std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      const qint64 n = ok ? value.toLongLong(&ok) : -1;
      if (!ok || (length && *length != n)) return refuse(400, "The Content-Length is not sound.");
      length = n;
    } else if (name == "transfer-encoding") {
      p.hasBody = true;
    } else if (name == "connection") {
      for (const QByteArray& option : value.split(','))
        if (option.trimmed().toLower() == "close") p.closeAfter = true;
    }
  }
  if (hosts > 1 || (!http10 && hosts == 0))
    return refuse(400, "An HTTP/1.1 request names its Host once.");
  // No keep-alive for HTTP/1.0: its clients wait for the connection's end.
  if (http10) p.closeAfter = true;
  if (length && *length > 0) p.hasBody = true;
  return p;
}

}  // namespace

QByteArray HttpStatusText(int status) {
  const char* text = [status] {
    switch (status) {
      case 200:
        return "OK";
      case 400:
        return "Bad Request";
      case 403:
        return "Forbidden";
      case 404:
        return "Not Found";
      case 405:
        return "Method Not Allowed";
      case 408:
        return "Request Timeout";
      case 413:
        return "Content Too Large";
      case 421:
        return "Misdirected Request";
      case 431:
        return "Request Header Fields Too Large";
      case 500:
        return "Internal Server Error";
      case 503:
        return "Service Unavailable";
      case 505:
        return "HTTP Version Not Supported";
      default:
        return "Unknown";
    }
  }();
  return QByteArray::number(status) + ' ' + text;
}

struct DashboardHttp::Connection {
  enum class State { Head, Answering, Writing, Closing };

  Connection(quint64 id, QTcpSocket* socket) : id(id), socket(socket), timer(new QTimer(socket)) {
    timer->setSingleShot(true);
  }
  ~Connection() {
    timer->stop();
    socket->disconnect();
    socket->abort();  // the descriptor is free at once
    // Later: the socket may be the sender of the signal being handled. When
    // the server ends, no event loop may be left to do it.
    if (deleteNow)
      delete socket;
    else
      socket->deleteLater();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  quint64 id;
  QTcpSocket* socket;  // owned
  QTimer* timer;       // the socket's child: the deadline of the current state
  State state = State::Head;
  bool awaitingFirstByte = false;  // kept alive after an answer, no byte of a new request yet
  qint64 since = NowMs();          // when the current state began
  quint64 serial = 0;              // requests taken, so that a late answer is known
  bool closeAfter = false;
  bool headOnly = false;
  bool deleteNow = false;
  QByteArray head;  // bytes of the request head read so far
};

DashboardHttp::DashboardHttp(HttpLimits limits, Handler handler,
                             std::optional<QSslConfiguration> tls)
    : limits_(limits), handler_(std::move(handler)), tls_(std::move(tls)) {
  connect(this, &QTcpServer::acceptError, this,
          [this](QAbstractSocket::SocketError error) { AcceptFailed(error); });
}

DashboardHttp::~DashboardHttp() {
  close();
  for (auto& [id, c] : connections_) c->deleteNow = true;
  connections_.clear();
}

quint16 DashboardHttp::Start(const QHostAddress& address, quint16 port, QString& error) {
  // Each connection costs a descriptor; the database, Qt and the PDF's fonts
  // need the rest.
  maxConnections_ = limits_.maxConnections;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    maxConnections_ = static_cast<int>(
        std::min<rlim_t>(maxConnections_, std::max<rlim_t>(4, files.rlim_cur / 2)));
  if (!listen(address, port)) {
    error = errorString();
    return 0;
  }
  return serverPort();
}

void DashboardHttp::incomingConnection(qintptr descriptor) { Adopt(descriptor); }

void DashboardHttp::Adopt(qintptr descriptor) {
  if (static_cast<int>(connections_.size()) >= maxConnections_ && !DropOldestIdle()) {
    // Every connection is being answered: this one has to come back.
    ::close(static_cast<int>(descriptor));
    return;
  }
  QTcpSocket* socket = tls_ ? new QSslSocket : new QTcpSocket;
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    ::close(static_cast<int>(descriptor));
    return;
  }
  // Qt would otherwise read all a client sends into memory: a head past the
  // limit is refused, and a body is never read.
  socket->setReadBufferSize(limits_.maxHeadBytes + 4);
  const quint64 id = nextId_++;
  Connection& c = *connections_.emplace(id, std::make_unique<Connection>(id, socket)).first->second;
  connect(socket, &QIODevice::readyRead, this, [this, id] { Read(id); });
  connect(socket, &QIODevice::bytesWritten, this, [this, id] { Written(id); });
  if (auto* tls = qobject_cast<QSslSocket*>(socket))
    connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, id] { Written(id); });
  // Queued: a socket may say so inside a call of ours on it.
  connect(
      socket, &QAbstractSocket::disconnected, this, [this, id] { Drop(id); }, Qt::QueuedConnection);
  connect(
      socket, &QAbstractSocket::errorOccurred, this, [this, id] { Drop(id); },
      Qt::QueuedConnection);
  c.timer->callOnTimeout(this, [this, id] { TimedOut(id); });
  c.timer->start(limits_.headTimeoutMs);
  if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
    tls->setSslConfiguration(*tls_);
    tls->startServerEncryption();
  }
}

void DashboardHttp::Read(quint64 id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.state == Connection::State::Closing) {
    // What a client still sends after its last answer is dropped unread, so
    // that closing does not reset the connection before that answer is read.
    c.socket->skip(c.socket->bytesAvailable());
    return;
  }
  if (c.state != Connection::State::Head) return;  // the rest waits in the bounded buffer
  const qsizetype room = limits_.maxHeadBytes + 4 - c.head.size();
  if (room > 0) c.head += c.socket->read(room);
  // Empty lines before a request are allowed and skipped.
  qsizetype blank = 0;
  while (blank < c.head.size() && (c.head[blank] == '\r' || c.head[blank] == '\n')) ++blank;
  c.head.remove(0, blank);
  if (c.head.isEmpty()) return;
  if (c.awaitingFirstByte) {
    c.awaitingFirstByte = false;
    c.since = NowMs();
    c.timer->start(limits_.headTimeoutMs);
  }
  const qsizetype crlf = c.head.indexOf("\r\n\r\n");
  const qsizetype lf = c.head.indexOf("\n\n");
  const bool crlfFirst = crlf >= 0 && (lf < 0 || crlf < lf);
  const qsizetype end = crlfFirst ? crlf : lf;
  if (end < 0 ? c.head.size() > limits_.maxHeadBytes : end > limits_.maxHeadBytes) {
    Refuse(c, 431,
           QByteArray("The request line and headers are over ") +
               QByteArray::number(limits_.maxHeadBytes / 1024) + " kB.");
    return;
  }
  if (end < 0) return;
  const QByteArray head = c.head.left(end);
  c.head.remove(0, end + (crlfFirst ? 4 : 2));
  Parsed p = ParseHead(head, limits_.maxHeaders);
  if (p.refuse) {
    Refuse(c, p.refuse, p.why);
    return;
  }
  const bool read = p.request.method == "GET" || p.request.method == "HEAD";
  if (read && p.hasBody) {
    Refuse(c, 413, "A GET or HEAD request carries no body.");
    return;
  }
  c.state = Connection::State::Answering;
  c.timer->stop();
  c.since = NowMs();
  // A body of another method is never read, so the connection ends with its answer.
  c.closeAfter = p.closeAfter || p.hasBody || !read;
  c.headOnly = p.request.method == "HEAD";
  const quint64 serial = ++c.serial;
  p.request.local = c.socket->localAddress();
  handler_(p.request, [server = QPointer<DashboardHttp>(this), id, serial](HttpAnswer answer) {
    if (server) server->Send(id, serial, answer);
  });
}

void DashboardHttp::Send(quint64 id, quint64 serial, const HttpAnswer& answer) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.state != Connection::State::Answering || c.serial != serial) return;
  Write(c, answer, c.headOnly);
}

void DashboardHttp::Refuse(Connection& c, int status, const QByteArray& why) {
  c.closeAfter = true;
  c.head.clear();
  Write(c,
        {status,
         "text/plain; charset=utf-8",
         why + '\n',
         {{"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"},
          {"Content-Security-Policy", "default-src 'none'"}}},
        false);
}

void DashboardHttp::Write(Connection& c, const HttpAnswer& answer, bool headOnly) {
  QByteArray out = "HTTP/1.1 " + HttpStatusText(answer.status) + "\r\nDate: " +
                   QLocale::c()
                       .toString(QDateTime::currentDateTimeUtc(),
                                 QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                       .toLatin1() +
                   "\r\n";
  if (!answer.contentType.isEmpty()) out += "Content-Type: " + answer.contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += c.closeAfter ? QByteArray("Connection: close\r\n")
                      : "Connection: keep-alive\r\nKeep-Alive: timeout=" +
                            QByteArray::number(limits_.idleTimeoutMs / 1000) + "\r\n";
  out += "\r\n";
  if (!headOnly) out += answer.body;
  c.state = Connection::State::Writing;
  c.since = NowMs();
  c.timer->start(limits_.writeTimeoutMs);
  c.socket->write(out);
}

void DashboardHttp::Written(quint64 id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.state != Connection::State::Writing) return;
  auto* tls = qobject_cast<QSslSocket*>(c.socket);
  if (c.socket->bytesToWrite() > 0 || (tls && tls->encryptedBytesToWrite() > 0)) return;
  if (c.closeAfter) {
    // Our side ends; the client's is read and dropped until it closes (or for
    // a few seconds at most), so that the answer reaches it whole.
    c.state = Connection::State::Closing;
    c.timer->start(limits_.idleTimeoutMs);
    c.head.clear();
    if (tls) {
      tls->disconnectFromHost();
    } else {
      ::shutdown(static_cast<int>(c.socket->socketDescriptor()), SHUT_WR);
      Read(c.id);
    }
    return;
  }
  WaitForRequest(c);
}

void DashboardHttp::WaitForRequest(Connection& c) {
  c.state = Connection::State::Head;
  c.awaitingFirstByte = true;
  c.since = NowMs();
  c.timer->start(limits_.idleTimeoutMs);
  // A request sent behind the last one is already here.
  if (!c.head.isEmpty() || c.socket->bytesAvailable() > 0) Read(c.id);
}

void DashboardHttp::TimedOut(quint64 id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.state == Connection::State::Head && !c.head.isEmpty()) {
    Refuse(c, 408, "The request did not come in time.");
    return;
  }
  if (c.state != Connection::State::Answering) Drop(id);
}

void DashboardHttp::Drop(quint64 id) { connections_.erase(id); }

bool DashboardHttp::DropOldestIdle() {
  // Idle first, then a head coming slowly, then an answer taken slowly; one
  // being answered is never dropped (its answer comes within a bound).
  auto rank = [](const Connection& c) {
    switch (c.state) {
      case Connection::State::Head:
        return c.head.isEmpty() ? 0 : 1;
      case Connection::State::Writing:
      case Connection::State::Closing:
        return 2;
      case Connection::State::Answering:
        break;
    }
    return 3;
  };
  const Connection* oldest = nullptr;
  for (const auto& [id, c] : connections_) {
    if (rank(*c) == 3) continue;
    if (!oldest || std::pair(rank(*c), c->since) < std::pair(rank(*oldest), oldest->since))
      oldest = c.get();
  }
  if (!oldest) return false;
  Drop(oldest->id);
  return true;
}

void DashboardHttp::AcceptFailed(QAbstractSocket::SocketError error) {
  // QTcpServer stops accepting after an error. Out of descriptors, the oldest
  // idle connection makes room for the new client; with none to close, the
  // next try comes after a pause rather than in a loop.
  if (error == QAbstractSocket::SocketResourceError && DropOldestIdle()) {
    QTimer::singleShot(0, this, [this] { resumeAccepting(); });
  } else {
    QTimer::singleShot(250, this, [this] { resumeAccepting(); });
  }
}
