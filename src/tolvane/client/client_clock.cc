/*
 * Keeps one process-wide clock slot behind a mutex and hands out shared pointers to it. Current
 * fills an empty slot with the real clock, and SetForTesting replaces what the slot holds.
 */
#include "tolvane/client/client_clock.h"

#include <mutex>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"

namespace velantra::tolvane::client {

namespace {

class RealClientClock : public ClientClock {
 public:
  int64_t WallUsecs() const override { return WallTime::NowUsecs(); }
  int64_t MonotonicUsecs() const override { return MonotonicTime::NowUsecs(); }
};

std::mutex& ClockMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<ClientClock>& InstalledClock() {
  static std::shared_ptr<ClientClock> clock;
  return clock;
}

}  // namespace

std::shared_ptr<ClientClock> ClientClock::Current() {
  std::lock_guard<std::mutex> l(ClockMutex());
  // Runs on first use and again after SetForTesting has stored null.
  if (!InstalledClock()) InstalledClock() = std::make_shared<RealClientClock>();
  return InstalledClock();
}

void ClientClock::SetForTesting(std::shared_ptr<ClientClock> clock) {
  std::lock_guard<std::mutex> l(ClockMutex());
  // Whoever already holds the earlier clock keeps using it; later Current calls return this one.
  InstalledClock() = std::move(clock);
}

SteppedClientClock::SteppedClientClock()
    : wall_usecs_(WallTime::NowUsecs()), monotonic_usecs_(MonotonicTime::NowUsecs()) {}

}  // namespace velantra::tolvane::client
