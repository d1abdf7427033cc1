/*
 * Serves the records as a web page until the event loop ends. RunDashboardCommand reads its own
 * small set of options, chooses the database from --records or else from the settings files, and
 * then sets up TLS, the server and the listening socket in that order. Usage errors print the
 * synopsis and return ExitUsage; a setting or resource that cannot be used ends with ExitConfig or
 * ExitUnavailable.
 */
#include "app/DashboardCommand.h"

#include <QGuiApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/CommandLine.h"
#include "app/CommandSettings.h"
#include "app/RecordOptions.h"
#include "app/RecordsCommand.h"
#include "app/Station.h"
#include "records/RecordsTarget.h"
#include "report/DashboardServer.h"

namespace {

constexpr quint16 DefaultPort = 8470;

constexpr const char* Synopsis =
    "Usage: tarvel-station dashboard [--records PATH|URL] [--listen HOST:PORT] "
    "[--allow-host NAME]... [--tls-cert FILE --tls-key FILE]\n";

// Returns the exit status so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "tarvel-station dashboard: %s\n%s", message.c_str(), Synopsis);
  return ExitUsage;
}

// A host name as a browser sends it in Host: letters, digits, '-' and '.'.
bool IsHostName(const QString& name) {
  // Labels joined by dots, none starting or ending with '-', and one dot allowed at the end:
  // "dashboard.plant." matches, "-a.plant" does not. The pattern is static, so it is built once.
  static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral(
      "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*\\.?")));
  return name.size() <= 253 && form.match(name).hasMatch();
}

// "HOST:PORT", "[IPv6]:PORT" or "localhost:PORT"; the host an address, so that
// the server listens exactly where it is told.
std::optional<std::pair<QHostAddress, quint16>> ParseListen(const QString& text) {
  // The last colon is the one before the port, since an IPv6 address has colons of its own.
  // "[::1]:8470" splits at index 5 into "[::1]" and "8470", and the brackets are then taken off.
  const int colon = text.lastIndexOf(QLatin1Char(':'));
  // Refuses a text without a colon (-1) and one without a host, such as ":8470" (0).
  if (colon < 1) return std::nullopt;
  QString host = text.left(colon);
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  // The length limit also refuses a padded port such as "008470", whose value alone would pass.
  if (!ok || port > 65535 || text.size() - colon - 1 > 5) return std::nullopt;
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  QHostAddress address;
  if (host == QLatin1String("localhost")) {
    address = QHostAddress(QHostAddress::LocalHost);
  } else if (!address.setAddress(host)) {
    return std::nullopt;
  }
  return std::pair{address, static_cast<quint16>(port)};
}

}  // namespace

// Needs argc to be at least 2, because the options are read from argv[2] on.
int RunDashboardCommand(int argc, char** argv) {
  const std::vector<std::string> args(argv + 2, argv + argc);
  std::optional<std::string> records;
  QHostAddress address(QHostAddress::LocalHost);
  quint16 port = DefaultPort;
  QStringList allowHosts;
  QString certFile;
  QString keyFile;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") {
      std::printf("%s%s", Synopsis, DashboardCommandHelp().c_str());
      return 0;
    }
    // Unknown names are refused before a value is asked for, so the last branch below can only be
    // --listen.
    if (arg != "--records" && arg != "--listen" && arg != "--allow-host" && arg != "--tls-cert" &&
        arg != "--tls-key")
      return Usage("unknown option " + arg);
    if (i + 1 >= args.size()) return Usage(arg + " needs a value");
    const std::string value = args[++i];
    if (arg == "--records") {
      records = value;
    } else if (arg == "--allow-host") {
      if (!IsHostName(QString::fromStdString(value)))
        return Usage("--allow-host: \"" + value + "\" is not a host name, such as dashboard.plant");
      // Case and a final dot are removed so that each name is kept in one form: "Dashboard.Plant."
      // becomes "dashboard.plant". Repeated --allow-host options add up, while the other options
      // keep their last value.
      QString name = QString::fromStdString(value).toLower();
      if (name.endsWith(QLatin1Char('.'))) name.chop(1);
      allowHosts.append(name);
    } else if (arg == "--tls-cert") {
      certFile = QString::fromStdString(value);
    } else if (arg == "--tls-key") {
      keyFile = QString::fromStdString(value);
    } else {
      const auto listen = ParseListen(QString::fromStdString(value));
      if (!listen)
        return Usage("--listen: \"" + value + "\" is not HOST:PORT, such as 127.0.0.1:8470");
      std::tie(address, port) = *listen;
    }
  }
  // An empty file name counts as not given, so the two must be both empty or both set.
  if (certFile.isEmpty() != keyFile.isEmpty())
    return Usage("--tls-cert and --tls-key come together");
  // The PDF reports are drawn offscreen: the dashboard never needs a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Must come after the variable is set, because the constructor chooses the platform plugin.
  QGuiApplication app(argc, argv);
  NameApplication();
  RecordsTarget target;
  if (records) {
    QString error;
    const std::optional<RecordsTarget> t =
        ParseRecordsTarget(QString::fromStdString(*records), error);
    if (!t) return Usage(error.toStdString());
    if (t->kind == RecordsTarget::Kind::Off)
      return Usage("--records off: there is nothing to show");
    target = *t;
  } else {
    // The database this bench's station writes, as its settings name it.
    target = DefaultRecordsTarget();
    // The settings files are read only without --records, so a broken file does not stop a
    // dashboard that was told its database. If no file sets one, the default target stays.
    const SettingsRecords set = RecordsFromSettings(StationSettingsFiles());
    if (!set.error.empty()) {
      std::fprintf(stderr, "tarvel-station dashboard: %s\n", set.error.c_str());
      return ExitConfig;
    }
    if (set.records) {
      std::string why;
      const std::optional<RecordsTarget> t = SettingsTarget(set, why);
      if (!t) {
        // SettingsTarget leaves `why` empty only when the setting is "off"; that gets its own
        // message and status.
        const bool off = why.empty();
        if (off) why = set.origin + ": records off: there is nothing to show";
        std::fprintf(stderr, "tarvel-station dashboard: %s\n", why.c_str());
        return off ? ExitUnavailable : ExitConfig;
      }
      target = *t;
    }
  }
  DashboardSettings settings;
  settings.target = target;
  settings.allowHosts = allowHosts;
  QString error;
  if (!certFile.isEmpty()) {
    settings.tls = DashboardTls(certFile, keyFile, error);
    if (!settings.tls) {
      std::fprintf(stderr, "tarvel-station dashboard: %s\n", error.toUtf8().constData());
      return ExitUnavailable;
    }
  }
  DashboardServer server(settings);
  const quint16 taken = server.Listen(address, port, error);
  // Listen returns the port in use, and 0 means failure. The address printed below uses this port
  // rather than the one asked for.
  if (taken == 0) {
    std::fprintf(stderr, "tarvel-station dashboard: %s\n", error.toUtf8().constData());
    return ExitUnavailable;
  }
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]").arg(address.toString())
                           : address.toString();
  std::printf("tarvel-station dashboard: serving %s://%s:%u/ from %s\n",
              settings.tls ? "https" : "http", qPrintable(host), static_cast<unsigned>(taken),
              qPrintable(target.Name()));
  // exec blocks from here on, and a piped stdout is buffered, so without the flush a reader might
  // not see the address.
  std::fflush(stdout);
  return app.exec();
}
