// Running one RPC task through the task rig: the call's argument and result
// are owned by a server-side RPC, as the front door hands them over, and the
// reply is recorded once the batch is durable.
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
#include "tolvane/server/tasks/task_rig_testing.h"

namespace velantra::tolvane::server::testing {

template <typename Arg, typename Result>
struct RpcCall : ServerRpc<Arg, Result> {
  using ServerRpc<Arg, Result>::ServerRpc;
  std::shared_ptr<Reply> reply = std::make_shared<Reply>();

  // The completion the front door would pass: records the reply.
  std::function<void()> Done() {
    auto reply_ptr = reply;
    net::ProtoRpc* raw = this->rpc.get();
    return [reply_ptr, raw] {
      reply_ptr->done = true;
      reply_ptr->Read(*raw);
    };
  }
};

template <typename Arg, typename Result>
RpcCall<Arg, Result> MakeCall(const FakeTaskHost& host, const Arg& arg,
                              const std::string& method = "") {
  RpcCall<Arg, Result> call(host.now_usecs(), arg);
  call.rpc->mutable_request()->mutable_header()->set_method_name(method);
  return call;
}

// The host as master with shared notification records, sessions to use,
// and an executor.
class TaskTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.PutDataFormat(true, true);
    for (int64_t id : {7, 8, 9}) host_.AddSession(id, "client" + std::to_string(id));
  }
  void TearDown() override { executor_.reset(); }

  void Run(TaskInterface::Ptr task) { rig_.Run(std::move(task)); }

  std::shared_ptr<const DbValue> Stored(const std::string& db_key) { return rig_.Lookup(db_key); }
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

  TaskRig rig_;
  FakeTaskHost& host_ = rig_.host;
  std::unique_ptr<TaskExecutor>& executor_ = rig_.executor;
};

}  // namespace velantra::tolvane::server::testing
