// The text a log box edits, without a widget: the operator's steps, undone and
// redone, while the station's lines go on at the end and the oldest leave.
#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "log/LogText.h"
#include "tests/window/QtPrint.h"

namespace {

QStringList LinesOf(const LogText& text) {
  QStringList lines;
  for (int i = 0; i < text.LineCount(); ++i) lines << text.Line(i);
  return lines;
}

// Notes what a view would be told.
struct Told : LogText::Watcher {
  void LineChanged(int line) override { changed.push_back(line); }
  void LinesMoved() override { ++moved; }
  void LinesLeft(int gone, int shift) override { left.push_back({gone, shift}); }
  std::vector<int> changed;
  int moved = 0;
  std::vector<std::pair<int, int>> left;
};

TEST(LogText, TypingIsOneStepAndAnUndoSelectsWhatCameBack) {
  Told told;
  LogText text(&told);
  text.Append("Memo1\r\nClearing Reference Board (0) FIFO");
  text.SetCaret({0, 5});
  for (const char* c : {" ", "n", "o"}) ASSERT_TRUE(text.InsertText(c, true));
  EXPECT_EQ(told.changed, (std::vector<int>{0, 0, 0}));
  // A paste over a selection across the line break: another step, lines moved.
  text.Select({0, 2}, {1, 8});
  ASSERT_TRUE(text.InsertText("x\r\ny"));
  EXPECT_EQ(told.moved, 1);
  text.Append("Running Test 0.");
  EXPECT_EQ(LinesOf(text), (QStringList{"Mex", "y Reference Board (0) FIFO", "Running Test 0."}));

  ASSERT_TRUE(text.Undo());
  EXPECT_EQ(LinesOf(text),
            (QStringList{"Memo1 no", "Clearing Reference Board (0) FIFO", "Running Test 0."}));
  EXPECT_EQ(text.SelectedText(), "mo1 no\nClearing");
  ASSERT_TRUE(text.Undo());  // the three characters typed, at once
  EXPECT_EQ(text.Line(0), "Memo1");
  EXPECT_EQ(text.Caret(), (LogPosition{0, 5}));
  EXPECT_FALSE(text.HasSelection());
  EXPECT_FALSE(text.Undo());
  ASSERT_TRUE(text.Redo());
  ASSERT_TRUE(text.Redo());
  EXPECT_EQ(text.Line(1), "y Reference Board (0) FIFO");
  EXPECT_EQ(text.Caret(), (LogPosition{1, 1}));
  EXPECT_FALSE(text.CanRedo());
  // Nothing to delete, nothing typed: no step.
  EXPECT_FALSE(text.DeleteSelection());
  EXPECT_FALSE(text.InsertText(""));
}

TEST(LogText, AStepOnALineThatLeftGoesWithEveryStepBeforeIt) {
  Told told;
  LogText text(&told);
  text.SetLineLimit(16);  // a block: 1 line
  for (int i = 0; i < 16; ++i) text.Append(QStringLiteral("line %1").arg(i));
  text.SetCaret({3, 0});
  text.InsertText("A", true);
  text.SetCaret({10, 0});
  text.InsertText("B", true);
  text.SetCaret({12, 2}, false);

  text.Append("line 16");  // lines 0 and 1 leave: line 0 becomes the note
  ASSERT_EQ(told.left, (std::vector<std::pair<int, int>>{{2, 1}}));
  EXPECT_EQ(text.LinesLeft(), 2);
  EXPECT_EQ(text.Line(text.IndexOf(3)), "Aline 3");
  EXPECT_EQ(text.Caret(), (LogPosition{11, 2}));
  EXPECT_TRUE(text.CanUndo());

  text.Append("line 17\r\nline 18");  // lines 2 and 3 leave, and the step typed on line 3
  EXPECT_EQ(told.left.back(), (std::pair<int, int>{3, 2}));
  EXPECT_EQ(text.IndexOf(3), -1);
  ASSERT_TRUE(text.Undo());
  EXPECT_EQ(text.Line(text.IndexOf(10)), "line 10");
  EXPECT_FALSE(text.CanUndo());
  EXPECT_TRUE(text.Line(0).startsWith("Earlier lines have left this log (it keeps the last 16)."));
}

}  // namespace
