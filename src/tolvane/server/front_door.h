// The coordination service's front door: every one of the 29 RPCs is
// logged, refused when it came over the insecure port while gRPC is
// enforced, and handed to the task that carries it out. The tasks live in
// a library above this one, so they reach the front door through a
// registry of starters filled by whoever links both.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include <google/protobuf/message.h>
#include <google/protobuf/service.h>

#include "tolvane/server/stub/tolvane.pb.h"

namespace velantra::net {
class ProtoRpc;
}  // namespace velantra::net

namespace velantra::tolvane::server {

// The incarnation a statically configured master is announced with.
inline constexpr int64_t kStaticMasterIncarnationId = std::numeric_limits<int64_t>::max();

// One coordination call on its way to its task. `done` sends the reply
// and must run exactly once.
struct TaskCall {
  std::string method;
  net::ProtoRpc* rpc = nullptr;
  const google::protobuf::Message* arg = nullptr;
  google::protobuf::Message* result = nullptr;
  std::function<void()> done;
};

// RPC name -> the code that builds the RPC's task and queues it on the
// task executor (the controller's opaque handle to it).
class TaskRegistry {
 public:
  using Starter = std::function<void(const std::shared_ptr<void>& task_executor, TaskCall call)>;

  // Replaces a starter registered under the same name.
  void Register(const std::string& method, Starter starter);
  // Null when none is registered.
  const Starter* Find(const std::string& method) const;
  bool empty() const { return starters_.empty(); }

 private:
  std::unordered_map<std::string, Starter> starters_;
};

// The detail of the answer to an RPC without a registered task.
std::string NoTaskDetail(const std::string& method);

// The mastership and incarnation fence of every session-bound task: false,
// with the error set on the reply, when this server is not the master or
// the caller's incarnation is not the master's. `static_master` accepts
// the incarnation a configured static master is announced with.
bool CheckMastershipAndSetAppError(bool is_master, int64_t master_incarnation_id,
                                   int64_t incarnation_id, bool static_master,
                                   net::ProtoRpc* rpc);

class FrontDoor : public stub::RpcService {
 public:
  using GetMasterHandler =
      std::function<void(net::ProtoRpc* rpc, const stub::GetMasterArg* arg,
                         stub::GetMasterResult* result, google::protobuf::Closure* done)>;

  struct Context {
    bool in_memory = false;
    int64_t node_id = -1;
    // The multiplexed port; calls that arrive there are refused while gRPC
    // is enforced.
    int32_t tolvane_port = 0;
    // Whether only secure gRPC is served; empty: never.
    std::function<bool()> enforce_grpc;
    std::shared_ptr<void> task_executor;
    std::shared_ptr<const TaskRegistry> tasks;
    // Answers GetMaster (it has no task); empty: kRetry.
    GetMasterHandler get_master;
  };

  explicit FrontDoor(Context context);
  ~FrontDoor() override;

  void LogRpc(const std::string& name, net::ProtoRpc* rpc) const;
  // True when the call was refused: the error is set and `done` (if any)
  // has run.
  bool FailInsecureRpc(net::ProtoRpc* rpc, google::protobuf::Closure* done) const;

#define TOLVANE_FRONT_DOOR_METHOD(Name)                                                   \
  void Name(google::protobuf::RpcController* controller, const stub::Name##Arg* arg,    \
            stub::Name##Result* result, google::protobuf::Closure* done) override;
  TOLVANE_FRONT_DOOR_METHOD(GetMaster)
  TOLVANE_FRONT_DOOR_METHOD(ReserveSessionId)
  TOLVANE_FRONT_DOOR_METHOD(EstablishSession)
  TOLVANE_FRONT_DOOR_METHOD(FindHealthySessions)
  TOLVANE_FRONT_DOOR_METHOD(CloseSession)
  TOLVANE_FRONT_DOOR_METHOD(KeepAlive)
  TOLVANE_FRONT_DOOR_METHOD(RegisterSession)
  TOLVANE_FRONT_DOOR_METHOD(UpdateKey)
  TOLVANE_FRONT_DOOR_METHOD(LookupKey)
  TOLVANE_FRONT_DOOR_METHOD(DeleteKey)
  TOLVANE_FRONT_DOOR_METHOD(WatchKey)
  TOLVANE_FRONT_DOOR_METHOD(CancelWatchKey)
  TOLVANE_FRONT_DOOR_METHOD(AcquireLock)
  TOLVANE_FRONT_DOOR_METHOD(ReleaseLock)
  TOLVANE_FRONT_DOOR_METHOD(FetchLockHolders)
  TOLVANE_FRONT_DOOR_METHOD(WatchLock)
  TOLVANE_FRONT_DOOR_METHOD(CancelWatchLock)
  TOLVANE_FRONT_DOOR_METHOD(AtomicIncrement)
  TOLVANE_FRONT_DOOR_METHOD(TransformKey)
  TOLVANE_FRONT_DOOR_METHOD(RegisterLiveness)
  TOLVANE_FRONT_DOOR_METHOD(WatchLiveness)
  TOLVANE_FRONT_DOOR_METHOD(CancelWatchLiveness)
  TOLVANE_FRONT_DOOR_METHOD(FetchLive)
  TOLVANE_FRONT_DOOR_METHOD(LookupConstituentHealth)
  TOLVANE_FRONT_DOOR_METHOD(LookupConstituentStats)
  TOLVANE_FRONT_DOOR_METHOD(RecordOpClock)
  TOLVANE_FRONT_DOOR_METHOD(RemoveOpClock)
  TOLVANE_FRONT_DOOR_METHOD(FetchOpClocks)
  TOLVANE_FRONT_DOOR_METHOD(FetchCachedOpClocks)
#undef TOLVANE_FRONT_DOOR_METHOD

 private:
  // Log, refuse when insecure, then hand the call to its task.
  void Dispatch(const char* name, google::protobuf::RpcController* controller,
                const google::protobuf::Message* arg, google::protobuf::Message* result,
                google::protobuf::Closure* done);

  const Context context_;
};

}  // namespace velantra::tolvane::server
