// The bench's calls: each call addressed to a board passes one gate (the
// board there, the faults that refuse or remove it, the status a bench file
// forces), then does its work on the board. The words between the cable boards
// are sim/FifoChain.cpp's, the levels on the lines sim/Nets.cpp's, the active
// bench and the free functions sim/ActiveBench.cpp's.
#include "sim/SimBench.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

#include "sim/FifoChain.h"
#include "sim/Nets.h"
#include "sim/SimBoard.h"

namespace sim {
namespace {

// Indexed by the numeric value of Op, and OpFromName casts a position back to an Op, so the two
// lists must stay in the same order. Op::ClearFIFO is 2, for example, and entry 2 is
// "PLINTO_ClearFIFO".
constexpr const char* kOpNames[kOpCount] = {
    "QueryDeviceInfo", "PLINTO_CloseDevice", "PLINTO_ClearFIFO", "DIO_ConfigureEx",
    "DIO_WriteAll",    "DIO_ReadAll",        "DIO_StreamOpen",   "DIO_StreamSetClocks",
    "DIO_StreamFrame", "DIO_StreamClose",
};

constexpr char kBoardName[] = "PLINTO DIO-32 (simulated)";
constexpr uint32_t kDioBytes = LineCount / 8;  // a byte for every eight lines

size_t Index(Op op) { return static_cast<size_t>(op); }

}  // namespace

const char* OpName(Op op) { return kOpNames[Index(op)]; }

// Compares whole names, case included. An unknown name gives nullopt, which the Bench constructor
// skips.
std::optional<Op> OpFromName(std::string_view name) {
  for (size_t i = 0; i < kOpCount; ++i) {
    if (name == kOpNames[i]) return static_cast<Op>(i);
  }
  return std::nullopt;
}

// Decided by the prefix of the library name: "DIO_ReadAll" counts, "PLINTO_ClearFIFO" and
// "QueryDeviceInfo" do not.
bool IsDioOp(Op op) { return std::string_view(OpName(op)).substr(0, 4) == "DIO_"; }

// All of it is guarded by mu_ once the bench is built. A board is created by the constructor alone
// and stays in its slot when unplugged, so a Board pointer remains valid for the life of the
// bench; waiting frames and WaitForBlocked depend on that.
struct Bench::State {
  std::array<std::optional<Board>, kSlotCount> boards;
  std::array<std::array<uint64_t, kOpCount>, kSlotCount> calls{};
  std::optional<std::pair<uint32_t, uint32_t>> cable;
  CableFaults cableFaults;
};

uint32_t DefaultFifoBytes(uint32_t pid) { return pid == 0x800C ? 131072 : 8192; }

BenchSpec DefaultBench() {
  BenchSpec layout;
  BoardSpec reference;
  reference.slot = 0;
  reference.reference = true;
  BoardSpec uut;
  uut.slot = 1;
  layout.boards = {reference, uut};
  layout.cable = std::make_pair(0u, 1u);
  return layout;
}

Bench::Bench(const BenchSpec& layout, std::array<uint8_t, 4> refTag)
    : s_(std::make_unique<State>()) {
  for (const BoardSpec& bs : layout.boards) {
    // The first entry for a slot wins; a later one for the same slot, or one past the last slot,
    // is dropped without a message.
    if (bs.slot >= kSlotCount || s_->boards[bs.slot]) continue;
    Board& b = s_->boards[bs.slot].emplace();
    b.pid = bs.pid;
    b.eeprom = bs.eeprom.value_or(std::vector<uint8_t>(kDefaultEepromBytes, 0));
    if (bs.reference) {
      // An EEPROM shorter than the tag is grown first, so the copy stays in bounds: a 2-byte one
      // becomes 4 bytes, all of them then overwritten by the tag.
      if (b.eeprom.size() < refTag.size()) b.eeprom.resize(refTag.size(), 0);
      std::copy(refTag.begin(), refTag.end(), b.eeprom.begin());
    }
    b.fifoBytes = bs.fifoBytes.value_or(DefaultFifoBytes(bs.pid));
    b.faults = bs.faults;
    b.intermittentState = bs.faults.intermittentSeed;
    for (const auto& [name, status] : bs.faults.status) {
      if (auto op = OpFromName(name)) b.forcedStatus[Index(*op)] = status;
    }
    // PowerUp sets plugged to true, so the layout's own value has to be stored after it.
    b.PowerUp();
    b.plugged = bs.plugged;
  }
  // A cable needs two different slots in range, otherwise it is dropped together with its faults.
  // Neither slot has to hold a board, which is why users of CableSlotPeer check the peer's slot
  // too.
  if (layout.cable && layout.cable->first < kSlotCount && layout.cable->second < kSlotCount &&
      layout.cable->first != layout.cable->second) {
    s_->cable = layout.cable;
    s_->cableFaults = layout.cableFaults;
  }
}

Bench::~Bench() = default;

// ---- helpers (mu_ held) ----

uint32_t Bench::CableSlotPeer(uint32_t slot) const {
  if (!s_->cable) return kNoDevice;
  if (s_->cable->first == slot) return s_->cable->second;
  if (s_->cable->second == slot) return s_->cable->first;
  return kNoDevice;
}

// Null stands for three cases alike: no cable on this slot, no board at the other end, or a board
// there that is unplugged.
Board* Bench::PeerLocked(uint32_t slot) {
  const uint32_t peer = CableSlotPeer(slot);
  if (peer == kNoDevice) return nullptr;
  auto& b = s_->boards[peer];
  return b && b->plugged ? &*b : nullptr;
}

// The slot must hold a board, as the optional is dereferenced unchecked.
void Bench::PumpLocked(uint32_t writerSlot) {
  Pump(*s_->boards[writerSlot], PeerLocked(writerSlot));
}

void Bench::UnplugLocked(uint32_t slot) {
  Board& b = *s_->boards[slot];
  if (!b.plugged) return;
  b.plugged = false;
  b.deviceOpen = false;
  b.stream = StreamState::Closed;
  // PowerUp does not reset this counter, so a frame that sleeps through an unplug and a quick
  // re-plug still finds it changed and returns 1617.
  ++b.plugEpoch;
  // This also drops words already in the peer's FIFO, since they stay in `out` until read. `past`
  // must go to 0 with it, or InOwnFifo() would subtract past zero and wrap.
  b.out.clear();
  b.past = 0;
  // What the peer had sent past its own FIFO was on its way into this board.
  const uint32_t peerSlot = CableSlotPeer(slot);
  if (peerSlot != kNoDevice && s_->boards[peerSlot]) DropInTransit(*s_->boards[peerSlot]);
  changed_.notify_all();
}

// ---- the gate of every call addressed to a board ----

// Counts the call; refuses a bad index (87) and a board that is not there or
// not plugged (1617); a DIO_ call past the board's removeAfterDioCalls unplugs
// it (1617); a status the bench file forces for the operation is returned
// with nothing done. Else the board is open and the call goes on (0).
uint32_t Bench::Enter(uint32_t index, Op op, Board*& board) {
  if (index >= kSlotCount) return kStatusInvalidParameter;
  // Counted before the board is looked for, so CallCount includes calls to empty or unplugged
  // slots.
  ++s_->calls[index][Index(op)];
  auto& slot = s_->boards[index];
  if (!slot || !slot->plugged) return kStatusDeviceRemoved;
  Board& b = *slot;
  if (IsDioOp(op)) {
    const uint32_t limit = b.faults.removeAfterDioCalls;
    // Normally FinishDioLocked has already removed the board at the limit. This test catches a
    // call that arrives while the last permitted one is still waiting in a frame with the lock
    // released: with a limit of 3 and the third call blocked, a fourth unplugs the board and both
    // return 1617.
    if (limit > 0 && b.dioCalls >= limit) {
      UnplugLocked(index);
      return kStatusDeviceRemoved;
    }
    ++b.dioCalls;
  }
  // Set before the forced status is looked up, so that a call answered by one still counts as
  // having reached the board, both for the removal in FinishDioLocked and for the frame delay.
  board = &b;
  if (const auto& status = b.forcedStatus[Index(op)]) return *status;
  // There is no separate open call: getting this far opens the board, even if the operation itself
  // then fails.
  if (op != Op::CloseDevice) b.deviceOpen = true;
  return kStatusSuccess;
}

// A board whose removeAfterDioCalls-th DIO_ call this was leaves with it.
void Bench::FinishDioLocked(uint32_t index, Board* board) {
  // The board is null when Enter refused the call, and may be unplugged already when a frame was
  // released by its removal.
  if (board == nullptr || !board->plugged) return;
  const uint32_t limit = board->faults.removeAfterDioCalls;
  // With a limit of 1 the first DIO_ call does its work and returns its own status, then the board
  // goes; the next call meets an unplugged slot.
  if (limit > 0 && board->dioCalls >= limit) UnplugLocked(index);
}

// A call addressed to a board: under the bench's lock, through the gate; then
// `body(board)` (or `body(board, lock)`, for a call that waits) gives the
// status, and a DIO_ call may remove the board after it. `entered`, when
// given, is set to the board the call reached, whatever the status.
template <typename Body>
uint32_t Bench::Call(uint32_t index, Op op, Body&& body, const Board** entered) {
  // Held until the status is returned, except while a frame waits on changed_, which releases it
  // so that other calls can run.
  Lock lock(mu_);
  Board* b = nullptr;
  uint32_t st = Enter(index, op, b);
  if (entered) *entered = b;
  if (st == kStatusSuccess) {
    // Chosen at compile time from the body's parameters; the stream frame is the one body here
    // that takes the lock.
    if constexpr (std::is_invocable_v<Body, Board&, Lock&>) {
      st = body(*b, lock);
    } else {
      st = body(*b);
    }
  }
  if (IsDioOp(op)) FinishDioLocked(index, b);
  return st;
}

// ---- the twelve operations ----

uint32_t Bench::GetDevices() {
  std::lock_guard lock(mu_);
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    if (s_->boards[i] && s_->boards[i]->plugged) mask |= 1u << i;
  }
  return mask;
}

// Gives the lowest plugged slot whose EEPROM holds the bytes at that address. It bypasses Enter,
// so it neither opens nor counts anything.
uint32_t Bench::GetDeviceByEEPROMData(uint32_t startAddress, uint32_t length, const uint8_t* data) {
  if (data == nullptr && length > 0) return kNoDevice;
  std::lock_guard lock(mu_);
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    const auto& b = s_->boards[i];
    if (!b || !b->plugged) continue;
    // Added in 64 bits: a start of 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and pass
    // the test.
    if (uint64_t{startAddress} + length > b->eeprom.size()) continue;
    // Length 0 matches the first plugged board whose EEPROM reaches startAddress, and memcmp is
    // then not called with a null pointer.
    if (length == 0 || std::memcmp(b->eeprom.data() + startAddress, data, length) == 0) return i;
  }
  return kNoDevice;
}

uint32_t Bench::QueryDeviceInfo(uint32_t index, uint32_t* pid, uint32_t* nameSize, char* name,
                                uint32_t* dioBytes, uint32_t* counters) {
  return Call(index, Op::QueryDeviceInfo, [&](Board& b) {
    if (b.faults.queryFails) return kStatusGenFailure;
    if (pid) *pid = b.pid;
    const uint32_t len = sizeof(kBoardName) - 1;
    // nameSize is the buffer size on entry and the full name length, 25 without terminator, on
    // return. A 10-byte buffer gets 10 characters and no terminator; one of 26 or more gets the
    // whole name and a terminator. With a null name just the length is reported.
    if (nameSize) {
      if (name) {
        const uint32_t n = std::min(*nameSize, len);
        std::memcpy(name, kBoardName, n);
        if (n < *nameSize) name[n] = '\0';
      }
      *nameSize = len;
    }
    if (dioBytes) *dioBytes = kDioBytes;
    if (counters) *counters = 0;
    return kStatusSuccess;
  });
}

uint32_t Bench::PLINTO_CloseDevice(uint32_t index) {
  return Call(index, Op::CloseDevice, [&](Board& b) {
    b.deviceOpen = false;
    b.stream = StreamState::Closed;
    // Releases frames waiting on this board with 995; the notify must follow, or they would sleep
    // on.
    ++b.abortEpoch;
    changed_.notify_all();
    return kStatusSuccess;
  });
}

uint32_t Bench::PLINTO_ClearFIFO(uint32_t index, uint32_t mode) {
  return Call(index, Op::ClearFIFO, [&](Board& b) {
    ClearWritten(b);
    const uint32_t peerSlot = CableSlotPeer(index);
    if (peerSlot != kNoDevice && s_->boards[peerSlot]) ClearWritten(*s_->boards[peerSlot]);
    // Only a hard clear releases waiting frames, and only this board's. After another mode they
    // wake, find their epochs unchanged and try to move data again.
    if (mode == ClearFifoHard) ++b.abortEpoch;
    changed_.notify_all();
    return kStatusSuccess;
  });
}

uint32_t Bench::DIO_ConfigureEx(uint32_t index, uint8_t* outMask, uint32_t* data,
                                uint8_t* tristate) {
  return Call(index, Op::ConfigureEx, [&](Board& b) {
    if (outMask == nullptr || data == nullptr || tristate == nullptr)
      return kStatusInvalidParameter;
    b.outMask = *outMask & 0x0F;
    b.latch = *data;
    b.tristate = *tristate != 0;
    return kStatusSuccess;
  });
}

uint32_t Bench::DIO_WriteAll(uint32_t index, uint32_t* value) {
  return Call(index, Op::WriteAll, [&](Board& b) {
    if (value == nullptr) return kStatusInvalidParameter;
    b.latch = *value;
    return kStatusSuccess;
  });
}

uint32_t Bench::DIO_ReadAll(uint32_t index, uint32_t* value) {
  return Call(index, Op::ReadAll, [&](Board& b) {
    // Refused before LevelsSeen runs, so a null pointer does not advance the intermittent
    // generator.
    if (value == nullptr) return kStatusInvalidParameter;
    *value = LevelsSeen(b, PeerLocked(index), CableSlotPeer(index) != kNoDevice, s_->cableFaults);
    return kStatusSuccess;
  });
}

uint32_t Bench::DIO_StreamOpen(uint32_t index, uint32_t isRead) {
  return Call(index, Op::StreamOpen, [&](Board& b) {
    // A frame already waiting keeps the direction it began with, because FrameLocked reads the
    // stream state once at its start.
    b.stream = isRead != 0 ? StreamState::Read : StreamState::Write;
    changed_.notify_all();
    return kStatusSuccess;
  });
}

uint32_t Bench::DIO_StreamSetClocks(uint32_t index, double* readClock, double* writeClock) {
  return Call(index, Op::StreamSetClocks, [&](Board& b) {
    // A null pointer leaves that clock as it was.
    if (readClock) b.readClock = *readClock;
    if (writeClock) b.writeClock = *writeClock;
    PumpLocked(index);
    // The peer must be tested first, since PumpLocked dereferences its slot's board and
    // CableSlotPeer may give kNoDevice.
    if (PeerLocked(index)) PumpLocked(CableSlotPeer(index));
    changed_.notify_all();
    return kStatusSuccess;
  });
}

uint32_t Bench::DIO_StreamClose(uint32_t index) {
  return Call(index, Op::StreamClose, [&](Board& b) {
    b.stream = StreamState::Closed;
    ++b.abortEpoch;
    changed_.notify_all();
    return kStatusSuccess;
  });
}

uint32_t Bench::DIO_StreamFrame(uint32_t index, uint32_t words, uint16_t* buffer,
                                uint32_t* bytesMoved) {
  // Taken before the lock, so time spent waiting for it counts towards both the delay and the read
  // time-out.
  const auto start = std::chrono::steady_clock::now();
  const Board* board = nullptr;
  const uint32_t st = Call(
      index, Op::StreamFrame,
      [&](Board& b, Lock& lock) {
        return FrameLocked(lock, index, b, words, buffer, bytesMoved, start);
      },
      &board);
  // A released frame returns at once; any other that reached the board takes
  // at least the board's delay (the faults stay as the bench file gave them).
  const uint32_t delayMs = board ? board->faults.streamDelayMs : 0;
  // Sleeps for the remainder alone, with the lock released: with a delay of 50 ms, a frame done
  // after 20 ms sleeps 30 more, and one done after 80 ms not at all.
  if (delayMs > 0 && st != kStatusAborted && st != kStatusDeviceRemoved) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(delayMs));
  }
  return st;
}

uint32_t Bench::FrameLocked(Lock& lock, uint32_t index, Board& b, uint32_t words, uint16_t* buffer,
                            uint32_t* bytesMoved, std::chrono::steady_clock::time_point start) {
  if (b.stream == StreamState::Closed) return kStatusInvalidHandle;
  // The word limit keeps done * 2 within 32 bits; 0x80000000 words would come out as 0 bytes.
  // These refusals leave bytesMoved untouched.
  if ((words > 0 && buffer == nullptr) || words > 0x7FFFFFFFu) return kStatusInvalidParameter;
  const bool writing = b.stream == StreamState::Write;
  // Both epochs are remembered so that the loop can tell, after each wait, whether the board was
  // unplugged or the stream aborted meanwhile.
  const uint64_t plugEpoch = b.plugEpoch;
  const uint64_t abortEpoch = b.abortEpoch;
  // A read returns once it has `target` words: the whole request, or one chunk.
  uint32_t target = words;
  if (!writing && b.faults.readChunkBytes > 0) {
    const uint32_t chunk = b.faults.readChunkBytes;
    // A chunk of 5 bytes gives 3 words; a request for 2 words still stops at 2.
    target = std::min(words, chunk / 2 + chunk % 2);  // rounded up to whole words
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (!writing && b.faults.readTimeoutMs > 0) {
    deadline = start + std::chrono::milliseconds(b.faults.readTimeoutMs);
  }

  uint32_t done = 0;
  uint32_t status = kStatusSuccess;
  bool timedOut = false;
  for (;;) {
    // Checked before any data is moved, and removal before abort, so a frame that met both returns
    // 1617.
    if (b.plugEpoch != plugEpoch) {
      status = kStatusDeviceRemoved;
      break;
    }
    if (b.abortEpoch != abortEpoch) {
      status = kStatusAborted;
      break;
    }
    const uint32_t moved = writing ? Push(b, PeerLocked(index), buffer + done, words - done)
                                   : Take(b, PeerLocked(index), buffer + done, target - done);
    done += moved;
    // Wakes the other frames, as data moved at one end may let one at the other end go on.
    if (moved > 0) changed_.notify_all();
    // A time-out is acted on here, after one more attempt to move data, so words that arrived at
    // the last moment are still delivered and the status stays 0. A request for 0 words also ends
    // here without waiting.
    if (done >= target || timedOut) break;

    ++b.blocked;
    // Summed over the frames waiting on the board: two that have moved 3 and 5 words show 16
    // bytes. `done` cannot change during the wait, so the same amount is taken off afterwards.
    b.blockedBytes += uint64_t{done} * 2;
    watched_.notify_all();
    if (deadline) {
      // The deadline is a fixed point in time, so wake-ups for other frames' data do not extend
      // it.
      timedOut = changed_.wait_until(lock, *deadline) == std::cv_status::timeout;
    } else {
      changed_.wait(lock);
    }
    --b.blocked;
    b.blockedBytes -= uint64_t{done} * 2;
  }
  // Also reported for a released frame: one aborted after 100 words gives 200 bytes with 995.
  if (bytesMoved) *bytesMoved = done * 2;
  return status;
}

// ---- plugging ----

void Bench::Unplug(uint32_t slot) {
  std::lock_guard lock(mu_);
  if (slot < kSlotCount && s_->boards[slot]) UnplugLocked(slot);
}

void Bench::Plug(uint32_t slot) {
  std::lock_guard lock(mu_);
  if (slot >= kSlotCount || !s_->boards[slot] || s_->boards[slot]->plugged) return;
  s_->boards[slot]->PowerUp();
  const uint32_t peer = CableSlotPeer(slot);
  // The peer may hold words in its own FIFO that had nowhere to go while this board was away, so
  // its chain is pumped again.
  if (peer != kNoDevice && s_->boards[peer] && s_->boards[peer]->plugged) PumpLocked(peer);
  changed_.notify_all();
}

// ---- state queries ----

const Board* Bench::BoardLocked(uint32_t slot) const {
  // An unplugged board is still returned; callers that need it present test `plugged` themselves.
  return slot < kSlotCount && s_->boards[slot] ? &*s_->boards[slot] : nullptr;
}

bool Bench::HasBoard(uint32_t slot) const {
  std::lock_guard lock(mu_);
  return BoardLocked(slot) != nullptr;
}
bool Bench::Plugged(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b && b->plugged;
}
bool Bench::DeviceOpen(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b && b->deviceOpen;
}
StreamState Bench::Stream(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b ? b->stream : StreamState::Closed;
}
std::pair<double, double> Bench::Clocks(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b ? std::make_pair(b->readClock, b->writeClock) : std::make_pair(0.0, 0.0);
}
uint32_t Bench::FifoBytes(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b ? b->fifoBytes : 0;
}
uint64_t Bench::QueuedBytes(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b ? uint64_t{b->out.size()} * 2 : 0;
}
uint64_t Bench::InTransitBytes(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b ? uint64_t{b->past} * 2 : 0;
}
uint32_t Bench::BlockedFrames(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b ? b->blocked : 0;
}
uint64_t Bench::BlockedFrameBytes(uint32_t slot) const {
  std::lock_guard lock(mu_);
  const Board* b = BoardLocked(slot);
  return b ? b->blockedBytes : 0;
}

uint64_t Bench::CallCount(uint32_t slot, Op op) const {
  std::lock_guard lock(mu_);
  return slot < kSlotCount ? s_->calls[slot][Index(op)] : 0;
}

bool Bench::WaitForBlocked(uint32_t slot, std::chrono::milliseconds guard,
                           std::optional<uint64_t> bytesSoFar) const {
  std::unique_lock lock(mu_);
  const Board* b = BoardLocked(slot);
  if (b == nullptr) return false;
  // The condition is tested before the first wait, so a frame already blocked returns true at
  // once. Waiting releases mu_, which lets the frame make progress.
  return watched_.wait_for(lock, guard, [&] {
    return b->blocked > 0 && (!bytesSoFar || b->blockedBytes == *bytesSoFar);
  });
}

}  // namespace sim
