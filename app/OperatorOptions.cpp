/*
 * Reads the operator options from the command line, judges them together and holds the rules a
 * name must keep. ParseOperatorOption takes one option per call and stores its value with little
 * checking, since the options may come in any order. CheckOperatorOptions then needs the finished
 * set, because a name or an example can only be matched once the pattern is known. Both names and
 * examples go through OperatorNameProblem, which the sign-in code also uses, so a scanned badge
 * and a typed option meet the same rules.
 */
#include "app/OperatorOptions.h"

#include <QRegularExpression>

namespace {

// What a terminal, a table or a report would act on or hide rather than show.
bool Unprintable(char16_t u) {
  // Judges one UTF-16 unit at a time. A tab (0x09) inside a name is refused and a space (0x20)
  // passes; the halves of a surrogate pair lie outside these ranges, so characters beyond 16 bits
  // pass too.
  return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x2028 ||
         u == 0x2029 || u == 0xFEFF;
}

}  // namespace

// The caller's string is trimmed even when a problem is returned. An empty result means the name
// is good. Trimming comes first, so a name of spaces alone counts as empty and " - " as "-".
QString OperatorNameProblem(QString& name) {
  name = name.trimmed();
  if (name.isEmpty()) return QStringLiteral("The operator's name is empty.");
  if (name == QLatin1Char('-'))
    return QStringLiteral(
        "A name cannot be \"-\": the records show it for a run without an "
        "operator.");
  // Counted after trimming: 64 units pass and 65 do not. A character stored as a surrogate pair
  // counts as two.
  if (name.size() > MaxOperatorNameLength)
    return QStringLiteral("A name has at most %1 characters.").arg(MaxOperatorNameLength);
  for (QChar c : name)
    if (Unprintable(c.unicode())) return QStringLiteral("A name cannot hold control characters.");
  return {};
}

// On Taken, i is left on the option's value, so the caller's loop has only to step on by one. On
// No, i, out and error are untouched. A repeated option overwrites the earlier value.
OptionMatch ParseOperatorOption(const std::vector<std::string>& args, size_t& i,
                                OperatorOptions& out, std::string& error) {
  const std::string& arg = args[i];
  if (arg != "--operator-sign-in" && arg != "--operator" && arg != "--operator-pattern" &&
      arg != "--operator-example" && arg != "--sign-in-hours")
    return OptionMatch::No;
  if (i + 1 >= args.size()) {
    error = arg + " needs a value";
    return OptionMatch::Error;
  }
  // The next argument is the value whatever it looks like, even when it begins with dashes.
  const std::string& v = args[++i];
  if (arg == "--operator-sign-in") {
    if (v != "badge" && v != "none") {
      error = "--operator-sign-in: \"" + v + "\" is neither badge nor none";
      return OptionMatch::Error;
    }
    out.signIn = v == "badge";
  } else if (arg == "--operator") {
    out.name = v;
  } else if (arg == "--operator-pattern") {
    out.pattern = v;
  } else if (arg == "--operator-example") {
    out.example = v;
  } else {
    // At most three digits, read only while they are digits: a longer text
    // is refused before it could overflow.
    bool ok = v.size() <= 3 && !v.empty();
    // "24" gives 2, then 2 * 10 + 4 = 24. In "1a" the loop stops after the letter, and the number
    // it spoiled is dropped because ok is false. "000" passes the digit test but fails the lower
    // bound.
    int hours = 0;
    for (size_t i = 0; ok && i < v.size(); ++i) {
      ok = v[i] >= '0' && v[i] <= '9';
      hours = hours * 10 + (v[i] - '0');
    }
    if (!ok || hours < 1 || hours > MaxSignInHours) {
      error = "--sign-in-hours: \"" + v + "\" is not a number of hours 1 to " +
              std::to_string(MaxSignInHours);
      return OptionMatch::Error;
    }
    out.signInHours = hours;
  }
  return OptionMatch::Taken;
}

// Stops at the first problem; error is written only when the result is false. The pattern is
// compiled before the name and the example, which are both matched against it.
bool CheckOperatorOptions(const OperatorOptions& o, bool headless, std::string& error) {
  if (o.name && !headless) {
    error =
        "--operator needs --headless; the window asks for the operator with "
        "--operator-sign-in badge";
    return false;
  }
  if (headless && o.signIn && !o.name) {
    // Said of --operator, which the command line lacks, whichever file signs in.
    error =
        "--operator NAME is needed: this station signs its operator in "
        "(--operator-sign-in badge)";
    return false;
  }
  // Stays empty when no pattern was given, and the matches below are then skipped.
  std::optional<QRegularExpression> whole;
  if (o.pattern) {
    const QRegularExpression pattern(QString::fromStdString(*o.pattern));
    if (!pattern.isValid()) {
      error = "--operator-pattern: \"" + *o.pattern +
              "\" is not a regular expression: " + pattern.errorString().toStdString();
      return false;
    }
    // hasMatch alone would accept a match anywhere in the text. Anchored, the pattern [0-9]{4}
    // takes "1234" but refuses "12345". Validity was tested on the pattern as typed, so the error
    // describes the user's own text.
    whole = QRegularExpression(QRegularExpression::anchoredPattern(pattern.pattern()));
  }
  if (o.name) {
    // Only this copy is trimmed; the option keeps its spaces, so whoever reads o.name later has to
    // trim it again.
    QString name = QString::fromStdString(*o.name);
    if (const QString problem = OperatorNameProblem(name); !problem.isEmpty()) {
      error = "--operator: \"" + *o.name + "\": " + problem.toStdString();
      return false;
    }
    if (whole && !whole->match(name).hasMatch()) {
      error = "--operator: \"" + name.toStdString() + "\" does not match --operator-pattern " +
              *o.pattern;
      return false;
    }
  }
  if (o.example) {
    QString example = QString::fromStdString(*o.example);
    if (const QString problem = OperatorNameProblem(example); !problem.isEmpty()) {
      error = "--operator-example: \"" + *o.example + "\": " + problem.toStdString();
      return false;
    }
    if (whole && !whole->match(example).hasMatch()) {
      error = "--operator-example: \"" + *o.example + "\" does not match --operator-pattern " +
              *o.pattern;
      return false;
    }
  }
  return true;
}

// The range 1 to 168 and the default of 12 are written out in this text, so a change to
// MaxSignInHours or to the default of signInHours must be made here as well.
std::string OperatorOptionsUsage() {
  return "  --operator-sign-in badge|none\n"
         "                           badge: the window asks for the operator's badge or name\n"
         "                           before its first run, after the sign-in hours and after\n"
         "                           Sign out (Ctrl+Shift+O); every record names the operator\n"
         "                           (default none)\n"
         "  --operator NAME          headless: the operator named in the run's records\n"
         "                           (needed with --operator-sign-in badge)\n"
         "  --operator-pattern REGEX\n"
         "                           refuse an operator's badge or name that REGEX does not\n"
         "                           match whole\n"
         "  --operator-example TEXT  window: a badge that the pattern takes, shown to the\n"
         "                           operator as what a badge looks like\n"
         "  --sign-in-hours N        window: ask again N hours after the sign-in (1 to 168,\n"
         "                           default 12)\n";
}
