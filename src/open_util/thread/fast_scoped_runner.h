// Runs a stored function when it goes out of scope, unless never armed.
#pragma once

#include <functional>
#include <utility>

namespace velantra {

template <typename Fn = std::function<void()>>
class FastScopedRunner {
 public:
  FastScopedRunner() = default;
  ~FastScopedRunner() {
    if (armed_) {
      armed_ = false;
      fn_();
    }
  }

  FastScopedRunner(const FastScopedRunner&) = delete;
  FastScopedRunner& operator=(const FastScopedRunner&) = delete;

  // Replaces the stored function (the previous one is dropped unrun) and arms.
  template <typename F>
  void Reset(F&& fn) {
    fn_ = Fn(std::forward<F>(fn));
    armed_ = true;
  }

  void Disarm() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  Fn fn_;
  bool armed_ = false;
};

}  // namespace velantra
