/*
 * Exercises folly::EventBase through its public calls, in two arrangements. The first test drives
 * the loop on a second thread and posts closures to it; the others run the loop on the test
 * thread, so work has to be queued or registered before the loop is entered. Apart from the last
 * test, where the loop runs out of work, each loop ends through terminateLoopSoon.
 */
#include "open_util/thread/folly_event_base.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/bounded_wait_testing.h"

namespace folly {
namespace {

TEST(EventBaseTest, RunsClosuresFromOtherThreadsOnTheLoopThread) {
  EventBase base;
  std::thread loop([&] { base.loopForever(); });
  std::atomic<int> ran{0};
  std::thread::id loop_id;
  for (int i = 0; i < 100; ++i) {
    base.runInEventBaseThread([&] {
      loop_id = std::this_thread::get_id();
      EXPECT_TRUE(base.isInEventBaseThread());
      ++ran;
    });
  }
  // Acts as a barrier: the test counts on the closures queued earlier having run when this
  // returns, and only then reads loop_id.
  base.runInEventBaseThreadAndWait([] {});
  EXPECT_EQ(ran.load(), 100);
  EXPECT_EQ(loop_id, loop.get_id());
  EXPECT_FALSE(base.isInEventBaseThread());
  base.terminateLoopSoon();
  loop.join();
}

TEST(EventBaseTest, TerminationBeforeTheLoopStartsStillEndsIt) {
  EventBase base;
  base.terminateLoopSoon();
  velantra::testing::ExpectReturnsWithin(std::chrono::seconds(10),
                                         "loopForever after an earlier terminateLoopSoon",
                                         [&] { base.loopForever(); });
}

TEST(EventBaseTest, TimersFireInDeadlineOrderAndCancel) {
  EventBase base;
  std::vector<int> order;
  base.runAfterDelay([&] { order.push_back(2); }, 20);
  base.runAfterDelay([&] { order.push_back(1); }, 1);
  auto cancelled = AsyncTimeout::make(base, [&] { order.push_back(99); });
  auto last = AsyncTimeout::make(base, [&] {
    order.push_back(3);
    base.terminateLoopSoon();
  });
  // Timeouts belong to the loop thread, so they are armed from a closure. The deadlines left are
  // 1, 20 and 40 ms.
  base.runInEventBaseThread([&] {
    cancelled->scheduleTimeout(5);
    last->scheduleTimeout(40);
    cancelled->cancelTimeout();
  });
  base.loopForever();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

class ReadHandler : public EventHandler {
 public:
  ReadHandler(EventBase* base, int fd) : EventHandler(base, fd) {}
  void handlerReady(uint16_t events) noexcept override {
    char buf[64];
    const ssize_t n = read(getFd(), buf, sizeof(buf));
    if (n > 0) data.append(buf, n);
    // "hel" and "lo" add up to 5 bytes. End of file or an error also stops the loop, so a failed
    // read cannot hang the test.
    if (n <= 0 || data.size() >= 5) {
      unregisterHandler();
      getEventBase()->terminateLoopSoon();
    }
  }
  std::string data;
};

TEST(EventBaseTest, DescriptorHandlersSeeReadiness) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EventBase base;
  ReadHandler handler(&base, fds[0]);
  ASSERT_TRUE(handler.registerHandler(EventHandler::READ | EventHandler::PERSIST));
  std::thread writer([&] {
    ASSERT_EQ(write(fds[1], "hel", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(write(fds[1], "lo", 2), 2);
  });
  base.loopForever();
  writer.join();
  EXPECT_EQ(handler.data, "hello");
  EXPECT_FALSE(handler.isHandlerRegistered());
  close(fds[0]);
  close(fds[1]);
}

TEST(EventBaseTest, LoopReturnsWhenNothingIsLeft) {
  EventBase base;
  int ran = 0;
  base.runInEventBaseThread([&] {
    ++ran;
    base.runAfterDelay([&] { ++ran; }, 1);
  });
  EXPECT_TRUE(base.loop());
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace folly
