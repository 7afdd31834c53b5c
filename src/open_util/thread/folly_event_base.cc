#include "open_util/thread/folly_event_base.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <vector>

#include <glog/logging.h>

namespace folly {
namespace {

int64_t NowUsecs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t ToEpoll(uint16_t events) {
  uint32_t out = 0;
  if (events & EventHandler::READ) out |= EPOLLIN | EPOLLRDHUP;
  if (events & EventHandler::WRITE) out |= EPOLLOUT;
  return out;
}

class FunctionTimeout : public AsyncTimeout {
 public:
  FunctionTimeout(EventBase* event_base, Function<void()> fn)
      : AsyncTimeout(event_base), fn_(std::move(fn)) {}
  void timeoutExpired() noexcept override {
    if (fn_) fn_();
  }

 private:
  Function<void()> fn_;
};

}  // namespace

// ---- EventHandler ----

EventHandler::EventHandler(EventBase* event_base, int fd) : event_base_(event_base), fd_(fd) {}

EventHandler::~EventHandler() { unregisterHandler(); }

bool EventHandler::registerHandler(uint16_t events) {
  CHECK(event_base_ != nullptr) << "handler has no event base";
  CHECK_GE(fd_, 0) << "handler has no descriptor";
  return event_base_->RegisterFd(this, events);
}

void EventHandler::unregisterHandler() {
  if (registered_events_ == NONE || event_base_ == nullptr) return;
  event_base_->UnregisterFd(this);
}

void EventHandler::changeHandlerFD(int fd) {
  const uint16_t events = registered_events_;
  unregisterHandler();
  fd_ = fd;
  if (events != NONE) registerHandler(events);
}

void EventHandler::attachEventBase(EventBase* event_base) {
  CHECK(!isHandlerRegistered());
  event_base_ = event_base;
}

void EventHandler::detachEventBase() {
  unregisterHandler();
  event_base_ = nullptr;
}

// ---- AsyncTimeout ----

AsyncTimeout::AsyncTimeout(EventBase* event_base) : event_base_(event_base) {}

AsyncTimeout::~AsyncTimeout() { cancelTimeout(); }

bool AsyncTimeout::scheduleTimeout(uint32_t milliseconds) {
  CHECK(event_base_ != nullptr) << "timeout has no event base";
  cancelTimeout();
  timer_id_ = event_base_->AddTimer(milliseconds, [this] {
    timer_id_ = 0;
    timeoutExpired();
  });
  return true;
}

void AsyncTimeout::cancelTimeout() {
  if (timer_id_ == 0 || event_base_ == nullptr) return;
  event_base_->CancelTimer(timer_id_);
  timer_id_ = 0;
}

void AsyncTimeout::attachEventBase(EventBase* event_base) {
  CHECK(!isScheduled());
  event_base_ = event_base;
}

void AsyncTimeout::detachEventBase() {
  cancelTimeout();
  event_base_ = nullptr;
}

std::unique_ptr<AsyncTimeout> AsyncTimeout::make(EventBase& event_base, Function<void()> fn) {
  return std::make_unique<FunctionTimeout>(&event_base, std::move(fn));
}

// ---- EventBase ----

EventBase::EventBase(bool enable_time_measurement)
    : time_measurement_(enable_time_measurement) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  PCHECK(epoll_fd_ >= 0) << "epoll_create1";
  event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  PCHECK(event_fd_ >= 0) << "eventfd";
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = event_fd_;
  PCHECK(epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd_, &ev) == 0) << "epoll_ctl";
}

EventBase::~EventBase() {
  destroying_.store(true, std::memory_order_release);
  CHECK(!running_.load()) << "EventBase destroyed while its loop runs";
  // Closures still queued run now, so that what they own is released in
  // order and completions are not lost silently.
  RunQueue();
  for (auto& [fd, handler] : handlers_) handler->registered_events_ = EventHandler::NONE;
  close(event_fd_);
  close(epoll_fd_);
}

bool EventBase::isInEventBaseThread() const {
  const std::thread::id loop = loop_thread_.load();
  return loop == std::thread::id() ? false : loop == std::this_thread::get_id();
}

void EventBase::Wake() {
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = write(event_fd_, &one, sizeof(one));
  } while (n < 0 && errno == EINTR);
}

bool EventBase::runInEventBaseThread(Func fn) {
  if (destroying_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<std::mutex> l(queue_mu_);
    queue_.push_back(std::move(fn));
  }
  Wake();
  return true;
}

bool EventBase::runInEventBaseThreadAndWait(Func fn) {
  if (isInEventBaseThread()) {
    fn();
    return true;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  const bool queued = runInEventBaseThread([&] {
    fn();
    std::lock_guard<std::mutex> l(mu);
    done = true;
    cv.notify_one();
  });
  if (!queued) return false;
  std::unique_lock<std::mutex> l(mu);
  cv.wait(l, [&] { return done; });
  return true;
}

void EventBase::runAfterDelay(Func fn, uint32_t milliseconds) {
  auto shared = std::make_shared<Func>(std::move(fn));
  runInEventBaseThread([this, shared, milliseconds] {
    AddTimer(milliseconds, [shared] { (*shared)(); });
  });
}

void EventBase::terminateLoopSoon() {
  stop_.store(true, std::memory_order_release);
  Wake();
}

bool EventBase::RegisterFd(EventHandler* handler, uint16_t events) {
  struct epoll_event ev = {};
  ev.events = ToEpoll(events);
  ev.data.fd = handler->fd_;
  const bool known = handlers_.count(handler->fd_) != 0;
  if (epoll_ctl(epoll_fd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, handler->fd_, &ev) != 0) {
    PLOG(WARNING) << "epoll_ctl on fd " << handler->fd_;
    return false;
  }
  handlers_[handler->fd_] = handler;
  handler->registered_events_ = events;
  return true;
}

void EventBase::UnregisterFd(EventHandler* handler) {
  auto it = handlers_.find(handler->fd_);
  if (it != handlers_.end() && it->second == handler) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, handler->fd_, nullptr);
    handlers_.erase(it);
  }
  handler->registered_events_ = EventHandler::NONE;
}

uint64_t EventBase::AddTimer(uint32_t milliseconds, std::function<void()> fn) {
  const uint64_t id = next_timer_id_++;
  const int64_t deadline = NowUsecs() + static_cast<int64_t>(milliseconds) * 1000;
  timers_.emplace(std::make_pair(deadline, id), std::move(fn));
  timer_deadlines_[id] = deadline;
  return id;
}

void EventBase::CancelTimer(uint64_t id) {
  auto it = timer_deadlines_.find(id);
  if (it == timer_deadlines_.end()) return;
  timers_.erase(std::make_pair(it->second, id));
  timer_deadlines_.erase(it);
}

int EventBase::NextTimeoutMsecs() {
  if (timers_.empty()) return -1;
  const int64_t wait_usecs = timers_.begin()->first.first - NowUsecs();
  if (wait_usecs <= 0) return 0;
  return static_cast<int>((wait_usecs + 999) / 1000);
}

void EventBase::RunDueTimers() {
  const int64_t now = NowUsecs();
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    auto node = timers_.extract(timers_.begin());
    timer_deadlines_.erase(node.key().second);
    node.mapped()();
  }
}

void EventBase::RunQueue() {
  std::deque<Func> batch;
  {
    std::lock_guard<std::mutex> l(queue_mu_);
    batch.swap(queue_);
  }
  for (Func& fn : batch) {
    if (fn) fn();
  }
}

bool EventBase::LoopBody(bool once, bool forever) {
  CHECK(!running_.exchange(true)) << "EventBase loop entered twice";
  loop_thread_.store(std::this_thread::get_id());
  constexpr int kMaxEvents = 64;
  struct epoll_event events[kMaxEvents];
  while (!stop_.load(std::memory_order_acquire)) {
    bool queue_empty;
    {
      std::lock_guard<std::mutex> l(queue_mu_);
      queue_empty = queue_.empty();
    }
    if (!forever && handlers_.empty() && timers_.empty() && queue_empty) break;
    const int timeout = queue_empty ? NextTimeoutMsecs() : 0;
    const int n = epoll_wait(epoll_fd_, events, kMaxEvents, timeout);
    if (n < 0 && errno != EINTR) PLOG(FATAL) << "epoll_wait";
    const int64_t busy_start = time_measurement_ ? NowUsecs() : 0;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == event_fd_) {
        uint64_t count;
        while (read(event_fd_, &count, sizeof(count)) > 0) {
        }
        continue;
      }
      auto it = handlers_.find(fd);
      if (it == handlers_.end()) continue;
      EventHandler* handler = it->second;
      uint16_t fired = 0;
      if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        fired |= EventHandler::READ;
      }
      if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) fired |= EventHandler::WRITE;
      fired &= handler->registered_events_;
      if (fired == 0) continue;
      if (!(handler->registered_events_ & EventHandler::PERSIST)) handler->unregisterHandler();
      handler->handlerReady(fired);
    }
    RunDueTimers();
    RunQueue();
    if (time_measurement_) {
      const double busy = static_cast<double>(NowUsecs() - busy_start);
      avg_loop_time_usecs_.store(avg_loop_time_usecs_.load() * 0.9 + busy * 0.1);
    }
    if (once) break;
  }
  // Termination applies to the loop it ended; later loops run again.
  if (!once) stop_.store(false, std::memory_order_release);
  loop_thread_.store(std::thread::id());
  running_.store(false);
  return true;
}

void EventBase::loopForever() { LoopBody(false, true); }

bool EventBase::loop() { return LoopBody(false, false); }

bool EventBase::loopOnce() { return LoopBody(true, false); }

}  // namespace folly
