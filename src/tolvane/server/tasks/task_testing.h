// Running one RPC task through the task executor on the fake host: the
// call's argument and result are owned by a server-side RPC, as the front
// door hands them over, and the reply is recorded once the batch is durable.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "open_util/net/protorpc.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/task_host_testing.h"
#include "tolvane/server/tasks/task_executor.h"

namespace velantra::tolvane::server::testing {

struct Reply {
  bool done = false;
  int32_t error = 0;
  std::string detail;
  bool with_result = false;
};

template <typename Arg, typename Result>
struct RpcCall {
  net::ProtoRpc::Ptr rpc;
  Arg* arg = nullptr;
  Result* result = nullptr;
  std::shared_ptr<Reply> reply = std::make_shared<Reply>();

  // The completion the front door would pass: records the reply.
  std::function<void()> Done() {
    auto reply_ptr = reply;
    net::ProtoRpc* raw = rpc.get();
    return [reply_ptr, raw] {
      reply_ptr->done = true;
      reply_ptr->error = raw->response()->AppError();
      reply_ptr->detail = raw->response()->ErrorDetail();
      reply_ptr->with_result = raw->response()->result_with_app_error();
    };
  }
};

template <typename Arg, typename Result>
RpcCall<Arg, Result> MakeCall(const FakeTaskHost& host, const Arg& arg,
                           const std::string& method = "") {
  RpcCall<Arg, Result> call;
  call.rpc = net::ProtoRpc::CreatePtr(true);
  call.arg = new Arg(arg);        // owned by the server-side RPC
  call.result = new Result();     // likewise
  call.rpc->mutable_request()->set_arg_proto(call.arg);
  call.rpc->mutable_response()->set_result_proto(call.result);
  call.rpc->mutable_request()->set_server_recv_time_usecs(host.now_usecs());
  call.rpc->mutable_request()->mutable_header()->set_method_name(method);
  return call;
}

inline stub::SessionInfo Info(int64_t session_id, const std::string& tenant_id = "",
                              int64_t incarnation = 1) {
  stub::SessionInfo info;
  info.set_session_id(session_id);
  info.set_master_incarnation_id(incarnation);
  if (!tenant_id.empty()) info.set_tenant_id(tenant_id);
  return info;
}

// The host as master with shared notification records, sessions to use,
// and an executor.
class TaskTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.MakeMaster(1);
    DbValue format;
    format.mutable_data_format_record()->set_use_refcounted_notifications(true);
    format.mutable_data_format_record()->set_enable_opclock_caching(true);
    host_.Put(DbUtils::GetDbKeyForDataFormatRecord(), format);
    for (int64_t id : {7, 8, 9}) host_.AddSession(id, "client" + std::to_string(id));
    executor_ = std::make_unique<TaskExecutor>(&host_);
  }
  void TearDown() override { executor_.reset(); }

  void Run(TaskInterface::Ptr task) {
    executor_->QueueTask(std::move(task));
    host_.Pump();
  }

  std::shared_ptr<const DbValue> Stored(const std::string& db_key) {
    return host_.db()->Lookup(db_key);
  }
  SessionRecord Session(int64_t session_id) {
    auto value = Stored(DbUtils::GetDbKeyForSessionRecord(session_id));
    return value ? value->session_record() : SessionRecord();
  }
  // The session's queued notifications as they would be delivered.
  std::vector<stub::ClientNotification> Queued(int64_t session_id) {
    std::vector<stub::ClientNotification> out;
    const SessionRecord session = Session(session_id);
    for (const auto& queued : session.unacked_queued_notification_vec()) {
      auto record = Stored(
          DbUtils::GetDbKeyForActiveNotificationRecord(queued.active_notification_record_id()));
      EXPECT_TRUE(record);
      if (!record) continue;
      auto notification = record->active_notification_record().client_notification();
      notification.set_notification_id(queued.session_local_id());
      NotificationUtils::SetRequestId(queued.request_id(), &notification);
      out.push_back(notification);
    }
    return out;
  }

  FakeTaskHost host_;
  std::unique_ptr<TaskExecutor> executor_;
};

}  // namespace velantra::tolvane::server::testing
