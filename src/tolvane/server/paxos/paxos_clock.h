// The one clock of a Paxos replica: wall time (retry cut-offs, last
// acceptance) and steady time (leases, health windows, hang checks). Tests
// step it at run time, per process, to jump or freeze time without waiting.
#pragma once

#include <chrono>
#include <cstdint>

namespace velantra::tolvane::server_paxos {

class PaxosClock {
 public:
  static int64_t WallNowUsecs();
  static int64_t WallNowMs() { return WallNowUsecs() / 1000; }
  static int64_t SteadyNowUsecs();
  static std::chrono::steady_clock::time_point SteadyNow() {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(SteadyNowUsecs()));
  }

  // Moves the wall clock and the steady clock forward (or the wall clock
  // back: a negative wall step is a clock jump; the steady clock never goes
  // back, a negative steady step is ignored).
  static void StepForTest(int64_t wall_delta_usecs, int64_t steady_delta_usecs);
  // Frozen clocks keep their current readings and move only by StepForTest.
  static void FreezeForTest(bool frozen);
  // Back to the real clocks.
  static void ResetForTest();
};

}  // namespace velantra::tolvane::server_paxos
