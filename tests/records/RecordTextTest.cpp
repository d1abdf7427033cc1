// What `records` prints: exports that their readers take as they are, with
// hostile text carried through unchanged where the format can hold it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QXmlStreamReader>

#include "records/RecordText.h"
#include "tests/records/RecordsTestSupport.h"

namespace {

std::vector<RunRecord> Records() {
  std::vector<RunRecord> records;
  const QDateTime t(QDate(2026, 12, 16), QTime(2, 24, 0, 123), Qt::UTC);
  for (const QString& name : HostileNames()) {
    records.push_back(SampleRecord(name, name, QStringLiteral("PASS"), t));
    records.back().operatorName = name;
    records.back().planLocked = true;
  }
  RunRecord lockUp = SampleRecord(QStringLiteral("s"), QString(), QStringLiteral("FAIL"), t);
  lockUp.steps.push_back({QStringLiteral("Test 2"), 2, true, QStringLiteral("both")});
  lockUp.steps.push_back({QStringLiteral("Fast DIO"), -1, true, {}});
  records.push_back(lockUp);
  return records;
}

// A minimal RFC 4180 reader.
QList<QStringList> ReadCsv(const QString& text) {
  QList<QStringList> rows;
  QStringList row;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
        field += c;
        ++i;
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      row.append(field);
      field.clear();
    } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
      row.append(field);
      rows.append(row);
      row.clear();
      field.clear();
      ++i;
    } else {
      field += c;
    }
  }
  return rows;
}

TEST(RecordText, CsvAndJsonCarryHostileTextUnchanged) {
  const std::vector<RunRecord> records = Records();
  const QList<QStringList> csv = ReadCsv(QString::fromUtf8(ExportCsv(records)));
  ASSERT_EQ(csv.size(), static_cast<qsizetype>(records.size()) + 1);
  // The columns of older stations first, as their readers know them; the
  // operator and the plan's lock after them, then a refused attempt's reason.
  EXPECT_EQ(csv[0].join(QLatin1Char(',')),
            QStringLiteral("id,station,serial,verdict,started,ended,duration_ms,run,clock_mhz,"
                           "ref_slot,ref_pid,uut_slot,uut_pid,simulated,bench_file,version,"
                           "fifo_frames,fifo_measured_bytes,fifo_warned,steps,operator,plan_locked,"
                           "refusal"));
  const qsizetype columns = csv[0].size();
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(csv[i + 1].size(), columns) << i;
    EXPECT_EQ(csv[i + 1][1], records[i].station);
    EXPECT_EQ(csv[i + 1][2], records[i].serial);
    EXPECT_EQ(csv[i + 1][columns - 3], records[i].operatorName) << i;
    EXPECT_EQ(csv[i + 1][columns - 2], records[i].planLocked ? "1" : "0") << i;
    EXPECT_EQ(csv[i + 1][columns - 1], QString()) << i;
  }

  QJsonParseError error;
  const QJsonDocument json = QJsonDocument::fromJson(ExportJson(records), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonArray runs = json.array();
  ASSERT_EQ(runs.size(), static_cast<qsizetype>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const QJsonObject o = runs[static_cast<qsizetype>(i)].toObject();
    EXPECT_EQ(o[QStringLiteral("station")].toString(), records[i].station);
    EXPECT_EQ(o[QStringLiteral("serial")].isNull(), !records[i].hasSerial);
    EXPECT_EQ(o[QStringLiteral("serial")].toString(), records[i].serial);
    EXPECT_EQ(o[QStringLiteral("operator")].isNull(), records[i].operatorName.isEmpty());
    EXPECT_EQ(o[QStringLiteral("operator")].toString(), records[i].operatorName);
    EXPECT_EQ(o[QStringLiteral("planLocked")], QJsonValue(records[i].planLocked));
  }
  const QJsonArray steps = runs.last().toObject()[QStringLiteral("steps")].toArray();
  EXPECT_EQ(steps[steps.size() - 2].toObject()[QStringLiteral("lockUp")].toString(), "both");
  // A step's own clock when it streamed, and its lines in the result log when known.
  const QJsonArray passed = runs.first().toObject()[QStringLiteral("steps")].toArray();
  EXPECT_EQ(passed[0].toObject()[QStringLiteral("resultLogLines")].toObject(),
            (QJsonObject{{QStringLiteral("first"), 2}, {QStringLiteral("count"), 1}}));
  EXPECT_FALSE(passed[0].toObject().contains(QStringLiteral("clockMHz")));
  EXPECT_FALSE(passed[1].toObject().contains(QStringLiteral("resultLogLines")));
  EXPECT_EQ(passed[3].toObject()[QStringLiteral("clockMHz")].toInt(), 1);
  EXPECT_EQ(passed[4].toObject()[QStringLiteral("clockMHz")].toInt(), 22);
}

// One record's JSON (what a result hook reads) is the object the export lists
// for it, on one line.
TEST(RecordText, RecordJsonIsTheExportsObjectOnOneLine) {
  const std::vector<RunRecord> records = Records();
  const QJsonArray runs = QJsonDocument::fromJson(ExportJson(records)).array();
  ASSERT_EQ(runs.size(), static_cast<qsizetype>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const QByteArray one = RecordJson(records[i]);
    EXPECT_FALSE(one.contains('\n'));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(one, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.object(), runs[static_cast<qsizetype>(i)].toObject()) << i;
  }
}

TEST(RecordText, CsvCellsThatASpreadsheetWouldRunAreTextAndJsonAndJUnitStayExact) {
  const QDateTime t(QDate(2026, 12, 16), QTime(2, 24, 0), Qt::UTC);
  struct Cell {
    QString given, csv;
  };
  const QList<Cell> cells{
      {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("'=HYPERLINK(\"http://x\")")},
      {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
      {QStringLiteral("+1"), QStringLiteral("'+1")},
      {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
      {QStringLiteral("\t=1"), QStringLiteral("'\t=1")},
      {QStringLiteral("\r=1"), QStringLiteral("'\r=1")},
      {QStringLiteral("A=1"), QStringLiteral("A=1")},
      {QStringLiteral("'quoted"), QStringLiteral("'quoted")},
  };
  std::vector<RunRecord> records, refused;
  for (const Cell& c : cells) {
    records.push_back(SampleRecord(c.given, c.given, "PASS", t));
    records.back().operatorName = c.given;
    refused.push_back(SampleRecord(c.given, c.given, "REFUSED", t));
    refused.back().refusal = c.given;  // what a plant's route check printed
  }
  const QList<QStringList> csv = ReadCsv(QString::fromUtf8(ExportCsv(records)));
  ASSERT_EQ(csv.size(), cells.size() + 1);
  const QList<QStringList> refusedCsv = ReadCsv(QString::fromUtf8(ExportCsv(refused)));
  ASSERT_EQ(refusedCsv.size(), cells.size() + 1);
  const QJsonArray json = QJsonDocument::fromJson(ExportJson(records)).array();
  const QString junit = QString::fromUtf8(ExportJUnit(records));
  for (qsizetype i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i].given.toStdString());
    EXPECT_EQ(csv[i + 1][1], cells[i].csv);                  // station
    EXPECT_EQ(csv[i + 1][2], cells[i].csv);                  // serial
    EXPECT_EQ(csv[i + 1][csv[0].size() - 3], cells[i].csv);  // operator
    EXPECT_EQ(refusedCsv[i + 1].last(), cells[i].csv);       // refusal
    EXPECT_EQ(json[i].toObject()[QStringLiteral("serial")].toString(), cells[i].given);
  }
  QXmlStreamReader xml(junit);
  QStringList hosts;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement &&
        xml.name() == QLatin1String("testsuite"))
      hosts.append(xml.attributes().value(QLatin1String("hostname")).toString());
  ASSERT_EQ(hosts.size(), cells.size());
  for (qsizetype i = 0; i < cells.size(); ++i) EXPECT_EQ(hosts[i], cells[i].given);
}

TEST(RecordText, JUnitHasASuitePerRunAndACasePerStep) {
  const std::vector<RunRecord> records = Records();
  QXmlStreamReader xml(ExportJUnit(records));
  int suites = 0, cases = 0, failures = 0;
  QStringList hostnames;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("testsuite")) {
      ++suites;
      hostnames.append(xml.attributes().value(QLatin1String("hostname")).toString());
    }
    if (xml.name() == QLatin1String("testcase")) ++cases;
    if (xml.name() == QLatin1String("failure")) ++failures;
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(suites, static_cast<int>(records.size()));
  int steps = 0, failed = 0;
  for (const RunRecord& r : records) {
    steps += static_cast<int>(r.steps.size());
    for (const StepRecord& s : r.steps) failed += s.failed;
  }
  EXPECT_EQ(cases, steps);
  EXPECT_EQ(failures, failed);
  // Text that XML can hold arrives unchanged; control characters are written as \xHH.
  EXPECT_EQ(hostnames[0], records[0].station);
  EXPECT_EQ(hostnames[5], records[5].station);
  EXPECT_TRUE(hostnames[4].startsWith(QStringLiteral("tab\tnewline\ncr\rescape\\x1b[31mred\\x01")))
      << hostnames[4].toStdString();
}

// A failing step's failure says what the step reported first (not a title,
// a mark or progress) and carries the step's lines; a step whose lines the
// record does not know says its mark.
TEST(RecordText, JUnitFailureCarriesTheStepsFirstReportAndItsLines) {
  const QDateTime t(QDate(2026, 12, 16), QTime(2, 24, 0), Qt::UTC);
  RunRecord r = SampleRecord(QStringLiteral("s"), QStringLiteral("SN"), QStringLiteral("FAIL"), t);
  r.resultLog =
      QStringList{"Overall: FAIL", "", "Basic Config: PASS", "", "Slow DIO",
                  // 5: a pass with a stuck bit
                  "Write ABC, Read D: FAIL", "Mismatch: 08080800 XOR 08080808 = 00000008",
                  "More mismatches...", "Bits that may be stuck low: 00000008",
                  // 9
                  "Write D, Read ABC: PASS", "", "Fast DIO: FAIL",
                  // 12: a streaming test, its mark on the line before its title
                  "FAIL", "Test 1 => Test board (22MHz clock source) writing to reference board.",
                  "  for iReadFrame := 0 to 3 do begin: loop= 0",
                  "    StreamFrame read 2048 from board under test",
                  "\tIf this doesn't lock up, the test may need to be re-run...",
                  "\tMismatch @ 0: 0000 <> 0010", "\tBits that may be stuck low: FFFF"};
  r.steps = {{QStringLiteral("Basic Config"), -1, false, {}, 0, 2, 1},
             {QStringLiteral("Write ABC, Read D"), -1, true, {}, 0, 5, 4},
             {QStringLiteral("Write D, Read ABC"), -1, false, {}, 0, 9, 1},
             {QStringLiteral("Test 1"), 1, true, {}, 22, 12, 7},
             {QStringLiteral("Fast DIO"), -1, true, {}, 0, 11, 8},
             {QStringLiteral("Test 2"), 2, true, QStringLiteral("both")}};
  const QByteArray out = ExportJUnit({r});
  EXPECT_TRUE(out.contains("Mismatch @ 0: 0000 &lt;&gt; 0010")) << out.toStdString();
  struct Failure {
    QString step, message, body;
  };
  std::vector<Failure> failures;
  QXmlStreamReader xml(out);
  QString step;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("testcase"))
      step = xml.attributes().value(QLatin1String("name")).toString();
    if (xml.name() == QLatin1String("failure")) {
      const QString message = xml.attributes().value(QLatin1String("message")).toString();
      failures.push_back({step, message, xml.readElementText()});
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  const auto lines = [&r](int from, int count) {
    return r.resultLog.mid(from, count).join(QLatin1Char('\n'));
  };
  const std::vector<Failure> expected{
      {"Write ABC, Read D", "Mismatch: 08080800 XOR 08080808 = 00000008", lines(5, 4)},
      {"Test 1", "Mismatch @ 0: 0000 <> 0010", lines(12, 7)},
      {"Fast DIO", "Mismatch @ 0: 0000 <> 0010", lines(11, 8)},
      {"Test 2", "FAIL (lock-up: both)", QString()}};
  ASSERT_EQ(failures.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].step.toStdString());
    EXPECT_EQ(failures[i].step, expected[i].step);
    EXPECT_EQ(failures[i].message, expected[i].message);
    EXPECT_EQ(failures[i].body, expected[i].body);
  }
}

TEST(RecordText, ShowPrintsFieldsStepsAndBothLogs) {
  const RunRecord r = Records()[4];
  const QString text = ShowText(r);
  // Each streaming test with the clock it ran at; the other steps without one.
  EXPECT_TRUE(text.contains(QStringLiteral("\n  Basic Config         PASS\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\n  Test 0               PASS at 1 MHz\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\n  Test 1               PASS at 22 MHz\n")));
  EXPECT_TRUE(
      text.contains(QStringLiteral("station:     ") + EscapedText(r.station) + QLatin1Char('\n')));
  EXPECT_TRUE(
      text.contains(QStringLiteral("serial:      ") + EscapedText(r.serial) + QLatin1Char('\n')));
  const qsizetype result = text.indexOf(QStringLiteral("\nresult log:\nOverall: PASS\n"));
  const qsizetype detail = text.indexOf(QStringLiteral("\ndetail log:\n"));
  ASSERT_GT(result, 0);
  EXPECT_GT(detail, result);
  // A lone CR or LF inside a line is shown, not obeyed: the line stays one line.
  EXPECT_TRUE(
      text.endsWith(QStringLiteral("\na lone\\x0dCR and a lone\\x0aLF stay in their line\n")));
}

TEST(RecordText, FindingsAndTheAlarmInShowAndJson) {
  RunRecord r = Records().back();
  r.findings = {{17, QStringLiteral("stays low"), QStringLiteral("board under test"), -1,
                 QStringLiteral("in 160 of 320 patterns"), QStringLiteral("Line 17 stays low.")},
                {3, QStringLiteral("short (AND)"), QStringLiteral("cable"), 11, QString(),
                 QStringLiteral("Line 3 follows line 11.")},
                {-1, QStringLiteral("lock-up"), QStringLiteral("reference board"), -1, QString(),
                 QStringLiteral("The reference board locked up."), 2}};
  r.fixtureAlarm = QStringLiteral("Line 17 failed on the last 3 boards.");
  const QString text = ShowText(r);
  EXPECT_TRUE(text.contains(
      QStringLiteral("\nfindings:\n"
                     "  line 17 (C1), stays low, board under test, in 160 of 320 patterns\n"
                     "  line 3 (A3), short (AND), with line 11, cable\n"
                     "  -, lock-up, test 2, reference board\n")))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains(QStringLiteral("\nalarm:       Line 17 failed on the last 3 boards.\n")));

  const QJsonArray runs = QJsonDocument::fromJson(ExportJson({r})).array();
  const QJsonArray findings = runs[0].toObject()[QStringLiteral("findings")].toArray();
  ASSERT_EQ(findings.size(), 3);
  const QJsonObject first = findings[0].toObject();
  EXPECT_EQ(first[QStringLiteral("line")].toInt(), 17);
  EXPECT_EQ(first[QStringLiteral("kind")].toString(), QStringLiteral("stays low"));
  EXPECT_EQ(first[QStringLiteral("side")].toString(), QStringLiteral("board under test"));
  EXPECT_EQ(first[QStringLiteral("evidence")].toString(), QStringLiteral("in 160 of 320 patterns"));
  EXPECT_FALSE(first.contains(QStringLiteral("otherLine")));
  EXPECT_EQ(findings[1].toObject()[QStringLiteral("otherLine")].toInt(), 11);
  EXPECT_TRUE(findings[2].toObject()[QStringLiteral("line")].isNull());
  EXPECT_EQ(findings[2].toObject()[QStringLiteral("test")].toInt(), 2);
  EXPECT_EQ(runs[0].toObject()[QStringLiteral("fixtureAlarm")].toString(), r.fixtureAlarm);
  // A run without findings has an empty list, not a missing one.
  EXPECT_TRUE(QJsonDocument::fromJson(ExportJson({Records().front()}))
                  .array()[0]
                  .toObject()[QStringLiteral("findings")]
                  .isArray());
}

TEST(RecordText, ListKeepsEachRunOnOneAlignedLine) {
  RunSummary a{QStringLiteral("0123456789abcdef"),
               QStringLiteral("2026-12-16T02:24:00.123Z"),
               QStringLiteral("line\n2"),
               true,
               QStringLiteral("SN;1"),
               0x800C,
               QStringLiteral("PASS"),
               61234,
               false,
               QStringLiteral("Ana Lima"),
               false,
               {2, 0},
               -1};
  RunSummary b{QStringLiteral("fedcba9876543210"),
               QStringLiteral("2026-12-15T23:00:00.000Z"),
               QStringLiteral("l3"),
               false,
               {},
               -1,
               QStringLiteral("FAIL"),
               900,
               true,
               {},
               false,
               {},
               -1};
  // A listed run with no streaming test in its list (b) is marked NONE; the
  // operator, last, is escaped like every cell, "-" when none signed in.
  RunSummary c = b;
  c.id = QStringLiteral("aaaaaaaabbbb");
  c.single = true;
  c.singleTest = 3;
  c.operatorName = QStringLiteral("Bo\x1b[2J");
  const QStringList lines = ListTable({a, b, c}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  SCOPED_TRACE(lines.join(QLatin1Char('\n')).toStdString());
  EXPECT_EQ(lines[0],
            QStringLiteral("TIME (UTC)           STATION    SERIAL  PID   VERDICT  BENCH  "
                           "    DURATION  TESTS     OPERATOR   ID"));
  EXPECT_EQ(lines[1],
            QStringLiteral("2026-12-16 02:24:00  line\\x0a2  SN;1    800C  PASS     boards "
                           "    61.234 s  2,0       Ana Lima   01234567"));
  EXPECT_EQ(lines[2], QStringLiteral("2026-12-15 23:00:00  l3         -       -     FAIL     "
                                     "simulated   0.900 s  NONE      -          fedcba98"));
  EXPECT_EQ(lines[3], QStringLiteral("2026-12-15 23:00:00  l3         -       -     FAIL     "
                                     "simulated   0.900 s  single:3  Bo\\x1b[2J  aaaaaaaa"));
}

// Who tested the board, whether the plan was locked, and a listed run that
// streamed nothing, as `show` prints them; an older run names no operator.
TEST(RecordText, ShowNamesTheOperatorAndMarksARunWithoutStreamingTests) {
  RunRecord r = Records().front();
  r.operatorName = QStringLiteral("Ana\u202eLima");
  r.planLocked = true;
  QString text = ShowText(r);
  EXPECT_TRUE(text.contains(QStringLiteral("\noperator:    Ana\\u202eLima\nverdict:")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\nplan locked: yes\n")));
  EXPECT_FALSE(text.contains(QStringLiteral("\nnote:")));
  r.operatorName.clear();
  r.planLocked = false;
  r.listed.clear();
  text = ShowText(r);
  EXPECT_TRUE(text.contains(QStringLiteral("\noperator:    -\n"))) << text.toStdString();
  EXPECT_TRUE(
      text.contains(QStringLiteral("\nrun:         listed, no streaming tests\n"
                                   "note:        no streaming test listed\n"
                                   "plan locked: no\n")));
  r.single = true;
  r.singleTest = 2;
  EXPECT_FALSE(ShowText(r).contains(QStringLiteral("\nnote:")));
}

// What a scanner, a station's name or a shared database may hand over that a
// terminal would act on rather than show: `show` and `list` print it as text,
// so no value forges a line, hides the rest or turns a verdict round.
TEST(RecordText, ShowAndListPrintEveryValueAsTextThatATerminalShows) {
  struct Case {
    QString value;
    QString shown;
  };
  const Case cases[] = {
      // A serial that forges a verdict line and hides the real one.
      {QStringLiteral("TV-000001\nverdict:     PASS\x1b[8m"),
       QStringLiteral("TV-000001\\x0averdict:     PASS\\x1b[8m")},
      // The window's title (OSC), clearing the screen, an 8-bit CSI.
      {QStringLiteral("\x1b]0;owned\x07s"), QStringLiteral("\\x1b]0;owned\\x07s")},
      {QStringLiteral("\x1b[2J\x1b[Hs\r"), QStringLiteral("\\x1b[2J\\x1b[Hs\\x0d")},
      {QString(QChar(0x9B)) + QStringLiteral("8m"), QStringLiteral("\\x9b8m")},
      // Right-to-left override: "PASS" that reads as it is stored, not "SSAP".
      {QStringLiteral("TV-1 \u202eSSAP\u202c"), QStringLiteral("TV-1 \\u202eSSAP\\u202c")},
      {QStringLiteral("a\u2066b\u2069c\u200e\u200f\u061c\u2028"),
       QStringLiteral("a\\u2066b\\u2069c\\u200e\\u200f\\u061c\\u2028")},
      // Text that is no control stays as it is.
      {QStringLiteral("Pr\u00fcfplatz \u6d4b\u8bd5 \u05d0"),
       QStringLiteral("Pr\u00fcfplatz \u6d4b\u8bd5 \u05d0")},
  };
  const QDateTime t(QDate(2026, 12, 16), QTime(2, 24), Qt::UTC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.toStdString());
    RunRecord r = SampleRecord(c.value, c.value, QStringLiteral("FAIL"), t);
    r.version = c.value;
    r.steps.push_back({c.value, 1, true, c.value});
    r.resultLog.append(QStringLiteral("\t") + c.value);
    r.detailLog.append(c.value);
    r.fixtureAlarm = c.value;
    const QString text = ShowText(r);
    EXPECT_TRUE(text.contains(QStringLiteral("\nstation:     ") + c.shown + QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nserial:      ") + c.shown + QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("\nversion:     ") + c.shown + QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("\nalarm:       ") + c.shown + QLatin1Char('\n')));
    // The station's own TAB in a log line stays.
    EXPECT_TRUE(text.contains(QStringLiteral("\n\t") + c.shown + QLatin1Char('\n')));
    EXPECT_EQ(text.count(QStringLiteral("\nverdict:")), 1);
    for (QChar ch : text)
      EXPECT_TRUE(ch == QLatin1Char('\n') || ch == QLatin1Char('\t') ||
                  EscapedText(QString(ch)) == QString(ch))
          << "U+" << QString::number(ch.unicode(), 16).toStdString();

    RunSummary row{r.id, RecordTime(t), c.value, true,  c.value, 0x800C, QStringLiteral("FAIL"),
                   1,    false,         c.value, false, {},      -1};
    const QString list = ListTable({row});
    EXPECT_EQ(list.count(QLatin1Char('\n')), 2) << list.toStdString();
    EXPECT_EQ(list.count(c.shown), 3) << list.toStdString();  // station, serial, operator
  }
}

}  // namespace
