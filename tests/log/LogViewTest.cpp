// The log's own text box: its compact line store, its look next to the plain
// text box it replaced, following new lines, and what the operator does with
// keys, mouse and wheel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "log/LineStore.h"
#include "log/LogMemo.h"
#include "tests/window/QtPrint.h"

namespace {

// ---- the store

TEST(LineStore, KeepsEveryLineAcrossChunksEditsAndCompaction) {
  // Chunks of 16 bytes: most lines straddle two or more.
  LineStore store(16);
  QStringList expected;
  const QStringList samples = {"",
                               "Basic Config: ",
                               "\tMismatch @ 5: 0100 <> 0101",
                               "a\rb\nc",
                               "µs ⇒ ünïcödé 𝄞",
                               QString(300, QChar('x')),
                               "    StreamFrame read 512 from REFERENCE board"};
  for (int i = 0; i < 200; ++i) {
    const QString line = samples[i % samples.size()] + (i % 3 ? QString::number(i) : QString());
    store.Append(line);
    expected << line;
  }
  EXPECT_EQ(store.AppendText(u"one\r\n\r\ntwo\r\n"), 200);
  expected << "one"
           << ""
           << "two"
           << "";
  // Marks: the text grows in place of the line, also across chunks and on an empty line.
  EXPECT_TRUE(store.AppendToLine(5, u"PASS"));
  EXPECT_TRUE(store.AppendToLine(5, u"FAIL"));
  expected[5] += "PASSFAIL";
  EXPECT_TRUE(store.AppendToLine(201, u"ünï"));
  expected[201] += "ünï";
  EXPECT_FALSE(store.AppendToLine(-1, u"PASS"));
  EXPECT_FALSE(store.AppendToLine(store.Count(), u"PASS"));
  store.Replace(0, u"first");
  expected[0] = "first";
  store.Insert(3, u"inserted ü");
  expected.insert(3, "inserted ü");
  store.Remove(10, 4);
  expected.remove(10, 4);
  ASSERT_EQ(store.Count(), expected.size());
  for (int i = 0; i < store.Count(); ++i) EXPECT_EQ(store.Line(i), expected[i]) << i;
  EXPECT_EQ(store.Line(-1), QString());
  EXPECT_EQ(store.Line(store.Count()), QString());

  // A line rewritten again and again leaves copies behind until they make up
  // half of the text; then they are reclaimed and every line stays.
  LineStore big;
  big.Append(u"before");
  big.Append(QString(100'000, QChar('m')));
  big.Append(u"after");
  for (int i = 0; i < 40; ++i) big.Replace(1, QString(100'000 + i, QChar('m')));
  for (int i = 0; i < 40; ++i) big.AppendToLine(1, u"+");
  EXPECT_LT(big.Leftover(), uint64_t{2} << 20);
  EXPECT_EQ(big.Line(0), "before");
  EXPECT_EQ(big.Line(1), QString(100'039, QChar('m')) + QString(40, QChar('+')));
  EXPECT_EQ(big.Line(2), "after");

  store.Clear();
  EXPECT_EQ(store.Count(), 0);
  store.Append(u"again");
  EXPECT_EQ(store.Line(0), "again");
}

// A run's frame dumps are thousands of empty lines: they cost their index word.
TEST(LineStore, EmptyLinesCostFourBytes) {
  LineStore store;
  QString dump;
  for (int i = 0; i < 1000; ++i) dump += "\r\n";
  for (int i = 0; i < 100; ++i) store.AppendText(dump);
  EXPECT_EQ(store.Count(), 100'100);
  EXPECT_LE(store.Bytes(), size_t{100'100} * 4 * 2);  // a vector may hold twice its size
  EXPECT_TRUE(store.LineIsEmpty(50'000));
}

// ---- the look

QFont FixedFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(8);
  return font;
}

// The box the logs used to be, set up as they were.
std::unique_ptr<QPlainTextEdit> OldBox(const QStringList& lines) {
  auto box = std::make_unique<QPlainTextEdit>();
  box->setUndoRedoEnabled(false);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setReadOnly(true);
  box->setFont(FixedFont());
  QTextCursor cursor(box->document());
  for (int i = 0; i < lines.size(); ++i) {
    if (i > 0) cursor.insertBlock();
    QString shown = lines[i];
    shown.replace(QChar('\r'), QChar(0x240D)).replace(QChar('\n'), QChar(0x240A));
    cursor.insertText(shown);
  }
  return box;
}

QStringList SampleLines(int count) {
  QStringList lines;
  for (int i = 0; i < count; ++i) {
    switch (i % 6) {
      case 0:
        lines << "Test " + QString::number(i % 4) +
                     " => REFERENCE board writes, board under test reads: PASS";
        break;
      case 1:
        lines << QString();
        break;
      case 2:
        lines << "\tMismatch @ " + QString::number(i) + ": 0100 <> 0101";
        break;
      case 3:
        lines << "a lone CR\rand a lone LF\nstay inside the line " + QString::number(i);
        break;
      case 4:
        lines << "    " + QString("%1 ").arg(i, 4, 16, QChar('0')).repeated(40);
        break;
      default:
        lines << QString(120, QChar('w'));  // no word boundary: wraps anywhere
    }
  }
  return lines;
}

// Text on it, not only the background.
bool HasText(const QImage& image) {
  const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
  int other = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) other += image.pixel(x, y) != background;
  return other > 500;
}

void ShowBoth(QWidget& a, QWidget& b) {
  for (QWidget* w : {&a, &b}) {
    w->resize(488, 444);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  }
  QCoreApplication::processEvents();
}

TEST(LogView, LooksAsThePlainTextBoxDid) {
  for (const int count : {7, 400}) {
    SCOPED_TRACE(count);
    const QStringList lines = SampleLines(count);
    auto old = OldBox(lines);
    LogMemo log;
    log.setReadOnly(true);
    log.setFont(FixedFont());
    for (const QString& line : lines) log.Append(line);
    ShowBoth(*old, log);
    EXPECT_EQ(log.frameWidth(), old->frameWidth());
    EXPECT_EQ(log.viewport()->geometry(), old->viewport()->geometry());

    // From the top, and at the bottom where both follow the last line.
    old->verticalScrollBar()->setValue(0);
    log.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    const QImage top = log.viewport()->grab().toImage();
    EXPECT_TRUE(HasText(top));
    EXPECT_EQ(top, old->viewport()->grab().toImage()) << "top";
    old->verticalScrollBar()->setValue(old->verticalScrollBar()->maximum());
    log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QImage bottom = log.viewport()->grab().toImage();
    if (count > 100) {
      EXPECT_NE(bottom, top);
    }
    EXPECT_EQ(bottom, old->viewport()->grab().toImage()) << "bottom";
  }
}

// ---- scrolling

class LogViewScroll : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.setFont(FixedFont());
    log_.resize(488, 444);
    log_.Append(SampleLines(2000).join("\r\n"));
    log_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log_));
    QCoreApplication::processEvents();
  }
  LogMemo log_;
};

TEST_F(LogViewScroll, FollowsNewLinesOnlyWhileAtTheBottom) {
  ASSERT_TRUE(log_.AtBottom());
  log_.Append("one more\r\nand another");
  QCoreApplication::processEvents();
  EXPECT_TRUE(log_.AtBottom());
  EXPECT_EQ(log_.verticalScrollBar()->value(), log_.verticalScrollBar()->maximum());

  // Read further up: new lines and marks leave the view where it is.
  log_.verticalScrollBar()->setValue(700);
  const LogMemo::Row reading = log_.TopPosition();
  EXPECT_EQ(reading.line, 700);
  log_.Append(SampleLines(50).join("\r\n"));
  log_.AppendToLine(701, "PASS");
  QCoreApplication::processEvents();
  EXPECT_EQ(log_.TopPosition(), reading);
  EXPECT_FALSE(log_.AtBottom());

  // Back at the bottom it follows again.
  log_.verticalScrollBar()->setValue(log_.verticalScrollBar()->maximum());
  log_.Append("last");
  QCoreApplication::processEvents();
  EXPECT_TRUE(log_.AtBottom());
}

TEST_F(LogViewScroll, TheCaretAtTheEndFollowsNewLines) {
  // Ctrl+End, or a note typed at the end, from further up or from the bottom.
  for (const bool typed : {false, true}) {
    for (const int from : {700, -1}) {
      if (from >= 0) {
        log_.verticalScrollBar()->setValue(from);
      } else {
        log_.verticalScrollBar()->setValue(log_.verticalScrollBar()->maximum());
      }
      log_.setFocus();
      QTest::keyClick(&log_, Qt::Key_End, Qt::ControlModifier);
      if (typed) QTest::keyClicks(&log_, " note");
      log_.Append(SampleLines(40).join("\r\n"));
      QCoreApplication::processEvents();
      EXPECT_TRUE(log_.AtBottom()) << typed << " " << from;
      EXPECT_EQ(log_.verticalScrollBar()->value(), log_.verticalScrollBar()->maximum());
    }
  }
}

TEST_F(LogViewScroll, KeysAndWheelScrollAReadOnlyLog) {
  log_.setReadOnly(true);
  log_.setFocus();
  QTest::keyClick(&log_, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(log_.TopPosition(), LogMemo::Row{});
  QTest::keyClick(&log_, Qt::Key_PageDown);
  const LogMemo::Row page = log_.TopPosition();
  EXPECT_GT(page, LogMemo::Row{});
  QTest::keyClick(&log_, Qt::Key_Down);
  EXPECT_GT(log_.TopPosition(), page);
  QTest::keyClick(&log_, Qt::Key_Up);
  EXPECT_EQ(log_.TopPosition(), page);
  QTest::keyClick(&log_, Qt::Key_PageUp);
  EXPECT_EQ(log_.TopPosition(), LogMemo::Row{});

  QWheelEvent down(QPointF(50, 50), log_.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                   QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(log_.viewport(), &down);
  EXPECT_GT(log_.TopPosition(), LogMemo::Row{});

  QTest::keyClick(&log_, Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(log_.AtBottom());
  QTest::keyClick(&log_, Qt::Key_Home);
  EXPECT_EQ(log_.TopPosition(), LogMemo::Row{});
  QTest::keyClick(&log_, Qt::Key_End);
  EXPECT_TRUE(log_.AtBottom());

  // Typing changes nothing in a read-only log.
  const QStringList before = log_.Lines();
  QTest::keyClicks(&log_, "typed");
  QTest::keyClick(&log_, Qt::Key_Return);
  QTest::keyClick(&log_, Qt::Key_Backspace);
  EXPECT_EQ(log_.Lines(), before);
}

TEST_F(LogViewScroll, ScrollBarReachesAnyLine) {
  for (const int line : {0, 1, 999, 1500}) {
    log_.verticalScrollBar()->setValue(line);
    EXPECT_EQ(log_.TopPosition(), (LogMemo::Row{line, 0}));
  }
}

// ---- the operator at the detail log

class LogViewEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.setFont(FixedFont());
    log_.resize(291, 444);
    log_.Append("Memo1");
    log_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log_));
    log_.setFocus();
  }
  LogMemo log_;
};

TEST_F(LogViewEditing, TypingDeletingAndEnter) {
  QTest::keyClick(&log_, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(&log_, " note");
  QTest::keyClick(&log_, Qt::Key_Return);
  // A tab character comes with pasted text; the Tab key moves the focus on.
  QTest::keyClicks(&log_, "second");
  QGuiApplication::clipboard()->setText("\tline");
  QTest::keyClick(&log_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(log_.Lines(), (QStringList{"Memo1 note", "second\tline"}));
  EXPECT_EQ(log_.CaretPosition(), (LogMemo::Position{1, 11}));

  QTest::keyClick(&log_, Qt::Key_Backspace);
  QTest::keyClick(&log_, Qt::Key_Home);
  QTest::keyClick(&log_, Qt::Key_Backspace);  // joins with the line above
  EXPECT_EQ(log_.Lines(), QStringList{"Memo1 notesecond\tlin"});
  QTest::keyClick(&log_, Qt::Key_Delete);
  QTest::keyClick(&log_, Qt::Key_Left);
  QTest::keyClick(&log_, Qt::Key_Left);
  QTest::keyClick(&log_, Qt::Key_Return);
  EXPECT_EQ(log_.Lines(), (QStringList{"Memo1 no", "teecond\tlin"}));
  // A character composed by the input method arrives as its commit string.
  QInputMethodEvent composed;
  composed.setCommitString(QStringLiteral("é"));
  QApplication::sendEvent(&log_, &composed);
  EXPECT_EQ(log_.Line(1), "éteecond\tlin");

  // New lines of the station go on after whatever the operator typed.
  EXPECT_EQ(log_.Append("Running Test 0."), 2);
  EXPECT_EQ(log_.Line(2), "Running Test 0.");
}

TEST_F(LogViewEditing, SelectingByKeysAndMouseAndCopying) {
  log_.Append("Clearing Reference Board (0) FIFO\r\nthird");
  QTest::keyClick(&log_, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log_, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&log_, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&log_, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(log_.SelectedText(), "Memo1\nCl");
  QTest::keyClick(&log_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Memo1\nCl");

  QTest::keyClick(&log_, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(log_.SelectedText(), "Memo1\nClearing Reference Board (0) FIFO\nthird");
  // Typing over a selection replaces it.
  QTest::keyClicks(&log_, "x");
  EXPECT_EQ(log_.Lines(), QStringList{"x"});

  // A press at the start of the text and a drag to its end select it.
  log_.Append("two");
  const QPoint start(5, 6);
  const QPoint end(log_.viewport()->width() - 10, 6 + log_.fontMetrics().lineSpacing());
  QTest::mousePress(log_.viewport(), Qt::LeftButton, Qt::NoModifier, start);
  QMouseEvent drag(QEvent::MouseMove, end, log_.viewport()->mapToGlobal(end), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(log_.viewport(), &drag);
  QTest::mouseRelease(log_.viewport(), Qt::LeftButton, Qt::NoModifier, end);
  EXPECT_EQ(log_.SelectedText(), "x\ntwo");
  QTest::mouseClick(log_.viewport(), Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_FALSE(log_.HasSelection());
  EXPECT_EQ(log_.CaretPosition(), (LogMemo::Position{0, 0}));
}

TEST_F(LogViewEditing, TabNeverReachesTheText) {
  QTest::keyClick(&log_, Qt::Key_A, Qt::ControlModifier);
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Tab, Qt::NoModifier},
                                       {Qt::Key_Backtab, Qt::ShiftModifier},
                                       {Qt::Key_Tab, Qt::ControlModifier}}) {
    QTest::keyClick(&log_, key, modifiers);
    EXPECT_EQ(log_.Lines(), QStringList{"Memo1"}) << key << " " << modifiers;
  }
}

TEST_F(LogViewEditing, UndoAndRedoWhatTheOperatorDid) {
  log_.Append(SampleLines(300).join("\r\n"));
  const QStringList run = log_.Lines();
  // Everything selected and typed over, as a stray key does it.
  QTest::keyClick(&log_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(&log_, "oops");
  ASSERT_EQ(log_.Lines(), QStringList{"oops"});
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(log_.Lines(), run);
  EXPECT_EQ(log_.SelectedText(), run.join('\n'));
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(log_.Lines(), QStringList{"oops"});
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(log_.Lines(), run);

  // A note typed at the end, a line break, a deletion and a paste: each a step,
  // undone in turn while the station's lines go on after them.
  QTest::keyClick(&log_, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(&log_, " note");
  QTest::keyClick(&log_, Qt::Key_Return);
  QTest::keyClicks(&log_, "more");
  QTest::keyClick(&log_, Qt::Key_Backspace);
  QGuiApplication::clipboard()->setText("a\r\nb");
  QTest::keyClick(&log_, Qt::Key_V, Qt::ControlModifier);
  const int last = static_cast<int>(run.size()) - 1;
  EXPECT_EQ(log_.Line(last), run.last() + " note");
  EXPECT_EQ(log_.Line(last + 1), "mora");
  EXPECT_EQ(log_.Line(last + 2), "b");
  log_.Append("Running Test 0.");
  const QStringList steps[] = {
      {run.last() + " note", "mor", "Running Test 0."},
      {run.last() + " note", "more", "Running Test 0."},
      {run.last() + " note", "", "Running Test 0."},
      {run.last() + " note", "Running Test 0."},
      {run.last(), "Running Test 0."},
  };
  for (const QStringList& expected : steps) {
    QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(log_.Lines().mid(last), expected);
  }
  EXPECT_FALSE(log_.CanUndo());
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(log_.Lines().mid(last), steps[4]);
  for (int i = 3; i >= 0; --i) {
    QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(log_.Lines().mid(last), steps[i]) << i;
  }
  // Something new typed after an undo leaves nothing to redo.
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClicks(&log_, "x");
  EXPECT_FALSE(log_.CanRedo());
  EXPECT_EQ(log_.Lines().mid(last), (QStringList{run.last() + " note", "morx", "Running Test 0."}));
}

TEST_F(LogViewEditing, ReadOnlyLogSelectsAndCopiesButKeepsItsText) {
  log_.setReadOnly(true);
  QTest::keyClick(&log_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&log_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Memo1");
  QTest::keyClick(&log_, Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(&log_, Qt::Key_Delete);
  QTest::keyClick(&log_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(log_.Lines(), QStringList{"Memo1"});

  // By keys alone: Shift and the arrows select, Ctrl+C copies.
  log_.Append("Overall: PASS\r\nBasic Config: PASS");
  QTest::keyClick(&log_, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log_, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&log_, Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(&log_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Memo1\nOverall: PASS");
  QTest::keyClick(&log_, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(&log_, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
  QTest::keyClick(&log_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "PASS");
  EXPECT_EQ(log_.Lines(), (QStringList{"Memo1", "Overall: PASS", "Basic Config: PASS"}));
}

}  // namespace
