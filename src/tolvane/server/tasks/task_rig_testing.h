// Runs real tasks through the executor on the fake host: one call builds
// the server-side RPC (which owns its argument and result), queues the task,
// pumps until the batch is flushed and durable, and hands back the reply.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "open_util/net/protorpc.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/task_host_testing.h"
#include "tolvane/server/tasks/task_executor.h"

namespace velantra::tolvane::server::testing {

// An internal task whose body the test gives.
class BodyTask : public TaskInterface {
 public:
  using Body = std::function<void(const std::shared_ptr<DbWrapper>&)>;
  BodyTask(TaskExecutor* executor, Body body)
      : TaskInterface(executor, nullptr, nullptr, nullptr, false), body_(std::move(body)) {}

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>&) override {
    body_(db_wrapper);
  }

 private:
  Body body_;
};

class TaskRig {
 public:
  template <typename Result>
  struct Reply {
    int32_t error = 0;
    std::string detail;
    bool with_result = false;
    bool done = false;
    Result result;
  };

  explicit TaskRig(int64_t incarnation_id = 1) : incarnation_id_(incarnation_id) {
    host.MakeMaster(incarnation_id);
    executor = std::make_unique<TaskExecutor>(&host);
  }
  ~TaskRig() { executor.reset(); }

  stub::SessionInfo Session(int64_t session_id) const {
    stub::SessionInfo info;
    info.set_session_id(session_id);
    info.set_master_incarnation_id(incarnation_id_);
    return info;
  }

  // One RPC task, built as the front door builds it.
  template <typename Task, typename Arg, typename Result>
  Reply<Result> Call(const Arg& arg) {
    auto rpc = net::ProtoRpc::CreatePtr(true);
    auto* owned_arg = new Arg(arg);
    auto* owned_result = new Result();
    rpc->mutable_request()->set_arg_proto(owned_arg);
    rpc->mutable_response()->set_result_proto(owned_result);
    rpc->mutable_request()->set_server_recv_time_usecs(host.now_usecs());
    auto reply = std::make_shared<Reply<Result>>();
    auto task = std::make_shared<Task>(executor.get(), rpc.get(), owned_arg, owned_result,
                                       [reply] { reply->done = true; });
    executor->QueueTask(task);
    host.Pump();
    CHECK(reply->done) << "the task was not completed";
    reply->error = rpc->response()->AppError();
    reply->detail = rpc->response()->ErrorDetail();
    reply->with_result = rpc->response()->result_with_app_error();
    reply->result = *owned_result;
    return *reply;
  }

  // An internal task (no RPC), in a batch of its own.
  void RunInternal(TaskInterface::Ptr task) {
    executor->QueueTask(std::move(task));
    host.Pump();
  }

  // Runs body in a batch of its own, under the global lock.
  void RunInBatch(BodyTask::Body body) {
    RunInternal(std::make_shared<BodyTask>(executor.get(), std::move(body)));
  }
  // What the master-state initialisation does for the op clock cache.
  void InitializeOpClockCache() {
    RunInBatch([this](const std::shared_ptr<DbWrapper>& w) { host.InitializeOpClockCache(w); });
  }

  std::shared_ptr<const DbValue> Lookup(const std::string& key) const {
    return host.db()->Lookup(key);
  }
  // The keys written by the batches after the first `skip` records.
  std::vector<std::string> WrittenKeysSince(size_t skip) {
    std::vector<std::string> keys;
    const auto written = host.Written();
    for (size_t ii = skip; ii < written.size(); ++ii) {
      for (const auto& key : written[ii].updated_keys()) keys.push_back(key);
    }
    return keys;
  }

  FakeTaskHost host;
  std::unique_ptr<TaskExecutor> executor;

 private:
  const int64_t incarnation_id_;
};

}  // namespace velantra::tolvane::server::testing
