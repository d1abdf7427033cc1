// Calls addressed to one board: finding boards, bad indexes, removed boards,
// forced statuses, removal after N calls, and the free functions.
#include <cstring>

#include "SimTestSupport.h"

namespace sim {
// Names the operation in test output.
void PrintTo(Op op, std::ostream* os) { *os << OpName(op); }
}  // namespace sim

namespace simtest {
namespace {

// Calls one of the ten per-board operations with harmless arguments.
uint32_t Call(sim::Bench& bench, sim::Op op, uint32_t index) {
  // With mask 0 and tristate 1, a ConfigureEx that goes through leaves the board driving nothing,
  // so one call cannot disturb what the other board reads.
  uint8_t mask = 0, tristate = 1;
  uint32_t value = 0, pid = 0;
  double clock = 0;
  uint16_t word = 0;
  switch (op) {
    case sim::Op::QueryDeviceInfo:
      return bench.QueryDeviceInfo(index, &pid, nullptr, nullptr, nullptr, nullptr);
    case sim::Op::CloseDevice:
      return bench.PLINTO_CloseDevice(index);
    case sim::Op::ClearFIFO:
      return bench.PLINTO_ClearFIFO(index, 1);
    case sim::Op::ConfigureEx:
      return bench.DIO_ConfigureEx(index, &mask, &value, &tristate);
    case sim::Op::WriteAll:
      return bench.DIO_WriteAll(index, &value);
    case sim::Op::ReadAll:
      return bench.DIO_ReadAll(index, &value);
    case sim::Op::StreamOpen:
      // isRead 0 opens for writing, so a zero-word frame sent on this stream afterwards is a write
      // frame.
      return bench.DIO_StreamOpen(index, 0);
    case sim::Op::StreamSetClocks:
      return bench.DIO_StreamSetClocks(index, &clock, &clock);
    case sim::Op::StreamFrame:
      // A write frame of zero words needs no room in the FIFO, so it returns at once and cannot
      // block the test's own thread. The one-word buffer only supplies a pointer that is not null.
      return bench.DIO_StreamFrame(index, 0, &word, &value);
    case sim::Op::StreamClose:
      return bench.DIO_StreamClose(index);
  }
  // No test expects this value, so an operation added to sim::Op without a case above fails its
  // comparisons instead of passing by chance.
  return 0xDEADBEEF;
}

// Relies on the values of sim::Op running from 0 to kOpCount - 1 without gaps. A new operation
// then joins the parameterised tests by itself.
std::vector<sim::Op> AllOps() {
  std::vector<sim::Op> ops;
  for (size_t i = 0; i < sim::kOpCount; ++i) ops.push_back(static_cast<sim::Op>(i));
  return ops;
}

// GoogleTest needs parameter names that are unique and made of letters, digits and underscores.
// OpName gives such names, for example DIO_WriteAll, and the same string is the key for forced
// statuses.
std::string OpTestName(const ::testing::TestParamInfo<sim::Op>& info) {
  return sim::OpName(info.param);
}

class EveryOp : public BenchTest, public ::testing::WithParamInterface<sim::Op> {};

// Keeps two failures apart. An index past slot 31 is an invalid parameter whatever is plugged in,
// while a slot from 0 to 31 without a plugged board answers as a removed device. 32 is the first
// index out of range, and kNoDevice, the result of a search that found nothing, is refused in the
// same way.
TEST_P(EveryOp, BadIndexIs87AndMissingOrUnpluggedBoardIs1617) {
  sim::BenchSpec layout = TwoBoards();
  // The layout has to be complete before Build, which makes the bench from it. After that, only
  // Plug and Unplug change whether the board is there.
  BoardIn(layout, kUut).plugged = false;
  Build(layout);
  const sim::Op op = GetParam();
  EXPECT_EQ(Call(bench(), op, 32), sim::kStatusInvalidParameter);
  EXPECT_EQ(Call(bench(), op, sim::kNoDevice), sim::kStatusInvalidParameter);
  EXPECT_EQ(Call(bench(), op, 5), sim::kStatusDeviceRemoved) << "empty slot";
  EXPECT_EQ(Call(bench(), op, kUut), sim::kStatusDeviceRemoved) << "unplugged board";
  bench().Plug(kUut);
  // A board that has just been plugged in has a closed stream, on which a frame would get
  // kStatusInvalidHandle. This extra call is a StreamOpen, so it does not disturb the count of
  // frames checked below.
  if (op == sim::Op::StreamFrame) {
    ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  }
  EXPECT_EQ(Call(bench(), op, kUut), 0u) << "plugged in again";
  // The two calls are the one that found the board unplugged and the one after Plug. So a call to
  // an absent board is counted, and plugging in does not reset the count.
  EXPECT_EQ(bench().CallCount(kUut, op), 2u);
}

TEST_P(EveryOp, ForcedStatusIsReturnedForThatBoardAndOperationOnly) {
  const sim::Op op = GetParam();
  sim::BenchSpec layout = TwoBoards();
  // Forced statuses are looked up by the operation's name, so the key must be spelled exactly as
  // OpName spells it.
  BoardIn(layout, kUut).faults.status[sim::OpName(op)] = 1234;
  Build(layout);
  if (op == sim::Op::StreamFrame) {
    ASSERT_EQ(bench().DIO_StreamOpen(kRef, 0), 0u);  // so the other board's frame can run
  }
  // For StreamFrame the board under test has no open stream here and still answers 1234, so the
  // forced status takes precedence over the check for an open stream.
  EXPECT_EQ(Call(bench(), op, kUut), 1234u);
  EXPECT_EQ(Call(bench(), op, kUut), 1234u) << "on every call";
  EXPECT_EQ(Call(bench(), op, kRef), 0u) << "other board";
  // The remaining operations run in enum order on one board, and some of them open or close its
  // stream. No step may therefore rely on the stream state left by an earlier one.
  for (sim::Op other : AllOps()) {
    if (other == op) continue;
    uint32_t expected = 0;
    if (other == sim::Op::StreamFrame) {
      // The frame needs an open stream; a forced DIO_StreamOpen did not open it.
      bench().DIO_StreamOpen(kUut, 0);
      // When StreamOpen itself is the forced operation, the open just above returned 1234 and left
      // the stream closed, so the frame gets kStatusInvalidHandle. With another operation forced,
      // the open worked and the frame returns 0.
      if (op == sim::Op::StreamOpen) expected = sim::kStatusInvalidHandle;
    }
    EXPECT_EQ(Call(bench(), other, kUut), expected) << sim::OpName(other);
  }
}

TEST_P(EveryOp, NullBenchHasNoBoards) {
  // This test calls no Build, so bench_ stays null and TearDown has no boards to unplug. The free
  // functions must answer without a bench behind them.
  sim::SetActiveBench(nullptr);
  EXPECT_EQ(sim::GetDevices(), 0u);
  const uint8_t tag[4] = {0x54, 0x52, 0x56, 0x4C};
  EXPECT_EQ(sim::GetDeviceByEEPROMData(0, 4, tag), sim::kNoDevice);
  // Through the free functions this time.
  uint8_t mask = 0, tristate = 1;
  uint32_t value = 0;
  double clock = 0;
  uint16_t word = 0;
  // 0 and 31 are the two ends of the valid range and 32 is the first index beyond it, so the range
  // check is shown to hold even when there is no bench.
  for (uint32_t index : {0u, 31u, 32u}) {
    // Neither expected status is 0, so an operation without a case in the switch fails here.
    uint32_t status = 0;
    switch (GetParam()) {
      case sim::Op::QueryDeviceInfo:
        status = sim::QueryDeviceInfo(index, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
      case sim::Op::CloseDevice:
        status = sim::PLINTO_CloseDevice(index);
        break;
      case sim::Op::ClearFIFO:
        status = sim::PLINTO_ClearFIFO(index, 0);
        break;
      case sim::Op::ConfigureEx:
        status = sim::DIO_ConfigureEx(index, &mask, &value, &tristate);
        break;
      case sim::Op::WriteAll:
        status = sim::DIO_WriteAll(index, &value);
        break;
      case sim::Op::ReadAll:
        status = sim::DIO_ReadAll(index, &value);
        break;
      case sim::Op::StreamOpen:
        status = sim::DIO_StreamOpen(index, 0);
        break;
      case sim::Op::StreamSetClocks:
        status = sim::DIO_StreamSetClocks(index, &clock, &clock);
        break;
      case sim::Op::StreamFrame:
        status = sim::DIO_StreamFrame(index, 1, &word, &value);
        break;
      case sim::Op::StreamClose:
        status = sim::DIO_StreamClose(index);
        break;
    }
    EXPECT_EQ(status, index < 32 ? sim::kStatusDeviceRemoved : sim::kStatusInvalidParameter)
        << "index " << index;
  }
}

// Runs the three tests above once for each operation, under names such as
// Ops/EveryOp.NullBenchHasNoBoards/DIO_WriteAll.
INSTANTIATE_TEST_SUITE_P(Ops, EveryOp, ::testing::ValuesIn(AllOps()), OpTestName);

using BoardCalls = BenchTest;

// A forced status replaces the operation instead of following it: the call reports the error and
// the board's state stays as it was.
TEST_F(BoardCalls, ForcedStatusDoesNothing) {
  sim::BenchSpec layout = TwoBoards();
  // This reference points into layout.boards, so it holds only as long as no board is added to
  // that vector.
  auto& status = BoardIn(layout, kUut).faults.status;
  status["DIO_WriteAll"] = 31;
  status["DIO_StreamOpen"] = 31;
  status["PLINTO_ClearFIFO"] = 31;
  status["PLINTO_CloseDevice"] = 31;
  Build(layout);
  ASSERT_EQ(Configure(bench(), kUut, 0b0001, 0xFFFFFF00), 0u);
  EXPECT_EQ(WriteAll(bench(), kUut, 0), 31u);
  EXPECT_EQ(LinesSeen(bench(), kRef), 0xFFFFFF00u) << "latch unchanged";

  EXPECT_EQ(bench().DIO_StreamOpen(kUut, 0), 31u);
  EXPECT_EQ(bench().Stream(kUut), sim::StreamState::Closed);

  // The board under test cannot open a stream here, because its StreamOpen is forced to fail. The
  // queue to watch therefore has to come from the other end of the cable: 10 words, or 20 bytes,
  // sent by the reference.
  ASSERT_EQ(bench().DIO_StreamOpen(kRef, 0), 0u);
  ASSERT_EQ(WriteFrame(bench(), kRef, Counting(10)).status, 0u);
  EXPECT_EQ(bench().PLINTO_ClearFIFO(kUut, 0), 31u);
  EXPECT_EQ(bench().QueuedBytes(kRef), 20u) << "nothing emptied";
  EXPECT_EQ(bench().PLINTO_CloseDevice(kUut), 31u);
  // Earlier calls to the board opened the device, and a CloseDevice with a forced status leaves it
  // open.
  EXPECT_TRUE(bench().DeviceOpen(kUut));
}

TEST_F(BoardCalls, QueryFailsAndQueryDeviceInfoFields) {
  sim::BenchSpec layout = TwoBoards(0x800F, 0x800C);
  // queryFails is a fault of its own, separate from the map of forced statuses, and gives
  // kStatusGenFailure.
  BoardIn(layout, kRef).faults.queryFails = true;
  Build(layout);
  uint32_t pid = 0;
  EXPECT_EQ(bench().QueryDeviceInfo(kRef, &pid, nullptr, nullptr, nullptr, nullptr),
            sim::kStatusGenFailure);
  // The failed query did not store the reference's 0x800F.
  EXPECT_EQ(pid, 0u);

  // Each output pointer may be null, and the query still succeeds.
  EXPECT_EQ(bench().QueryDeviceInfo(kUut, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  char name[64] = {};
  // nameSize goes in as the room in the buffer, 64, and comes back as the length of the name
  // without its terminating zero. counters starts at 99 so that the 0 expected below can only come
  // from the call.
  uint32_t nameSize = sizeof(name), dioBytes = 0, counters = 99;
  ASSERT_EQ(bench().QueryDeviceInfo(kUut, &pid, &nameSize, name, &dioBytes, &counters), 0u);
  EXPECT_EQ(pid, 0x800Cu);
  EXPECT_EQ(nameSize, std::strlen(name));
  EXPECT_GT(nameSize, 0u);
  // Four bytes are the 32 lines of ports A to D.
  EXPECT_EQ(dioBytes, 4u);
  EXPECT_EQ(counters, 0u);
  // With no size set in the layout, the FIFO follows the pid: 0x800C gives 131072 bytes and 0x800F
  // gives 8192.
  EXPECT_EQ(bench().FifoBytes(kUut), 131072u);
  EXPECT_EQ(bench().FifoBytes(kRef), 8192u);
}

TEST_F(BoardCalls, RemovedAfterNDioCallsOnly) {
  sim::BenchSpec layout = TwoBoards();
  // The three calls that use up the allowance are WriteAll, ReadAll and StreamOpen. The third one
  // still succeeds, and the board is gone once it has returned.
  BoardIn(layout, kUut).faults.removeAfterDioCalls = 3;
  Build(layout);
  uint32_t value = 0;
  // Calls that are not DIO_ calls do not count.
  EXPECT_EQ(bench().DIO_WriteAll(kUut, &value), 0u);
  EXPECT_EQ(bench().QueryDeviceInfo(kUut, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(bench().DIO_ReadAll(kUut, &value), 0u);
  EXPECT_EQ(bench().PLINTO_ClearFIFO(kUut, 1), 0u);
  // Two counted calls have been made so far, so the board must still be listed. Had the query or
  // ClearFIFO counted, it would already be missing.
  EXPECT_EQ(bench().GetDevices() & (1u << kUut), 1u << kUut);
  EXPECT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  EXPECT_EQ(bench().GetDevices(), 1u << kRef) << "gone right after the third call";
  EXPECT_EQ(bench().DIO_ReadAll(kUut, &value), sim::kStatusDeviceRemoved);
  EXPECT_EQ(bench().QueryDeviceInfo(kUut, nullptr, nullptr, nullptr, nullptr, nullptr),
            sim::kStatusDeviceRemoved);

  // Plugging the board in starts a new allowance: three more reads succeed and the fourth finds
  // the board removed.
  bench().Plug(kUut);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bench().DIO_ReadAll(kUut, &value), 0u) << i;
  }
  EXPECT_EQ(bench().DIO_ReadAll(kUut, &value), sim::kStatusDeviceRemoved);
}

// The frame is the last call allowed, but it cannot finish, so the board stays until one more call
// arrives. That call has to remove the board and also release the frame that is still waiting.
TEST_F(BoardCalls, CallAfterTheLastOneRemovesTheBoardUnderABlockedFrame) {
  sim::BenchSpec layout = TwoBoards();
  BoardIn(layout, kRef).faults.removeAfterDioCalls = 2;  // StreamOpen, then the frame
  Build(layout);
  ASSERT_EQ(bench().DIO_StreamOpen(kRef, 1), 0u);
  auto reader = Async([&] { return ReadFrame(bench(), kRef, 4); });
  // The frame must be waiting before ReadAll is called. Otherwise ReadAll could become the second
  // counted call and succeed, and the frame would be the one call too many.
  ASSERT_TRUE(bench().WaitForBlocked(kRef, kHangGuard));
  uint32_t value = 0;
  EXPECT_EQ(bench().DIO_ReadAll(kRef, &value), sim::kStatusDeviceRemoved);
  ASSERT_TRUE(Ready(reader));
  const FrameResult r = reader.get();
  EXPECT_EQ(r.status, sim::kStatusDeviceRemoved);
  // FrameResult starts with 0xDEADBEEF in bytes, so a 0 shows that the released frame stored its
  // count even though it failed.
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_FALSE(bench().Plugged(kRef));
}

TEST_F(BoardCalls, FindsLowestPluggedSlotByEepromBytes) {
  sim::BenchSpec layout;
  for (uint32_t slot : {4u, 9u, 20u}) {
    sim::BoardSpec b;
    b.slot = slot;
    // The three boards carry the same bytes, so only the slot number and the plugged state can
    // decide which of them is found.
    b.eeprom = std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33};
    layout.boards.push_back(b);
  }
  // boards[0] is the board in slot 4, which would win the search if it were plugged in.
  layout.boards[0].plugged = false;
  sim::BoardSpec reference;
  reference.slot = 31;
  // No EEPROM bytes are set for this board. As the reference it carries the tag given to Build,
  // starting at offset 0.
  reference.reference = true;
  layout.boards.push_back(reference);
  Build(layout, {0xA1, 0xB2, 0xC3, 0xD4});

  const uint8_t id[] = {0x11, 0x22, 0x33};
  const uint8_t tag[] = {0xA1, 0xB2, 0xC3, 0xD4};
  const uint8_t zeros[] = {0, 0, 0, 0};
  EXPECT_EQ(bench().GetDevices(), (1u << 9) | (1u << 20) | (1u << 31));
  // Compares three bytes from offset 1. Slots 9 and 20 both hold 0x11, 0x22, 0x33 there, and the
  // lower slot wins.
  EXPECT_EQ(bench().GetDeviceByEEPROMData(1, 3, id), 9u) << "slot 4 is unplugged";
  EXPECT_EQ(bench().GetDeviceByEEPROMData(0, 4, tag), 31u);
  // Offset 4 lies past the four bytes given to slots 9 and 20, so they cannot match. The reference
  // reads as zeros after its tag.
  EXPECT_EQ(bench().GetDeviceByEEPROMData(4, 4, zeros), 31u) << "rest of the EEPROM is zeros";
  // The bytes 0xB2, 0xC3, 0xD4 are on the reference at offset 1, not 0. The comparison is made at
  // the given offset only and does not search onwards.
  EXPECT_EQ(bench().GetDeviceByEEPROMData(0, 3, tag + 1), sim::kNoDevice);
  EXPECT_EQ(bench().GetDeviceByEEPROMData(2, 3, id), sim::kNoDevice) << "runs past the end";
  // Offset plus length would wrap to 1 in 32 bits and seem to lie inside a four-byte EEPROM, so
  // the range check has to withstand the overflow.
  EXPECT_EQ(bench().GetDeviceByEEPROMData(0xFFFFFFFF, 2, id), sim::kNoDevice);
  bench().Unplug(9);
  EXPECT_EQ(bench().GetDeviceByEEPROMData(1, 3, id), 20u);
}

TEST_F(BoardCalls, DefaultBenchHasReferenceAndBoardUnderTestOnTheCable) {
  Build(sim::DefaultBench());
  EXPECT_EQ(bench().GetDevices(), 0b11u);
  // The same four bytes as the default tag of BenchTest::Build, which is the tag in use here.
  const uint8_t tag[] = {0x54, 0x52, 0x56, 0x4C};
  EXPECT_EQ(bench().GetDeviceByEEPROMData(0, 4, tag), kRef);
  for (uint32_t slot : {kRef, kUut}) {
    uint32_t pid = 0;
    ASSERT_EQ(bench().QueryDeviceInfo(slot, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(pid, 0x800Fu);
  }
  // Mask 0b0010 drives port B alone, bits 8 to 15, with zeros. The reference then reads
  // 0xFFFF00FF, which it could not do without the cable in the default layout.
  ASSERT_EQ(Configure(bench(), kUut, 0b0010, 0x00000000), 0u);
  EXPECT_EQ(LinesSeen(bench(), kRef), 0xFFFF00FFu) << "cabled";
}

TEST_F(BoardCalls, FreeFunctionsForwardToTheActiveBench) {
  Build(TwoBoards());
  sim::SetActiveBench(bench_);
  EXPECT_EQ(sim::ActiveBench(), bench_);
  EXPECT_EQ(sim::GetDevices(), 0b11u);
  uint32_t pid = 0;
  EXPECT_EQ(sim::QueryDeviceInfo(kUut, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(pid, 0x800Fu);
  // The count is read from the bench object itself, which shows that the free function reached
  // this bench and not another one.
  EXPECT_EQ(bench().CallCount(kUut, sim::Op::QueryDeviceInfo), 1u);
  // The active bench is state shared by the whole process. Clearing it keeps this bench from
  // staying active for tests that run later.
  sim::SetActiveBench(nullptr);
  EXPECT_EQ(sim::GetDevices(), 0u);
}

}  // namespace
}  // namespace simtest
