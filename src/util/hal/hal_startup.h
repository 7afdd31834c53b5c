// The hardware layer's start-up: starts what the layer depends on, builds the
// built-in tables, indexes the chassis records and checks that the layer's
// flags exist. Every question to the layer's tables may rely on it having run.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velantra::hal {

// A run-once marker with three states. A request when done returns at once;
// one that leads back to itself while starting ends the process; one from
// another thread waits for the running start-up to finish.
class StartupMarker {
 public:
  enum class State { kNotStarted, kStarting, kDone };

  explicit StartupMarker(std::string name) : name_(std::move(name)) {}
  void Request(const std::function<void()>& steps);
  State state() const;

 private:
  const std::string name_;
  mutable std::mutex state_mu_;
  State state_ = State::kNotStarted;  // guarded by state_mu_
  std::thread::id owner_;             // guarded by state_mu_
  std::mutex run_mu_;                 // held while the steps run
};

// Runs the start-up on the first request; later requests return at once.
void InitHal();
StartupMarker::State HalStartupState();

// The names of the start-up's steps in the order they ran (empty before).
const std::vector<std::string>& HalStartupTrace();

}  // namespace velantra::hal
