// Where the coordination client reads the time: the wall clock and the
// monotonic clock, in microseconds. A test installs a stepped clock before
// it builds a client and moves it by hand; timers still run in real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace velantra::tolvane::client {

class ClientClock {
 public:
  virtual ~ClientClock() = default;
  virtual int64_t WallUsecs() const = 0;
  virtual int64_t MonotonicUsecs() const = 0;

  // The clock of the clients built from now on.
  static std::shared_ptr<ClientClock> Current();
  // Null goes back to the real clock.
  static void SetForTesting(std::shared_ptr<ClientClock> clock);
};

// Starts at the real time and moves only when stepped.
class SteppedClientClock : public ClientClock {
 public:
  SteppedClientClock();
  int64_t WallUsecs() const override { return wall_usecs_.load(); }
  int64_t MonotonicUsecs() const override { return monotonic_usecs_.load(); }
  void Advance(int64_t usecs) {
    wall_usecs_ += usecs;
    monotonic_usecs_ += usecs;
  }

 private:
  std::atomic<int64_t> wall_usecs_;
  std::atomic<int64_t> monotonic_usecs_;
};

}  // namespace velantra::tolvane::client
