// Streaming between the two cable boards: chain capacity, data integrity,
// blocked frames and their release, and the stream faults.
#include <atomic>

#include "SimTestSupport.h"

namespace simtest {
namespace {

// Sends counting words from one board to the other and checks how much fits, what arrives and how
// waiting frames end. Data passes from the writer's FIFO over the link to the reader's FIFO, and
// leaves the writer's FIFO only when the link is clocked. Frames that may block run on threads
// started with Async. The test thread first waits with WaitForBlocked, so the state it checks is
// settled, then acts and collects the result under the time limit of Ready.
constexpr uint32_t kReadAny = 0xFFFFFFFF;  // what the station passes to open for reading
constexpr uint32_t kFrameWords = 256;

// Valid only for the two slots of TwoBoards: a slot other than kUut is taken to be the reference.
uint32_t PeerOf(uint32_t slot) { return slot == kUut ? kRef : kUut; }

// ---- chain capacity ----

enum class Clock { None, WriterWrite, ReaderRead };

// The pids set the two FIFO sizes. clock names the board whose clock runs the link: the writer's
// write clock or the reader's read clock is enough on its own, and with None no data leaves the
// writer's FIFO.
struct ChainCase {
  const char* name;
  uint32_t writer;
  uint32_t writerPid, readerPid;
  Clock clock;
  bool readerOpen;
  bool writerStall;
  uint32_t frames;  // 512-byte frames that complete before the writer blocks
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainCapacity : public BenchTest, public ::testing::WithParamInterface<ChainCase> {};

// Fills the chain until the writer has to wait, checks where the queued bytes are, then reads
// everything back. A stalled writer cannot be drained, so that case ends by closing its stream.
TEST_P(ChainCapacity, WriterBlocksWhenChainIsFullAndEverythingArrivesInOrder) {
  const ChainCase& c = GetParam();
  const uint32_t reader = PeerOf(c.writer);
  sim::BenchSpec layout = TwoBoards();
  BoardIn(layout, c.writer).pid = c.writerPid;
  BoardIn(layout, reader).pid = c.readerPid;
  BoardIn(layout, c.writer).faults.streamStall = c.writerStall;
  Build(layout);
  ASSERT_EQ(bench().DIO_StreamOpen(c.writer, 0), 0u);
  if (c.readerOpen) {
    ASSERT_EQ(bench().DIO_StreamOpen(reader, kReadAny), 0u);
  }
  if (c.clock == Clock::WriterWrite) {
    ASSERT_EQ(SetClocks(bench(), c.writer, 0, 1e6), 0u);
  }
  if (c.clock == Clock::ReaderRead) {
    ASSERT_EQ(SetClocks(bench(), reader, 1e6, 0), 0u);
  }

  const uint32_t total = c.frames + 1;  // one more than fits
  std::atomic<uint32_t> completed{0};
  auto writer = Async([&] {
    // Frame i starts at i * 256, so the frames form one running count modulo 2^16. A lost,
    // repeated or swapped frame then shows up as wrong data.
    for (uint32_t i = 0; i < total; ++i) {
      const FrameResult r = WriteFrame(bench(), c.writer, Counting(kFrameWords, i * kFrameWords));
      if (r.status != 0) return r.status;
      ++completed;
    }
    return 0u;
  });

  // Once the writer waits and nobody reads, nothing moves any more, so the counters below can be
  // compared exactly.
  ASSERT_TRUE(bench().WaitForBlocked(c.writer, kHangGuard));
  EXPECT_EQ(completed.load(), c.frames);
  // The extra frame must not have placed a single byte. For two 8 kB boards, 39 * 512 = 19968 =
  // 8192 + 3584 + 8192, which leaves no room.
  EXPECT_EQ(bench().BlockedFrameBytes(c.writer), 0u) << "the frames fill the chain exactly";
  const uint64_t queued = uint64_t{c.frames} * 512;
  EXPECT_EQ(bench().QueuedBytes(c.writer), queued);
  const bool moves = c.clock != Clock::None && !c.writerStall;
  // Whatever no longer fits in the writer's FIFO has moved on. In the 39-frame case that is 19968
  // - 8192 = 11776 bytes, the 3584 on the link plus a full 8192-byte reader FIFO. Without a clock,
  // or with a stalled writer, it is 0.
  EXPECT_EQ(bench().InTransitBytes(c.writer), moves ? queued - bench().FifoBytes(c.writer) : 0);

  if (c.writerStall) {
    // The stalled board gives nothing to the link, so reading could not free the writer. Closing
    // its stream ends the waiting frame with kStatusAborted, which the thread returns.
    ASSERT_EQ(bench().DIO_StreamClose(c.writer), 0u);
    ASSERT_TRUE(Ready(writer));
    EXPECT_EQ(writer.get(), sim::kStatusAborted);
    return;
  }
  // Drain: clocking the link lets data held in the writer's FIFO move on.
  if (c.clock == Clock::None) {
    ASSERT_EQ(SetClocks(bench(), c.writer, 0, 1e6), 0u);
  }
  if (!c.readerOpen) {
    ASSERT_EQ(bench().DIO_StreamOpen(reader, kReadAny), 0u);
  }
  // Reads one frame more than the chain holds. The last one can arrive only because reading makes
  // room for the writer's waiting frame, so the writer must still be running here.
  for (uint32_t i = 0; i < total; ++i) {
    const FrameResult r = ReadFrame(bench(), reader, kFrameWords);
    ASSERT_EQ(r.status, 0u) << "frame " << i;
    ASSERT_EQ(r.bytes, kFrameWords * 2) << "frame " << i;
    ASSERT_EQ(r.data, Counting(kFrameWords, i * kFrameWords)) << "frame " << i;
  }
  ASSERT_TRUE(Ready(writer));
  EXPECT_EQ(writer.get(), 0u);
  EXPECT_EQ(completed.load(), total);
  EXPECT_EQ(bench().QueuedBytes(c.writer), 0u);
}

// The limits are byte sizes divided by 512: an 8 kB FIFO holds 16 frames, a 128 kB FIFO 256, and
// the 3584 bytes between them 7. A 128 kB writer and an 8 kB reader therefore take 256 + 7 + 16 =
// 279.
INSTANTIATE_TEST_SUITE_P(
    Stalls, ChainCapacity,
    ::testing::Values(
        // 8 kB + 3584 + 8 kB = 39 frames; 128 kB + 3584 + 8 kB = 279; 2 x 128 kB + 3584 = 519.
        ChainCase{"Uut8kToRef8kWriterClocked", kUut, 0x800F, 0x800F, Clock::WriterWrite, false,
                  false, 39},
        ChainCase{"Ref8kToUut8kReaderClocked", kRef, 0x800F, 0x800F, Clock::ReaderRead, false,
                  false, 39},
        ChainCase{"Uut128kToRef8k", kUut, 0x800C, 0x800F, Clock::WriterWrite, false, false, 279},
        ChainCase{"Ref8kToUut128k", kRef, 0x800F, 0x800C, Clock::ReaderRead, true, false, 279},
        ChainCase{"Uut128kToRef128k", kUut, 0x800C, 0x800C, Clock::ReaderRead, false, false, 519},
        ChainCase{"Ref128kToUut128k", kRef, 0x800C, 0x800C, Clock::WriterWrite, true, false, 519},
        // Unclocked, data stays in the writer's FIFO, whatever the reader's size or state.
        ChainCase{"UnclockedUut8k", kUut, 0x800F, 0x800C, Clock::None, true, false, 16},
        ChainCase{"UnclockedRef8k", kRef, 0x800F, 0x800F, Clock::None, false, false, 16},
        ChainCase{"UnclockedUut128k", kUut, 0x800C, 0x800F, Clock::None, false, false, 256},
        ChainCase{"StalledWriterFillsOnlyItsFifo", kUut, 0x800F, 0x800F, Clock::WriterWrite, true,
                  true, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- data integrity ----

struct StuckCase {
  const char* name;
  // Masks over the 16 data bits. Each board forces its high bits first and its low bits second, so
  // low wins where both name one bit, and the reader's masks act on what the writer's left.
  uint16_t writerHigh, writerLow, readerHigh, readerLow;
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class BlockTransfer : public BenchTest, public ::testing::WithParamInterface<StuckCase> {};

// Frame boundaries are not carried over the cable: one write of 1024 words is collected by four
// reads of 256.
TEST_P(BlockTransfer, OneWriteFrameArrivesAsFourReadFrames) {
  const StuckCase& c = GetParam();
  sim::BenchSpec layout = TwoBoards();
  BoardIn(layout, kUut).faults.streamStuckHigh = c.writerHigh;
  BoardIn(layout, kUut).faults.streamStuckLow = c.writerLow;
  BoardIn(layout, kRef).faults.streamStuckHigh = c.readerHigh;
  BoardIn(layout, kRef).faults.streamStuckLow = c.readerLow;
  Build(layout);
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  ASSERT_EQ(bench().DIO_StreamOpen(kRef, kReadAny), 0u);
  ASSERT_EQ(SetClocks(bench(), kUut, 0, 4e6), 0u);

  auto reader = Async([&] {
    std::vector<uint16_t> got;
    for (int i = 0; i < 4; ++i) {
      const FrameResult r = ReadFrame(bench(), kRef, kFrameWords);
      got.insert(got.end(), r.data.begin(), r.data.end());
      // The words are added before this check, so a short or failed frame still shows what it
      // delivered when the vectors are compared.
      if (r.status != 0 || r.bytes != kFrameWords * 2) break;
    }
    return got;
  });
  ASSERT_TRUE(bench().WaitForBlocked(kRef, kHangGuard)) << "reader waits before any data";

  // The values run from 0xFE00 through 0xFFFF to 0x01FF. Each of the 16 bits is 0 in some words
  // and 1 in others, so a stuck bit changes the data whichever bit it is.
  const std::vector<uint16_t> sent = Counting(1024, 0xFE00);  // wraps through 0xFFFF
  auto writer = Async([&] { return WriteFrame(bench(), kUut, sent); });
  ASSERT_TRUE(Ready(writer));
  const FrameResult w = writer.get();
  EXPECT_EQ(w.status, 0u);
  EXPECT_EQ(w.bytes, 2048u);

  ASSERT_TRUE(Ready(reader));
  std::vector<uint16_t> expected;
  for (uint16_t word : sent) {
    // For BothEnds the word 0xFE00 becomes 0xFE03 and then 0xBE03 at the writer, and 0xBE23 and
    // then 0xBE22 at the reader, whose stuck-low bit 0 undoes the writer's stuck-high one.
    uint16_t atWriter = static_cast<uint16_t>((word | c.writerHigh) & ~c.writerLow);
    expected.push_back(static_cast<uint16_t>((atWriter | c.readerHigh) & ~c.readerLow));
  }
  EXPECT_EQ(reader.get(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockTransfer,
    ::testing::Values(StuckCase{"Intact", 0, 0, 0, 0}, StuckCase{"WriterStuckLow", 0, 0x0101, 0, 0},
                      StuckCase{"ReaderStuckHigh", 0, 0, 0x8000, 0},
                      // forced high at the writer, then low again at the reader
                      StuckCase{"BothEnds", 0x0003, 0x4000, 0x0020, 0x0001}),
    [](const auto& info) { return std::string(info.param.name); });

using Streaming = BenchTest;

TEST_F(Streaming, TransferLargerThanTheChainFlowsWhileBothSidesBlock) {
  Build(TwoBoards());
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  ASSERT_EQ(bench().DIO_StreamOpen(kRef, kReadAny), 0u);
  ASSERT_EQ(SetClocks(bench(), kRef, 1e6, 0), 0u);
  constexpr uint32_t kWords = 65536;  // 128 kB through a 19968-byte chain
  auto writer = Async([&] { return WriteFrame(bench(), kUut, Counting(kWords)); });
  auto reader = Async([&] {
    // Returns the number of the first frame that failed or held wrong data, or 256 when all were
    // right, so a failing run shows where the data broke.
    for (uint32_t i = 0; i < kWords / kFrameWords; ++i) {
      const FrameResult r = ReadFrame(bench(), kRef, kFrameWords);
      if (r.status != 0 || r.data != Counting(kFrameWords, i * kFrameWords)) return i;
    }
    return kWords / kFrameWords;
  });
  ASSERT_TRUE(Ready(reader));
  EXPECT_EQ(reader.get(), kWords / kFrameWords) << "first frame that failed";
  ASSERT_TRUE(Ready(writer));
  const FrameResult w = writer.get();
  EXPECT_EQ(w.status, 0u);
  EXPECT_EQ(w.bytes, kWords * 2);
}

TEST_F(Streaming, OpenAndCloseKeepQueuedDataAndDirectionFollowsIsRead) {
  Build(TwoBoards());
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  EXPECT_EQ(bench().Stream(kUut), sim::StreamState::Write);
  // The link has no clock yet, so these 200 bytes sit in the writer's FIFO while the stream is
  // closed and opened again.
  ASSERT_EQ(WriteFrame(bench(), kUut, Counting(100)).status, 0u);
  ASSERT_EQ(bench().DIO_StreamClose(kUut), 0u);
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  EXPECT_EQ(bench().QueuedBytes(kUut), 200u);

  // A nonzero isRead means reading, whether 1 or 0xFFFFFFFF. The second pass opens a stream that
  // is already open, which is accepted.
  for (uint32_t isRead : {1u, kReadAny}) {
    ASSERT_EQ(bench().DIO_StreamOpen(kRef, isRead), 0u);
    EXPECT_EQ(bench().Stream(kRef), sim::StreamState::Read) << isRead;
  }
  // Clocking the link now sends on the words written before the close, and the read below has to
  // find all 100 of them.
  ASSERT_EQ(SetClocks(bench(), kUut, 0, 1e6), 0u);
  EXPECT_EQ(bench().Clocks(kUut), std::make_pair(0.0, 1e6));
  const FrameResult r = ReadFrame(bench(), kRef, 100);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.data, Counting(100));
}

// ---- releasing a blocked frame ----

enum class Releaser { StreamClose, CloseDevice, ClearFifoMode0, Unplug };

// The result becomes part of a test name, so it must consist of characters that GoogleTest accepts
// there.
const char* Name(Releaser r) {
  switch (r) {
    case Releaser::StreamClose:
      return "StreamClose";
    case Releaser::CloseDevice:
      return "CloseDevice";
    case Releaser::ClearFifoMode0:
      return "ClearFifoMode0";
    case Releaser::Unplug:
      return "Unplug";
  }
  return "?";
}

void PrintTo(Releaser r, std::ostream* os) { *os << Name(r); }

class ReleaseBlockedFrame : public BenchTest,
                            public ::testing::WithParamInterface<std::tuple<Releaser, bool>> {
 protected:
  // An ASSERT in here leaves only this method. The test then goes on to its Ready check, which
  // fails after the time limit if the frame was not released.
  void Release(Releaser how, uint32_t slot) {
    switch (how) {
      case Releaser::StreamClose:
        ASSERT_EQ(bench().DIO_StreamClose(slot), 0u);
        break;
      case Releaser::CloseDevice:
        ASSERT_EQ(bench().PLINTO_CloseDevice(slot), 0u);
        break;
      case Releaser::ClearFifoMode0:
        ASSERT_EQ(bench().PLINTO_ClearFIFO(slot, 0), 0u);
        break;
      case Releaser::Unplug:
        bench().Unplug(slot);
        break;
    }
  }
};

// A released frame reports how much it had moved, along with why it ended: kStatusDeviceRemoved
// after an unplug, kStatusAborted after the other three.
TEST_P(ReleaseBlockedFrame, ReturnsAtOnceWithTheBytesMovedSoFar) {
  const auto [how, blockedReader] = GetParam();
  Build(TwoBoards());
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  ASSERT_EQ(bench().DIO_StreamOpen(kRef, kReadAny), 0u);

  std::future<FrameResult> frame;
  uint32_t blockedSlot = 0, bytesSoFar = 0;
  if (blockedReader) {
    // 100 words sent; the reader asks for 256 and waits for the rest.
    ASSERT_EQ(SetClocks(bench(), kUut, 0, 1e6), 0u);
    // The data is sent before the reader starts, so the read frame can take all 200 bytes before
    // it has to wait.
    ASSERT_EQ(WriteFrame(bench(), kUut, Counting(100)).status, 0u);
    blockedSlot = kRef;
    bytesSoFar = 200;
    frame = Async([&] { return ReadFrame(bench(), kRef, kFrameWords); });
  } else {
    // Unclocked: a 10000-byte frame fills the 8192-byte FIFO and waits.
    blockedSlot = kUut;
    bytesSoFar = 8192;
    frame = Async([&] { return WriteFrame(bench(), kUut, Counting(5000)); });
  }
  ASSERT_TRUE(bench().WaitForBlocked(blockedSlot, kHangGuard));
  // The count while the frame waits has to be the count it returns, so releasing a frame neither
  // adds nor drops bytes.
  ASSERT_EQ(bench().BlockedFrameBytes(blockedSlot), bytesSoFar);

  Release(how, blockedSlot);
  ASSERT_TRUE(Ready(frame));
  const FrameResult r = frame.get();
  EXPECT_EQ(r.status, how == Releaser::Unplug ? sim::kStatusDeviceRemoved : sim::kStatusAborted);
  EXPECT_EQ(r.bytes, bytesSoFar);
  if (blockedReader) {
    // ReadFrame cuts its buffer to the bytes reported, so the words received before the release
    // are compared without the unused rest.
    EXPECT_EQ(r.data, Counting(100));
  }
  EXPECT_EQ(bench().BlockedFrames(blockedSlot), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Releasers, ReleaseBlockedFrame,
    ::testing::Combine(::testing::Values(Releaser::StreamClose, Releaser::CloseDevice,
                                         Releaser::ClearFifoMode0, Releaser::Unplug),
                       ::testing::Bool()),
    [](const auto& info) {
      // The four releasers with both directions make eight tests, with names such as UnplugReader
      // and StreamCloseWriter.
      return std::string(Name(std::get<0>(info.param))) +
             (std::get<1>(info.param) ? "Reader" : "Writer");
    });

TEST_F(Streaming, ClearFifoOtherModesEmptyBothWaysWithoutReleasing) {
  Build(TwoBoards());
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  // Both boards are opened for writing, so there is data queued in both directions when the FIFO
  // is cleared.
  ASSERT_EQ(bench().DIO_StreamOpen(kRef, 0), 0u);
  ASSERT_EQ(SetClocks(bench(), kRef, 0, 1e6), 0u);  // clocks only the reference's sending
  ASSERT_EQ(WriteFrame(bench(), kRef, Counting(10)).status, 0u);
  ASSERT_EQ(bench().QueuedBytes(kRef), 20u);

  // The two directions are clocked separately. Nothing clocks this one, so the 10000-byte frame
  // fills the 8192-byte FIFO and waits with 1808 bytes to go.
  auto writer = Async([&] { return WriteFrame(bench(), kUut, Counting(5000)); });
  // The third argument makes the wait last until the frame has moved 8192 bytes. Clearing earlier
  // would empty less and change the number left in the queue below.
  ASSERT_TRUE(bench().WaitForBlocked(kUut, kHangGuard, 8192));

  ASSERT_EQ(bench().PLINTO_ClearFIFO(kUut, 1), 0u);
  ASSERT_TRUE(Ready(writer));
  const FrameResult w = writer.get();
  EXPECT_EQ(w.status, 0u) << "the emptied FIFO takes the rest of the frame";
  EXPECT_EQ(w.bytes, 10000u);
  // The 8192 bytes emptied are gone, though the frame counted them as written. Only the last 1808
  // are still queued.
  EXPECT_EQ(bench().QueuedBytes(kUut), 10000u - 8192u);
  EXPECT_EQ(bench().QueuedBytes(kRef), 0u) << "data queued to the board is emptied too";
}

TEST_F(Streaming, CloseDeviceClosesTheStreamAndTheNextCallReopens) {
  Build(TwoBoards());
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  ASSERT_TRUE(bench().DeviceOpen(kUut));
  ASSERT_EQ(bench().PLINTO_CloseDevice(kUut), 0u);
  EXPECT_FALSE(bench().DeviceOpen(kUut));
  EXPECT_EQ(bench().Stream(kUut), sim::StreamState::Closed);
  // The frame fails because the stream is closed, yet the call has opened the device again.
  // Reopening the device does not bring back the stream, which needs its own StreamOpen.
  EXPECT_EQ(WriteFrame(bench(), kUut, Counting(4)).status, sim::kStatusInvalidHandle);
  EXPECT_TRUE(bench().DeviceOpen(kUut));

  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  const FrameResult w = WriteFrame(bench(), kUut, Counting(4));
  EXPECT_EQ(w.status, 0u);
  EXPECT_EQ(w.bytes, 8u);
}

// First gives the board a drive, an open stream, clocks and data queued in both directions, so
// that each of these has something to lose when the board is unplugged.
TEST_F(Streaming, ReplugStartsClosedTristatedUnclockedAndEmpty) {
  Build(TwoBoards());
  ASSERT_EQ(Configure(bench(), kUut, 0xF, 0), 0u);
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  ASSERT_EQ(bench().DIO_StreamOpen(kRef, 0), 0u);
  // The read clock of the board under test runs the link from the reference, and its write clock
  // runs the link to it, so data moves both ways.
  ASSERT_EQ(SetClocks(bench(), kUut, 2e6, 3e6), 0u);
  ASSERT_EQ(WriteFrame(bench(), kUut, Counting(100)).status, 0u);
  ASSERT_EQ(WriteFrame(bench(), kRef, Counting(100)).status, 0u);  // into the UUT (clocked)

  bench().Unplug(kUut);
  EXPECT_EQ(bench().GetDevices(), 1u << kRef);
  EXPECT_EQ(bench().QueuedBytes(kRef), 0u) << "data in transit into the board is lost";
  bench().Plug(kUut);
  EXPECT_EQ(bench().GetDevices(), (1u << kRef) | (1u << kUut));

  EXPECT_EQ(bench().Stream(kUut), sim::StreamState::Closed);
  EXPECT_FALSE(bench().DeviceOpen(kUut));
  EXPECT_EQ(bench().Clocks(kUut), std::make_pair(0.0, 0.0));
  EXPECT_EQ(bench().QueuedBytes(kUut), 0u);
  EXPECT_EQ(LinesSeen(bench(), kRef), 0xFFFFFFFFu) << "the re-plugged board drives nothing";
  EXPECT_EQ(WriteFrame(bench(), kUut, Counting(4)).status, sim::kStatusInvalidHandle);
}

// ---- stream faults ----

class StreamFaults : public BenchTest {
 protected:
  // The UUT sends `words` counting words to the reference, which is opened for
  // reading with `readerFaults`.
  void Setup(const sim::Faults& readerFaults, uint32_t words) {
    sim::BenchSpec layout = TwoBoards();
    BoardIn(layout, kRef).faults = readerFaults;
    Build(layout);
    ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
    ASSERT_EQ(bench().DIO_StreamOpen(kRef, kReadAny), 0u);
    // The reader's clock alone runs the link. No write clock is set on the sender.
    ASSERT_EQ(SetClocks(bench(), kRef, 1e6, 0), 0u);
    if (words > 0) {
      // This write runs on the test's own thread with nobody reading, so the words must fit in the
      // chain, at most 19968 bytes or 9984 words. More would block here.
      ASSERT_EQ(WriteFrame(bench(), kUut, Counting(words)).status, 0u);
    }
  }
};

TEST_F(StreamFaults, ReadChunkReturnsEachChunkAsSoonAsItHasArrived) {
  sim::Faults f;
  f.readChunkBytes = 100;
  ASSERT_NO_FATAL_FAILURE(Setup(f, 80));

  // A chunk of 100 bytes is 50 words. The frame asks for 256 but returns as soon as 50 have
  // arrived, leaving 30 of the 80 words queued.
  EXPECT_EQ(ReadFrame(bench(), kRef, kFrameWords), Delivered(Counting(50)));
  // Less than a chunk: the whole request.
  EXPECT_EQ(ReadFrame(bench(), kRef, 20), Delivered(Counting(20, 50)));

  // 10 words are left: not a chunk yet, so the frame keeps waiting after taking them.
  auto reader = Async([&] { return ReadFrame(bench(), kRef, kFrameWords); });
  // The wait ends once the frame has taken the 20 bytes that were left, which are less than a
  // chunk.
  ASSERT_TRUE(bench().WaitForBlocked(kRef, kHangGuard, 20));
  ASSERT_EQ(WriteFrame(bench(), kUut, Counting(100, 80)).status, 0u);
  ASSERT_TRUE(Ready(reader));
  // The frame adds 40 new words to the 10 it held and returns at the chunk size, with words 70 to
  // 119. The other 60 stay queued.
  EXPECT_EQ(reader.get(), Delivered(Counting(50, 70)));
}

// The largest values a bench can be built with must not wrap its sums: a chunk
// of 4 GB is no limit on a frame, and a 4 GB FIFO takes all that is sent to it.
TEST_F(StreamFaults, LargestReadChunkIsNoLimit) {
  sim::Faults f;
  f.readChunkBytes = 0xFFFFFFFFu;
  ASSERT_NO_FATAL_FAILURE(Setup(f, 80));
  // Asks for exactly what was sent. With no effective chunk limit, a larger request would wait for
  // more data.
  EXPECT_EQ(ReadFrame(bench(), kRef, 80), Delivered(Counting(80)));
}

TEST_F(Streaming, LargestFifoTakesEverythingSentToIt) {
  sim::BenchSpec layout = TwoBoards();
  // fifoBytes replaces the size that follows from the pid. Adding the 3584 bytes of the link to
  // this value goes past 32 bits.
  BoardIn(layout, kRef).fifoBytes = 0xFFFFFFFEu;
  Build(layout);
  ASSERT_EQ(bench().DIO_StreamOpen(kUut, 0), 0u);
  ASSERT_EQ(SetClocks(bench(), kUut, 0, 1e6), 0u);
  // 4096 words are 8192 bytes, just what the writer's own FIFO holds. The write would succeed even
  // if the link took nothing, so the byte count below is the real check.
  ASSERT_EQ(WriteFrame(bench(), kUut, Counting(4096)).status, 0u);
  EXPECT_EQ(bench().InTransitBytes(kUut), 8192u) << "all of it left the writer's FIFO";
}

TEST_F(StreamFaults, ReadTimeoutReturnsSuccessWithWhatArrived) {
  sim::Faults f;
  f.readTimeoutMs = 20;
  ASSERT_NO_FATAL_FAILURE(Setup(f, 10));
  EXPECT_EQ(ReadFrame(bench(), kRef, kFrameWords), Delivered(Counting(10)));
  // Nothing is left to read, so the second frame times out empty and still reports success. A
  // caller has to look at the byte count to notice a timeout.
  EXPECT_EQ(ReadFrame(bench(), kRef, kFrameWords), Delivered({}));
}

TEST_F(StreamFaults, StalledReaderReceivesNothing) {
  sim::Faults f;
  f.streamStall = true;
  // A stalled reader takes no data, so without a timeout the frame below would wait until the hang
  // guard's teardown or longer.
  f.readTimeoutMs = 1;
  ASSERT_NO_FATAL_FAILURE(Setup(f, 100));
  ASSERT_EQ(bench().InTransitBytes(kUut), 200u);
  EXPECT_EQ(ReadFrame(bench(), kRef, 100), Delivered({}));
  // The data is still queued: a stalled frame leaves it in the chain and does not discard it.
  EXPECT_EQ(bench().QueuedBytes(kUut), 200u);
}

TEST_F(StreamFaults, DelayedFrameTakesAtLeastTheDelay) {
  sim::Faults f;
  f.streamDelayMs = 30;
  ASSERT_NO_FATAL_FAILURE(Setup(f, 10));
  // The clock starts after Setup, so only the read frame is timed. steady_clock is not affected by
  // changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  const FrameResult r = ReadFrame(bench(), kRef, 10);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r, Delivered(Counting(10)));
  EXPECT_GE(took, std::chrono::milliseconds(30));  // a lower bound only
}

}  // namespace
}  // namespace simtest
