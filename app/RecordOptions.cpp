/*
 * Reads the options that say where runs are recorded and how the board's serial is obtained,
 * checks them together, and holds the help texts for them, for the records commands and for the
 * dashboard. ParseRecordOption stores values almost unchecked, one option per call.
 * CheckRecordOptions then judges the finished set, once it is known whether the run is headless,
 * and stops at the first broken rule. The texts are plain strings with fixed columns, and
 * RecordsCommandUsage builds on RecordsCommandsHelp.
 */
#include "app/RecordOptions.h"

#include <QRegularExpression>
#include <QString>

#include "records/PrivateFiles.h"
#include "records/RecordsTarget.h"

OptionMatch ParseRecordOption(const std::vector<std::string>& args, size_t& i, RecordOptions& out,
                              std::string& error) {
  const std::string& arg = args[i];
  // Options that just store a text share one path: the slot points at the field to fill, and null
  // means that the argument is none of these five. An option given twice keeps its last value.
  std::optional<std::string>* slot = arg == "--records"          ? &out.records
                                     : arg == "--station"        ? &out.station
                                     : arg == "--serial"         ? &out.serial
                                     : arg == "--serial-pattern" ? &out.serialPattern
                                     : arg == "--serial-example" ? &out.serialExample
                                                                 : nullptr;
  if (arg == "--ask-serial") {
    out.askSerial = true;
    return OptionMatch::Taken;
  }
  if (arg == "--keep-days") {
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return OptionMatch::Error;
    }
    const std::string& v = args[++i];
    bool ok = false;
    const int days = QString::fromStdString(v).toInt(&ok);
    // toInt gives 0 on failure, which would mean keeping every run, so `ok` has to be tested. It
    // also accepts "+5", which is refused here by its first character; the empty test before it
    // guards v[0].
    if (!ok || days < 0 || days > 36500 || v.empty() || v[0] == '+') {
      error = "--keep-days: \"" + v + "\" is not a number of days (0 keeps every run)";
      return OptionMatch::Error;
    }
    out.keepDays = days;
    return OptionMatch::Taken;
  }
  // This comes before the test for a value, so that another parser's option at the end of the line
  // is passed on and not reported as incomplete.
  if (!slot) return OptionMatch::No;
  // Only a missing argument is an error here. An empty one is stored, so that CheckRecordOptions
  // can tell `--serial ""` from no --serial at all.
  if (i + 1 >= args.size()) {
    error = arg + " needs a value";
    return OptionMatch::Error;
  }
  *slot = args[++i];
  return OptionMatch::Taken;
}

// Gives the reason as a complete message, or an empty text when there is nothing to refuse.
// Targets other than an SQLite file have no path to look at and pass.
QString RecordsFileRefused(const RecordsTarget& target) {
  if (target.kind != RecordsTarget::Kind::SQLite) return {};
  const QString why = NotARegularFile(target.path);
  return why.isEmpty() ? QString()
                       : QStringLiteral("--records: %1 is refused as a records database: %2")
                             .arg(target.path, why);
}

// `error` is set when the result is false and names one broken rule, the first in the order below.
// Options that were not given break none, so an empty set passes.
bool CheckRecordOptions(const RecordOptions& o, bool headless, std::string& error) {
  // Pruning at start must not reach a database that was named explicitly. --keep-days 30 with
  // --records naming another SQLite file or a server is refused; with --records off, or the path
  // of the default file, it passes.
  if (o.keepDays > 0 && o.records) {
    QString why;
    const std::optional<RecordsTarget> t =
        ParseRecordsTarget(QString::fromStdString(*o.records), why);
    // A target that cannot be parsed is let through here, because the next block reports it with
    // the parser's own reason.
    if (t && t->kind != RecordsTarget::Kind::Off &&
        !(t->kind == RecordsTarget::Kind::SQLite && t->path == DefaultRecordsTarget().path)) {
      error =
          "--keep-days prunes only the station's own default records file, not the database "
          "--records names; a server is pruned with `tarvel-station records prune`";
      return false;
    }
  }
  if (o.records) {
    QString why;
    const std::optional<RecordsTarget> target =
        ParseRecordsTarget(QString::fromStdString(*o.records), why);
    if (!target) {
      error = why.toStdString();
      return false;
    }
    // Asked only once the target is known to be valid, since the check reads its kind and path.
    if (const QString refused = RecordsFileRefused(*target); !refused.isEmpty()) {
      error = refused.toStdString();
      return false;
    }
  }
  // Leaving --station out is fine, as the host name then serves; an empty name given on purpose is
  // refused.
  if (o.station && o.station->empty()) {
    error = "--station: the station needs a name";
    return false;
  }
  // Each way to give a serial belongs to one mode. Past this test and the next, o.serial implies a
  // headless run and o.askSerial implies the window, so the two are never set together further
  // down.
  if (o.serial && !headless) {
    error = "--serial needs --headless; the window asks for serials with --ask-serial";
    return false;
  }
  if (o.askSerial && headless) {
    error = "--ask-serial is for the window; a headless run takes --serial";
    return false;
  }
  if (o.serial && o.serial->empty()) {
    error = "--serial: the serial number is empty";
    return false;
  }
  if (o.serialPattern) {
    // Validity is tested on the pattern as the user wrote it, before anything is matched. An
    // invalid expression matches nothing, so without this step a good serial would be blamed for a
    // bad pattern.
    const QRegularExpression pattern(QString::fromStdString(*o.serialPattern));
    if (!pattern.isValid()) {
      error = "--serial-pattern: \"" + *o.serialPattern +
              "\" is not a regular expression: " + pattern.errorString().toStdString();
      return false;
    }
    // Without a serial from either source the pattern would have nothing to judge, so it is
    // refused instead of being ignored.
    if (!o.serial && !o.askSerial) {
      error = "--serial-pattern needs --serial or --ask-serial";
      return false;
    }
    // The anchored form has to match from the first character to the last. [0-9]{4} takes 1234 but
    // refuses 12345, in which the bare pattern would find a match. It also wraps the pattern in a
    // group, so that the anchors hold for both sides of A|B.
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern.pattern()));
    // A headless serial is known already and can be judged before the run. The window's serials
    // are typed or scanned later, so there only the example can be tested now.
    if (o.serial && !whole.match(QString::fromStdString(*o.serial)).hasMatch()) {
      error = "--serial: \"" + *o.serial + "\" does not match --serial-pattern " + *o.serialPattern;
      return false;
    }
    // The operator is shown the example as a model, so one that the pattern refuses would mislead.
    if (o.serialExample && !whole.match(QString::fromStdString(*o.serialExample)).hasMatch()) {
      error = "--serial-example: \"" + *o.serialExample + "\" does not match --serial-pattern " +
              *o.serialPattern;
      return false;
    }
  }
  // Stands outside the pattern's block, because an example may be given without a pattern but
  // still needs the dialog that shows it.
  if (o.serialExample && !o.askSerial) {
    error = "--serial-example is shown in the window's serial dialog: it needs --ask-serial";
    return false;
  }
  // Reached by an empty example when there is no pattern, or when the pattern matches an empty
  // text; otherwise the mismatch above has been reported already.
  if (o.serialExample && o.serialExample->empty()) {
    error = "--serial-example: the example is empty";
    return false;
  }
  return true;
}

// The compiler joins the literals into one string, so each line of output needs its own \n. The
// text contains percent signs (%2Frun), so it must be written out as text and never passed as a
// printf format. The defaults it names are repeated by hand and have to follow the code.
std::string RecordOptionsUsage() {
  return "  --records PATH|URL|off   where runs are recorded: an SQLite file, a server\n"
         "                           postgresql://USER@HOST:PORT/DB[?sslmode=MODE] (password\n"
         "                           from PGPASSWORD or ~/.pgpass, never on the command line;\n"
         "                           TLS from sslmode or PGSSLMODE; a Unix-socket folder as\n"
         "                           HOST %2Frun%2Fpostgresql), or off in any case; default\n"
         "                           records.sqlite in the application-data folder\n"
         "  --station NAME           the station's name in its records (default the host name)\n"
         "  --serial TEXT            headless: the board under test's serial number\n"
         "  --ask-serial             window: ask for the board's serial number before each run\n"
         "  --serial-pattern REGEX   refuse a serial number that REGEX does not match whole\n"
         "  --serial-example TEXT    window: a serial that the pattern takes, shown to the\n"
         "                           operator as what a serial looks like\n"
         "  --keep-days N            keep N days of runs in the default records file: the\n"
         "                           older ones are removed at start and then daily (0, the\n"
         "                           default, keeps every run)\n";
}

// RecordsCommandUsage inserts this text between its synopsis and the exit statuses, so it ends
// with a line break and a change here shows there too. Descriptions start in the same column as
// those of the option texts, which keeps them aligned when printed together.
std::string RecordsCommandsHelp() {
  return "Records commands (no window, no display):\n"
         "  records list [FILTER]... [--limit N] [--refused]\n"
         "                           runs newest first: time (UTC), station, serial, PID,\n"
         "                           verdict, bench (boards or simulated), duration, tests,\n"
         "                           operator (- for none) and short id, always the last\n"
         "                           column; TESTS is the streaming tests in the order run,\n"
         "                           single:N for a single run, or NONE for a listed run\n"
         "                           without any streaming test; with --refused the refused\n"
         "                           attempts instead (boards the station would not test,\n"
         "                           verdict REFUSED, TESTS -), which are never runs\n"
         "  records show ID          one run or refused attempt (a unique start of its id is\n"
         "                           enough): its fields, steps, findings, result log, then\n"
         "                           detail log; a listed run without any streaming test has\n"
         "                           the line \"note:        no streaming test listed\", a\n"
         "                           refused attempt the line \"refused:     REASON\"\n"
         "  records report ID --output FILE.pdf\n"
         "                           the run's PDF report (serial, verdict, failed steps,\n"
         "                           findings, the picture of the 32 lines) as a PDF\n"
         "  records export [FILTER]... --format csv|json|junit [--output FILE] [--refused]\n"
         "                           the runs as CSV, JSON, or JUnit XML with a test suite per\n"
         "                           run and a test case per step; to FILE, whole or not at\n"
         "                           all, instead of the standard output; with --refused the\n"
         "                           refused attempts instead, their reason in CSV's last\n"
         "                           column, refusal, and in JSON's \"refusal\" (JUnit lists\n"
         "                           none)\n"
         "  records yield [--by day|station|pid|operator] [--include-simulated] [FILTER]...\n"
         "                           runs, passes, boards and first-pass yield per UTC day,\n"
         "                           station, product ID of the board under test or operator\n"
         "                           (- for runs without one); runs on a simulated bench\n"
         "                           only with --include-simulated\n"
         "  records spool            what waits in the journals to be forwarded, by\n"
         "                           destination, and what was set aside there\n"
         "  records prune --before DATE [--records PATH|URL] [--yes]\n"
         "                           remove the runs started before the UTC day DATE with\n"
         "                           their steps and findings, and their counts from the\n"
         "                           figures; a server's only with --yes, without which it\n"
         "                           says how many it would remove; the journals' waiting\n"
         "                           records stay\n"
         "  FILTER                   one of --since DATE, --until DATE, --serial S, --station\n"
         "                           NAME, --operator NAME (- for the runs without one) and\n"
         "                           --verdict PASS|FAIL; DATE is a UTC day YYYY-MM-DD (both\n"
         "                           ends inclusive) or a time YYYY-MM-DDTHH:MM:SS; the\n"
         "                           database is the one that the option --records names or\n"
         "                           else the settings files' records key, as for a run\n";
}

// Kept apart from the records help, and not part of RecordsCommandUsage. The default address and
// the status 421 are written out here, so they have to be changed along with the server's
// behaviour.
std::string DashboardCommandHelp() {
  return "Dashboard (no window, no display):\n"
         "  dashboard [--records PATH|URL] [--listen HOST:PORT] [OPTION]...\n"
         "                           serve the line's web page from the records: yield per\n"
         "                           station and day, failing steps, the 32 lines, FIFO\n"
         "                           warnings and the latest failures; reads only the\n"
         "                           database --records or else the settings files name;\n"
         "                           listens on 127.0.0.1:8470 unless --listen names another\n"
         "                           address\n"
         "      --allow-host NAME    a host name the page is opened by, beyond localhost and\n"
         "                           the address listened on (other names get 421)\n"
         "      --tls-cert FILE, --tls-key FILE\n"
         "                           serve HTTPS with this PEM certificate (chain) and its\n"
         "                           PEM private key\n";
}

// Three parts in order: the synopsis, the shared help, the exit statuses. Some synopsis lines are
// split over several literals without a \n between them and print as one line, so a break belongs
// only where \n stands. The statuses from 64 up follow the numbers of sysexits.h; scripts may test
// them, so this list and the codes that the commands return must change together.
std::string RecordsCommandUsage() {
  return "Usage: tarvel-station records list [FILTER]... [--limit N] [--refused]\n"
         "  or:  tarvel-station records show ID\n"
         "  or:  tarvel-station records report ID --output FILE.pdf\n"
         "  or:  tarvel-station records export [FILTER]... --format csv|json|junit [--output "
         "FILE]\n"
         "                                     [--refused]\n"
         "  or:  tarvel-station records yield [--by day|station|pid|operator] "
         "[--include-simulated] "
         "[FILTER]...\n"
         "  or:  tarvel-station records spool\n"
         "  or:  tarvel-station records prune --before DATE [--records PATH|URL] [--yes]\n"
         "\n" +
         RecordsCommandsHelp() +
         "\n"
         "Exit status:\n"
         "  0   done\n"
         "  64  usage error\n"
         "  66  no such record\n"
         "  69  the records database is unavailable, or the settings turn records off\n"
         "  73  export --output or report: the file could not be written\n"
         "  74  the standard output could not be written in full; a reader that has gone\n"
         "      (| head) ends the command quietly by SIGPIPE, as it ends any filter\n"
         "  78  a settings file cannot be used, or a line in it is wrong\n";
}
