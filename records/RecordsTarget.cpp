#include "records/RecordsTarget.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString kForm = QStringLiteral("postgresql://USER@HOST:PORT/DB");

QString Decoded(const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); }

QString Encoded(const QString& part, const QByteArray& keep = {}) {
  return QString::fromLatin1(QUrl::toPercentEncoding(part, keep));
}

QString PasswordRefused() {
  return QStringLiteral(
      "--records: a password on the command line is refused; set PGPASSWORD or use ~/.pgpass");
}

// The libpq settings that a keyword string starts with ("host=db dbname=runs").
bool IsKeywordString(const QString& text) {
  static const QRegularExpression keyword(
      QStringLiteral("^\\s*(host|hostaddr|port|dbname|user|password|passfile|sslmode|service|"
                     "connect_timeout|application_name|options)\\s*="),
      QRegularExpression::CaseInsensitiveOption);
  return keyword.match(text).hasMatch();
}

// The URL with everything that may be a secret left out: the part of the user
// info after its first ':' (plain or %3A) and the query. For messages only.
QString WithoutSecret(const QString& url) {
  const qsizetype start = url.indexOf(QStringLiteral("://"));
  if (start < 0) return url;
  QString rest = url.mid(start + 3);
  static const QRegularExpression tail(QStringLiteral("[?#]"));
  if (const qsizetype cut = rest.indexOf(tail); cut >= 0)
    rest = rest.left(cut) + QStringLiteral("?...");
  // The user info ends at the last '@': a password may hold '/' or '@'.
  if (const qsizetype at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
    QString user = rest.left(at);
    static const QRegularExpression colon(QStringLiteral(":|%3a"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (const qsizetype cut = user.indexOf(colon); cut >= 0)
      user = user.left(cut) + QStringLiteral(":...");
    rest = user + rest.mid(at);
  }
  return url.left(start + 3) + rest;
}

// A value that is no postgresql:// URL but may still hold one's user info
// (a misspelt scheme, a JDBC URL, slashes left out), shown for a message: its
// scheme, then "..." for everything up to its last '@', then its host and
// database; a value without '@' but with a ':' after its scheme is not shown.
QString SchemeOnlyShown(const QString& text) {
  static const QRegularExpression head(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:/*"));
  const QRegularExpressionMatch m = head.match(text);
  const qsizetype start = m.hasMatch() ? m.capturedLength() : 0;
  QString rest = text.mid(start);
  static const QRegularExpression tail(QStringLiteral("[?#]"));
  if (const qsizetype cut = rest.indexOf(tail); cut >= 0)
    rest = rest.left(cut) + QStringLiteral("?...");
  if (const qsizetype at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
    rest = QStringLiteral("...") + rest.mid(at);
  } else if (rest.contains(QLatin1Char(':'))) {
    rest = QStringLiteral("...");
  }
  return text.left(start) + rest;
}

// A value that looks like a URL: a scheme, then "//" or a user's '@'
// ("postgressql://...", "jdbc:postgresql://...", "postgresql:station@...").
bool LooksLikeUrl(const QString& text) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  return scheme.match(text).hasMatch() &&
         (text.contains(QStringLiteral("//")) || text.contains(QLatin1Char('@')));
}

bool NotOfTheForm(const QString& text, const QString& why, QString& error) {
  error =
      QStringLiteral("--records: \"%1\" is not of the form %2%3")
          .arg(WithoutSecret(text), kForm, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
  return false;
}

bool ParseQuery(const QString& text, const QString& query, RecordsTarget& t, QString& error) {
  for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    const QString key = Decoded(pair.left(eq)).toLower();
    const QString value = eq < 0 ? QString() : Decoded(pair.mid(eq + 1));
    if (key == QLatin1String("password")) {
      error = PasswordRefused();
      return false;
    }
    static const QStringList modes{QStringLiteral("disable"),   QStringLiteral("allow"),
                                   QStringLiteral("prefer"),    QStringLiteral("require"),
                                   QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    if (key == QLatin1String("sslmode") && modes.contains(value)) {
      t.sslmode = value;
    } else if (key == QLatin1String("sslmode")) {
      return NotOfTheForm(
          text, QStringLiteral("sslmode is one of ") + modes.join(QStringLiteral(", ")), error);
    } else if (key == QLatin1String("host") && value.startsWith(QLatin1Char('/'))) {
      t.host = value;
    } else {
      return NotOfTheForm(
          text, QStringLiteral("the only settings after ? are sslmode and host=/SOCKET-FOLDER"),
          error);
    }
  }
  return true;
}

}  // namespace

QString RecordsTarget::Name() const {
  switch (kind) {
    case Kind::Off:
      return QStringLiteral("off");
    case Kind::SQLite:
      return path;
    case Kind::PostgreSQL: {
      const QString shownHost = host.startsWith(QLatin1Char('/')) ? Encoded(host)
                                : host.contains(QLatin1Char(':'))
                                    ? QLatin1Char('[') + host + QLatin1Char(']')
                                    : host;
      // One pass: a "%2F" of the socket folder is no place marker.
      QString name = QStringLiteral("postgresql://%1@%2:%3/%4")
                         .arg(Encoded(user), shownHost, QString::number(port), Encoded(database));
      if (!sslmode.isEmpty()) name += QStringLiteral("?sslmode=") + sslmode;
      return name;
    }
  }
  return {};
}

std::optional<RecordsTarget> ParseRecordsTarget(const QString& text, QString& error) {
  RecordsTarget t;
  if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
    t.kind = RecordsTarget::Kind::Off;
    return t;
  }
  if (text.isEmpty()) {
    error = QStringLiteral("--records: give a file, a postgresql:// URL or off");
    return std::nullopt;
  }
  if (IsKeywordString(text)) {
    // Never a file name: the keywords may well hold a password.
    static const QRegularExpression password(QStringLiteral("(^|\\s)password\\s*="),
                                             QRegularExpression::CaseInsensitiveOption);
    error = password.match(text).hasMatch()
                ? PasswordRefused()
                : QStringLiteral(
                      "--records: a libpq keyword string is not taken; write the "
                      "server as %1, e.g. postgresql://tarvel@db.plant:5432/records")
                      .arg(kForm);
    return std::nullopt;
  }
  static const QRegularExpression scheme(QStringLiteral("^postgres(ql)?://"),
                                         QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch head = scheme.match(text);
  if (!head.hasMatch()) {
    static const QRegularExpression schemeOnly(QStringLiteral("^postgres(ql)?:"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (schemeOnly.match(text).hasMatch()) {
      error = QStringLiteral("--records: \"%1\" is not of the form %2")
                  .arg(SchemeOnlyShown(text), kForm);
      return std::nullopt;
    }
    // Never a file name: taken for one, it would make folders named after
    // the URL, its password among them.
    if (LooksLikeUrl(text)) {
      error = QStringLiteral(
                  "--records: \"%1\" names no scheme the station knows; write a server as %2 "
                  "and a file as its path")
                  .arg(SchemeOnlyShown(text), kForm);
      return std::nullopt;
    }
    t.kind = RecordsTarget::Kind::SQLite;
    t.path = text;
    return t;
  }
  QString rest = text.mid(head.capturedLength());
  QString query;
  if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
    query = rest.mid(q + 1);
    rest = rest.left(q);
  }
  // The user info ends at the last '@': a password may hold '/' or '@'.
  const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
  const QString user = at < 0 ? QString() : Decoded(rest.left(at));
  rest = rest.mid(at + 1);
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  const QString hostPort = slash < 0 ? rest : rest.left(slash);
  const QString db = slash < 0 ? QString() : Decoded(rest.mid(slash + 1));
  // Checked before anything else, so that no message can quote the password.
  if (user.contains(QLatin1Char(':'))) {
    error = PasswordRefused();
    return std::nullopt;
  }
  if (!ParseQuery(text, query, t, error)) return std::nullopt;
  if (text.contains(QLatin1Char('#'))) {
    NotOfTheForm(text, {}, error);
    return std::nullopt;
  }
  QString host = hostPort;
  int port = 5432;
  static const QRegularExpression withPort(QStringLiteral("^(.*):(\\d{1,5})$"));
  if (const QRegularExpressionMatch m = withPort.match(hostPort); m.hasMatch()) {
    host = m.captured(1);
    port = m.captured(2).toInt();
    if (port < 1 || port > 65535) {
      NotOfTheForm(text, QStringLiteral("the port is 1 to 65535"), error);
      return std::nullopt;
    }
  }
  host = Decoded(host);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  if (!host.isEmpty() && !t.host.isEmpty()) {
    NotOfTheForm(text, QStringLiteral("the host is given twice"), error);
    return std::nullopt;
  }
  if (host.isEmpty()) host = t.host;
  static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9._:-]+$"));
  const bool socket = host.startsWith(QLatin1Char('/'));
  if (user.isEmpty() || host.isEmpty() || db.isEmpty() || db.contains(QLatin1Char('/')) ||
      (!socket && !hostChars.match(host).hasMatch())) {
    NotOfTheForm(text, {}, error);
    return std::nullopt;
  }
  t.kind = RecordsTarget::Kind::PostgreSQL;
  t.user = user;
  t.host = host;
  t.port = port;
  t.database = db;
  return t;
}

QString DefaultRecordsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/records.sqlite");
}

QString DefaultSpoolPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/records-spool.sqlite");
}

RecordsTarget DefaultRecordsTarget() {
  RecordsTarget t;
  t.kind = RecordsTarget::Kind::SQLite;
  t.path = DefaultRecordsPath();
  return t;
}
