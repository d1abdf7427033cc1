// The operator's sequence lists and the four FIFO clearing buttons, clicked
// as the operator clicks them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "log/LogMemo.h"
#include "log/Logs.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

// Reads the rows from top to bottom, so comparing the result checks the order as well as the
// content.
QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
  return items;
}

// Shows the window before each test, so that simulated mouse clicks reach real, visible buttons
// instead of calling the handlers directly.
class ShownWindowTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }
  // Presses and releases in the middle of the button, then processes events, so that work posted
  // by the click is done before the test looks at the result.
  void Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
};

class SequenceListsTest : public ShownWindowTest {
 protected:
  // Making an item current also selects it, as an operator's click would. A failed assertion
  // leaves only this helper, so Add and Remove still click their button afterwards.
  void Select(QListWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->setCurrentItem(found.first());
    ASSERT_TRUE(found.first()->isSelected());
  }
  void Add(const QString& text) {
    Select(Window().TestsList, text);
    Click(Window().AddButton);
  }
  void Remove(const QString& text) {
    Select(Window().RunList, text);
    Click(Window().SubButton);
  }
  // Checks the two list widgets and also ListedTests(), which must name the same tests in the same
  // order as RunList shows.
  void ExpectLists(const QStringList& tests, const QStringList& run) {
    EXPECT_EQ(Items(Window().TestsList), tests);
    EXPECT_EQ(Items(Window().RunList), run);
    EXPECT_EQ(Window().ListedTests(), run);
    // The buttons leave nothing selected in either list.
    EXPECT_TRUE(Window().TestsList->selectedItems().isEmpty());
    EXPECT_TRUE(Window().RunList->selectedItems().isEmpty());
  }
};

TEST_F(SequenceListsTest, NothingSelectedMovesNothing) {
  TMainForm& w = Window();
  Click(w.AddButton);
  Click(w.SubButton);
  ExpectLists({"Test 0", "Test 1", "Test 2", "Test 3"}, {});

  // A current item that is not selected is no selection either.
  w.TestsList->setCurrentItem(w.TestsList->item(1), QItemSelectionModel::NoUpdate);
  Click(w.AddButton);
  ExpectLists({"Test 0", "Test 1", "Test 2", "Test 3"}, {});

  Add("Test 1");
  // Clearing the selection does not clear the current item, so this checks for the run list what
  // the step above checked for the other one.
  w.RunList->clearSelection();
  Click(w.SubButton);
  ExpectLists({"Test 0", "Test 2", "Test 3"}, {"Test 1"});
}

// Test 2 is moved before Test 0, so a run list that sorted itself would fail at the last check.
TEST_F(SequenceListsTest, RunListKeepsTheOrderOfMoving) {
  Add("Test 2");
  ExpectLists({"Test 0", "Test 1", "Test 3"}, {"Test 2"});
  // The move selected nothing, so a second click has nothing to move.
  Click(Window().AddButton);
  ExpectLists({"Test 0", "Test 1", "Test 3"}, {"Test 2"});
  Add("Test 0");
  ExpectLists({"Test 1", "Test 3"}, {"Test 2", "Test 0"});
}

TEST_F(SequenceListsTest, MovedBackTestGoesToItsSortedPlace) {
  Add("Test 2");
  Add("Test 0");
  // Test 0 is still in the run list, so Test 2 has to land between Test 1 and Test 3, not at its
  // original row number and not at the end.
  Remove("Test 2");
  ExpectLists({"Test 1", "Test 2", "Test 3"}, {"Test 0"});
  // The removal leaves nothing selected, so this second click must leave Test 0 where it is.
  Click(Window().SubButton);
  ExpectLists({"Test 1", "Test 2", "Test 3"}, {"Test 0"});
  Remove("Test 0");
  ExpectLists({"Test 0", "Test 1", "Test 2", "Test 3"}, {});
}

TEST_F(SequenceListsTest, AllFourMovedLeavesNothingToAdd) {
  // The tests are added out of order, and each call selects by text, because the row numbers shift
  // as the list empties.
  for (const char* test : {"Test 3", "Test 1", "Test 0", "Test 2"}) Add(test);
  ExpectLists({}, {"Test 3", "Test 1", "Test 0", "Test 2"});
  Click(Window().AddButton);
  ExpectLists({}, {"Test 3", "Test 1", "Test 0", "Test 2"});
}

// What one button must do: the log line it writes and the call it makes to the library.
struct FifoRow {
  const char* button;
  // A pointer to member, so this constant table can name the buttons before any window exists. The
  // test applies it to the current window with w.*row.control.
  QPushButton* TMainForm::*control;
  // Chooses the index the button must use: RefIndex when true, UutIndex when false.
  bool reference;
  const char* line;  // with the index as %1
  // Second argument expected in PLINTO_ClearFIFO: 1 for the two plain buttons, 0 for the two HARD
  // ones.
  uint32_t mode;
};

const FifoRow kFifoRows[] = {
    {"Clear Ref FIFO", &TMainForm::ClearRefFIFO, true, "Clearing Reference Board (%1) FIFO", 1},
    {"Clear UUT FIFO", &TMainForm::ClearUutFIFO, false, "Clearing Board Under Test (%1) FIFO", 1},
    {"Clear Ref Hard", &TMainForm::ClrRefHard, true, "Clearing Reference Board (%1) FIFO HARD", 0},
    {"Clear UUT Hard", &TMainForm::ClrUUTHard, false, "Clearing Board Under Test (%1) FIFO HARD",
     0},
};

struct FifoCase {
  const char* name;
  uint32_t refIndex;
  uint32_t uutIndex;
};

// The fixture already derives from StationTest, so the parameter comes in through
// WithParamInterface rather than TestWithParam.
class FifoButtons : public ShownWindowTest, public ::testing::WithParamInterface<FifoCase> {};

// Each button names its board and mode; a board whose index is not a slot
// (none found, or anything from 32 on) is left alone, without a word.
TEST_P(FifoButtons, ClearTheChosenBoardsFifo) {
  const FifoCase& c = GetParam();
  FakeDevice& fake = UseFake();
  TMainForm& w = Window();
  // Puts one line in the result log, so the last check can show that the buttons neither add to
  // that log nor clear it.
  LogLine("kept");
  // The indices are set directly, without a detection, which lets the cases use values such as 32
  // and 33.
  RefIndex = c.refIndex;
  UutIndex = c.uutIndex;
  for (const FifoRow& row : kFifoRows) {
    SCOPED_TRACE(row.button);
    // Calls are dropped before every button, so the expected list holds that button's call alone.
    // The detail log is not cleared, and is compared with its lines before the click instead.
    fake.ClearCalls();
    const QStringList before = DetailLines();
    Click(w.*row.control);
    const uint32_t index = row.reference ? c.refIndex : c.uutIndex;
    // Slots run from 0 to 31. The case with 0 and 31 must write and call for both boards, the one
    // with 32 and 33 for neither, and NoReference only for the board under test.
    if (index < 32) {
      EXPECT_EQ(DetailLines(), before + QStringList{QString(row.line).arg(index)});
      EXPECT_EQ(fake.Calls(),
                (std::vector<std::string>{"PLINTO_ClearFIFO(" + std::to_string(index) + "," +
                                          std::to_string(row.mode) + ")"}));
    } else {
      EXPECT_EQ(DetailLines(), before);
      EXPECT_TRUE(fake.Calls().empty());
    }
  }
  EXPECT_EQ(ResultLines(), QStringList{"kept"});
}

INSTANTIATE_TEST_SUITE_P(Window, FifoButtons,
                         ::testing::Values(FifoCase{"BothBoards", 3, 5},
                                           FifoCase{"SlotZeroAndLastSlot", 0, 31},
                                           FifoCase{"NoReference", NoDevice, 5},
                                           FifoCase{"NoBoardUnderTest", 2, NoDevice},
                                           FifoCase{"IndexThirtyTwo", 32, 33}),
                         [](const auto& info) { return std::string(info.param.name); });

// As it happens on the bench: only a board under test found, in slot 5.
TEST_F(ShownWindowTest, WithoutReferenceOnlyTheBoardUnderTestButtonsAct) {
  FakeDevice& fake = UseFake();
  // The answer is a mask with one bit per slot: bit 5 alone is set, and detection reports it as
  // "FOUND @ 5".
  fake.getDevices = [] { return 1u << 5; };
  fake.byEeprom = [](uint32_t, uint32_t, const uint8_t*) { return NoDevice; };
  // The library's answer is not looked at: nothing more is written.
  fake.clearFifo = [](uint32_t, uint32_t) { return StatusDeviceRemoved; };
  TMainForm& w = Window();
  Detect();
  ASSERT_EQ(w.DetRefLabel->text(), "(not found)");
  ASSERT_EQ(w.DetTestLabel->text(), "FOUND @ 5");
  // Taken after the detection, which may write results of its own. The clicks must add nothing to
  // them.
  const QStringList results = ResultLines();
  // Forgets the library calls made by the detection, so that only those of the clicks are compared
  // below.
  fake.ClearCalls();

  Click(w.ClearRefFIFO);
  Click(w.ClrRefHard);
  EXPECT_EQ(DetailLines(), QStringList{"Memo1"});
  EXPECT_TRUE(fake.Calls().empty());

  // The hard button is clicked first here, so the expected calls carry mode 0 and then mode 1.
  Click(w.ClrUUTHard);
  Click(w.ClearUutFIFO);
  EXPECT_EQ(DetailLines(), (QStringList{"Memo1", "Clearing Board Under Test (5) FIFO HARD",
                                        "Clearing Board Under Test (5) FIFO"}));
  EXPECT_EQ(fake.Calls(),
            (std::vector<std::string>{"PLINTO_ClearFIFO(5,0)", "PLINTO_ClearFIFO(5,1)"}));
  EXPECT_EQ(ResultLines(), results);
  // The fake answers each clear with StatusDeviceRemoved, yet the clicks must not mark either
  // board as removed.
  EXPECT_FALSE(UutRemoved);
  EXPECT_FALSE(RefRemoved);
}

}  // namespace
