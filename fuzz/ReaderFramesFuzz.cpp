// The streaming reader's frame loop against a device whose statuses and byte
// counts come from the input. Whatever the device says, every read the reader
// asks for lies inside the frame it is reading (at least one word, never past
// the frame's end), and once the reader is told to stop it makes no further
// read and ends.
//
// Input: one byte of word offset, then three bytes per read: a selector (low
// three bits: 0-3 success, 4 removed board, 5 released by a close, 6 another
// error, 7 the stop request arrives during this read; the high bits, when not
// zero, garble the first word delivered) and a little-endian byte count, which
// may exceed what was asked for. When the input runs out, or after six empty
// reads in a row, or after 64 reads, the stop request arrives.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "board/DeviceLibrary.h"
#include "fuzz/FuzzCheck.h"
#include "prodtest/StreamThreads.h"

namespace {

constexpr uint32_t kWords = 1024;
constexpr uint32_t kFrameWords = 256;
constexpr int kMaxEmptyReads = 6;
constexpr int kMaxReads = 64;

// Everything below is set before the reader starts and then used only on the
// reader's thread, inside its reads.
struct Script {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  const uint16_t* sent = nullptr;
  uint16_t* base = nullptr;  // the received buffer
  TReadThread* reader = nullptr;
  int reads = 0;
  int emptyReads = 0;
  int readsAfterStop = 0;
} script;

uint32_t Frame(uint32_t, uint32_t words, uint16_t* buffer, uint32_t* bytes) {
  if (script.reader->Terminated()) ++script.readsAfterStop;
  FUZZ_CHECK(script.readsAfterStop == 0);
  FUZZ_CHECK(buffer >= script.base && words >= 1);
  const size_t at = static_cast<size_t>(buffer - script.base);
  FUZZ_CHECK(at + words <= kWords);
  FUZZ_CHECK(at / kFrameWords == (at + words - 1) / kFrameWords);

  if (script.end - script.next < 3 || script.emptyReads >= kMaxEmptyReads ||
      ++script.reads > kMaxReads) {
    script.reader->Terminate();
    *bytes = 0;
    return 0;
  }
  const uint8_t selector = script.next[0];
  uint32_t count = static_cast<uint32_t>(script.next[1]) | static_cast<uint32_t>(script.next[2])
                                                               << 8;
  script.next += 3;

  // A device writes no more than it was asked for, whatever count it reports.
  const size_t moved = std::min<size_t>(count, 2u * words);
  std::memcpy(buffer, script.sent + at, moved);
  if ((selector >> 3) != 0 && moved >= 2) buffer[0] ^= static_cast<uint16_t>(selector >> 3);
  *bytes = count;
  script.emptyReads = count == 0 ? script.emptyReads + 1 : 0;

  switch (selector & 7) {
    case 4:
      return 1617;
    case 5:
      return 995;
    case 6:
      return 31;
    case 7:
      script.reader->Terminate();
      return 995;
    default:
      return 0;
  }
}

uint32_t Zero0() { return 0; }
uint32_t Zero1(uint32_t) { return 0; }

const bool bound = [] {
  DeviceLibraryApi api{};
  api.GetDevices = Zero0;
  api.DIO_StreamClose = Zero1;
  api.PLINTO_CloseDevice = Zero1;
  api.DIO_StreamFrame = Frame;
  BindDeviceLibrary(api);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)bound;
  if (size < 1) return 0;
  auto sent = std::make_shared<std::vector<uint16_t>>(kWords);
  for (uint32_t i = 0; i < kWords; ++i) (*sent)[i] = static_cast<uint16_t>(0x0101 * i + 0x10);
  auto received = std::make_shared<std::vector<uint16_t>>(kWords);

  auto reader = std::make_unique<TReadThread>(sent, received);
  reader->DeviceIndex = 0;
  reader->WordOffset = data[0];
  script = Script{data + 1, data + size, sent->data(), received->data(), reader.get()};

  reader->Resume();
  // Every input ends in a stop request, so the reader must end: a reader that
  // does not is a hang, which the fuzzer's time-out reports.
  while (!reader->WaitFor(1000)) {
  }
  FUZZ_CHECK(reader->Done.load(std::memory_order_acquire));
  return 0;
}
