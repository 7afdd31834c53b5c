/*
 * Checks that the move-only wrapper stays empty when built from an empty std::function, carries a
 * callable that cannot be copied, and lets several std::function copies reach one callable through
 * its proxy.
 */
#include "open_util/base/folly_function.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace folly {
namespace {

TEST(FunctionTest, EmptyStdFunctionStaysEmpty) {
  std::function<void()> empty;
  Function<void()> from_lvalue(empty);
  Function<void()> from_rvalue(std::function<void()>{});
  EXPECT_FALSE(from_lvalue);
  EXPECT_FALSE(from_rvalue);

  int calls = 0;
  std::function<void()> full = [&calls] { ++calls; };
  Function<void()> converted(full);
  ASSERT_TRUE(converted);
  converted();
  EXPECT_EQ(calls, 1);
}

TEST(FunctionTest, HoldsMoveOnlyCallable) {
  auto value = std::make_unique<int>(7);
  Function<int(int)> fn = [v = std::move(value)](int add) { return *v + add; };
  Function<int(int)> moved = std::move(fn);
  EXPECT_EQ(moved(3), 10);
  moved = nullptr;
  EXPECT_FALSE(moved);
}

TEST(FunctionTest, SharedProxySharesOneCallable) {
  int calls = 0;
  auto owned = std::make_unique<std::string>("x");
  Function<std::string()> fn = [&calls, s = std::move(owned)] {
    ++calls;
    return *s;
  };
  std::function<std::string()> a = std::move(fn).asSharedProxy();
  // Copying the proxy copies only its shared_ptr, so a and b run the same lambda and raise one
  // counter to 2; the unique_ptr capture is never copied.
  std::function<std::string()> b = a;
  EXPECT_EQ(a(), "x");
  EXPECT_EQ(b(), "x");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(Function<void()>().asSharedProxy());
}

}  // namespace
}  // namespace folly
