// Move-only closures. folly::Function<Sig> is std::move_only_function<Sig>
// with two additions the code relies on:
//  - built from an empty std::function it is itself empty, so checks such as
//    `if (*closure)` keep working after a conversion;
//  - asSharedProxy() turns it into a copyable std::function that shares the
//    one callable (for APIs that insist on copyable callbacks).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace folly {

template <typename Sig>
class Function;

template <typename R, typename... Args>
class Function<R(Args...)> : public std::move_only_function<R(Args...)> {
  using Base = std::move_only_function<R(Args...)>;

 public:
  using Base::Base;

  Function() noexcept = default;
  Function(std::nullptr_t) noexcept {}
  Function(Function&&) noexcept = default;
  Function& operator=(Function&&) noexcept = default;
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  // Non-templates win over the inherited template constructor for these.
  Function(const std::function<R(Args...)>& fn) : Base(FromStd(fn)) {}
  Function(std::function<R(Args...)>& fn) : Base(FromStd(fn)) {}
  Function(std::function<R(Args...)>&& fn) : Base(FromStd(std::move(fn))) {}

  Function& operator=(std::nullptr_t) noexcept {
    Base::operator=(nullptr);
    return *this;
  }

  // A copyable callable sharing this one; this object is left empty.
  std::function<R(Args...)> asSharedProxy() && {
    if (!*this) return {};
    auto shared = std::make_shared<Function>(std::move(*this));
    return [shared](Args... args) -> R {
      return (*shared)(std::forward<Args>(args)...);
    };
  }

 private:
  template <typename F>
  static Base FromStd(F&& fn) {
    if (!fn) return Base();
    return Base(std::forward<F>(fn));
  }
};

}  // namespace folly
