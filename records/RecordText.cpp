/*
 * Turns run records and query results into text: aligned tables and a full record view for the
 * terminal, and CSV, JSON and JUnit XML for export. Small helpers word one part of a record each,
 * and several outputs share them, so a change to RunText or StepMark shows in the terminal, the
 * CSV and the XML alike. Each format has its own treatment of characters it cannot carry: Escaped
 * for the terminal, CsvField for CSV, XmlSafe for XML, while Qt's JSON classes do their own
 * escaping. Nothing is read from the database here, and a negative slot, product ID, test or line
 * number stands for "none".
 */
#include "records/RecordText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QXmlStreamWriter>
#include <algorithm>
#include <functional>
#include <utility>

namespace {

// What a terminal would act on rather than show: C0 and C1 controls (ESC, CR,
// a CSI), and the bidirectional controls and line separators that reorder or
// break what a row seems to say (U+202E turns "FAIL" round).
bool Hidden(char16_t u, bool keepTab) {
  // TAB is settled first, because the range check below would count it as a control whatever the
  // caller asked for.
  if (u == 0x09) return !keepTab;
  // LF and CR fall under 0x20, so a value with line breaks in it stays on its one row.
  return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x2028 || u == 0x2029;
}

QString Escaped(const QString& text, bool keepTab = false) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!Hidden(u, keepTab)) {
      out += c;
    } else if (u <= 0xFF) {
      out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    } else {
      out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    }
  }
  return out;
}

// A log line as the station wrote it: its TABs indent the streaming threads' lines.
QString LogLine(const QString& line) { return Escaped(line, true); }

// Whole seconds and padded milliseconds: 61005 gives "61.005 s" and 45 gives "0.045 s", which
// without the padding would read "0.45 s".
QString Duration(qint64 ms) {
  return QStringLiteral("%1.%2 s").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString ShortTime(const QString& recordTime) {
  // "2026-12-16T02:24:00.123Z" shown as "2026-12-16 02:24:00" (UTC).
  QString t = recordTime.left(19);
  // A text of 10 characters or fewer has no separator to replace, and writing at index 10 would be
  // outside it; an empty time stays empty.
  if (t.size() > 10) t[10] = QLatin1Char(' ');
  return t;
}

// Lays out rows in columns two blanks apart, each as wide as its longest cell. The first row, the
// heading, sets the number of columns: there must be at least one row, no row may be longer than
// the first, and `rightAligned` needs an entry for each column. Widths count UTF-16 units, so
// escape the cells before they come here, or the padding is measured on other text than is shown.
QString Table(const QList<QStringList>& rows, const QList<bool>& rightAligned) {
  QList<qsizetype> widths(rows.first().size(), 0);
  for (const QStringList& row : rows)
    for (qsizetype i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  QString out;
  for (const QStringList& row : rows) {
    QString line;
    for (qsizetype i = 0; i < row.size(); ++i) {
      if (i > 0) line += QStringLiteral("  ");
      const bool last = i + 1 == row.size();
      if (rightAligned[i]) {
        line += row[i].rightJustified(widths[i]);
      } else {
        // A left-aligned last cell gets no padding, so lines do not end in blanks.
        line += last ? row[i] : row[i].leftJustified(widths[i]);
      }
    }
    out += line + QLatin1Char('\n');
  }
  return out;
}

// The refused case comes first, because a refused attempt with an empty list would otherwise read
// as a listed run without streaming tests. Tests 1, 2 and 5 give "listed 1,2,5", whose commas make
// CsvField quote the cell.
QString RunText(const RunRecord& r) {
  if (r.Refused()) return QStringLiteral("not tested");
  if (r.single) return QStringLiteral("single test %1").arg(r.singleTest);
  QStringList tests;
  for (int n : r.listed) tests.append(QString::number(n));
  return tests.isEmpty() ? QStringLiteral("listed, no streaming tests")
                         : QStringLiteral("listed %1").arg(tests.join(QLatin1Char(',')));
}

// The bench file's name is put in as recorded; making it fit for the terminal, CSV or XML is left
// to the caller.
QString BenchText(const RunRecord& r) {
  if (!r.simulated) return QStringLiteral("boards");
  return r.benchFile.isEmpty() ? QStringLiteral("simulated, default bench")
                               : QStringLiteral("simulated, ") + r.benchFile;
}

// Slot 3 with product ID 0x1A2 reads "slot 3, PID 01A2"; with neither known it reads "slot -, PID
// -".
QString Board(qint64 slot, qint64 pid) {
  return QStringLiteral("slot %1, PID %2")
      .arg(slot < 0 ? QStringLiteral("-") : QString::number(slot), PidText(pid));
}

// The lock-up note depends on its text alone, not on the mark. The text is not escaped here.
QString StepMark(const StepRecord& s) {
  QString mark = s.failed ? QStringLiteral("FAIL") : QStringLiteral("PASS");
  if (!s.lockUp.isEmpty()) mark += QStringLiteral(" (lock-up: %1)").arg(s.lockUp);
  return mark;
}

// " at 22 MHz" for a step that streamed; empty for the others.
QString ClockNote(const StepRecord& s) {
  return s.clockMHz > 0 ? QStringLiteral(" at %1 MHz").arg(s.clockMHz) : QString();
}

// The range of resultLog that holds step `s`, cut to what the log has.
std::pair<qsizetype, qsizetype> StepRange(const RunRecord& r, const StepRecord& s) {
  // The range is half open, and {0, 0} means that the step's lines are unknown or lie outside the
  // log. Callers can loop over it or take its length without a check of their own.
  if (s.firstLine < 0 || s.lineCount <= 0 || s.firstLine >= r.resultLog.size()) return {0, 0};
  // With 10 log lines, a step starting at 8 with 5 lines gives {8, 10}. The sum is made in
  // qsizetype, so that a large line count from a record cannot overflow an int.
  return {s.firstLine,
          std::min<qsizetype>(r.resultLog.size(), qsizetype{s.firstLine} + s.lineCount)};
}

// Compares the whole text, so a line that merely begins with PASS or FAIL is no mark; the caller
// trims it first.
bool IsMark(const QString& trimmed) {
  return trimmed == QLatin1String("PASS") || trimmed == QLatin1String("FAIL");
}

// A step's title: its first line that is neither empty nor a lone mark; -1 for none.
qsizetype TitleLine(const RunRecord& r, const StepRecord& s) {
  const auto [from, to] = StepRange(r, s);
  for (qsizetype i = from; i < to; ++i) {
    const QString t = r.resultLog[i].trimmed();
    if (!t.isEmpty() && !IsMark(t)) return i;
  }
  return -1;
}

// What the streaming threads and the watchdog log while a test goes well.
bool IsProgress(const QString& line) {
  return line.startsWith(QLatin1String("    ")) ||
         line.startsWith(QLatin1String("  for iReadFrame")) ||
         line.startsWith(QLatin1String("\tIf this doesn't lock up"));
}

// The first line step `s` reported that is not a title (its own or of a step
// within it), a mark or progress: what went wrong, as the log said it first.
QString FirstReportLine(const RunRecord& r, const StepRecord& s) {
  // The titles of all steps are gathered, since the range of one step can contain others. They are
  // kept as line numbers, so a report line that happens to repeat a title's wording still counts;
  // the -1 of a step without a title matches no line.
  std::vector<qsizetype> titles;
  for (const StepRecord& other : r.steps) titles.push_back(TitleLine(r, other));
  const auto [from, to] = StepRange(r, s);
  for (qsizetype i = from; i < to; ++i) {
    const QString& line = r.resultLog[i];
    const QString t = line.trimmed();
    // IsProgress gets the untrimmed line, because it knows progress by its leading blanks and TAB.
    if (t.isEmpty() || IsMark(t) || IsProgress(line)) continue;
    if (std::find(titles.begin(), titles.end(), i) != titles.end()) continue;
    return t;
  }
  // Empty when the step's lines are unknown or hold nothing but titles, marks and progress;
  // ExportJUnit then falls back on the step's mark.
  return {};
}

QString FifoText(const RunRecord& r) {
  if (!r.fifoChecked) return QStringLiteral("not run");
  return QStringLiteral("%1 frames, board under test %2 bytes measured, %3")
      .arg(r.fifoFrames)
      .arg(r.fifoMeasuredBytes)
      .arg(r.fifoWarned ? QStringLiteral("warned") : QStringLiteral("sizes match"));
}

QString FindingRow(const FindingRecord& f) {
  QStringList parts;
  parts << (f.line < 0 ? QStringLiteral("-")
                       : QStringLiteral("line %1 (%2)").arg(f.line).arg(LineName(f.line)));
  parts << f.kind;
  if (f.otherLine >= 0) parts << QStringLiteral("with line %1").arg(f.otherLine);
  if (f.test >= 0) parts << QStringLiteral("test %1").arg(f.test);
  parts << f.side << f.evidence;
  // An empty kind, side or evidence is dropped, so that no two commas follow each other.
  parts.removeAll(QString());
  return Escaped(parts.join(QStringLiteral(", ")));
}

// A spreadsheet reads a cell that begins with one of these as a formula (a
// serial "=HYPERLINK(...)" would run); a leading ' makes it plain text.
bool FormulaStart(const QString& s) {
  static const QString starts = QStringLiteral("=+-@\t\r");
  return !s.isEmpty() && starts.contains(s.front());
}

QString CsvField(const QString& text) {
  // The apostrophe goes on before the quoting, so that it ends up inside the quotes as part of the
  // cell: =A1,"x" becomes "'=A1,""x""". A lone "-" counts as a formula start too and would come
  // out as '-.
  const QString s = FormulaStart(text) ? QLatin1Char('\'') + text : text;
  if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) &&
      !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r')))
    return s;
  QString q = s;
  q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + q + QLatin1Char('"');
}

// An empty cell stands for "none" in the CSV; a -1 would be given an apostrophe by CsvField.
QString Optional(qint64 v) { return v < 0 ? QString() : QString::number(v); }

// XML 1.0 cannot carry most control characters, even as references.
QString XmlSafe(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // ESC becomes \x1b. Surrogates pass, so characters beyond U+FFFF stay whole, and markup such
    // as < and & is left to QXmlStreamWriter, which escapes it as it writes.
    const bool allowed =
        u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u != 0xFFFE && u != 0xFFFF);
    out += allowed ? QString(c) : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
  }
  return out;
}

}  // namespace

QString EscapedText(const QString& text) { return Escaped(text); }

// At least four upper-case hex digits: 0x1A2 gives "01A2", and a longer ID is not cut.
QString PidText(qint64 pid) {
  return pid < 0 ? QStringLiteral("-")
                 : QStringLiteral("%1").arg(pid, 4, 16, QLatin1Char('0')).toUpper();
}

// False for a single test even though its list is empty, because there the list says nothing.
bool NoStreamingTestListed(bool single, const QList<int>& listed) {
  return !single && listed.isEmpty();
}

// Gives "single:7" for single test 7, "1,2" for a list and "NONE" for an empty one. It cannot tell
// a refused attempt from an empty list, so the caller has to sort those out first.
QString TestsCell(bool single, const QList<int>& listed, int singleTest) {
  if (single) return QStringLiteral("single:%1").arg(singleTest);
  if (NoStreamingTestListed(single, listed)) return QStringLiteral("NONE");
  QStringList tests;
  for (int n : listed) tests.append(QString::number(n));
  return tests.join(QLatin1Char(','));
}

QString ListTable(const std::vector<RunSummary>& rows) {
  // The columns that came later go before the id, which stays last: a reader
  // takes it from the end of the line, where no name with spaces moves it.
  QList<QStringList> table{{QStringLiteral("TIME (UTC)"), QStringLiteral("STATION"),
                            QStringLiteral("SERIAL"), QStringLiteral("PID"),
                            QStringLiteral("VERDICT"), QStringLiteral("BENCH"),
                            QStringLiteral("DURATION"), QStringLiteral("TESTS"),
                            QStringLiteral("OPERATOR"), QStringLiteral("ID")}};
  // Without rows the heading is still there, which Table needs to count its columns. The id is cut
  // to its first 8 characters.
  for (const RunSummary& r : rows)
    table.append({ShortTime(r.started), Escaped(r.station),
                  r.hasSerial ? Escaped(r.serial) : QStringLiteral("-"), PidText(r.uutPid),
                  r.verdict, r.simulated ? QStringLiteral("simulated") : QStringLiteral("boards"),
                  Duration(r.durationMs),
                  // A refused attempt ran no test, nor an empty list of them.
                  r.verdict == RefusedVerdict ? QStringLiteral("-")
                                              : TestsCell(r.single, r.listed, r.singleTest),
                  r.operatorName.isEmpty() ? QStringLiteral("-") : Escaped(r.operatorName),
                  r.id.left(8)});
  // One entry per column in the heading's order, with only DURATION to the right. A new column
  // needs a change in the heading, the rows and this list together.
  return Table(table, {false, false, false, false, false, false, true, false, false, false});
}

QString ShowText(const RunRecord& r) {
  // Every value may come from outside (a scanner, a station's name, a shared
  // database): none reaches the terminal as a control.
  QString out;
  // Escapes the value here, so that the calls below can pass record fields as they are. The width
  // of 13 leaves one blank after the longest name, "plan locked:".
  auto field = [&](const char* name, const QString& value) {
    out += QString::fromLatin1(name).leftJustified(13) + Escaped(value) + QLatin1Char('\n');
  };
  field("id:", r.id);
  field("station:", r.station);
  field("serial:", r.hasSerial ? r.serial : QStringLiteral("(none)"));
  field("operator:", r.operatorName.isEmpty() ? QStringLiteral("-") : r.operatorName);
  field("verdict:", r.verdict);
  if (r.Refused()) field("refused:", r.refusal);
  field("started:", RecordTime(r.started));
  field("ended:", RecordTime(r.ended));
  field("duration:", Duration(r.durationMs));
  field("run:", RunText(r));
  // A refused attempt has no tests by its nature, so the note is kept for runs that were really
  // made.
  if (!r.Refused() && NoStreamingTestListed(r.single, r.listed))
    field("note:", QStringLiteral("no streaming test listed"));
  field("plan locked:", r.planLocked ? QStringLiteral("yes") : QStringLiteral("no"));
  field("clock:", QStringLiteral("%1 MHz").arg(r.clockMHz));
  field("reference:", Board(r.refSlot, r.refPid));
  field("under test:", Board(r.uutSlot, r.uutPid));
  field("bench:", BenchText(r));
  field("version:", r.version);
  field("FIFO check:", FifoText(r));
  out += QStringLiteral("steps:\n");
  // The name is escaped before it is padded, so that the marks line up on what is shown.
  for (const StepRecord& s : r.steps)
    out += QStringLiteral("  ") + Escaped(s.step).leftJustified(20) + QLatin1Char(' ') +
           Escaped(StepMark(s)) + ClockNote(s) + QLatin1Char('\n');
  // Findings and alarms appear only when there are some, whereas the headings of the steps and of
  // both logs are always printed.
  if (!r.findings.empty()) {
    out += QStringLiteral("findings:\n");
    for (const FindingRecord& f : r.findings) out += QStringLiteral("  ") + FindingRow(f) + '\n';
  }
  if (!r.acknowledgedAlarm.isEmpty())
    field("alarm ack:", RecordTime(r.acknowledgedAt) + QLatin1Char(' ') + r.acknowledgedAlarm);
  if (!r.fixtureAlarm.isEmpty()) field("alarm:", r.fixtureAlarm);
  out += QStringLiteral("result log:\n");
  for (const QString& line : r.resultLog) out += LogLine(line) + QLatin1Char('\n');
  out += QStringLiteral("detail log:\n");
  for (const QString& line : r.detailLog) out += LogLine(line) + QLatin1Char('\n');
  return out;
}

QString YieldTable(const std::vector<YieldRow>& rows, YieldGroup by) {
  const QString head = by == YieldGroup::Day        ? QStringLiteral("DAY (UTC)")
                       : by == YieldGroup::Station  ? QStringLiteral("STATION")
                       : by == YieldGroup::Operator ? QStringLiteral("OPERATOR")
                                                    : QStringLiteral("PID");
  QList<QStringList> table{{head, QStringLiteral("RUNS"), QStringLiteral("PASSES"),
                            QStringLiteral("BOARDS"), QStringLiteral("FIRST PASSES"),
                            QStringLiteral("FIRST-PASS YIELD")}};
  for (const YieldRow& y : rows) {
    // First passes per board, not per run: 7 of 8 boards give "87.5%". A group without boards
    // shows "-" instead of dividing by zero, and 100.0 keeps the division from being cut to whole
    // numbers.
    const QString yield =
        y.boards == 0
            ? QStringLiteral("-")
            : QString::number(100.0 * y.firstPasses / y.boards, 'f', 1) + QLatin1Char('%');
    table.append({Escaped(y.group), QString::number(y.runs), QString::number(y.passes),
                  QString::number(y.boards), QString::number(y.firstPasses), yield});
  }
  return Table(table, {false, true, true, true, true, true});
}

// One heading line and one line per record, ended by CRLF; without records the heading stands
// alone. The names in the heading and the fields below are matched by position only, so a column
// has to be added in the same place in both.
QByteArray ExportCsv(const std::vector<RunRecord>& records) {
  QString out = QStringLiteral(
      "id,station,serial,verdict,started,ended,duration_ms,run,clock_mhz,ref_slot,ref_pid,"
      "uut_slot,uut_pid,simulated,bench_file,version,fifo_frames,fifo_measured_bytes,fifo_warned,"
      "steps,operator,plan_locked,refusal\r\n");
  for (const RunRecord& r : records) {
    QStringList steps;
    // All steps share one cell, as in "a=PASS;b=FAIL", so the number of columns does not depend on
    // the number of steps.
    for (const StepRecord& s : r.steps) steps.append(s.step + QLatin1Char('=') + StepMark(s));
    const QStringList fields{
        r.id,
        r.station,
        r.hasSerial ? r.serial : QString(),
        r.verdict,
        RecordTime(r.started),
        RecordTime(r.ended),
        QString::number(r.durationMs),
        RunText(r),
        QString::number(r.clockMHz),
        Optional(r.refSlot),
        r.refPid < 0 ? QString() : PidText(r.refPid),
        Optional(r.uutSlot),
        r.uutPid < 0 ? QString() : PidText(r.uutPid),
        r.simulated ? QStringLiteral("1") : QStringLiteral("0"),
        r.benchFile,
        r.version,
        r.fifoChecked ? QString::number(r.fifoFrames) : QString(),
        r.fifoChecked ? QString::number(r.fifoMeasuredBytes) : QString(),
        r.fifoChecked ? (r.fifoWarned ? QStringLiteral("1") : QStringLiteral("0")) : QString(),
        steps.join(QLatin1Char(';')),
        // Later columns go at the end, where a reader of the older ones looks for nothing.
        r.operatorName,
        r.planLocked ? QStringLiteral("1") : QStringLiteral("0"),
        r.Refused() ? r.refusal : QString(),
    };
    QStringList quoted;
    // Each field is quoted before the joining, so that the only bare commas in a line are the
    // separators.
    for (const QString& f : fields) quoted.append(CsvField(f));
    out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

namespace {

// The one JSON form of a record, used for a single record and for the export alike. Values such as
// the serial, slots and refusal keep their key and become null when absent, while others such as
// the FIFO check and alarms lose the key, so a reader must expect both. QJsonObject keeps its keys
// sorted, so the order of the assignments does not show in the output.
QJsonObject RecordObject(const RunRecord& r) {
  QJsonObject o;
  o[QStringLiteral("id")] = r.id;
  o[QStringLiteral("station")] = r.station;
  // Null means that the run had no serial, which stays distinct from a serial that is an empty
  // string.
  o[QStringLiteral("serial")] = r.hasSerial ? QJsonValue(r.serial) : QJsonValue();
  o[QStringLiteral("verdict")] = r.verdict;
  o[QStringLiteral("started")] = RecordTime(r.started);
  o[QStringLiteral("ended")] = RecordTime(r.ended);
  o[QStringLiteral("durationMs")] = r.durationMs;
  o[QStringLiteral("single")] = r.single;
  // A record has either singleTest or listedTests, never both; an empty array says that no
  // streaming test was listed.
  if (r.single) {
    o[QStringLiteral("singleTest")] = r.singleTest;
  } else {
    QJsonArray listed;
    for (int n : r.listed) listed.append(n);
    o[QStringLiteral("listedTests")] = listed;
  }
  o[QStringLiteral("clockMHz")] = r.clockMHz;
  auto opt = [](qint64 v) { return v < 0 ? QJsonValue() : QJsonValue(v); };
  o[QStringLiteral("refSlot")] = opt(r.refSlot);
  o[QStringLiteral("refPid")] = opt(r.refPid);
  o[QStringLiteral("uutSlot")] = opt(r.uutSlot);
  o[QStringLiteral("uutPid")] = opt(r.uutPid);
  o[QStringLiteral("simulated")] = r.simulated;
  o[QStringLiteral("benchFile")] = r.benchFile.isEmpty() ? QJsonValue() : QJsonValue(r.benchFile);
  o[QStringLiteral("version")] = r.version;
  o[QStringLiteral("operator")] =
      r.operatorName.isEmpty() ? QJsonValue() : QJsonValue(r.operatorName);
  o[QStringLiteral("planLocked")] = r.planLocked;
  if (r.fifoChecked) {
    o[QStringLiteral("fifoCheck")] =
        QJsonObject{{QStringLiteral("frames"), r.fifoFrames},
                    {QStringLiteral("measuredBytes"), r.fifoMeasuredBytes},
                    {QStringLiteral("warned"), r.fifoWarned}};
  }
  QJsonArray steps;
  for (const StepRecord& s : r.steps) {
    QJsonObject step{
        {QStringLiteral("step"), s.step},
        {QStringLiteral("mark"), s.failed ? QStringLiteral("FAIL") : QStringLiteral("PASS")}};
    if (s.test >= 0) step[QStringLiteral("test")] = s.test;
    if (!s.lockUp.isEmpty()) step[QStringLiteral("lockUp")] = s.lockUp;
    if (s.clockMHz > 0) step[QStringLiteral("clockMHz")] = s.clockMHz;
    // The range is already cut to the log, so `first` and `count` index resultLog below directly,
    // counting from zero. A step without known lines gets no such key.
    const auto [from, to] = StepRange(r, s);
    if (to > from)
      step[QStringLiteral("resultLogLines")] =
          QJsonObject{{QStringLiteral("first"), from}, {QStringLiteral("count"), to - from}};
    steps.append(step);
  }
  o[QStringLiteral("steps")] = steps;
  QJsonArray findings;
  for (const FindingRecord& f : r.findings) {
    QJsonObject finding{{QStringLiteral("line"), f.line < 0 ? QJsonValue() : QJsonValue(f.line)},
                        {QStringLiteral("kind"), f.kind},
                        {QStringLiteral("side"), f.side},
                        {QStringLiteral("evidence"), f.evidence},
                        {QStringLiteral("sentence"), f.sentence}};
    if (f.otherLine >= 0) finding[QStringLiteral("otherLine")] = f.otherLine;
    if (f.test >= 0) finding[QStringLiteral("test")] = f.test;
    findings.append(finding);
  }
  o[QStringLiteral("findings")] = findings;
  if (!r.fixtureAlarm.isEmpty()) o[QStringLiteral("fixtureAlarm")] = r.fixtureAlarm;
  if (!r.acknowledgedAlarm.isEmpty())
    o[QStringLiteral("acknowledgedAlarm")] =
        QJsonObject{{QStringLiteral("text"), r.acknowledgedAlarm},
                    {QStringLiteral("at"), RecordTime(r.acknowledgedAt)}};
  // The lines go in as recorded, since JSON escapes control characters itself. The detail log is
  // not part of this object.
  o[QStringLiteral("resultLog")] = QJsonArray::fromStringList(r.resultLog);
  o[QStringLiteral("refusal")] = r.Refused() ? QJsonValue(r.refusal) : QJsonValue();
  return o;
}

}  // namespace

// Compact form puts the record on a single line: line breaks inside its values are escaped.
QByteArray RecordJson(const RunRecord& record) {
  return QJsonDocument(RecordObject(record)).toJson(QJsonDocument::Compact);
}

// One array for all records, built in memory before it is written; no records give an empty array.
QByteArray ExportJson(const std::vector<RunRecord>& records) {
  QJsonArray runs;
  for (const RunRecord& r : records) runs.append(RecordObject(r));
  return QJsonDocument(runs).toJson(QJsonDocument::Indented);
}

QByteArray ExportJUnit(const std::vector<RunRecord>& all) {
  // A refused attempt tested nothing: it has no suite.
  std::vector<std::reference_wrapper<const RunRecord>> records;
  // Holds references into `all`, so no record with its logs is copied; they are good only while
  // the caller's vector lives, which covers this call.
  for (const RunRecord& r : all)
    if (!r.Refused()) records.push_back(r);
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("testsuites"));
  xml.writeAttribute(QStringLiteral("name"), QStringLiteral("tarvel-station"));
  // The totals are counted in a pass of their own, because the writer goes forward only: an
  // element's attributes must be written before its first child. The count for each suite below
  // comes first for the same reason.
  qint64 tests = 0, failures = 0;
  for (const RunRecord& r : records) {
    tests += static_cast<qint64>(r.steps.size());
    for (const StepRecord& s : r.steps) failures += s.failed ? 1 : 0;
  }
  xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
  xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
  for (const RunRecord& r : records) {
    const QString board = r.hasSerial ? XmlSafe(r.serial) : r.id;
    int failed = 0;
    for (const StepRecord& s : r.steps) failed += s.failed ? 1 : 0;
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), board);
    xml.writeAttribute(QStringLiteral("id"), r.id);
    xml.writeAttribute(QStringLiteral("hostname"), XmlSafe(r.station));
    // Whole seconds in UTC, written without a zone mark.
    xml.writeAttribute(QStringLiteral("timestamp"),
                       r.started.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(r.steps.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failed));
    // A step can only pass or fail, so a lock-up counts among the failures and is told apart by
    // the failure's type.
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), QString::number(r.durationMs / 1000.0, 'f', 3));
    xml.writeStartElement(QStringLiteral("properties"));
    const QList<std::pair<QString, QString>> props{
        {QStringLiteral("verdict"), r.verdict},
        {QStringLiteral("station"), XmlSafe(r.station)},
        {QStringLiteral("serial"), r.hasSerial ? XmlSafe(r.serial) : QString()},
        {QStringLiteral("run"), RunText(r)},
        {QStringLiteral("clock_mhz"), QString::number(r.clockMHz)},
        {QStringLiteral("reference"), Board(r.refSlot, r.refPid)},
        {QStringLiteral("under_test"), Board(r.uutSlot, r.uutPid)},
        {QStringLiteral("bench"), XmlSafe(BenchText(r))},
        {QStringLiteral("version"), r.version},
        {QStringLiteral("fifo_check"), FifoText(r)},
        {QStringLiteral("operator"), XmlSafe(r.operatorName)},
        {QStringLiteral("plan_locked"), r.planLocked ? QStringLiteral("1") : QStringLiteral("0")},
    };
    for (const auto& [name, value] : props) {
      xml.writeEmptyElement(QStringLiteral("property"));
      xml.writeAttribute(QStringLiteral("name"), name);
      xml.writeAttribute(QStringLiteral("value"), value);
    }
    xml.writeEndElement();
    for (const StepRecord& s : r.steps) {
      xml.writeStartElement(QStringLiteral("testcase"));
      xml.writeAttribute(QStringLiteral("classname"), QStringLiteral("tarvel.") + board);
      xml.writeAttribute(QStringLiteral("name"), s.step);
      if (s.failed) {
        // What the step reported first, and all it reported; a record that
        // does not know the step's lines says only its mark.
        const QString first = FirstReportLine(r, s);
        const auto [from, to] = StepRange(r, s);
        xml.writeStartElement(QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("message"),
                           first.isEmpty() ? StepMark(s) : XmlSafe(first));
        xml.writeAttribute(QStringLiteral("type"),
                           s.lockUp.isEmpty() ? QStringLiteral("FAIL") : QStringLiteral("lock-up"));
        // For a step whose lines are unknown the range is {0, 0}, which makes this text empty.
        xml.writeCharacters(XmlSafe(r.resultLog.mid(from, to - from).join(QLatin1Char('\n'))));
        xml.writeEndElement();
      }
      xml.writeEndElement();
    }
    // The complete result log of the run, so lines that belong to no failed step are kept in the
    // report too.
    xml.writeTextElement(QStringLiteral("system-out"),
                         XmlSafe(r.resultLog.join(QLatin1Char('\n'))));
    xml.writeEndElement();
  }
  // Closes testsuites; every suite, case and failure above has closed its own element, and the
  // nesting rests on those pairs.
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}
