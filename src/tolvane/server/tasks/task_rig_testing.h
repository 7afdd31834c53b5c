// Runs real tasks through the executor on the fake host acting as master:
// one call builds the server-side RPC (which owns its argument and result),
// queues the task, pumps until the batch is flushed and durable, and hands
// back the reply. The session, key, lock and clock task tests build on it.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/task_host_testing.h"
#include "tolvane/server/tasks/task_executor.h"

namespace velantra::tolvane::server::testing {

// One server-side call as the front door hands it over: the RPC owns its
// argument and result.
template <typename Arg, typename Result>
struct ServerRpc {
  explicit ServerRpc(int64_t recv_time_usecs, const Arg& initial = Arg())
      : rpc(net::ProtoRpc::CreatePtr(true)), arg(new Arg(initial)), result(new Result()) {
    rpc->mutable_request()->set_arg_proto(arg);
    rpc->mutable_response()->set_result_proto(result);
    rpc->mutable_request()->set_server_recv_time_usecs(recv_time_usecs);
  }

  net::ProtoRpc::Ptr rpc;
  Arg* arg;
  Result* result;
};

// What a call's reply carried.
struct Reply {
  bool done = false;
  int32_t error = 0;
  std::string detail;
  bool with_result = false;

  void Read(const net::ProtoRpc& rpc) {
    error = rpc.response()->AppError();
    detail = rpc.response()->ErrorDetail();
    with_result = rpc.response()->result_with_app_error();
  }
};

inline stub::SessionInfo Info(int64_t session_id, const std::string& tenant_id = "",
                              int64_t incarnation = 1) {
  stub::SessionInfo info;
  info.set_session_id(session_id);
  info.set_master_incarnation_id(incarnation);
  if (!tenant_id.empty()) info.set_tenant_id(tenant_id);
  return info;
}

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
  struct Reply : testing::Reply {
    Result result;
  };

  explicit TaskRig(int64_t incarnation_id = 1) : incarnation_id_(incarnation_id) {
    host.MakeMaster(incarnation_id);
    executor = std::make_unique<TaskExecutor>(&host);
  }
  ~TaskRig() { executor.reset(); }

  stub::SessionInfo Session(int64_t session_id) const {
    return Info(session_id, "", incarnation_id_);
  }

  // One RPC task, built as the front door builds it; with `identity`, it
  // came over TLS from 10.0.0.2 with that certificate.
  template <typename Task, typename Arg, typename Result>
  Reply<Result> Call(const Arg& arg, std::shared_ptr<const net::PeerIdentity> identity = nullptr) {
    ServerRpc<Arg, Result> call(host.now_usecs(), arg);
    if (identity) {
      call.rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
          1, std::make_shared<const net::TcpEndpoint>("10.0.0.1:9000"),
          std::make_shared<const net::TcpEndpoint>("10.0.0.2:4000"), std::move(identity)));
    }
    auto reply = std::make_shared<Reply<Result>>();
    Run(std::make_shared<Task>(executor.get(), call.rpc.get(), call.arg, call.result,
                               [reply] { reply->done = true; }));
    CHECK(reply->done) << "the task was not completed";
    reply->Read(*call.rpc);
    reply->result = *call.result;
    return *reply;
  }

  // Queues the task and pumps: with the log's completions held its batch
  // stays in flight until they are let go.
  void Run(TaskInterface::Ptr task) {
    executor->QueueTask(std::move(task));
    host.Pump();
  }
  // An internal task (no RPC), in a batch of its own.
  void RunInternal(TaskInterface::Ptr task) { Run(std::move(task)); }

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
