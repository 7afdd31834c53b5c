#include "open_util/thread/cq_tpool.h"

#include <glog/logging.h>
#include <dlfcn.h>
#include <grpc/grpc.h>
#include <grpc/support/time.h>
#include <grpcpp/server_builder.h>

#include <unordered_set>
#include <vector>

#include "open_util/base/string_util.h"
#include "open_util/base/tsan_annotations.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/fast_scoped_runner.h"
#include "open_util/thread/thread_pool.h"
#include "open_util/thread/trigger.h"

namespace velantra::thread {
namespace {

class CqThreadPoolRegistry {
 public:
  static CqThreadPoolRegistry* GetSingleton() {
    static CqThreadPoolRegistry* registry = new CqThreadPoolRegistry;
    return registry;
  }
  void Register(const grpc::CompletionQueue* cq_ptr) {
    ScopedSpinLocker sl(&lock_);
    LOG(INFO) << "Registering CQ: " << cq_ptr;
    CHECK(active_completion_queues_.emplace(cq_ptr).second)
        << "A single completion queue can be part of only on thread pool.";
  }
  void Unregister(const grpc::CompletionQueue* cq_ptr) {
    ScopedSpinLocker sl(&lock_);
    CHECK(active_completion_queues_.erase(cq_ptr)) << cq_ptr;
  }

 private:
  SpinLock lock_;
  std::unordered_set<const grpc::CompletionQueue*> active_completion_queues_;
};

using Tag = std::function<void(bool)>;

// The completion queue hands tags between threads inside gRPC, which the
// thread sanitizer does not see; tell it about the hand-over. The tag itself
// is complete before start_fn gives it to gRPC (HandOver); what start_fn
// writes on the way (the operations a call's header code fills in) reaches
// the poller through the core library: see the wrappers below.

}  // namespace
}  // namespace velantra::thread

#if defined(__SANITIZE_THREAD__)
// The core library takes a batch (or a request for a new call) under its
// tag and gives the tag back from a queue on another thread, where the
// C++ layer's header code reads what was filled in before the batch started.
// Both sides of that hand-off go through these entry points, so in the
// sanitizer's builds they mark it: release on the tag when it goes in,
// acquire when it comes out. The real functions are the next definitions.
namespace {
template <typename Fn>
Fn RealFunction(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  CHECK(fn) << name << ": " << dlerror();
  return reinterpret_cast<Fn>(fn);
}
}  // namespace

extern "C" grpc_call_error grpc_call_start_batch(grpc_call* call, const grpc_op* ops, size_t nops,
                                                 void* tag, void* reserved) {
  static const auto real = RealFunction<decltype(&grpc_call_start_batch)>("grpc_call_start_batch");
  velantra::HandOver(tag);
  return real(call, ops, nops, tag, reserved);
}

extern "C" grpc_call_error grpc_server_request_call(
    grpc_server* server, grpc_call** call, grpc_call_details* details,
    grpc_metadata_array* request_metadata, grpc_completion_queue* cq_bound_to_call,
    grpc_completion_queue* cq_for_notification, void* tag_new) {
  static const auto real =
      RealFunction<decltype(&grpc_server_request_call)>("grpc_server_request_call");
  velantra::HandOver(tag_new);
  return real(server, call, details, request_metadata, cq_bound_to_call, cq_for_notification,
              tag_new);
}

extern "C" grpc_call_error grpc_server_request_registered_call(
    grpc_server* server, void* registered_method, grpc_call** call, gpr_timespec* deadline,
    grpc_metadata_array* request_metadata, grpc_byte_buffer** optional_payload,
    grpc_completion_queue* cq_bound_to_call, grpc_completion_queue* cq_for_notification,
    void* tag_new) {
  static const auto real = RealFunction<decltype(&grpc_server_request_registered_call)>(
      "grpc_server_request_registered_call");
  velantra::HandOver(tag_new);
  return real(server, registered_method, call, deadline, request_metadata, optional_payload,
              cq_bound_to_call, cq_for_notification, tag_new);
}

extern "C" grpc_event grpc_completion_queue_next(grpc_completion_queue* cq, gpr_timespec deadline,
                                                 void* reserved) {
  static const auto real =
      RealFunction<decltype(&grpc_completion_queue_next)>("grpc_completion_queue_next");
  const grpc_event event = real(cq, deadline, reserved);
  if (event.type == GRPC_OP_COMPLETE) velantra::TakeOver(event.tag);
  return event;
}

extern "C" grpc_event grpc_completion_queue_pluck(grpc_completion_queue* cq, void* tag,
                                                  gpr_timespec deadline, void* reserved) {
  static const auto real =
      RealFunction<decltype(&grpc_completion_queue_pluck)>("grpc_completion_queue_pluck");
  const grpc_event event = real(cq, tag, deadline, reserved);
  if (event.type == GRPC_OP_COMPLETE) velantra::TakeOver(event.tag);
  return event;
}
#endif

namespace velantra::thread {

CqThreadPool::CqThreadPool(std::unique_ptr<grpc::CompletionQueue> cq, int num_threads,
                           std::string name)
    : cq_(std::move(cq)),
      pool_(std::make_shared<ThreadPool>(num_threads)),
      name_(std::move(name)) {
  CqThreadPoolRegistry::GetSingleton()->Register(cq_.get());
  StartPolling();
}

CqThreadPool::~CqThreadPool() {
  {
    ScopedSpinLocker sl(&alarm_lock_);
    alarm_map_.clear();
  }
  ShutDown();
  CqThreadPoolRegistry::GetSingleton()->Unregister(cq_.get());
  LOG(WARNING) << "~CqThreadPool" << " done: " << Description();
}

std::string CqThreadPool::Description() const {
  return StringPrintf("[ %s - %p - %p ]", name_.c_str(), static_cast<const void*>(cq_.get()),
                      static_cast<const void*>(this));
}

void CqThreadPool::StartPolling() {
  {
    ScopedSpinLocker sl(&shutdown_lock_, false);
    CHECK(!shutdown_initiated_);
  }
  Trigger started;
  const int n = pool_->MaxConcurrency().first;
  for (int i = 0; i < n; ++i) {
    std::function<void()> loop = [this, &started] {
      started.Invoke(1);
      PollLoop();
    };
    muter_.Wrap(&loop);
    pool_->Add(std::move(loop));
  }
  started.Wait(n);
}

void CqThreadPool::PollLoop() {
  void* tag = nullptr;
  bool ok = false;
  while (cq_->Next(&tag, &ok)) {
    TakeOver(tag);
    std::unique_ptr<Tag> cb(static_cast<Tag*>(tag));
    (*cb)(ok);
  }
  LOG(WARNING) << "Polling loop ended: " << Description();
}

void CqThreadPool::Execute(std::function<void(void*)> start_fn, std::function<void(bool)> done_cb) {
  CHECK(done_cb);
  auto* tag = new Tag(std::move(done_cb));
  ScopedSpinLocker sl(&shutdown_lock_, false);
  if (shutdown_initiated_) {
    LOG(WARNING) << "Not executing event as shutdown is in progress: " << Description();
    pool_->Add([cb = *tag] { cb(false); });
    delete tag;
    return;
  }
  HandOver(tag);
  start_fn(tag);
}

std::shared_ptr<grpc::Alarm> CqThreadPool::Add(std::function<void()> fn, int64_t delay_msecs) {
  auto alarm = std::make_shared<grpc::Alarm>();
  {
    ScopedSpinLocker sl(&alarm_lock_);
    CHECK(alarm_map_.emplace(alarm.get(), alarm).second);
  }
  grpc::Alarm* raw = alarm.get();
  Execute(
      [this, raw, delay_msecs](void* tag) {
        const gpr_timespec deadline =
            gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                         gpr_time_from_millis(delay_msecs, GPR_TIMESPAN));
        raw->Set(cq_.get(), deadline, tag);
      },
      [this, raw, fn = std::move(fn)](bool ok) {
        ScopedSpinLocker sl(&alarm_lock_);
        alarm_map_.erase(raw);
        // fn runs on this thread right after the lock is dropped.
        if (ok) sl.RegisterReleaseOrDestructionCallback(fn);
      });
  return alarm;
}

void CqThreadPool::ShutDown() {
  std::shared_ptr<FastScopedRunner<>> timer;
  {
    ScopedSpinLocker sl(&shutdown_lock_);
    if (!shutdown_initiated_) {
      LOG(WARNING) << "Initiating shutdown of CqThreadpool: " << Description();
      const int64_t start = WallTime::NowUsecs() / 1000;
      timer = std::make_shared<FastScopedRunner<>>();
      timer->Reset([this, start] {
        VLOG(2) << "Shutting down CqThreadpool '" << Description()
                << "' took(msecs): " << WallTime::NowUsecs() / 1000 - start;
      });
      shutdown_initiated_ = true;
      // A pending alarm would hold the drained queue open until its
      // deadline: cancel them; their functions do not run.
      std::vector<std::shared_ptr<grpc::Alarm>> alarms;
      {
        ScopedSpinLocker al(&alarm_lock_);
        for (auto& [raw, alarm] : alarm_map_) alarms.push_back(alarm);
      }
      for (auto& alarm : alarms) alarm->Cancel();
      cq_->Shutdown();
      LOG(WARNING) << "Finished shutdown of CqThreadpool: " << Description();
    }
  }
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

ServerCqThreadPool::ServerCqThreadPool(std::unique_ptr<grpc::ServerCompletionQueue> cq,
                                       int num_threads, std::string name)
    : CqThreadPool(std::move(cq), num_threads, std::move(name)),
      server_cq_(static_cast<grpc::ServerCompletionQueue*>(cq_ptr())) {}

}  // namespace velantra::thread
