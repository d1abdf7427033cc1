// Finding the reference board by its tag and the board under test by its
// product ID, on the simulated bench, and what the window shows of it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/Station.h"
#include "board/Detection.h"
#include "board/DeviceLibrary.h"
#include "board/Plinto.h"
#include "log/LogMemo.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

// Runs detection passes and checks which boards they find, what the window shows and when the
// verdict banner is blanked. Small builders describe the boards, a table puts one bench layout at
// a time through a single pass, and the later tests use a recording fake or change the bench
// between passes. A pass leaves its results in globals such as RefIndex, UutIndex and DetectState,
// which the tests read next to the window's labels. Each test installs its fake or bench before it
// opens the window and calls Detect. The last test covers how the tag's text becomes four bytes.
sim::BoardSpec Reference(uint32_t slot, uint32_t pid = 0x800F) {
  sim::BoardSpec b;
  b.slot = slot;
  b.pid = pid;
  b.reference = true;
  return b;
}

// Builds a board that is not marked as the reference, so its product ID decides whether it is a
// candidate. With queryFails set the ID cannot be read and the pass leaves the board out.
sim::BoardSpec Board(uint32_t slot, uint32_t pid, bool queryFails = false) {
  sim::BoardSpec b;
  b.slot = slot;
  b.pid = pid;
  b.faults.queryFails = queryFails;
  return b;
}

// A second board carrying the station's tag, which the library does not report.
sim::BoardSpec TaggedBoard(uint32_t slot, uint32_t pid) {
  sim::BoardSpec b = Board(slot, pid);
  // The same four bytes the reference board is looked up by. The reference mark stays false, so
  // the simulator still answers the lookup with the other board and this one is judged by its ID.
  const std::array<uint8_t, 4> tag = sim::DefaultRefTag();
  b.eeprom = std::vector<uint8_t>(tag.begin(), tag.end());
  return b;
}

// One bench and what a single pass must make of it. An index is NoDevice when that board is
// missing and, for the board under test, also when there are several candidates.
struct DetectCase {
  const char* name;
  std::vector<sim::BoardSpec> boards;
  QString refLabel;
  QString testLabel;
  uint32_t refIndex;
  uint32_t uutIndex;
  uint8_t state;
  // In the rows these follow the product ID: 0x800D only reads, 0x800E only writes, and 0x800C and
  // 0x800F do both.
  bool canRead = false;  // checked when a candidate was found
  bool canWrite = false;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectionPass : public StationTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectionPass, FindsTheBoards) {
  const DetectCase& c = GetParam();
  sim::BenchSpec layout;
  layout.boards = c.boards;
  // Kept so that the calls made to each slot can be counted after the pass.
  auto bench = UseBench(layout);
  TMainForm& w = Window();
  Detect();

  EXPECT_EQ(w.DetRefLabel->text(), c.refLabel);
  EXPECT_EQ(w.DetTestLabel->text(), c.testLabel);
  EXPECT_EQ(RefIndex, c.refIndex);
  EXPECT_EQ(UutIndex, c.uutIndex);
  EXPECT_EQ(DetectState, c.state);
  // This button needs both boards, while the single test button stays enabled whatever the pass
  // finds.
  EXPECT_EQ(w.TestNewButton->isEnabled(), c.state == DetectBoth);
  EXPECT_TRUE(w.RunSingleTest->isEnabled());
  // With no candidate the row's direction values are mere defaults and are not compared. They are
  // compared for "(too many found)", where the first candidate's directions remain.
  if (c.testLabel != "(none found)") {
    EXPECT_EQ(UutCanRead, c.canRead);
    EXPECT_EQ(UutCanWrite, c.canWrite);
  }
  // The pass closed every board and never asked the reference board its ID.
  for (const sim::BoardSpec& b : c.boards) {
    SCOPED_TRACE(b.slot);
    // The unplugged board is closed once as well, because a pass closes slots by number before it
    // asks which boards are there.
    EXPECT_EQ(bench->CallCount(b.slot, sim::Op::CloseDevice), 1u);
    // When no reference was found refIndex is NoDevice, which matches no slot, so this check is
    // skipped.
    if (b.slot == c.refIndex) {
      EXPECT_EQ(bench->CallCount(b.slot, sim::Op::QueryDeviceInfo), 0u);
    }
  }
  // A pass writes only the plan, and nothing to the detail log.
  EXPECT_EQ(ResultLines().size(), 5);
  EXPECT_EQ(DetailLines(), QStringList{"Memo1"});
}

// Candidates have IDs from 0x800C to 0x800F, and the rows with 0x800B and 0x8010 sit just outside
// each end. In TwoCandidates the board in slot 2 sets read only, then the one in slot 5 makes it
// too many: UutIndex goes back to NoDevice and the state is DetectRefOnly, yet the read direction
// stays. In FailingIdQueryLeftOut slot 1 drops out, so slot 2 is the only candidate and not one of
// too many.
INSTANTIATE_TEST_SUITE_P(
    Detection, DetectionPass,
    ::testing::Values(
        DetectCase{"NoBoards", {}, "(not found)", "(none found)", NoDevice, NoDevice, DetectNone},
        DetectCase{"ReferenceOnly",
                   {Reference(0)},
                   "FOUND @ 0",
                   "(none found)",
                   0,
                   NoDevice,
                   DetectRefOnly},
        DetectCase{"ReferenceOnlyItsIdInRange",
                   {Reference(4, 0x800C)},
                   "FOUND @ 4",
                   "(none found)",
                   4,
                   NoDevice,
                   DetectRefOnly},
        DetectCase{"BoardUnderTestOnly",
                   {Board(3, 0x800F)},
                   "(not found)",
                   "FOUND @ 3",
                   NoDevice,
                   3,
                   DetectUutOnly,
                   true,
                   true},
        DetectCase{"Both800C",
                   {Reference(0), Board(1, 0x800C)},
                   "FOUND @ 0",
                   "FOUND @ 1",
                   0,
                   1,
                   DetectBoth,
                   true,
                   true},
        DetectCase{"Both800D",
                   {Board(12, 0x800D), Reference(20)},
                   "FOUND @ 20",
                   "FOUND @ 12",
                   20,
                   12,
                   DetectBoth,
                   true,
                   false},
        DetectCase{"Both800E",
                   {Reference(0), Board(31, 0x800E)},
                   "FOUND @ 0",
                   "FOUND @ 31",
                   0,
                   31,
                   DetectBoth,
                   false,
                   true},
        DetectCase{"Both800F",
                   {Reference(5), Board(6, 0x800F)},
                   "FOUND @ 5",
                   "FOUND @ 6",
                   5,
                   6,
                   DetectBoth,
                   true,
                   true},
        // The first candidate's directions stay; the second only makes it too many.
        DetectCase{"TwoCandidates",
                   {Reference(0), Board(2, 0x800D), Board(5, 0x800E)},
                   "FOUND @ 0",
                   "(too many found)",
                   0,
                   NoDevice,
                   DetectRefOnly,
                   true,
                   false},
        DetectCase{"TwoCandidatesNoReference",
                   {Board(0, 0x800C), Board(1, 0x800F)},
                   "(not found)",
                   "(too many found)",
                   NoDevice,
                   NoDevice,
                   DetectNone,
                   true,
                   true},
        DetectCase{"Pid800BIgnored",
                   {Reference(0), Board(1, 0x800B)},
                   "FOUND @ 0",
                   "(none found)",
                   0,
                   NoDevice,
                   DetectRefOnly},
        DetectCase{"Pid8010Ignored",
                   {Reference(0), Board(1, 0x8010)},
                   "FOUND @ 0",
                   "(none found)",
                   0,
                   NoDevice,
                   DetectRefOnly},
        DetectCase{"FailingIdQueryLeftOut",
                   {Reference(0), Board(1, 0x800F, true), Board(2, 0x800D)},
                   "FOUND @ 0",
                   "FOUND @ 2",
                   0,
                   2,
                   DetectBoth,
                   true,
                   false},
        DetectCase{"SecondTaggedBoardIsACandidate",
                   {Reference(2), TaggedBoard(6, 0x800E)},
                   "FOUND @ 2",
                   "FOUND @ 6",
                   2,
                   6,
                   DetectBoth,
                   false,
                   true},
        DetectCase{"UnpluggedBoardMissing",
                   {Reference(0),
                    [] {
                      sim::BoardSpec b = Board(1, 0x800F);
                      // The board stays in the layout, so its slot is still checked for the close
                      // call, but the pass must not find it.
                      b.plugged = false;
                      return b;
                    }()},
                   "FOUND @ 0",
                   "(none found)",
                   0,
                   NoDevice,
                   DetectRefOnly}),
    [](const auto& info) { return std::string(info.param.name); });

class DetectionTest : public StationTest {};

// One pass in its order: every slot closed, the boards listed, the tag looked
// up, then only the listed boards other than the reference asked their IDs.
TEST_F(DetectionTest, PassAsksTheLibraryInOrder) {
  FakeDevice& fake = UseFake();
  // Bit n stands for slot n, so this lists boards in slots 0, 3 and 31. The last needs an unsigned
  // 1, as bit 31 is the top bit.
  fake.getDevices = [] { return (1u << 0) | (1u << 3) | (1u << 31); };
  std::vector<uint8_t> tagSeen;
  // The bytes are copied during the call because the pointer need not stay valid after it.
  fake.byEeprom = [&](uint32_t, uint32_t length, const uint8_t* data) {
    tagSeen.assign(data, data + length);
    // Makes slot 3 the reference board, which is why no QueryDeviceInfo(3) is expected below.
    return 3u;
  };
  Window();
  Detect();
  std::vector<std::string> expected;
  // All 32 slots are closed in rising order, whether or not a board is there, before the library
  // is asked for its list. With the four calls after them a pass makes 36 calls here.
  for (int slot = 0; slot < 32; ++slot)
    expected.push_back("PLINTO_CloseDevice(" + std::to_string(slot) + ")");
  expected.insert(expected.end(), {"GetDevices()", "GetDeviceByEEPROMData(0,4)",
                                   "QueryDeviceInfo(0)", "QueryDeviceInfo(31)"});
  EXPECT_EQ(fake.Calls(), expected);
  EXPECT_EQ(tagSeen, std::vector<uint8_t>(RefTag.begin(), RefTag.end()));
  // Slots 0 and 31 both pass as candidates on the ID the fake gives when no handler is set.
  EXPECT_EQ(Window().DetTestLabel->text(), "(too many found)");
}

TEST_F(DetectionTest, StoppedTimerMeansNoPass) {
  FakeDevice& fake = UseFake();
  TMainForm& w = Window();
  // Detect does its work only while this timer is active, so stopping it also holds off passes
  // called for directly.
  w.CheckTime->stop();
  Detect();
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_EQ(w.DetRefLabel->text(), "DetRefLabel");
  // This state is distinct from DetectNone, which is what a pass that finds no boards leaves.
  EXPECT_EQ(DetectState, DetectNoPassYet);
  EXPECT_TRUE(ResultLines().isEmpty());
}

// A pass blanks the banner only when the set of boards changed.
TEST_F(DetectionTest, BannerBlankedOnlyWhenTheBoardsChange) {
  auto bench = UseBench(TwoBoardBench());
  TMainForm& w = Window();
  // The steps share one bench and one window and run in order, each starting from the state and
  // verdict the step before left. Reordering or removing one changes what later steps must expect.
  const struct {
    const char* step;
    std::function<void()> before;
    uint8_t verdictAfterPass;
    uint8_t state;
  } steps[] = {
      {"first pass", [] {}, BannerBlank, DetectBoth},
      {"same boards after a PASS", [&] { w.SetVerdict(BannerPass); }, BannerPass, DetectBoth},
      {"same boards again", [] {}, BannerPass, DetectBoth},
      {"board under test unplugged", [&] { bench->Unplug(1); }, BannerBlank, DetectRefOnly},
      {"still missing after a FAIL", [&] { w.SetVerdict(BannerFail); }, BannerFail, DetectRefOnly},
      {"plugged back", [&] { bench->Plug(1); }, BannerBlank, DetectBoth},
      {"reference unplugged after a PASS",
       [&] {
         // The verdict is set before the board goes, so the blank banner afterwards can only come
         // from the pass noticing the change from DetectBoth to DetectUutOnly.
         w.SetVerdict(BannerPass);
         bench->Unplug(0);
       },
       BannerBlank, DetectUutOnly},
      {"both gone after a FAIL",
       [&] {
         w.SetVerdict(BannerFail);
         bench->Unplug(1);
       },
       BannerBlank, DetectNone},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.before();
    Detect();
    EXPECT_EQ(DetectState, s.state);
    EXPECT_EQ(VerdictState, s.verdictAfterPass);
    EXPECT_EQ(w.PassFailLabel->text(), s.verdictAfterPass == BannerPass   ? "PASS"
                                       : s.verdictAfterPass == BannerFail ? "FAIL"
                                                                          : "");
  }
}

// Reference boards carry whatever tag the station was started with.
TEST_F(DetectionTest, ReferenceFoundByTheStationsTag) {
  // Holds a 00 and an FF byte, so code that treated the tag as text ending at a zero would not
  // match it in full.
  const std::array<uint8_t, 4> other = {0x12, 0xAB, 0x00, 0xFF};
  // If the station already used this tag, the first pass would find the reference board and the
  // test would show nothing.
  ASSERT_NE(other, RefTag);
  sim::SetActiveBench(std::make_shared<sim::Bench>(TwoBoardBench(), other));
  BindDeviceLibrary(SimulatorApi());
  TMainForm& w = Window();
  Detect();
  EXPECT_EQ(w.DetRefLabel->text(), "(not found)");
  EXPECT_EQ(w.DetTestLabel->text(), "(too many found)") << "both boards look like candidates";

  // Only the station's tag changes, with the window and bench left as they are, so the next pass
  // must read RefTag afresh. The mixed-case text also has to give the same bytes as the array
  // above.
  RefTag = *ParseRefTag("12ab00FF");
  Detect();
  EXPECT_EQ(w.DetRefLabel->text(), "FOUND @ 0");
  EXPECT_EQ(w.DetTestLabel->text(), "FOUND @ 1");
  EXPECT_TRUE(w.TestNewButton->isEnabled());
}

TEST(RefTagTest, EightHexDigitsBytesInOrder) {
  EXPECT_EQ(ParseRefTag("5452564C"), (std::array<uint8_t, 4>{0x54, 0x52, 0x56, 0x4C}));
  EXPECT_EQ(ParseRefTag("deadBEEF"), (std::array<uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(ParseRefTag("00000000"), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  // Several of these are eight characters long, so a length check alone would let them through. A
  // leading sign, a leading space and 0x are forms that strtoul accepts, so the parser has to
  // check each character itself.
  for (const char* bad : {"", "5452564", "5452564C0", "5452564G", "0x52564C", " 452564C",
                          "5452564C ", "+452564C", "-452564C"})
    EXPECT_FALSE(ParseRefTag(bad).has_value()) << '"' << bad << '"';
}

}  // namespace
