/*
 * Takes each RPC of the service from the server to its task and answers on the spot those it
 * refuses. The RPC methods stamped out by the macro meet in Dispatch, which logs, applies the port
 * check, looks the name up in the registry and passes the starter a TaskCall. GetMaster takes the
 * same first steps but ends in a handler from the context. A refusal sets the error on the reply
 * before its closure runs, since running it sends the reply. The mastership fence is not part of
 * this path: tasks call it later, with the incarnation their caller sent.
 */
#include "tolvane/server/front_door.h"

#include <atomic>
#include <memory>
#include <utility>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/base/error.pb.h"

namespace velantra::tolvane::server {

// An empty starter ends the process here, at registration, so a pointer returned by Find can be
// called without a further check.
void TaskRegistry::Register(const std::string& method, Starter starter) {
  CHECK(starter) << method;
  starters_[method] = std::move(starter);
}

// Points into the map. Adding other names leaves the pointer valid, but registering the same name
// again overwrites the starter it points to. There is no lock here, so registration has to be over
// before calls look names up concurrently.
const TaskRegistry::Starter* TaskRegistry::Find(const std::string& method) const {
  auto it = starters_.find(method);
  return it == starters_.end() ? nullptr : &it->second;
}

std::string NoTaskDetail(const std::string& method) {
  return "RPC " + method + " is not served by this server.";
}

namespace {

// Only fills in the reply. It never runs a closure, so whoever calls it still has to see that the
// call is answered.
void SetError(net::ProtoRpc* rpc, ErrorProto::Type type, std::string detail) {
  rpc->mutable_response()->SetAppError(type);
  rpc->mutable_response()->SetErrorDetail(std::move(detail));
  rpc->mutable_response()->set_result_with_app_error(false);
}

// A call's closure until it runs. Closures come from the RPC server and
// free themselves when run; one whose holder ends without running it (a
// task dropped when the server stops) is freed here with the request, the
// connection or channel it came on, and its argument and result, instead of
// staying for good. Its caller sees the connection end, never an answer
// that might be wrong.
class CallDone {
 public:
  explicit CallDone(google::protobuf::Closure* done) : done_(done) {}
  // After Run the pointer is already null and the delete does nothing; otherwise this frees a
  // closure that was never run.
  ~CallDone() { delete done_.exchange(nullptr); }
  CallDone(const CallDone&) = delete;
  CallDone& operator=(const CallDone&) = delete;

  // The pointer is swapped out before the closure runs, so a second or concurrent Run finds null
  // and does nothing, and the destructor can't delete a closure that has already freed itself.
  void Run() {
    if (google::protobuf::Closure* done = done_.exchange(nullptr)) done->Run();
  }

 private:
  std::atomic<google::protobuf::Closure*> done_;
};

}  // namespace

bool CheckMastershipAndSetAppError(bool is_master, int64_t master_incarnation_id,
                                   int64_t incarnation_id, bool static_master,
                                   net::ProtoRpc* rpc) {
  CHECK(rpc) << "protorpc";
  // Mastership is tested first: on a server that is not the master the incarnations are not
  // compared at all.
  if (!is_master) {
    LOG(INFO) << "Received request when server is not the master.";
    SetError(rpc, ErrorProto::kNotMaster, "This server is not the current Tolvane master.");
    return false;
  }
  // A client that learned the master from a static address has no real
  // incarnation to send; every other caller is fenced, whatever the view
  // size, so a client never talks to a master older than one it knew.
  if (static_master && incarnation_id == kStaticMasterIncarnationId) return true;
  // With the master at 5, a caller sending 4 gets kIncarnationIdMismatch, while one sending 6 has
  // seen a later master than this one and gets kCriticalError. The static sentinel is the largest
  // int64, so without static_master it counts as newer too.
  if (incarnation_id != master_incarnation_id) {
    SetError(rpc,
             master_incarnation_id < incarnation_id ? ErrorProto::kCriticalError
                                                    : ErrorProto::kIncarnationIdMismatch,
             StringPrintf("Received request with stale incarnation id.Received incarnation: "
                          "%ld, Master incarnation: %ld.",
                          static_cast<long>(incarnation_id),
                          static_cast<long>(master_incarnation_id)));
    return false;
  }
  return true;
}

FrontDoor::FrontDoor(Context context) : context_(std::move(context)) {}

FrontDoor::~FrontDoor() = default;

void FrontDoor::LogRpc(const std::string& name, net::ProtoRpc* rpc) const {
  CHECK(rpc) << "protorpc";
  const auto& conn = rpc->connection_handle();
  // The level is tested before the endpoints are fetched, so calls cost little when this logging
  // is off. A call without a connection is not logged.
  if (!conn || !VLOG_IS_ON(3)) return;
  const auto peer = conn->remote_endpoint();
  const auto local = conn->local_endpoint();
  VLOG(3) << "Recieved Rpc : " << name << " from : " << (peer ? peer->ToString() : "")
          << "node : " << context_.node_id << " on port :" << (local ? local->port() : -1);
}

bool FrontDoor::FailInsecureRpc(net::ProtoRpc* rpc, google::protobuf::Closure* done) const {
  // Comes before the connection is looked at, so in-memory calls need not have one.
  if (context_.in_memory) return false;
  // Asked anew for each call, so the answer may change while the server runs.
  if (!context_.enforce_grpc || !context_.enforce_grpc()) return false;
  CHECK(rpc) << "protorpc";
  const auto& conn = rpc->connection_handle();
  CHECK(conn) << "tcp_connection";
  const auto local = conn->local_endpoint();
  const int32_t local_port = local ? local->port() : -1;
  // The local port the call arrived on decides, not anything the client says about itself.
  if (local_port != context_.tolvane_port) return false;
  SetError(rpc, ErrorProto::kEncryptionRequired,
           "Secure grpc transport must be used to communicate with Tolvane Server.");
  const auto peer = conn->remote_endpoint();
  VLOG(2) << "Failing insecure rpc from client : " << (peer ? peer->ToString() : "")
          << " Recieved on port : " << local_port;
  // Runs last because it sends the reply: the error must be set by then, and rpc is not touched
  // afterwards.
  if (done) done->Run();
  return true;
}

void FrontDoor::Dispatch(const char* name, google::protobuf::RpcController* controller,
                         const google::protobuf::Message* arg, google::protobuf::Message* result,
                         google::protobuf::Closure* done) {
  // The cast is unchecked, so every controller passed in must really be a ProtoRpc.
  auto* rpc = static_cast<net::ProtoRpc*>(controller);
  LogRpc(name, rpc);
  // The closure has already run when this returns true, so nothing may touch the call after it.
  if (FailInsecureRpc(rpc, done)) return;
  const TaskRegistry::Starter* starter =
      context_.tasks ? context_.tasks->Find(name) : nullptr;
  if (!starter) {
    SetError(rpc, ErrorProto::kMethodError, NoTaskDetail(name));
    done->Run();
    return;
  }
  TaskCall call;
  call.method = name;
  call.rpc = rpc;
  call.arg = arg;
  call.result = result;
  // std::function needs a copyable target and CallDone can't be copied, so the copies share one.
  // When the last copy goes without having been called, the closure is freed.
  call.done = [once = std::make_shared<CallDone>(done)] { once->Run(); };
  (*starter)(context_.task_executor, std::move(call));
}

void FrontDoor::GetMaster(google::protobuf::RpcController* controller,
                          const stub::GetMasterArg* arg, stub::GetMasterResult* result,
                          google::protobuf::Closure* done) {
  auto* rpc = static_cast<net::ProtoRpc*>(controller);
  LogRpc("GetMaster", rpc);
  // Passing null keeps the refusal from running the closure, which is then run here exactly once.
  if (FailInsecureRpc(rpc, nullptr)) {
    done->Run();
    return;
  }
  if (!context_.get_master) {
    SetError(rpc, ErrorProto::kRetry, "No records returned from Avahi.");
    done->Run();
    return;
  }
  // The handler gets the bare closure, without the CallDone wrapper, so it must run it itself.
  context_.get_master(rpc, arg, result, done);
}

// The method's own name, turned into a string, is the registry key. A starter registered under any
// other spelling is not found, and the call is answered with kMethodError.
#define TOLVANE_FRONT_DOOR_DISPATCH(Name)                                                  \
  void FrontDoor::Name(google::protobuf::RpcController* controller,                       \
                       const stub::Name##Arg* arg, stub::Name##Result* result,            \
                       google::protobuf::Closure* done) {                                 \
    Dispatch(#Name, controller, arg, result, done);                                       \
  }
// Must list every method declared in the header except GetMaster, which is written out above.
TOLVANE_FRONT_DOOR_DISPATCH(ReserveSessionId)
TOLVANE_FRONT_DOOR_DISPATCH(EstablishSession)
TOLVANE_FRONT_DOOR_DISPATCH(FindHealthySessions)
TOLVANE_FRONT_DOOR_DISPATCH(CloseSession)
TOLVANE_FRONT_DOOR_DISPATCH(KeepAlive)
TOLVANE_FRONT_DOOR_DISPATCH(RegisterSession)
TOLVANE_FRONT_DOOR_DISPATCH(UpdateKey)
TOLVANE_FRONT_DOOR_DISPATCH(LookupKey)
TOLVANE_FRONT_DOOR_DISPATCH(DeleteKey)
TOLVANE_FRONT_DOOR_DISPATCH(WatchKey)
TOLVANE_FRONT_DOOR_DISPATCH(CancelWatchKey)
TOLVANE_FRONT_DOOR_DISPATCH(AcquireLock)
TOLVANE_FRONT_DOOR_DISPATCH(ReleaseLock)
TOLVANE_FRONT_DOOR_DISPATCH(FetchLockHolders)
TOLVANE_FRONT_DOOR_DISPATCH(WatchLock)
TOLVANE_FRONT_DOOR_DISPATCH(CancelWatchLock)
TOLVANE_FRONT_DOOR_DISPATCH(AtomicIncrement)
TOLVANE_FRONT_DOOR_DISPATCH(TransformKey)
TOLVANE_FRONT_DOOR_DISPATCH(RegisterLiveness)
TOLVANE_FRONT_DOOR_DISPATCH(WatchLiveness)
TOLVANE_FRONT_DOOR_DISPATCH(CancelWatchLiveness)
TOLVANE_FRONT_DOOR_DISPATCH(FetchLive)
TOLVANE_FRONT_DOOR_DISPATCH(LookupConstituentHealth)
TOLVANE_FRONT_DOOR_DISPATCH(LookupConstituentStats)
TOLVANE_FRONT_DOOR_DISPATCH(RecordOpClock)
TOLVANE_FRONT_DOOR_DISPATCH(RemoveOpClock)
TOLVANE_FRONT_DOOR_DISPATCH(FetchOpClocks)
TOLVANE_FRONT_DOOR_DISPATCH(FetchCachedOpClocks)
#undef TOLVANE_FRONT_DOOR_DISPATCH

}  // namespace velantra::tolvane::server
