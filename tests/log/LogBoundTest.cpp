// A log with a bound: the oldest lines leave in blocks, memory stays bounded,
// and whatever points at a line (selection, caret, the view's top, the
// operator's undo steps, a run's first line) still points at that line after
// others left. The note at the top says where the lines went.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QScrollBar>
#include <QTest>
#include <algorithm>

#include "log/DetailLogRuns.h"
#include "log/LineStore.h"
#include "log/LogMemo.h"
#include "tests/window/QtPrint.h"

namespace {

QString Numbered(qint64 n) { return QStringLiteral("line %1").arg(n); }

// The texts a listed run hands to the detail log, in miniature: a title, a
// frame dump of empty lines and a few lines of text.
QString RunText(int run) {
  QString text = QStringLiteral("-------- Run %1 --------").arg(run);
  for (int i = 0; i < 40; ++i) text += QStringLiteral("\r\n");
  for (int i = 0; i < 8; ++i)
    text += QStringLiteral("\r\n    StreamFrame read 512 from REFERENCE board, %1").arg(i);
  return text;
}

// Lines that leave from the front free their chunks, also when lines were
// rewritten in between, and what stays reads back whole.
TEST(LineStoreBound, LinesLeavingFromTheFrontKeepItsMemoryBounded) {
  for (const size_t chunk : {size_t{16}, size_t{64 * 1024}}) {
    LineStore store(chunk);
    constexpr int kKeep = 5'000;  // about 100 runs
    size_t early = 0;             // the most held over runs 200 to 999
    size_t late = 0;              // and over runs 1,000 to 1,999
    for (int run = 0; run < 2'000; ++run) {
      store.AppendText(RunText(run));
      // A mark on the run's title rewrites it at the end of the text.
      store.AppendToLine(store.Count() - 49, u"PASS");
      if (store.Count() > kKeep) store.Remove(0, store.Count() - kKeep);
      if (run >= 200)
        (run < 1'000 ? early : late) = std::max(run < 1'000 ? early : late, store.Bytes());
    }
    EXPECT_LE(late, early) << chunk;
    // The words, and the text of 100 runs with a few chunks not yet full or
    // freed, each chunk with its bookkeeping.
    EXPECT_LT(late, size_t{kKeep} * 4 * 2 + (100 * 450 * 2 + 3 * chunk) * (chunk + 16) / chunk)
        << chunk;
    EXPECT_EQ(store.Count(), kKeep);
    // What stays is the last runs' lines, in order.
    const int title = store.Count() - 49;
    EXPECT_EQ(store.Line(title), "-------- Run 1999 --------PASS");
    EXPECT_EQ(store.Line(store.Count() - 1), "    StreamFrame read 512 from REFERENCE board, 7");
    EXPECT_EQ(store.Line(title - 49), "-------- Run 1998 --------PASS");
    EXPECT_TRUE(store.LineIsEmpty(title + 1));
  }
}

// Removing near the front, in the middle and at the end, with lines replaced
// and inserted: every line stays where the plain list of lines says.
TEST(LineStoreBound, RemovingAnywhereKeepsTheOtherLines) {
  LineStore store(32);
  QStringList expected;
  for (int i = 0; i < 3'000; ++i) {
    const QString line = i % 3 ? Numbered(i) : QString();
    store.Append(line);
    expected << line;
    if (i % 97 == 0) {
      store.Replace(i / 2, u"replaced");
      expected[i / 2] = "replaced";
    }
    if (i % 211 == 0) {
      store.Insert(1, u"inserted");
      expected.insert(1, "inserted");
    }
    if (i % 50 == 49) {
      // Near the front (the words before move up), then near the end.
      store.Remove(1, 20);
      expected.remove(1, 20);
      store.Remove(store.Count() - 3, 2);
      expected.remove(expected.size() - 3, 2);
    }
  }
  ASSERT_EQ(store.Count(), expected.size());
  for (int i = 0; i < store.Count(); ++i) ASSERT_EQ(store.Line(i), expected[i]) << i;
}

QFont FixedFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(8);
  return font;
}

class LogBound : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.setFont(FixedFont());
    log_.resize(400, 300);
    log_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log_));
    log_.SetLineLimit(160);  // a block: 10 lines
  }
  // Appends lines numbered on from the last.
  void AppendLines(int count) {
    for (int i = 0; i < count; ++i) log_.Append(Numbered(next_++));
  }
  LogMemo log_;
  qint64 next_ = 0;
};

TEST_F(LogBound, LinesLeaveInBlocksAndTheNoteSaysSo) {
  AppendLines(160);
  EXPECT_EQ(log_.LineCount(), 160);
  EXPECT_EQ(log_.NoteLines(), 0);
  // One more: a block leaves, down to the bound less a sixteenth of it.
  AppendLines(1);
  EXPECT_EQ(log_.NoteLines(), 1);
  EXPECT_EQ(log_.LineCount(), 1 + 150);
  EXPECT_EQ(log_.Line(0), "Earlier lines have left this log (it keeps the last 160).");
  EXPECT_EQ(log_.Line(1), Numbered(11));
  EXPECT_EQ(log_.LinesLeft(), 11);
  // No line leaves until the bound is reached again.
  for (int i = 0; i < 10; ++i) {
    AppendLines(1);
    EXPECT_EQ(log_.LineCount(), 1 + 151 + i);
  }
  AppendLines(1);
  EXPECT_EQ(log_.LineCount(), 1 + 150);
  EXPECT_EQ(log_.Line(1), Numbered(22));
  // Numbers stay with their lines.
  for (const qint64 n : {qint64{22}, qint64{100}, next_ - 1}) {
    EXPECT_EQ(log_.Line(log_.IndexOf(n)), Numbered(n));
    EXPECT_EQ(log_.LineNumber(log_.IndexOf(n)), n);
  }
  EXPECT_EQ(log_.IndexOf(21), -1);
  EXPECT_EQ(log_.LineNumber(0), -1);
  EXPECT_EQ(log_.IndexOf(log_.NextLineNumber()), log_.LineCount());
  // A text longer than the bound keeps its last lines; its first has left.
  QStringList many;
  for (int i = 0; i < 400; ++i) many << Numbered(next_++);
  EXPECT_EQ(log_.Append(many.join("\r\n")), -1);
  EXPECT_EQ(log_.Line(log_.LineCount() - 1), Numbered(next_ - 1));
  EXPECT_LE(log_.LineCount(), 1 + 160);
}

TEST_F(LogBound, SelectionCaretTopUndoAndMarksFollowTheirLines) {
  AppendLines(155);
  // The operator types on line 120 and selects from line 100 to line 130.
  log_.setFocus();
  log_.SetCaretPosition({120, 4});
  QTest::keyClicks(&log_, "X");
  ASSERT_EQ(log_.Line(120), "lineX 120");
  log_.SetCaretPosition({100, 2});
  log_.SetCaretPosition({130, 3}, true);
  const QString selected = log_.SelectedText();
  // And reads from line 90 on.
  log_.verticalScrollBar()->setValue(90);
  ASSERT_EQ(log_.TopPosition().line, 90);
  const qint64 mark = log_.LineNumber(140);

  AppendLines(20);  // lines 0 to 21 leave, in two blocks
  ASSERT_EQ(log_.LinesLeft(), 22);
  EXPECT_EQ(log_.SelectedText(), selected);
  EXPECT_EQ(log_.CaretPosition(), (LogMemo::Position{log_.IndexOf(130), 3}));
  EXPECT_EQ(log_.Line(log_.TopPosition().line), Numbered(90));
  EXPECT_TRUE(log_.AppendToLine(log_.IndexOf(mark), "PASS"));
  EXPECT_EQ(log_.Line(log_.IndexOf(mark)), "line 140PASS");
  // The typing is undone on its own line.
  log_.SetCaretPosition(log_.CaretPosition());
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(log_.Line(log_.IndexOf(120)), Numbered(120));
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(log_.Line(log_.IndexOf(120)), "lineX 120");

  // What pointed into the lines that leave points at the first line kept;
  // the view shows the note; a step on a line that left is gone.
  AppendLines(120);
  ASSERT_GT(log_.LinesLeft(), 130);
  EXPECT_EQ(log_.CaretPosition(), (LogMemo::Position{1, 0}));
  EXPECT_FALSE(log_.HasSelection());
  EXPECT_FALSE(log_.CanUndo());
  log_.verticalScrollBar()->setValue(0);
  EXPECT_EQ(log_.TopPosition(), (LogMemo::Row{0, 0}));
  AppendLines(50);
  EXPECT_EQ(log_.TopPosition(), (LogMemo::Row{0, 0}));
  EXPECT_TRUE(log_.Line(0).startsWith("Earlier lines have left this log"));
}

// The window's log over a long shift: past its bound the store holds no more
// memory at run 2,000 than it did by run 1,000.
TEST(LogBoundMemory, AShiftPastTheBoundKeepsTheStoreBounded) {
  LogMemo log;
  log.SetLineLimit(5'000);
  size_t early = 0;  // the most held over runs 200 to 999
  size_t late = 0;   // and over runs 1,000 to 1,999
  for (int run = 0; run < 2'000; ++run) {
    const int title = log.Append(RunText(run));
    log.AppendToLine(title, "PASS");
    if (run >= 200)
      (run < 1'000 ? early : late) = std::max(run < 1'000 ? early : late, log.Store().Bytes());
  }
  EXPECT_LE(late, early);
  EXPECT_LE(log.LineCount(), 1 + 5'000);
  EXPECT_EQ(log.LinesLeft(), log.NextLineNumber() - (log.LineCount() - 1));
  EXPECT_EQ(log.Line(log.LineCount() - 49), "-------- Run 1999 --------PASS");
}

TEST_F(LogBound, HeldLinesStayPastTheBoundUntilReleased) {
  AppendLines(100);
  const qint64 run = log_.NextLineNumber();
  log_.HoldFrom(run);
  AppendLines(400);  // a run longer than the bound
  EXPECT_EQ(log_.IndexOf(run), log_.NoteLines());
  EXPECT_EQ(log_.Line(log_.IndexOf(run)), Numbered(run));
  EXPECT_EQ(log_.LineCount() - log_.NoteLines(), 400);
  log_.ReleaseHold();
  EXPECT_EQ(log_.LineCount() - log_.NoteLines(), 150);
  EXPECT_EQ(log_.Line(log_.LineCount() - 1), Numbered(next_ - 1));
}

TEST_F(LogBound, TheNoteNamesTheRecordOfTheLatestRunThatLeft) {
  struct Case {
    bool kept;
    QString option;
    QString before;  // the note's second sentence before a recorded run left
    QString after;   // and after
  };
  const Case cases[] = {
      {false,
       {},
       "With --records off they are not kept anywhere.",
       "With --records off they are not kept anywhere."},
      {true,
       {},
       "Every run's lines are in its record: tarvel-station records list.",
       "Every run's lines are in its record; the latest run that left: tarvel-station records "
       "show run-2; all runs: tarvel-station records list."},
      {true, "/srv/line 2's runs.sqlite",
       "Every run's lines are in its record: tarvel-station records list --records '/srv/line "
       "2'\\''s runs.sqlite'.",
       "Every run's lines are in its record; the latest run that left: tarvel-station records "
       "show run-2 --records '/srv/line 2'\\''s runs.sqlite'; all runs: tarvel-station records "
       "list --records '/srv/line 2'\\''s runs.sqlite'."},
  };
  const QString first = "Earlier lines have left this log (it keeps the last 160). ";
  for (const Case& c : cases) {
    log_.ClearLines();
    DetailLogRuns runs(log_, c.kept, c.option);
    AppendLines(170);  // lines leave before any run
    EXPECT_EQ(log_.Line(0), first + c.before);
    for (int run = 1; run <= 3; ++run) {
      const qint64 start = runs.RunStarting();
      AppendLines(60);
      EXPECT_EQ(log_.Line(runs.FirstLineOf(start)), Numbered(start));
      runs.RunRecorded(start, c.kept ? QStringLiteral("run-%1").arg(run) : QString());
    }
    // Run 2's first line leaves; run 3 stays whole.
    AppendLines(60);
    EXPECT_EQ(log_.Line(runs.FirstLineOf(log_.NextLineNumber() - 120)),
              Numbered(log_.NextLineNumber() - 120));
    EXPECT_EQ(log_.Line(0), first + c.after);
  }
}

}  // namespace
