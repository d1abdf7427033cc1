/*
 * Replaces the fake device's callbacks so a run meets chosen answers, and clicks through a run to
 * read its log. State that must last between device calls sits behind a shared pointer captured by
 * the callbacks, so it lives on after the setup function returns. The call gate and the wired
 * boards both set configure, writeAll and readAll, so whichever is set up last wins. The stream
 * loop sets only the frame callback and combines with either.
 */
#include "tests/run/RunSupport.h"

#include <QPushButton>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "prodtest/StreamBuffers.h"

FakeDevice& RunTest::DetectedFake(uint32_t uutPid, uint32_t refSlot, uint32_t uutSlot) {
  FakeDevice& fake = UseFake();
  // One bit per slot: slots 0 and 1 give 3.
  fake.getDevices = [=] { return 1u << refSlot | 1u << uutSlot; };
  fake.byEeprom = [=](uint32_t, uint32_t, const uint8_t*) { return refSlot; };
  fake.queryInfo = [=](uint32_t, uint32_t* pid) {
    *pid = uutPid;
    return 0u;
  };
  Detect();
  fake.ClearCalls();
  return fake;
}

QStringList RunTest::Click(QPushButton* button) {
  button->click();
  // Lines still queued by the threads would be missing from the log read next.
  DrainLogs();
  return ResultLines();
}

int CountCalls(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

void LoopStreamsBack(FakeDevice& fake, std::function<void()> beforeRead) {
  fake.frame = [beforeRead](uint32_t, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
    // The buffers are set before the threads start and kept until they end.
    const uint16_t* received = ReadData ? ReadData->data() : nullptr;
    // The address alone tells a reader's frame from a writer's, whose buffer lies outside
    // ReadData.
    if (received != nullptr && buffer >= received && buffer < received + ReadData->size()) {
      if (beforeRead) beforeRead();
      const size_t at = static_cast<size_t>(buffer - received);
      // A 1024-word frame at offset 2048 gets words 2048 to 3071, so WriteData must reach that
      // far.
      std::copy_n(WriteData->begin() + static_cast<std::ptrdiff_t>(at), words, buffer);
    }
    *bytes = words * 2;
    return 0u;
  };
}

void GateBoardCalls(FakeDevice& fake, CallGate status) {
  struct Counts {
    std::mutex mutex;
    std::map<std::pair<uint32_t, std::string>, int> calls;
  };
  auto counts = std::make_shared<Counts>();
  auto answer = [counts, status](uint32_t index, const std::string& op) {
    int nth;
    {
      std::lock_guard lock(counts->mutex);
      // Counts are per board and operation, and a first call yields 1.
      nth = ++counts->calls[{index, op}];
    }
    return status(index, op, nth);
  };
  fake.configure = [answer](uint32_t index, uint8_t, uint32_t, uint8_t) {
    return answer(index, "DIO_ConfigureEx");
  };
  fake.writeAll = [answer](uint32_t index, uint32_t) { return answer(index, "DIO_WriteAll"); };
  fake.readAll = [answer](uint32_t index, uint32_t*) { return answer(index, "DIO_ReadAll"); };
  fake.streamOpen = [answer](uint32_t index, uint32_t) { return answer(index, "DIO_StreamOpen"); };
  fake.streamClose = [answer](uint32_t index) { return answer(index, "DIO_StreamClose"); };
}

void UnplugDuringRun(FakeDevice& fake, std::vector<Unplugging> unpluggings) {
  auto gone = std::make_shared<std::map<uint32_t, bool>>();
  GateBoardCalls(fake, [gone, unpluggings](uint32_t index, const std::string& op, int nth) {
    for (const Unplugging& u : unpluggings)
      if (u.board == index && u.op == op && u.nth == nth) (*gone)[index] = true;
    // The mark stays set: with {1, "DIO_WriteAll", 2}, board 1's first write answers 0, its second
    // 1617, and so does any gated call after it.
    return (*gone)[index] ? 1617u : 0u;
  });
}

namespace {
// Widens one bit per port to eight lines: mask 8 gives 0xFF000000.
uint32_t PortLines(uint8_t outMask) {
  uint32_t lines = 0;
  for (int port = 0; port < 4; ++port)
    if (outMask >> port & 1) lines |= 0xFFu << (8 * port);
  return lines;
}
}  // namespace

void WireBoards(FakeDevice& fake, uint32_t refFlips) {
  struct Wires {
    uint32_t latch[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t drives[2] = {0, 0};
  };
  auto w = std::make_shared<Wires>();
  fake.configure = [w](uint32_t index, uint8_t outMask, uint32_t data, uint8_t tristate) {
    // A nonzero tristate releases all lines whatever the mask, though the latch still takes the
    // data.
    w->drives[index] = tristate != 0 ? 0 : PortLines(outMask);
    w->latch[index] = data;
    return 0u;
  };
  fake.writeAll = [w](uint32_t index, uint32_t value) {
    w->latch[index] = value;
    return 0u;
  };
  fake.readAll = [w, refFlips](uint32_t index, uint32_t* value) {
    const uint32_t own = w->drives[index];
    // Where both boards drive a line, the reader sees its own output.
    const uint32_t other = w->drives[1 - index] & ~own;
    // If board 0 drives 0x12 on the top port and board 1 drives 0x34 on the next, both read
    // 0x1234FFFF before flips.
    uint32_t seen = (w->latch[index] & own) | (w->latch[1 - index] & other) | ~(own | other);
    if (index == 0) seen ^= refFlips & other;
    *value = seen;
    return 0u;
  };
}
