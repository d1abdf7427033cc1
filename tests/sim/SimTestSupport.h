#pragma once
// Shared pieces of the simulated-bench tests.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "sim/SimBench.h"

namespace simtest {

// Only stops a hung test; nothing waits this long when the code is right.
constexpr std::chrono::seconds kHangGuard{60};

constexpr uint32_t kRef = 0;  // reference board's slot in TwoBoards()
constexpr uint32_t kUut = 1;  // board under test's slot in TwoBoards()

// Reference in slot 0 and board under test in slot 1, joined by the cable.
inline sim::BenchSpec TwoBoards(uint32_t refPid = 0x800F, uint32_t uutPid = 0x800F) {
  sim::BenchSpec layout = sim::DefaultBench();
  layout.boards[0].pid = refPid;
  layout.boards[1].pid = uutPid;
  return layout;
}

inline sim::BoardSpec& BoardIn(sim::BenchSpec& layout, uint32_t slot) {
  for (auto& b : layout.boards) {
    if (b.slot == slot) return b;
  }
  ADD_FAILURE() << "no board in slot " << slot;
  return layout.boards.front();
}

// words values first, first+1, ... (mod 2^16)
inline std::vector<uint16_t> Counting(uint32_t words, uint32_t first = 0) {
  std::vector<uint16_t> v(words);
  for (uint32_t i = 0; i < words; ++i) v[i] = static_cast<uint16_t>(first + i);
  return v;
}

struct FrameResult {
  uint32_t status = 0xDEADBEEF;
  uint32_t bytes = 0xDEADBEEF;
  std::vector<uint16_t> data;  // what a read frame delivered (bytes / 2 words)
  bool operator==(const FrameResult&) const = default;
};

inline void PrintTo(const FrameResult& r, std::ostream* os) {
  *os << "status " << r.status << ", " << r.bytes << " bytes, words";
  for (size_t i = 0; i < r.data.size() && i < 8; ++i) *os << ' ' << r.data[i];
  if (r.data.size() > 8) *os << " ... " << r.data.back();
}

// A read frame that succeeded and delivered `words`.
inline FrameResult Delivered(std::vector<uint16_t> words) {
  return {0, static_cast<uint32_t>(2 * words.size()), std::move(words)};
}

// One read frame of `words` words.
inline FrameResult ReadFrame(sim::Bench& bench, uint32_t slot, uint32_t words) {
  FrameResult r;
  r.data.assign(words, 0);
  r.status = bench.DIO_StreamFrame(slot, words, r.data.data(), &r.bytes);
  if (r.bytes <= words * 2) r.data.resize(r.bytes / 2);
  return r;
}

// One write frame.
inline FrameResult WriteFrame(sim::Bench& bench, uint32_t slot, std::vector<uint16_t> words) {
  FrameResult r;
  r.status =
      bench.DIO_StreamFrame(slot, static_cast<uint32_t>(words.size()), words.data(), &r.bytes);
  return r;
}

// The board in `slot` drives the ports in `outMask` (bit 0 port A) with `latch`.
inline uint32_t Configure(sim::Bench& bench, uint32_t slot, uint8_t outMask, uint32_t latch,
                          uint8_t tristate = 0) {
  return bench.DIO_ConfigureEx(slot, &outMask, &latch, &tristate);
}

inline uint32_t WriteAll(sim::Bench& bench, uint32_t slot, uint32_t latch) {
  return bench.DIO_WriteAll(slot, &latch);
}

// The 32 lines as the board in `slot` reads them; nothing when the read fails.
inline std::optional<uint32_t> LinesSeen(sim::Bench& bench, uint32_t slot) {
  uint32_t value = 0;
  if (bench.DIO_ReadAll(slot, &value) != 0) return std::nullopt;
  return value;
}

inline uint32_t SetClocks(sim::Bench& bench, uint32_t slot, double read, double write) {
  return bench.DIO_StreamSetClocks(slot, &read, &write);
}

template <typename T>
bool Ready(const std::future<T>& f) {
  return f.wait_for(kHangGuard) == std::future_status::ready;
}

// Owns the bench and the threads a test starts. Teardown unplugs every board,
// which releases any frame still blocked, and then joins the threads, so a
// failing test cannot hang the run.
class BenchTest : public ::testing::Test {
 protected:
  void Build(const sim::BenchSpec& layout, std::array<uint8_t, 4> tag = {0x54, 0x52, 0x56, 0x4C}) {
    bench_ = std::make_shared<sim::Bench>(layout, tag);
  }
  sim::Bench& bench() { return *bench_; }

  template <typename F>
  auto Async(F f) -> std::future<decltype(f())> {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto future = task.get_future();
    threads_.emplace_back(std::move(task));
    return future;
  }

  void TearDown() override {
    if (bench_) {
      for (uint32_t slot = 0; slot < sim::kSlotCount; ++slot) bench_->Unplug(slot);
    }
    for (auto& t : threads_) t.join();
  }

  std::shared_ptr<sim::Bench> bench_;
  std::vector<std::thread> threads_;
};

}  // namespace simtest
