// Test helper: turns a call that can only fail by hanging into one that fails
// in seconds, with a message.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velantra::testing {

// Fails the test with `message` and ends the process without unwinding.
[[noreturn]] inline void FailAndEnd(const std::string& message) {
  ADD_FAILURE() << message;
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// Runs `fn` on a thread of its own and waits at most `limit` for it. When it
// has not returned by then, the test fails with `what` and the process ends
// at once: the stuck thread still uses the test's state, so going on would
// only trade the hang for a crash.
inline void ExpectReturnsWithin(std::chrono::milliseconds limit, const std::string& what,
                                std::function<void()> fn) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread runner([state, fn = std::move(fn)] {
    fn();
    std::lock_guard<std::mutex> lock(state->mu);
    state->done = true;
    state->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->mu);
  if (!state->cv.wait_for(lock, limit, [&] { return state->done; })) {
    FailAndEnd(what + ": still blocked after " + std::to_string(limit.count()) + " ms");
  }
  lock.unlock();
  runner.join();
}

// Polls `cond` until it holds. When it has not within `limit`, the test
// fails with `what` and the process ends at once, as above: what the test
// waits for usually still refers to its state.
inline void ExpectHoldsWithin(std::chrono::milliseconds limit, const std::string& what,
                              const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) {
      FailAndEnd(what + ": not seen within " + std::to_string(limit.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace velantra::testing
