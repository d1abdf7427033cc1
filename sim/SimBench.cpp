#include "sim/SimBench.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>

namespace sim {
namespace {

constexpr const char* kOpNames[kOpCount] = {
    "QueryDeviceInfo", "PLINTO_CloseDevice", "PLINTO_ClearFIFO", "DIO_ConfigureEx",
    "DIO_WriteAll",    "DIO_ReadAll",        "DIO_StreamOpen",   "DIO_StreamSetClocks",
    "DIO_StreamFrame", "DIO_StreamClose",
};

constexpr char kBoardName[] = "PLINTO DIO-32 (simulated)";
constexpr uint32_t kDioBytes = 4;  // 32 lines

size_t Index(Op op) { return static_cast<size_t>(op); }

// One bit per port (bit 0 port A .. bit 3 port D) -> one bit per line.
uint32_t PortsToLines(uint8_t ports) {
  uint32_t lines = 0;
  for (int port = 0; port < 4; ++port) {
    if (ports & (1u << port)) lines |= 0xFFu << (8 * port);
  }
  return lines;
}

uint16_t ForceWord(uint16_t word, const Faults& f) {
  return static_cast<uint16_t>((word | f.streamStuckHigh) & ~f.streamStuckLow);
}

}  // namespace

const char* OpName(Op op) { return kOpNames[Index(op)]; }

std::optional<Op> OpFromName(std::string_view name) {
  for (size_t i = 0; i < kOpCount; ++i) {
    if (name == kOpNames[i]) return static_cast<Op>(i);
  }
  return std::nullopt;
}

bool IsDioOp(Op op) { return std::string_view(OpName(op)).substr(0, 4) == "DIO_"; }

struct Bench::Board {
  uint32_t pid = kDefaultPid;
  std::vector<uint8_t> eeprom;
  uint32_t fifoBytes = 0;
  Faults faults;
  std::array<std::optional<uint32_t>, kOpCount> forcedStatus;  // from Faults::status

  bool plugged = false;
  bool deviceOpen = false;
  StreamState stream = StreamState::Closed;
  bool tristate = true;
  uint8_t outMask = 0;
  uint32_t latch = 0xFFFFFFFFu;
  double readClock = 0, writeClock = 0;
  // Words written by this board, oldest first. The first `past` of them have left
  // its FIFO (they are in the endpoint buffers or the peer's FIFO); the rest sit in
  // its own FIFO.
  std::deque<uint16_t> out;
  size_t past = 0;
  uint64_t plugEpoch = 0;   // bumped on unplug: blocked frames return 1617
  uint64_t abortEpoch = 0;  // bumped on stream close etc.: blocked frames return 995
  uint32_t dioCalls = 0;
  uint64_t intermittentState = 0;  // the generator of Faults::intermittent
  uint32_t blocked = 0;
  uint64_t blockedBytes = 0;

  void PowerUp() {
    plugged = true;
    deviceOpen = false;
    stream = StreamState::Closed;
    tristate = true;
    outMask = 0;
    latch = 0xFFFFFFFFu;
    readClock = writeClock = 0;
    out.clear();
    past = 0;
    dioCalls = 0;
  }
  uint32_t Drives() const { return plugged && !tristate ? PortsToLines(outMask) : 0; }
  size_t FifoWords() const { return fifoBytes / 2; }
  size_t InOwnFifo() const { return out.size() - past; }
};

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
    if (bs.slot >= kSlotCount || s_->boards[bs.slot]) continue;
    Board& b = s_->boards[bs.slot].emplace();
    b.pid = bs.pid;
    b.eeprom = bs.eeprom.value_or(std::vector<uint8_t>(kDefaultEepromBytes, 0));
    if (bs.reference) {
      if (b.eeprom.size() < refTag.size()) b.eeprom.resize(refTag.size(), 0);
      std::copy(refTag.begin(), refTag.end(), b.eeprom.begin());
    }
    b.fifoBytes = bs.fifoBytes.value_or(DefaultFifoBytes(bs.pid));
    b.faults = bs.faults;
    b.intermittentState = bs.faults.intermittentSeed;
    for (const auto& [name, status] : bs.faults.status) {
      if (auto op = OpFromName(name)) b.forcedStatus[Index(*op)] = status;
    }
    b.PowerUp();
    b.plugged = bs.plugged;
  }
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

Bench::Board* Bench::PeerLocked(uint32_t slot) {
  const uint32_t peer = CableSlotPeer(slot);
  if (peer == kNoDevice) return nullptr;
  auto& b = s_->boards[peer];
  return b && b->plugged ? &*b : nullptr;
}

uint32_t Bench::Enter(uint32_t index, Op op, Board*& board) {
  if (index >= kSlotCount) return kStatusInvalidParameter;
  ++s_->calls[index][Index(op)];
  auto& slot = s_->boards[index];
  if (!slot || !slot->plugged) return kStatusDeviceRemoved;
  Board& b = *slot;
  if (IsDioOp(op)) {
    const uint32_t limit = b.faults.removeAfterDioCalls;
    if (limit > 0 && b.dioCalls >= limit) {
      UnplugLocked(index);
      return kStatusDeviceRemoved;
    }
    ++b.dioCalls;
  }
  board = &b;
  if (const auto& status = b.forcedStatus[Index(op)]) return *status;
  if (op != Op::CloseDevice) b.deviceOpen = true;
  return kStatusSuccess;
}

void Bench::FinishDioLocked(uint32_t index, Board* board) {
  if (board == nullptr || !board->plugged) return;
  const uint32_t limit = board->faults.removeAfterDioCalls;
  if (limit > 0 && board->dioCalls >= limit) UnplugLocked(index);
}

void Bench::UnplugLocked(uint32_t slot) {
  Board& b = *s_->boards[slot];
  if (!b.plugged) return;
  b.plugged = false;
  b.deviceOpen = false;
  b.stream = StreamState::Closed;
  ++b.plugEpoch;
  b.out.clear();
  b.past = 0;
  // What the peer had sent past its own FIFO was on its way into this board.
  const uint32_t peerSlot = CableSlotPeer(slot);
  if (peerSlot != kNoDevice && s_->boards[peerSlot]) {
    Board& p = *s_->boards[peerSlot];
    p.out.erase(p.out.begin(), p.out.begin() + static_cast<std::ptrdiff_t>(p.past));
    p.past = 0;
  }
  changed_.notify_all();
}

// Moves the writer's data past its FIFO as far as the link allows.
void Bench::PumpLocked(uint32_t writerSlot) {
  Board& w = *s_->boards[writerSlot];
  Board* r = PeerLocked(writerSlot);
  if (!w.plugged || r == nullptr || w.faults.streamStall) return;
  if (!(w.writeClock > 0 || r->readClock > 0)) return;
  const size_t transitWords = (size_t{kEndpointBufferBytes} + r->fifoBytes) / 2;
  w.past = std::max(w.past, std::min(w.out.size(), transitWords));
}

uint32_t Bench::PushLocked(uint32_t slot, const uint16_t* src, uint32_t words) {
  Board& w = *s_->boards[slot];
  uint32_t pushed = 0;
  while (pushed < words) {
    const size_t room = w.FifoWords() - std::min(w.FifoWords(), w.InOwnFifo());
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, words - pushed));
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) w.out.push_back(ForceWord(src[pushed + i], w.faults));
    pushed += n;
    PumpLocked(slot);
  }
  return pushed;
}

uint32_t Bench::TakeLocked(uint32_t slot, uint16_t* dst, uint32_t words) {
  Board& r = *s_->boards[slot];
  Board* w = PeerLocked(slot);
  if (w == nullptr || r.faults.streamStall) return 0;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(w->past, words));
  for (uint32_t i = 0; i < n; ++i) {
    dst[i] = ForceWord(w->out.front(), r.faults);
    w->out.pop_front();
  }
  w->past -= n;
  PumpLocked(CableSlotPeer(slot));
  return n;
}

namespace {

// The lines of the two cable boards' connectors as nets: node side * 32 + line
// (side 0 the reading board, 1 the other). Pins joined by the cable or by a
// short are one net.
class Nets {
 public:
  Nets() {
    for (int i = 0; i < 64; ++i) parent_[i] = i;
  }
  static int Node(int side, int line) { return side * 32 + line; }
  void Join(int a, int b, bool wiredOr) {
    a = Root(a);
    b = Root(b);
    if (a != b) parent_[b] = a;
    if (wiredOr) orNets_.push_back(a);
  }
  // The level of every line of connector `side`: a stuck pin holds its net low
  // (low wins) or high over every driver; else the drivers decide, a low one
  // winning (a wired-OR short: a high one); a net nothing drives is pulled up.
  uint32_t Levels(int side, const uint32_t driven[2], const uint32_t latch[2],
                  const uint32_t low[2], const uint32_t high[2]) {
    struct Net {
      bool anyDriven = false, anyLow = false, anyHigh = false, driverLow = false,
           driverHigh = false, wiredOr = false;
    };
    std::array<Net, 64> nets{};
    for (int n : orNets_) nets[Root(n)].wiredOr = true;
    for (int node = 0; node < 64; ++node) {
      const int sd = node / 32, line = node % 32;
      Net& net = nets[Root(node)];
      if (low[sd] >> line & 1) net.anyLow = true;
      if (high[sd] >> line & 1) net.anyHigh = true;
      if (driven[sd] >> line & 1) {
        net.anyDriven = true;
        (latch[sd] >> line & 1 ? net.driverHigh : net.driverLow) = true;
      }
    }
    uint32_t levels = 0;
    for (int line = 0; line < 32; ++line) {
      const Net& net = nets[Root(Node(side, line))];
      bool level = true;
      if (net.anyLow)
        level = false;
      else if (net.anyHigh)
        level = true;
      else if (net.anyDriven)
        level = net.wiredOr ? net.driverHigh : !net.driverLow;
      if (level) levels |= 1u << line;
    }
    return levels;
  }

 private:
  int Root(int n) {
    while (parent_[n] != n) n = parent_[n] = parent_[parent_[n]];
    return n;
  }
  std::array<int, 64> parent_{};
  std::vector<int> orNets_;
};

// A step of splitmix64: the intermittent line's generator.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

uint32_t Bench::LevelsSeenLocked(uint32_t slot) {
  Board& self = *s_->boards[slot];
  const Board* peer = PeerLocked(slot);
  const bool cabled = CableSlotPeer(slot) != kNoDevice;
  const Board* boards[2] = {&self, peer};  // side 0: this board's connector
  uint32_t driven[2] = {0, 0}, latch[2] = {0, 0}, low[2] = {0, 0}, high[2] = {0, 0};
  Nets nets;
  for (int side = 0; side < 2; ++side) {
    if (!boards[side]) continue;
    const Faults& f = boards[side]->faults;
    driven[side] = boards[side]->Drives() & ~f.open & ~f.outputOpen;
    latch[side] = boards[side]->latch;
    low[side] = f.stuckLow;
    high[side] = f.stuckHigh;
    const auto shorts = [&](const std::vector<Short>& list) {
      for (const Short& s : list)
        if (s.a < 32 && s.b < 32)
          nets.Join(Nets::Node(side, s.a), Nets::Node(side, s.b), s.wiredOr);
    };
    shorts(f.shorts);
    if (cabled) shorts(s_->cableFaults.shorts);
  }
  if (peer) {
    for (int line = 0; line < 32; ++line)
      if (!(s_->cableFaults.open >> line & 1))
        nets.Join(Nets::Node(0, line), Nets::Node(1, line), false);
  }
  const Faults& f = self.faults;
  uint32_t seen = nets.Levels(0, driven, latch, low, high) | f.open;  // an open pin: its pull-up
  seen = (seen | f.inputStuckHigh) & ~f.inputStuckLow;
  const uint32_t drives = self.Drives();
  if (f.intermittent != 0 && f.intermittentPercent != 0) {
    for (uint32_t line = 0; line < 32; ++line) {
      if ((f.intermittent & ~drives) >> line & 1 &&
          NextRandom(self.intermittentState) % 100 < f.intermittentPercent)
        seen ^= 1u << line;
    }
  }
  return (self.latch & drives) | (seen & ~drives);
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

uint32_t Bench::GetDeviceByEEPROMData(uint32_t startAddress, uint32_t length, const uint8_t* data) {
  if (data == nullptr && length > 0) return kNoDevice;
  std::lock_guard lock(mu_);
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    const auto& b = s_->boards[i];
    if (!b || !b->plugged) continue;
    if (uint64_t{startAddress} + length > b->eeprom.size()) continue;
    if (length == 0 || std::memcmp(b->eeprom.data() + startAddress, data, length) == 0) return i;
  }
  return kNoDevice;
}

uint32_t Bench::QueryDeviceInfo(uint32_t index, uint32_t* pid, uint32_t* nameSize, char* name,
                                uint32_t* dioBytes, uint32_t* counters) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  if (uint32_t st = Enter(index, Op::QueryDeviceInfo, b)) return st;
  if (b->faults.queryFails) return kStatusGenFailure;
  if (pid) *pid = b->pid;
  const uint32_t len = sizeof(kBoardName) - 1;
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
}

uint32_t Bench::PLINTO_CloseDevice(uint32_t index) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  if (uint32_t st = Enter(index, Op::CloseDevice, b)) return st;
  b->deviceOpen = false;
  b->stream = StreamState::Closed;
  ++b->abortEpoch;
  changed_.notify_all();
  return kStatusSuccess;
}

uint32_t Bench::PLINTO_ClearFIFO(uint32_t index, uint32_t mode) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  if (uint32_t st = Enter(index, Op::ClearFIFO, b)) return st;
  b->out.clear();
  b->past = 0;
  const uint32_t peerSlot = CableSlotPeer(index);
  if (peerSlot != kNoDevice && s_->boards[peerSlot]) {
    s_->boards[peerSlot]->out.clear();
    s_->boards[peerSlot]->past = 0;
  }
  if (mode == 0) ++b->abortEpoch;
  changed_.notify_all();
  return kStatusSuccess;
}

uint32_t Bench::DIO_ConfigureEx(uint32_t index, uint8_t* outMask, uint32_t* data,
                                uint8_t* tristate) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  uint32_t st = Enter(index, Op::ConfigureEx, b);
  if (st == kStatusSuccess) {
    if (outMask == nullptr || data == nullptr || tristate == nullptr) {
      st = kStatusInvalidParameter;
    } else {
      b->outMask = *outMask & 0x0F;
      b->latch = *data;
      b->tristate = *tristate != 0;
    }
  }
  FinishDioLocked(index, b);
  return st;
}

uint32_t Bench::DIO_WriteAll(uint32_t index, uint32_t* value) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  uint32_t st = Enter(index, Op::WriteAll, b);
  if (st == kStatusSuccess) {
    if (value == nullptr) {
      st = kStatusInvalidParameter;
    } else {
      b->latch = *value;
    }
  }
  FinishDioLocked(index, b);
  return st;
}

uint32_t Bench::DIO_ReadAll(uint32_t index, uint32_t* value) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  uint32_t st = Enter(index, Op::ReadAll, b);
  if (st == kStatusSuccess) {
    if (value == nullptr) {
      st = kStatusInvalidParameter;
    } else {
      *value = LevelsSeenLocked(index);
    }
  }
  FinishDioLocked(index, b);
  return st;
}

uint32_t Bench::DIO_StreamOpen(uint32_t index, uint32_t isRead) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  uint32_t st = Enter(index, Op::StreamOpen, b);
  if (st == kStatusSuccess) {
    b->stream = isRead != 0 ? StreamState::Read : StreamState::Write;
    changed_.notify_all();
  }
  FinishDioLocked(index, b);
  return st;
}

uint32_t Bench::DIO_StreamSetClocks(uint32_t index, double* readClock, double* writeClock) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  uint32_t st = Enter(index, Op::StreamSetClocks, b);
  if (st == kStatusSuccess) {
    if (readClock) b->readClock = *readClock;
    if (writeClock) b->writeClock = *writeClock;
    PumpLocked(index);
    if (PeerLocked(index)) PumpLocked(CableSlotPeer(index));
    changed_.notify_all();
  }
  FinishDioLocked(index, b);
  return st;
}

uint32_t Bench::DIO_StreamClose(uint32_t index) {
  std::lock_guard lock(mu_);
  Board* b = nullptr;
  uint32_t st = Enter(index, Op::StreamClose, b);
  if (st == kStatusSuccess) {
    b->stream = StreamState::Closed;
    ++b->abortEpoch;
    changed_.notify_all();
  }
  FinishDioLocked(index, b);
  return st;
}

uint32_t Bench::DIO_StreamFrame(uint32_t index, uint32_t words, uint16_t* buffer,
                                uint32_t* bytesMoved) {
  const auto start = std::chrono::steady_clock::now();
  uint32_t st = kStatusSuccess;
  uint32_t delayMs = 0;
  {
    std::unique_lock lock(mu_);
    Board* b = nullptr;
    st = Enter(index, Op::StreamFrame, b);
    if (b) delayMs = b->faults.streamDelayMs;
    if (st == kStatusSuccess) st = FrameLocked(lock, index, *b, words, buffer, bytesMoved, start);
    FinishDioLocked(index, b);
  }
  // A released frame returns at once; any other takes at least the board's delay.
  if (delayMs > 0 && st != kStatusAborted && st != kStatusDeviceRemoved) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(delayMs));
  }
  return st;
}

uint32_t Bench::FrameLocked(std::unique_lock<std::mutex>& lock, uint32_t index, Board& b,
                            uint32_t words, uint16_t* buffer, uint32_t* bytesMoved,
                            std::chrono::steady_clock::time_point start) {
  if (b.stream == StreamState::Closed) return kStatusInvalidHandle;
  if ((words > 0 && buffer == nullptr) || words > 0x7FFFFFFFu) return kStatusInvalidParameter;
  const bool writing = b.stream == StreamState::Write;
  const uint64_t plugEpoch = b.plugEpoch;
  const uint64_t abortEpoch = b.abortEpoch;
  // A read returns once it has `target` words: the whole request, or one chunk.
  uint32_t target = words;
  if (!writing && b.faults.readChunkBytes > 0) {
    const uint32_t chunk = b.faults.readChunkBytes;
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
    if (b.plugEpoch != plugEpoch) {
      status = kStatusDeviceRemoved;
      break;
    }
    if (b.abortEpoch != abortEpoch) {
      status = kStatusAborted;
      break;
    }
    const uint32_t moved = writing ? PushLocked(index, buffer + done, words - done)
                                   : TakeLocked(index, buffer + done, target - done);
    done += moved;
    if (moved > 0) changed_.notify_all();
    if (done >= target || timedOut) break;

    ++b.blocked;
    b.blockedBytes += uint64_t{done} * 2;
    watched_.notify_all();
    if (deadline) {
      timedOut = changed_.wait_until(lock, *deadline) == std::cv_status::timeout;
    } else {
      changed_.wait(lock);
    }
    --b.blocked;
    b.blockedBytes -= uint64_t{done} * 2;
  }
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
  if (peer != kNoDevice && s_->boards[peer] && s_->boards[peer]->plugged) PumpLocked(peer);
  changed_.notify_all();
}

// ---- state queries ----

const Bench::Board* Bench::BoardLocked(uint32_t slot) const {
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
  return watched_.wait_for(lock, guard, [&] {
    return b->blocked > 0 && (!bytesSoFar || b->blockedBytes == *bytesSoFar);
  });
}

// ---- the active bench ----

namespace {
std::mutex activeMu;
std::shared_ptr<Bench> active;
}  // namespace

void SetActiveBench(std::shared_ptr<Bench> bench) {
  std::lock_guard lock(activeMu);
  active = std::move(bench);
}

std::shared_ptr<Bench> ActiveBench() {
  std::lock_guard lock(activeMu);
  return active;
}

namespace {
uint32_t NoBoard(uint32_t index) {
  return index >= kSlotCount ? kStatusInvalidParameter : kStatusDeviceRemoved;
}

// What the free functions answer with no bench: a library with no boards.
uint32_t NoBench() { return 0; }  // GetDevices: no slot holds a board
uint32_t NoBench(uint32_t, uint32_t, const uint8_t*) { return kNoDevice; }  // no board has the tag
// Every other call is addressed to a board, by its first argument.
template <typename... Rest>
uint32_t NoBench(uint32_t index, Rest...) {
  return NoBoard(index);
}
}  // namespace

#define TARVEL_FORWARD(name, parameters, arguments)   \
  uint32_t name parameters {                          \
    auto b = ActiveBench();                           \
    return b ? b->name arguments : NoBench arguments; \
  }
TARVEL_DEVICE_ENTRY_POINTS(TARVEL_FORWARD)
#undef TARVEL_FORWARD

}  // namespace sim
