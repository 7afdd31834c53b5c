/*
 * Gives the process wall and steady time in microseconds: the real clock plus an offset, or a
 * stored reading while frozen. Readers take no lock and use atomics, while the test hooks change
 * the one shared state under its mutex. The steady offset is never lowered, not even by a reset.
 */
#include "tolvane/server/paxos/paxos_clock.h"

#include <atomic>
#include <mutex>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"

namespace velantra::tolvane::server_paxos {

namespace {

struct ClockState {
  std::atomic<int64_t> wall_offset{0};
  std::atomic<int64_t> steady_offset{0};
  std::atomic<bool> frozen{false};
  std::atomic<int64_t> frozen_wall{0};
  std::atomic<int64_t> frozen_steady{0};
  std::mutex mu;  // serialises the test hooks
};

ClockState& State() {
  static ClockState state;
  return state;
}

}  // namespace

int64_t PaxosClock::WallNowUsecs() {
  ClockState& s = State();
  if (s.frozen.load(std::memory_order_acquire)) return s.frozen_wall.load();
  return WallTime::NowUsecs() + s.wall_offset.load(std::memory_order_relaxed);
}

int64_t PaxosClock::SteadyNowUsecs() {
  ClockState& s = State();
  if (s.frozen.load(std::memory_order_acquire)) return s.frozen_steady.load();
  return MonotonicTime::NowUsecs() + s.steady_offset.load(std::memory_order_relaxed);
}

// Offsets and frozen readings move together, so a step counts in either mode. Wall time frozen at
// 1000 and stepped by 500 reads 1500; unfrozen at real time 1200, the offset becomes 300 and the
// reading stays 1500.
void PaxosClock::StepForTest(int64_t wall_delta_usecs, int64_t steady_delta_usecs) {
  ClockState& s = State();
  std::lock_guard<std::mutex> l(s.mu);
  if (steady_delta_usecs < 0) steady_delta_usecs = 0;
  s.wall_offset += wall_delta_usecs;
  s.steady_offset += steady_delta_usecs;
  s.frozen_wall += wall_delta_usecs;
  s.frozen_steady += steady_delta_usecs;
}

void PaxosClock::FreezeForTest(bool frozen) {
  ClockState& s = State();
  std::lock_guard<std::mutex> l(s.mu);
  // Capturing again would move frozen readings on by the real time passed.
  if (frozen == s.frozen.load()) return;
  if (frozen) {
    s.frozen_wall = WallTime::NowUsecs() + s.wall_offset.load();
    s.frozen_steady = MonotonicTime::NowUsecs() + s.steady_offset.load();
  } else {
    // Continue from the frozen readings.
    s.wall_offset = s.frozen_wall.load() - WallTime::NowUsecs();
    const int64_t steady_offset = s.frozen_steady.load() - MonotonicTime::NowUsecs();
    if (steady_offset > s.steady_offset.load()) s.steady_offset = steady_offset;
  }
  // Stored last with release, so a reader that sees the flag set also sees the readings captured
  // above.
  s.frozen.store(frozen, std::memory_order_release);
}

void PaxosClock::ResetForTest() {
  ClockState& s = State();
  std::lock_guard<std::mutex> l(s.mu);
  s.frozen = false;
  // The steady clock keeps its offset: it never goes back.
  s.wall_offset = 0;
  s.frozen_wall = 0;
  s.frozen_steady = 0;
}

}  // namespace velantra::tolvane::server_paxos
