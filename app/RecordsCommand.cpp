/*
 * Carries out one `records` command and returns the process's exit status. The arguments become a
 * Command that is checked in full before an application object or a database exists, so a wrong
 * option touches nothing. Execute then hands `spool` and `prune` to functions of their own; for
 * the other verbs it opens the chosen database with Read access and turns what it finds into text.
 * Results leave through Print or a named output file. Failures go to the standard error through
 * Usage or Fail, whose return value travels up unchanged as the status.
 */
#include "app/RecordsCommand.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimeZone>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/CommandSettings.h"
#include "app/RecordOptions.h"
#include "app/Station.h"
#include "platform/OutputFile.h"
#include "records/Journal.h"
#include "records/Prune.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"
#include "records/RecordsTarget.h"
#include "records/ResultHook.h"
#include "report/RunReport.h"

namespace {

// One parsed command line, filled by Parse and not changed afterwards. Fields the verb does not
// use keep their defaults, and some defaults carry meaning: an invalid `before`, an empty `id` or
// an empty `format` is how Parse sees that a required argument is missing.
struct Command {
  std::string verb;
  std::optional<std::string> records;
  RecordFilter filter;
  std::string id;
  std::string format;
  std::string output;             // export: a file instead of the standard output; report: the PDF
  bool includeSimulated = false;  // yield
  YieldGroup by = YieldGroup::Day;
  QDate before;      // prune
  bool yes = false;  // prune: remove from a server, not only count
};

// For a command line that cannot be carried out as given: the whole help follows the message. It
// returns the status so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "tarvel-station records: %s\n%s", message.c_str(),
               RecordsCommandUsage().c_str());
  return ExitUsage;
}

// For a failure in carrying out a valid command: the reason alone, without the help, and the
// status the caller chose.
int Fail(int status, const QString& message) {
  std::fprintf(stderr, "tarvel-station records: %s\n", message.toUtf8().constData());
  return status;
}

// What the command prints, whole or with a failure that says why: a listing
// cut off by a full disk must not pass for the whole of it.
int Print(const QByteArray& bytes) {
  QString error;
  if (platform::WriteStandardOutput(bytes, error)) return 0;
  return Fail(ExitOutput, QStringLiteral("cannot write to the standard output: %1").arg(error));
}

// A bound as a record time. Past 9999-12-31 a time has five digits of year
// and sorts before every record time: an end that late bounds nothing.
QString BoundTime(const QDateTime& t) { return t.date().year() > 9999 ? QString() : RecordTime(t); }

// A UTC day or time as a record time; `end` makes a day's bound its end.
std::optional<QString> Bound(const std::string& text, bool end) {
  const QString t = QString::fromStdString(text);
  // The pattern fixes the written form and the parse below checks the calendar: 2024-02-30 matches
  // here but is no valid date, and gives nothing.
  static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (day.match(t).hasMatch()) {
    const QDate d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    // The end of a day is the midnight that begins the next one: --until 2024-03-31 gives
    // 2024-04-01 00:00, so all of the 31st is inside. --until 9999-12-31 would reach the year
    // 10000, which BoundTime turns into no bound.
    return BoundTime(QDateTime(end ? d.addDays(1) : d, QTime(0, 0), Qt::UTC));
  }
  static const QRegularExpression time(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?Z?$"));
  if (!time.match(t).hasMatch()) return std::nullopt;
  QString iso = t;
  // Without the Z, Qt would read the text as local time, and the same command would select
  // different runs on benches in different time zones.
  if (!iso.endsWith(QLatin1Char('Z'))) iso += QLatin1Char('Z');
  QDateTime dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!dt.isValid()) return std::nullopt;
  // An end is moved just past the moment named, so that moment itself is still inside: 10:30 ends
  // at 10:30:00.001, not at the end of that minute.
  return BoundTime(end ? dt.addMSecs(1) : dt);
}

// Returns nothing with `error` set at the first thing wrong. Options may come in any order, and
// one given twice keeps its last value. What depends on several arguments together is checked
// after the loop.
std::optional<Command> Parse(const std::vector<std::string>& args, std::string& error) {
  Command c;
  if (args.empty()) {
    error = "give one of list, show, report, export, yield, spool, prune";
    return std::nullopt;
  }
  c.verb = args[0];
  // Leaves before the options are read, so `spool` takes none, not even --records: it looks at the
  // journals in their default folder.
  if (c.verb == "spool") {
    if (args.size() > 1) {
      error = "records spool takes no argument " + args[1];
      return std::nullopt;
    }
    return c;
  }
  const bool oneRun = c.verb == "show" || c.verb == "report";
  const bool prune = c.verb == "prune";
  if (c.verb != "list" && !oneRun && c.verb != "export" && c.verb != "yield" && !prune) {
    error = "unknown command " + c.verb;
    return std::nullopt;
  }
  const bool filters = !oneRun && !prune;
  // The order of the tests matters: flags without a value come first, then the run's id, then
  // options with a value. A new flag has to be tested above the check for a following value, or it
  // would swallow the next argument.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (c.verb == "yield" && arg == "--include-simulated") {
      c.includeSimulated = true;
      continue;
    }
    if ((c.verb == "list" || c.verb == "export") && arg == "--refused") {
      c.filter.refused = true;
      continue;
    }
    if (prune && arg == "--yes") {
      c.yes = true;
      continue;
    }
    // Only a leading "--" makes an option, so a lone "-" counts as an argument here. `show` and
    // `report` take the first such argument as the id; a second one is an error.
    if (arg.rfind("--", 0) != 0) {
      if (oneRun && c.id.empty()) {
        c.id = arg;
        continue;
      }
      error = prune ? "records prune takes no argument " + arg : "unexpected argument " + arg;
      return std::nullopt;
    }
    // prune, which removes runs, names an option it does not take before it
    // looks for that option's value.
    if (prune && arg != "--before" && arg != "--records") {
      error = "records prune takes no option " + arg;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    // Whatever follows is the value, even when it begins with "--": `--serial --limit` looks for
    // the serial "--limit". Stepping `i` here keeps the value from being read again as an
    // argument.
    const std::string v = args[++i];
    if (arg == "--records") {
      c.records = v;
    } else if (prune && arg == "--before") {
      static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
      c.before = QDate::fromString(QString::fromStdString(v), Qt::ISODate);
      if (!day.match(QString::fromStdString(v)).hasMatch() || !c.before.isValid()) {
        error = "--before: \"" + v + "\" is not a UTC day YYYY-MM-DD";
        return std::nullopt;
      }
    } else if (filters && (arg == "--since" || arg == "--until")) {
      const std::optional<QString> b = Bound(v, arg == "--until");
      if (!b) {
        error = arg + ": \"" + v + "\" is not a UTC day YYYY-MM-DD or time YYYY-MM-DDTHH:MM:SS";
        return std::nullopt;
      }
      (arg == "--since" ? c.filter.since : c.filter.until) = *b;
    } else if (filters && arg == "--serial") {
      c.filter.serial = QString::fromStdString(v);
    } else if (filters && arg == "--station") {
      c.filter.station = QString::fromStdString(v);
    } else if (filters && arg == "--operator") {
      // Trimmed as a name is at the sign-in; "-", as the records show a run
      // without an operator, selects those runs.
      const QString name = QString::fromStdString(v).trimmed();
      c.filter.operatorName = name == QLatin1String("-") ? QString() : name;
    } else if (filters && arg == "--verdict") {
      // Compared exactly, so "pass" in small letters is an error and not a filter that silently
      // finds nothing.
      if (v != "PASS" && v != "FAIL") {
        error = "--verdict: \"" + v + "\" is neither PASS nor FAIL";
        return std::nullopt;
      }
      c.filter.verdict = QString::fromStdString(v);
    } else if (c.verb == "list" && arg == "--limit") {
      bool ok = false;
      // `ok` is false for text that is no number and also for one too large for an int; 0 is
      // accepted.
      const int n = QString::fromStdString(v).toInt(&ok);
      if (!ok || n < 0) {
        error = "--limit: \"" + v + "\" is not a number of runs";
        return std::nullopt;
      }
      c.filter.limit = n;
    } else if (c.verb == "export" && arg == "--format") {
      // A format added here needs its own case at the end of Execute too, where whatever is
      // neither csv nor json is written as JUnit.
      if (v != "csv" && v != "json" && v != "junit") {
        error = "--format: \"" + v + "\" is not csv, json or junit";
        return std::nullopt;
      }
      c.format = v;
    } else if ((c.verb == "export" || c.verb == "report") && arg == "--output") {
      // An empty name has to stop here: later an empty `output` means that no --output was given,
      // and an export would go to the standard output instead.
      if (v.empty()) {
        error = "--output: the file name is empty";
        return std::nullopt;
      }
      c.output = v;
    } else if (c.verb == "yield" && arg == "--by") {
      if (v == "day") {
        c.by = YieldGroup::Day;
      } else if (v == "station") {
        c.by = YieldGroup::Station;
      } else if (v == "pid") {
        c.by = YieldGroup::Pid;
      } else if (v == "operator") {
        c.by = YieldGroup::Operator;
      } else {
        error = "--by: \"" + v + "\" is not day, station, pid or operator";
        return std::nullopt;
      }
    } else {
      // Also reached by options that belong to another verb, such as --limit with `export`, so
      // none is ignored without a word.
      error = "records " + c.verb + " takes no option " + arg;
      return std::nullopt;
    }
  }
  if (oneRun) {
    // The start of an id is enough, so from 1 to 36 characters pass, 36 being the length of a UUID
    // with its dashes. Whether it names exactly one run is found out in Execute.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F-]{1,36}$"));
    if (c.id.empty()) {
      error = "records " + c.verb + " needs the id of a run";
      return std::nullopt;
    }
    if (!hex.match(QString::fromStdString(c.id)).hasMatch()) {
      error = "\"" + c.id + "\" is not a run id (hex digits and dashes)";
      return std::nullopt;
    }
  }
  if (prune && !c.before.isValid()) {
    error = "records prune needs --before DATE";
    return std::nullopt;
  }
  // The flag and the verdict may come in either order, so they can only be compared once the loop
  // has ended.
  if (c.filter.refused && !c.filter.verdict.isEmpty()) {
    error = "--verdict selects runs, --refused refused attempts: give one of them";
    return std::nullopt;
  }
  if (c.verb == "report" && c.output.empty()) {
    error = "records report needs --output FILE.pdf";
    return std::nullopt;
  }
  if (c.verb == "export" && c.format.empty()) {
    error = "records export needs --format csv, json or junit";
    return std::nullopt;
  }
  return c;
}

// What waits in the journals, by destination, what was set aside there and
// what was moved aside; read-only, like every reader.
int Spool() {
  const QString folder = DefaultJournalFolder();
  QString table = QStringLiteral("WAITING  SET ASIDE  DESTINATION\n");
  QString setAside;
  // Each journal gives one row, and one that cannot be read gives a row of question marks with the
  // reason, so a damaged file does not hide the others. Such a row does not change the exit
  // status.
  for (const QString& path : JournalFiles(folder)) {
    Journal journal(path, QString(), RecordStore::Access::Read);
    QString error, notice;
    std::optional<QString> destination;
    std::optional<Journal::Counts> counts;
    std::optional<std::vector<SetAsideRecord>> aside;
    // Each call runs only when the one before gave a result, so a later call cannot overwrite the
    // first failure's reason, and inside the branch all three values are present.
    if (journal.Open(error, notice) && (destination = journal.Destination(error)) &&
        (counts = journal.Count(error)) && (aside = journal.SetAsideRecords(error))) {
      // The widths 7 and 9 are those of the headings WAITING and SET ASIDE. The destination is
      // filled in last, so a "%1" within it is not taken for a place to fill.
      table += QStringLiteral("%1  %2  %3\n")
                   .arg(counts->waiting, 7)
                   .arg(counts->setAside, 9)
                   .arg(EscapedText(*destination));
      // A database's reason may quote the record's own text.
      for (const SetAsideRecord& r : *aside)
        setAside += QStringLiteral("  %1  %2  %3: %4\n")
                        .arg(EscapedText(r.id), EscapedText(r.at), EscapedText(*destination),
                             EscapedText(r.reason));
    } else {
      table += QStringLiteral("      ?          ?  (%1 cannot be read: %2)\n")
                   .arg(EscapedText(path), EscapedText(error));
    }
  }
  QString out = table;
  if (!setAside.isEmpty())
    out += QStringLiteral("Set aside (kept in the journal, never forwarded):\n") + setAside;
  out += HookJournalsText(folder);
  const QStringList moved = MovedAsideFiles(folder) + MovedAsideHookFiles(folder);
  if (!moved.isEmpty()) {
    out += QStringLiteral("Moved aside (never forwarded):\n");
    for (const QString& path : moved) out += QStringLiteral("  %1\n").arg(EscapedText(path));
  }
  // The single spool of earlier versions, which did not say for which database.
  if (QFileInfo::exists(DefaultSpoolPath())) {
    RecordsTarget file;
    file.path = DefaultSpoolPath();
    RecordStore spool(file, RecordStore::Access::Read);
    QString error;
    // A count that fails is shown as "?" and the listing goes on; the reason is not printed.
    const std::optional<qint64> n = spool.Count(error);
    out +=
        QStringLiteral("An earlier version's spool, for no database it names: %1 record(s) in %2\n")
            .arg(n ? QString::number(*n) : QStringLiteral("?"), DefaultSpoolPath());
  }
  return Print(out.toUtf8());
}

// Removes the runs of the days before --before; a server's runs only with
// --yes, without which it says how many would go.
int Prune(const Command& c, const RecordsTarget& target) {
  // Opened with the default access, not Read as in Execute, because runs are removed through it.
  RecordStore store(target);
  QString error;
  if (!store.Open(error, false))
    return Fail(ExitUnavailable, QStringLiteral("cannot open %1: %2").arg(target.Name(), error));
  const QString day = c.before.toString(Qt::ISODate);
  // A SQLite file is pruned at once, with or without --yes. The count alone is a success too: it
  // returns 0 once printed.
  if (target.kind == RecordsTarget::Kind::PostgreSQL && !c.yes) {
    const std::optional<qint64> n = RunsBefore(store, c.before, error);
    if (!n) return Fail(ExitUnavailable, error);
    return Print(QStringLiteral("%1 run(s) started before %2 would be removed from %3; give --yes "
                                "to remove them\n")
                     .arg(*n)
                     .arg(day, target.Name())
                     .toUtf8());
  }
  const std::optional<qint64> n = PruneBefore(store, c.before, error);
  // Nothing means failure; 0 is a proper answer, printed as "removed 0 run(s)".
  if (!n) return Fail(ExitUnavailable, error);
  return Print(QStringLiteral("removed %1 run(s) started before %2 from %3\n")
                   .arg(*n)
                   .arg(day, target.Name())
                   .toUtf8());
}

// The target comes from --records if given, else from the station's settings, else it is the
// default. The status tells which was wrong: a bad --records is a usage error, a bad setting a
// configuration error.
int Execute(const Command& c) {
  // Comes before the target is worked out, so settings that cannot be read do not stop a look at
  // the journals.
  if (c.verb == "spool") return Spool();
  RecordsTarget target = DefaultRecordsTarget();
  if (c.records) {
    QString error;
    const std::optional<RecordsTarget> t =
        ParseRecordsTarget(QString::fromStdString(*c.records), error);
    if (!t) return Usage(error.toStdString());
    if (t->kind == RecordsTarget::Kind::Off)
      return Usage("--records off: there is nothing to read");
    if (const QString refused = RecordsFileRefused(*t); !refused.isEmpty())
      return Usage(refused.toStdString());
    target = *t;
  } else {
    // The database this bench's station writes, as its settings name it.
    const SettingsRecords set = RecordsFromSettings(StationSettingsFiles());
    if (!set.error.empty()) return Fail(ExitConfig, QString::fromStdString(set.error));
    if (set.records) {
      std::string why;
      const std::optional<RecordsTarget> t = SettingsTarget(set, why);
      // `why` is tested before the target, since both cases come back without one: a reason means
      // that the setting cannot be used, no reason that records are off.
      if (!why.empty()) return Fail(ExitConfig, QString::fromStdString(why));
      if (!t)
        return Fail(ExitUnavailable,
                    QString::fromStdString(set.origin + ": records off: there is nothing to read"));
      target = *t;
    }
  }
  if (c.verb == "prune") return Prune(c, target);
  // Readers only read: a read-only file or folder, a read-only role or another
  // station writing at the same moment holds none of them up.
  RecordStore store(target, RecordStore::Access::Read);
  QString error;
  if (!store.Open(error, false))
    return Fail(ExitUnavailable, QStringLiteral("cannot open %1: %2").arg(target.Name(), error));

  if (c.verb == "list") {
    const auto rows = store.List(c.filter, error);
    if (!rows) return Fail(ExitUnavailable, error);
    return Print(ListTable(*rows).toUtf8());
  }
  if (c.verb == "yield") {
    // Runs on a simulated bench are training, not boards made.
    RecordFilter filter = c.filter;
    filter.withoutSimulated = !c.includeSimulated;
    const auto rows = store.Yield(filter, c.by, error);
    if (!rows) return Fail(ExitUnavailable, error);
    return Print(YieldTable(*rows, c.by).toUtf8());
  }
  if (c.verb == "show" || c.verb == "report") {
    // The id is looked up in small letters, so A3F and a3f find the same run.
    const QString prefix = QString::fromStdString(c.id).toLower();
    // Two ids are enough to tell none, one and several apart, however many runs share the start.
    const auto ids = store.IdsStartingWith(prefix, 2, error);
    if (!ids) return Fail(ExitUnavailable, error);
    if (ids->isEmpty()) return Fail(ExitNoRecord, QStringLiteral("no run with id %1").arg(prefix));
    if (ids->size() > 1)
      return Usage("\"" + c.id + "\" starts the ids of more than one run; give more of the id");
    const auto record = store.Load(ids->first(), error);
    if (!record) {
      // The run was there a moment ago, so no record and no error means it was removed between the
      // two queries; that counts as not found, not as a database failure.
      if (error.isEmpty())
        return Fail(ExitNoRecord, QStringLiteral("no run with id %1").arg(prefix));
      return Fail(ExitUnavailable, error);
    }
    if (c.verb == "show") return Print(ShowText(*record).toUtf8());
    if (!WriteRunReport(QString::fromStdString(c.output), *record, error))
      return Fail(ExitOutputFile, QStringLiteral("cannot write the report to %1: %2")
                                      .arg(QString::fromStdString(c.output), error));
    return 0;
  }
  // export
  const auto ids = store.Ids(c.filter, error);
  if (!ids) return Fail(ExitUnavailable, error);
  std::vector<RunRecord> records;
  records.reserve(static_cast<size_t>(ids->size()));
  // All the records are loaded before a byte is written, so a database failure halfway leaves no
  // partial export, at the cost of holding the whole selection in memory.
  for (const QString& id : *ids) {
    auto record = store.Load(id, error);
    if (!record) {
      if (!error.isEmpty()) return Fail(ExitUnavailable, error);
      continue;  // removed since the list was taken
    }
    records.push_back(std::move(*record));
  }
  const QByteArray text = c.format == "csv"    ? ExportCsv(records)
                          : c.format == "json" ? ExportJson(records)
                                               : ExportJUnit(records);
  if (c.output.empty()) return Print(text);
  // Whole or not at all: a reader never finds half an export under the name.
  QString why;
  if (!platform::WriteOutputFile(QString::fromStdString(c.output), text, why))
    return Fail(ExitOutputFile,
                QStringLiteral("cannot write %1: %2").arg(QString::fromStdString(c.output), why));
  return 0;
}

}  // namespace

int RunRecordsCommand(int argc, char** argv) {
  // Needs argc of at least 2. With exactly 2 the list is empty, and Parse answers with the verbs
  // to choose from.
  std::vector<std::string> args(argv + 2, argv + argc);
  // --help wins wherever it stands, even in the place of an option's value or beside wrong
  // arguments, because it is looked for before Parse.
  for (const std::string& a : args) {
    if (a == "--help") {
      std::printf("%s", RecordsCommandUsage().c_str());
      return 0;
    }
  }
  std::string error;
  const std::optional<Command> command = Parse(args, error);
  if (!command) return Usage(error);
  // The report's PDF needs fonts, so a GUI application, but never a display.
  std::unique_ptr<QCoreApplication> app;
  if (command->verb == "report") {
    // Has to be set before the QGuiApplication is made, which picks its platform plugin as it is
    // constructed. It replaces a value the user's environment already has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  NameApplication();
  return Execute(*command);
}
