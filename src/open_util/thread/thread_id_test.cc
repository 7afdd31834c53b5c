/*
 * Checks that thread handles agree within one thread and differ across two, that kernel numbers
 * and the group id match the running process, and how status text is parsed.
 */
#include "open_util/thread/thread_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace velantra::thread {
namespace {

TEST(ThreadIdTest, SelfComparesByThread) {
  const ThreadId a = ThreadId::Self();
  EXPECT_EQ(a, ThreadId::Self());
  ThreadId other;
  std::thread t([&] { other = ThreadId::Self(); });
  t.join();
  // The calling thread is still alive, so its handle cannot have been reused for t, even though t
  // has ended.
  EXPECT_FALSE(a == other);
  EXPECT_EQ(ThreadIdHash()(a), static_cast<size_t>(a.value()));
}

TEST(ThreadIdTest, KernelValuesAndGroupId) {
  const auto list = ThreadId::KernelValList();
  EXPECT_NE(std::find(list.begin(), list.end(), ThreadId::KernelVal()), list.end());
  EXPECT_EQ(ThreadGroupId::Get(), getpid());
}

TEST(ThreadGroupIdTest, ParseStatus) {
  EXPECT_EQ(ThreadGroupId::ParseStatus("Name:\tx\nTgid:\t4242\nPid:\t1\n"), 4242);
  EXPECT_EQ(ThreadGroupId::ParseStatus("TGID:\t17\n"), 17);
  // An unparsable value is skipped and reading goes on.
  EXPECT_EQ(ThreadGroupId::ParseStatus("Tgid:\tabc\nTgid:\t9\n"), 9);
  EXPECT_EQ(ThreadGroupId::ParseStatus("Pid:\t1\n"), -1);
}

TEST(ThreadGroupIdDeathTest, TwoSpacesGiveThreeTokens) {
  // The second space adds an empty token, which trips the check on the token count instead of
  // being skipped like a bad number.
  EXPECT_DEATH(ThreadGroupId::ParseStatus("Tgid:  4242\n"), "tokens.size\\(\\) == 2");
}

}  // namespace
}  // namespace velantra::thread
