// A single-threaded epoll event loop with the interface the transports call:
// closures posted from any thread, timers, and descriptor handlers. One
// thread drives a loop (loopForever / loop / loopOnce); everything else may
// be called from any thread unless noted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "open_util/base/folly_function.h"

namespace folly {

class EventBase;

// Watches one descriptor on an EventBase. Loop thread only.
class EventHandler {
 public:
  enum EventFlags : uint16_t {
    NONE = 0,
    READ = 1,
    WRITE = 2,
    READ_WRITE = READ | WRITE,
    PERSIST = 16,
  };

  explicit EventHandler(EventBase* event_base = nullptr, int fd = -1);
  virtual ~EventHandler();
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  // Called on the loop thread with the events that fired (READ / WRITE).
  virtual void handlerReady(uint16_t events) noexcept = 0;

  // Starts watching for `events` (READ, WRITE, optionally PERSIST). Without
  // PERSIST the handler is unregistered after it fires once.
  bool registerHandler(uint16_t events);
  void unregisterHandler();
  bool isHandlerRegistered() const { return registered_events_ != NONE; }
  uint16_t getRegisteredEvents() const { return registered_events_; }

  void changeHandlerFD(int fd);
  void attachEventBase(EventBase* event_base);
  void detachEventBase();
  EventBase* getEventBase() const { return event_base_; }
  int getFd() const { return fd_; }

 private:
  friend class EventBase;
  EventBase* event_base_;
  int fd_;
  uint16_t registered_events_ = NONE;
};

// A one-shot timer on an EventBase. Loop thread only.
class AsyncTimeout {
 public:
  explicit AsyncTimeout(EventBase* event_base = nullptr);
  virtual ~AsyncTimeout();
  AsyncTimeout(const AsyncTimeout&) = delete;
  AsyncTimeout& operator=(const AsyncTimeout&) = delete;

  virtual void timeoutExpired() noexcept = 0;

  bool scheduleTimeout(uint32_t milliseconds);
  bool scheduleTimeout(std::chrono::milliseconds timeout) {
    return scheduleTimeout(static_cast<uint32_t>(timeout.count()));
  }
  void cancelTimeout();
  bool isScheduled() const { return timer_id_ != 0; }

  void attachEventBase(EventBase* event_base);
  void detachEventBase();
  EventBase* getEventBase() const { return event_base_; }

  // A timeout whose expiry runs `fn`.
  static std::unique_ptr<AsyncTimeout> make(EventBase& event_base, Function<void()> fn);

 private:
  EventBase* event_base_;
  uint64_t timer_id_ = 0;
};

class EventBase {
 public:
  using Func = Function<void()>;

  // The flag turns on loop-time measurement (kept for callers that ask for
  // it; the loop always keeps its average busy time).
  explicit EventBase(bool enable_time_measurement = true);
  ~EventBase();
  EventBase(const EventBase&) = delete;
  EventBase& operator=(const EventBase&) = delete;

  // Runs until terminateLoopSoon. A termination requested before the loop
  // started still ends it.
  void loopForever();
  // Runs until there is nothing left to wait for (no handlers, timers or
  // queued closures) or until terminated. Returns true.
  bool loop();
  // One round: waits for at most one batch of events.
  bool loopOnce();
  void terminateLoopSoon();

  // Queues `fn` to run on the loop thread. Safe from any thread. Returns
  // false when the loop is being destroyed.
  bool runInEventBaseThread(Func fn);
  // Runs `fn` at once when called on the loop thread, else queues it.
  bool runInEventBaseThreadAlwaysEnqueue(Func fn) { return runInEventBaseThread(std::move(fn)); }
  void runInLoop(Func fn) { runInEventBaseThread(std::move(fn)); }
  // Runs `fn` on the loop thread and waits for it (inline on the loop thread).
  bool runInEventBaseThreadAndWait(Func fn);
  // Runs `fn` on the loop thread after `milliseconds`.
  void runAfterDelay(Func fn, uint32_t milliseconds);

  bool isInEventBaseThread() const;
  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  std::thread::id getLoopThreadId() const { return loop_thread_.load(); }
  // Average time the loop spent busy per round, in microseconds.
  double getAvgLoopTime() const { return avg_loop_time_usecs_.load(); }

 private:
  friend class EventHandler;
  friend class AsyncTimeout;

  bool RegisterFd(EventHandler* handler, uint16_t events);
  void UnregisterFd(EventHandler* handler);
  uint64_t AddTimer(uint32_t milliseconds, std::function<void()> fn);
  void CancelTimer(uint64_t id);
  void Wake();
  bool LoopBody(bool once, bool forever);
  int NextTimeoutMsecs();
  void RunDueTimers();
  void RunQueue();

  int epoll_fd_;
  int event_fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<std::thread::id> loop_thread_{};
  std::atomic<double> avg_loop_time_usecs_{0};
  const bool time_measurement_;

  std::mutex queue_mu_;
  std::deque<Func> queue_;

  // Loop-thread state.
  std::unordered_map<int, EventHandler*> handlers_;
  // (deadline in steady-clock microseconds, id) -> callback
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> timers_;
  std::unordered_map<uint64_t, int64_t> timer_deadlines_;
  uint64_t next_timer_id_ = 1;
};

}  // namespace folly
