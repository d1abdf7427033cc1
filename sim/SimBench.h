#pragma once
// The simulated test bench: thirty-two slots of 32-line digital-I/O boards, two of
// them joined by the 1:1 cable, answering the twelve device-library calls.
//
// A Bench is thread-safe: the UI thread and the streaming threads may call it at
// once. A stream frame blocks until its data has moved (or it is released); the
// state queries at the end of Bench let tests synchronise on that state.
#include <QByteArray>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/DeviceEntryPoints.h"
#include "board/StationFacts.h"

namespace sim {

constexpr uint32_t kSlotCount = SlotCount;
constexpr uint32_t kNoDevice = 0xFFFFFFFFu;
constexpr uint32_t kDefaultPid = 0x800F;
constexpr uint32_t kEndpointBufferBytes = 3584;  // USB endpoint buffers between two FIFOs
constexpr uint32_t kDefaultEepromBytes = 256;    // size of a board's EEPROM unless given

// The most a bench file may give: a minute for a delay or a time-out (a frame
// waits 32 s at most before the station calls it a lock-up), 16 MB for a FIFO
// or a read chunk (the station's FIFO check measures no more than 2 MB), and
// 64 MB for the file itself.
constexpr uint32_t kMaxSimDelayMs = 60000;
constexpr uint32_t kMaxSimBytes = 16 * 1024 * 1024;
constexpr int64_t kMaxBenchFileBytes = 64 * 1024 * 1024;

// Statuses are Windows error codes.
constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusInvalidHandle = 6;  // stream frame on a board whose stream is not open
constexpr uint32_t kStatusGenFailure = 31;
constexpr uint32_t kStatusInvalidParameter = 87;
constexpr uint32_t kStatusAborted = 995;
constexpr uint32_t kStatusDeviceRemoved = 1617;

// The ten operations addressed to one board.
enum class Op {
  QueryDeviceInfo,
  CloseDevice,
  ClearFIFO,
  ConfigureEx,
  WriteAll,
  ReadAll,
  StreamOpen,
  StreamSetClocks,
  StreamFrame,
  StreamClose,
};
constexpr size_t kOpCount = 10;
// The library name of an operation, e.g. "PLINTO_ClearFIFO", "DIO_StreamFrame".
const char* OpName(Op op);
std::optional<Op> OpFromName(std::string_view name);
// True for the DIO_ operations (those counted by Faults::removeAfterDioCalls).
bool IsDioOp(Op op);

// Two lines joined: a wired-AND (a low on either pulls both low) or a wired-OR.
struct Short {
  uint8_t a = 0, b = 0;  // lines 0..31, different
  bool wiredOr = false;
};

struct Faults {
  uint32_t stuckHigh = 0, stuckLow = 0, open = 0;  // this board's connector lines
  uint32_t inputStuckHigh = 0, inputStuckLow = 0;  // its input reads these, whatever the line
  uint32_t outputOpen = 0;                         // its driver does not reach these lines
  std::vector<Short> shorts;                       // lines joined on this board
  // Its input reads these lines inverted on about intermittentPercent of its reads,
  // drawn from a generator seeded with intermittentSeed (a run repeats).
  uint32_t intermittent = 0;
  uint32_t intermittentPercent = 0;  // 0..100
  uint32_t intermittentSeed = 0;
  uint16_t streamStuckHigh = 0, streamStuckLow = 0;  // forced on words through its streaming port
  bool streamStall = false;                          // its streaming port moves no data
  uint32_t streamDelayMs = 0;                        // every frame call takes at least this long
  uint32_t readChunkBytes = 0;  // a read frame returns once this many bytes have arrived
  uint32_t readTimeoutMs = 0;   // a read frame returns 0 with what arrived after this; 0: never
  bool queryFails = false;      // QueryDeviceInfo returns 31
  uint32_t removeAfterDioCalls = 0;        // N > 0: unplugged after N DIO_ calls to it
  std::map<std::string, uint32_t> status;  // operation name -> status returned, doing nothing
};

struct BoardSpec {
  uint32_t slot = 0;
  uint32_t pid = kDefaultPid;
  bool reference = false;                      // EEPROM bytes 0..3 hold the station's reference tag
  std::optional<std::vector<uint8_t>> eeprom;  // else kDefaultEepromBytes zeros
  std::optional<uint32_t> fifoBytes;           // else DefaultFifoBytes(pid)
  bool plugged = true;
  Faults faults;
};

// The cable's own faults: the same for every board it joins.
struct CableFaults {
  uint32_t open = 0;  // wires broken: the two boards' ends of these lines are apart
  std::vector<Short> shorts;
};

struct BenchSpec {
  std::optional<std::pair<uint32_t, uint32_t>> cable;
  CableFaults cableFaults;
  std::vector<BoardSpec> boards;
};

// Slot 0: reference board, slot 1: board under test, both 0x800F, joined by the cable.
BenchSpec DefaultBench();
// 131072 bytes for product ID 0x800C, 8192 for any other.
uint32_t DefaultFifoBytes(uint32_t pid);

// Reads a bench file. On error returns false and sets `error` to a message naming
// the file and the field, e.g. "bench.json: boards[1].faults.stuckLow: expected a
// 32-bit mask"; control characters in it are shown as \u escapes. A key given
// twice in one object is an error. LoadBenchFile refuses, before reading, what
// is not a regular file or is larger than kMaxBenchFileBytes. `out` is only
// written on success.
bool ParseBenchJson(const QByteArray& json, const std::string& fileName, BenchSpec& out,
                    std::string& error);
bool LoadBenchFile(const std::string& path, BenchSpec& out, std::string& error);

// A reference tag written as 8 hex digits, bytes in order: "5452564C" -> 54 52 56 4C.
bool ParseTag(std::string_view hex, std::array<uint8_t, 4>& out);
// The tag built into the station (TARVEL_DEFAULT_REF_TAG).
std::array<uint8_t, 4> DefaultRefTag();

enum class StreamState { Closed, Read, Write };

// A board as the bench keeps it (sim/SimBoard.h, the bench's own).
struct Board;

class Bench {
 public:
  Bench(const BenchSpec& layout, std::array<uint8_t, 4> refTag);
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // The twelve device-library calls (board/DeviceEntryPoints.h).
  TARVEL_DEVICE_ENTRY_POINTS(TARVEL_DECLARE_DEVICE_ENTRY_POINT)

  // Hot-plugging. A re-plugged board starts closed, tristated, latch 0xFFFFFFFF,
  // clocks 0, with an empty FIFO. Unplugging releases frames blocked on it with 1617.
  // Both do nothing for a slot without a board or a board already in that state.
  void Unplug(uint32_t slot);
  void Plug(uint32_t slot);

  // State queries for tests.
  bool HasBoard(uint32_t slot) const;
  bool Plugged(uint32_t slot) const;
  bool DeviceOpen(uint32_t slot) const;  // opened by a call since the last PLINTO_CloseDevice
  StreamState Stream(uint32_t slot) const;
  std::pair<double, double> Clocks(uint32_t slot) const;  // {read, write} as last set
  uint32_t FifoBytes(uint32_t slot) const;
  // Bytes written by this board and not yet read, wherever they are in the chain.
  uint64_t QueuedBytes(uint32_t slot) const;
  // Of those, the bytes that have moved past this board's own FIFO.
  uint64_t InTransitBytes(uint32_t slot) const;
  // Calls of `op` addressed to the slot, whatever they returned.
  uint64_t CallCount(uint32_t slot, Op op) const;
  // Frames now waiting in a call on the slot, and the bytes they have moved so far.
  uint32_t BlockedFrames(uint32_t slot) const;
  uint64_t BlockedFrameBytes(uint32_t slot) const;
  // Waits until a frame is blocked on the slot (and, if given, the blocked frames
  // have moved exactly `bytesSoFar` bytes). `guard` only stops a hang; false then.
  bool WaitForBlocked(uint32_t slot, std::chrono::milliseconds guard,
                      std::optional<uint64_t> bytesSoFar = std::nullopt) const;

 private:
  struct State;
  using Lock = std::unique_lock<std::mutex>;

  // The gate of every call addressed to a board: see SimBench.cpp.
  template <typename Body>
  uint32_t Call(uint32_t index, Op op, Body&& body, const Board** entered = nullptr);
  uint32_t Enter(uint32_t index, Op op, Board*& board);
  void FinishDioLocked(uint32_t index, Board* board);
  void UnplugLocked(uint32_t slot);
  const Board* BoardLocked(uint32_t slot) const;
  Board* PeerLocked(uint32_t slot);             // the other cable board, if plugged
  uint32_t CableSlotPeer(uint32_t slot) const;  // the other cable slot, or kNoDevice
  void PumpLocked(uint32_t writerSlot);
  uint32_t FrameLocked(Lock& lock, uint32_t index, Board& board, uint32_t words, uint16_t* buffer,
                       uint32_t* bytesMoved, std::chrono::steady_clock::time_point start);

  mutable std::mutex mu_;
  std::condition_variable changed_;          // data moved, a stream or board changed
  mutable std::condition_variable watched_;  // a frame blocked (for WaitForBlocked)
  std::unique_ptr<State> s_;
};

// Builds the bench named by $PLINTO_SIM_BENCH (the default bench when unset or
// empty) with the tag from $PLINTO_SIM_REF_TAG (else DefaultRefTag()). A bad file
// or tag is reported on stderr; a bad file gives a bench with no boards.
std::shared_ptr<Bench> MakeBenchFromEnvironment();

// The free functions forward to the active bench. Swapping is safe at any time;
// a call in flight keeps the bench it started on. With no bench: no boards.
void SetActiveBench(std::shared_ptr<Bench> bench);
std::shared_ptr<Bench> ActiveBench();

// The twelve calls as free functions, answered by the active bench.
TARVEL_DEVICE_ENTRY_POINTS(TARVEL_DECLARE_DEVICE_ENTRY_POINT)

}  // namespace sim
