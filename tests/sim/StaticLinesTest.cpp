// The 32 static lines: who drives, what each board reads back over the cable.
#include "SimTestSupport.h"

namespace simtest {
namespace {

// Checks what two boards read on their 32 lines when ports drive, float or have faulty pins. A
// case describes both boards as a Side and gives the value expected from each. The parameterised
// test puts the faults into the layout, builds the bench, configures both boards, unplugs those
// marked so, and only then reads, because a reading depends on the state of both ends. A board
// reads its own latch on ports it drives, and on the others the cable, where an undriven line is
// pulled high.
struct Side {
  uint8_t outMask = 0;          // bit 0 port A .. bit 3 port D
  uint32_t latch = 0xFFFFFFFF;  // output data
  uint8_t tristate = 1;         // nonzero: no port drives
  uint32_t stuckHigh = 0, stuckLow = 0, open = 0;
  bool plugged = true;  // false: configured as above, then unplugged
};

// Sets tristate to 0. A default Side has it at 1, so a mask given without this helper would drive
// nothing.
Side Drives(uint8_t outMask, uint32_t latch) { return Side{outMask, latch, 0}; }

// The two expected values can differ for one setup, because a board does not see a fault on lines
// of a port it drives itself.
struct LinesCase {
  const char* name;
  Side ref, uut;
  bool uutOnCable;                             // false: the cable joins slot 0 and slot 2 (empty)
  std::optional<uint32_t> refReads, uutReads;  // nullopt: the board is unplugged (1617)
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class StaticLines : public BenchTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(StaticLines, EachBoardReadsItsLatchOnDrivenPortsAndTheCableElsewhere) {
  const LinesCase& c = GetParam();
  sim::BenchSpec layout = TwoBoards();
  // TwoBoards already joins slots 0 and 1. Moving the cable to the empty slot 2 leaves both boards
  // plugged in but without a peer.
  if (!c.uutOnCable) layout.cable = std::make_pair(kRef, 2u);
  // Only the three faults of the static lines are carried over. They have to be in the layout
  // before Build.
  auto faults = [](const Side& s) {
    sim::Faults f;
    f.stuckHigh = s.stuckHigh;
    f.stuckLow = s.stuckLow;
    f.open = s.open;
    return f;
  };
  BoardIn(layout, kRef).faults = faults(c.ref);
  BoardIn(layout, kUut).faults = faults(c.uut);
  Build(layout);

  // side is a copy that can be changed, which DIO_ConfigureEx needs because it takes pointers to
  // non-const values. Unplugging comes after configuring, so the case shows that a board's drive
  // and faults go away with it.
  for (auto [slot, side] : {std::pair{kRef, c.ref}, std::pair{kUut, c.uut}}) {
    ASSERT_EQ(bench().DIO_ConfigureEx(slot, &side.outMask, &side.latch, &side.tristate), 0u);
    if (!side.plugged) bench().Unplug(slot);
  }

  for (auto [slot, expected] : {std::pair{kRef, c.refReads}, std::pair{kUut, c.uutReads}}) {
    SCOPED_TRACE(slot == kRef ? "reference reads" : "board under test reads");
    // A pattern that no case expects, so a value stored by a failed read would show.
    uint32_t value = 0x5A5A5A5A;
    const uint32_t status = bench().DIO_ReadAll(slot, &value);
    if (expected) {
      EXPECT_EQ(status, 0u);
      EXPECT_EQ(value, *expected) << std::hex << "got 0x" << value << " want 0x" << *expected;
    } else {
      EXPECT_EQ(status, sim::kStatusDeviceRemoved);
      EXPECT_EQ(value, 0x5A5A5A5Au) << "a failed read must not write its output";
    }
  }
}

// The three masks follow the order of the fields in Side: stuck high, stuck low, open. Side is
// taken by value, so the call can wrap Drives or an empty Side.
Side With(Side s, uint32_t stuckHigh, uint32_t stuckLow, uint32_t open) {
  s.stuckHigh = stuckHigh;
  s.stuckLow = stuckLow;
  s.open = open;
  return s;
}
Side Unplugged(Side s) {
  s.plugged = false;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaticLines,
    ::testing::Values(
        LinesCase{"NothingDrivesAllPulledHigh", {}, {}, true, 0xFFFFFFFF, 0xFFFFFFFF},
        LinesCase{"UutDrivesAllPorts", {}, Drives(0xF, 0x12345678), true, 0x12345678, 0x12345678},
        LinesCase{"EachPortSeparately", Drives(0b0101, 0x00AA00BB), Drives(0b1010, 0xCC00DD00),
                  true, 0xCCAADDBB, 0xCCAADDBB},
        LinesCase{"OutputMaskIgnoredWhileTristated",
                  {},
                  Side{0xF, 0x00000000, 1},
                  true,
                  0xFFFFFFFF,
                  0xFFFFFFFF},
        // UUT line 3 stuck low; UUT drives A-C with 0x08080808, the reference drives D.
        LinesCase{"StuckLowSeenOnlyByTheBoardNotDriving", Drives(0b1000, 0xA5000000),
                  With(Drives(0b0111, 0x08080808), 0, 0x00000008, 0), true, 0xA5080800, 0xA5080808},
        LinesCase{"StuckHighOverridesADriver", With({}, 0x00000101, 0, 0),
                  Drives(0b0001, 0x00000000), true, 0xFFFFFF01, 0xFFFFFF00},
        LinesCase{"StuckLowBeatsStuckHigh", With({}, 0, 0x00010000, 0), With({}, 0x00010001, 0, 0),
                  true, 0xFFFEFFFF, 0xFFFEFFFF},
        LinesCase{"OpenPinOfReaderReadsItsPullUp", With({}, 0, 0, 0x00000010),
                  Drives(0b0001, 0x00000000), true, 0xFFFFFF10, 0xFFFFFF00},
        LinesCase{"OpenPinOfDriverLeavesLineUndriven",
                  {},
                  With(Drives(0b0001, 0x00000000), 0, 0, 0x00000020),
                  true,
                  0xFFFFFF20,
                  0xFFFFFF00},
        LinesCase{"UnpluggedPeerDrivesNothingAndItsFaultsVanish",
                  Unplugged(With(Drives(0xF, 0x00000000), 0, 0xFFFF0000, 0)),
                  {},
                  true,
                  std::nullopt,
                  0xFFFFFFFF},
        LinesCase{"AloneOnTheCableSeesOnlyItself", Unplugged({}), With({}, 0, 0x00000008, 0), true,
                  std::nullopt, 0xFFFFFFF7},
        LinesCase{"OffTheCableSeesOnlyItself", With(Drives(0xF, 0x00000000), 0, 0x0000FFFF, 0),
                  With({}, 0, 0x80000000, 0), false, 0x00000000, 0x7FFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

using StaticLineCalls = BenchTest;

// The value written has zeros in bits 8 to 31, so if WriteAll also changed the mask, ports B to D
// would read low. Only the low byte changes, from 0xFF to 0x3C.
TEST_F(StaticLineCalls, WriteAllChangesOnlyTheLatch) {
  Build(TwoBoards());
  ASSERT_EQ(Configure(bench(), kUut, 0b0001, 0x000000FF), 0u);
  ASSERT_EQ(WriteAll(bench(), kUut, 0x0000003C), 0u);
  EXPECT_EQ(LinesSeen(bench(), kRef), 0xFFFFFF3Cu)
      << "port A still driven with the new latch, B-D still undriven";
}

TEST_F(StaticLineCalls, NullArgumentsAreRejectedAndChangeNothing) {
  Build(TwoBoards());
  // With these arguments a ConfigureEx that took effect would pull all 32 lines low. The reference
  // reading 0xFFFFFFFF at the end shows that none of the rejected calls did so.
  uint8_t mask = 0xF, tristate = 0;
  uint32_t latch = 0;
  EXPECT_EQ(bench().DIO_ConfigureEx(kUut, nullptr, &latch, &tristate), 87u);
  EXPECT_EQ(bench().DIO_ConfigureEx(kUut, &mask, nullptr, &tristate), 87u);
  EXPECT_EQ(bench().DIO_ConfigureEx(kUut, &mask, &latch, nullptr), 87u);
  EXPECT_EQ(bench().DIO_WriteAll(kUut, nullptr), 87u);
  EXPECT_EQ(bench().DIO_ReadAll(kUut, nullptr), 87u);
  EXPECT_EQ(LinesSeen(bench(), kRef), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace simtest
