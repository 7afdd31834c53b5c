// The front door's table: which calls reach their task, and the answer of
// each refused one, through the real task base and executor on a fake host.
#include "tolvane/server/front_door.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/task_host_testing.h"
#include "tolvane/server/tasks/task_executor.h"
#include "tolvane/server/tasks/task_interface.h"

namespace velantra::tolvane::server {
namespace {

// MakeDoor uses the first as the front door's own port, so with gRPC enforced a call arriving on
// 22222 is refused and one on 22223 goes through.
constexpr int32_t kTolvanePort = 22222;
constexpr int32_t kGrpcPort = 22223;

// The fake host with the server's own fence.
class FencedHost : public testing::FakeTaskHost {
 public:
  // The server:: prefix is needed: inside the class the bare name would find this member instead
  // of the free function under test.
  bool CheckMastershipAndSetAppError(int64_t incarnation_id, net::ProtoRpc* rpc) override {
    return server::CheckMastershipAndSetAppError(is_master, master_incarnation_id,
                                                 incarnation_id, static_master, rpc);
  }
  bool is_master = true;
  bool static_master = false;
};

// Stands in for a key task: its body only marks the reply.
class MarkingTask : public TaskInterface {
 public:
  // The result and the counter are borrowed and must outlive the task.
  MarkingTask(TaskExecutor* executor, net::ProtoRpc* rpc, const stub::SessionInfo* info,
              std::function<void()> done, stub::UpdateKeyResult* result, int* runs)
      : TaskInterface(executor, rpc, info, std::move(done), false), result_(result), runs_(runs) {}

 protected:
  // Leaves two traces, the counter and the text in the result, so the table can tell that a
  // refused call never got as far as the body.
  void RunImpl(const std::shared_ptr<DbWrapper>&, const std::shared_ptr<misc::MemTracer>&) override {
    ++*runs_;
    result_->set_value_at_server("ran");
  }

 private:
  stub::UpdateKeyResult* const result_;
  int* const runs_;
};

// Lives on the test's stack and does not free itself, so running it twice shows up as a count of
// 2. It suits only calls that get answered, because an unrun closure is deleted by its CallDone.
class DoneCounter : public google::protobuf::Closure {
 public:
  explicit DoneCounter(int* count) : count_(count) {}
  void Run() override { ++*count_; }

 private:
  int* const count_;
};

// The defaults describe a call that is served: incarnation 5 and session 7 match SetUp, and it
// arrives on the gRPC port. Each table row names only what differs from that.
struct Row {
  const char* name;
  bool in_memory = false;
  bool enforce_grpc = false;
  int32_t local_port = kGrpcPort;
  bool is_master = true;
  bool static_master = false;
  int64_t incarnation = 5;
  int64_t session = 7;
  bool timed_out = false;
  ErrorProto::Type error = ErrorProto::kNoError;
  // Left empty, the error text is not compared, only the error type.
  const char* detail = "";
  // Kept apart from the error because the fence, session and timeout refusals come after the
  // starter has queued the task. Only the port refusal happens before the registry is consulted.
  bool queued = true;
};

class FrontDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These two numbers are the Row defaults, so change them together.
    host_.MakeMaster(5);
    host_.AddSession(7);
    executor_ = std::make_shared<TaskExecutor>(&host_);
    auto registry = std::make_shared<TaskRegistry>();
    // The front door knows the executor only as a shared_ptr<void>, so the starter casts it back.
    // That is valid because MakeDoor puts a TaskExecutor in the context. It also casts the
    // argument and result to the types of the RPC it is registered for.
    registry->Register("UpdateKey", [this](const std::shared_ptr<void>& handle, TaskCall call) {
      ++queued_;
      auto* executor = static_cast<TaskExecutor*>(handle.get());
      const auto* arg = static_cast<const stub::UpdateKeyArg*>(call.arg);
      executor->QueueTask(std::make_shared<MarkingTask>(
          executor, call.rpc, &arg->session_info(), std::move(call.done),
          static_cast<stub::UpdateKeyResult*>(call.result), &runs_));
    });
    // Kept as pointer to const once filled, the type the context takes.
    registry_ = registry;
  }
  // The fixture lets go of the executor while host_, whose address the executor was given, is
  // still alive, and pumps the host after that.
  void TearDown() override {
    executor_.reset();
    host_.Pump();
  }

  // The get_master handler stays empty, so a GetMaster call on this door would be answered with
  // kRetry.
  FrontDoor MakeDoor(bool in_memory, bool enforce) {
    FrontDoor::Context context;
    context.in_memory = in_memory;
    context.node_id = 1;
    context.tolvane_port = kTolvanePort;
    context.enforce_grpc = [enforce] { return enforce; };
    context.task_executor = executor_;
    context.tasks = registry_;
    return FrontDoor(std::move(context));
  }

  // The first endpoint is the server's side, whose port the refusal compares; the second is the
  // peer, with a port that plays no part in the checks.
  static net::ProtoRpc::Ptr ServerRpc(int32_t local_port) {
    auto rpc = net::ProtoRpc::CreatePtr(true);
    rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
        1, std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), local_port),
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), 40000)));
    return rpc;
  }

  // Declared before executor_ so that it is destroyed after it, as the executor holds a pointer to
  // it.
  FencedHost host_;
  std::shared_ptr<TaskExecutor> executor_;
  std::shared_ptr<const TaskRegistry> registry_;
  int queued_ = 0;
  int runs_ = 0;
};

TEST_F(FrontDoorTest, UpdateKeyTable) {
  const std::vector<Row> rows = {
      {.name = "served"},
      {.name = "not master", .is_master = false, .error = ErrorProto::kNotMaster,
       .detail = "This server is not the current Tolvane master."},
      {.name = "older incarnation", .incarnation = 4, .error = ErrorProto::kIncarnationIdMismatch,
       .detail = "Received request with stale incarnation id.Received incarnation: 4, Master "
                 "incarnation: 5."},
      {.name = "newer incarnation", .incarnation = 6, .error = ErrorProto::kCriticalError,
       .detail = "Received request with stale incarnation id.Received incarnation: 6, Master "
                 "incarnation: 5."},
      // Fenced also with a static master; only its own sentinel passes.
      {.name = "static master, stale", .static_master = true, .incarnation = 4,
       .error = ErrorProto::kIncarnationIdMismatch},
      {.name = "static master, sentinel", .static_master = true,
       .incarnation = kStaticMasterIncarnationId},
      {.name = "sentinel without a static master", .incarnation = kStaticMasterIncarnationId,
       .error = ErrorProto::kCriticalError},
      {.name = "missing session", .session = 8, .error = ErrorProto::kClientSessionNotFound,
       .detail = "Session 8 not found/expired at the master."},
      {.name = "already timed out", .timed_out = true, .error = ErrorProto::kTimeout},
      {.name = "SunRPC while gRPC is enforced", .enforce_grpc = true, .local_port = kTolvanePort,
       .error = ErrorProto::kEncryptionRequired,
       .detail = "Secure grpc transport must be used to communicate with Tolvane Server.",
       .queued = false},
      {.name = "gRPC port while enforced", .enforce_grpc = true},
      {.name = "SunRPC, not enforced", .local_port = kTolvanePort},
      {.name = "memory mode never refuses", .in_memory = true, .enforce_grpc = true,
       .local_port = kTolvanePort},
  };
  // Every row gets a door and an rpc of its own, but the fixture's counters keep growing, so the
  // checks below compare differences.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.is_master = row.is_master;
    host_.static_master = row.static_master;
    FrontDoor door = MakeDoor(row.in_memory, row.enforce_grpc);
    auto rpc = ServerRpc(row.local_port);
    // In the timed-out row the request arrived 1,000,000 microseconds ago, one second, against a
    // timeout of 10 milliseconds, so its time is up before the task is queued.
    rpc->mutable_request()->set_server_recv_time_usecs(host_.now_usecs() -
                                                       (row.timed_out ? 1'000'000 : 0));
    if (row.timed_out) rpc->mutable_request()->SetTimeoutMsecs(10);
    stub::UpdateKeyArg arg;
    arg.mutable_session_info()->set_session_id(row.session);
    arg.mutable_session_info()->set_master_incarnation_id(row.incarnation);
    arg.set_key("k");
    stub::UpdateKeyResult result;
    int dones = 0;
    const int queued_before = queued_;
    const int runs_before = runs_;
    DoneCounter done(&dones);
    door.UpdateKey(rpc.get(), &arg, &result, &done);
    // The starter only queues the task, so the host has to be pumped before the results are looked
    // at.
    host_.Pump();
    // Holds for served and refused rows alike: whichever stage ends the call, it is answered once.
    EXPECT_EQ(dones, 1);
    EXPECT_EQ(rpc->response()->AppError(), row.error);
    if (*row.detail) {
      EXPECT_EQ(rpc->response()->ErrorDetail(), row.detail);
    }
    EXPECT_EQ(queued_ - queued_before, row.queued ? 1 : 0);
    // The body runs exactly in the rows that expect no error, even though refused rows may have
    // been queued.
    const bool ran = row.error == ErrorProto::kNoError;
    EXPECT_EQ(runs_ - runs_before, ran ? 1 : 0);
    EXPECT_EQ(result.value_at_server(), ran ? "ran" : "");
    if (!ran) {
      EXPECT_FALSE(rpc->response()->result_with_app_error());
    }
  }
}

// Each of the 28 task-bound RPCs reaches the starter registered under its
// own name, with its own argument and result.
TEST_F(FrontDoorTest, EveryRpcReachesItsOwnStarter) {
  auto registry = std::make_shared<TaskRegistry>();
  std::vector<std::string> reached;
  // Walking the service descriptor instead of a written list means an RPC added to the service is
  // tested without touching this loop.
  const auto* service = stub::RpcService::descriptor();
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* method = service->method(i);
    registry->Register(method->name(), [&reached, method](const std::shared_ptr<void>&,
                                                          TaskCall call) {
      EXPECT_EQ(call.method, method->name());
      // Descriptors are unique per message type, so comparing the pointers is enough to show that
      // the argument and result were not mixed up with another RPC's.
      EXPECT_EQ(call.arg->GetDescriptor(), method->input_type());
      EXPECT_EQ(call.result->GetDescriptor(), method->output_type());
      reached.push_back(call.method);
      // Answers inside the starter, so no executor or pumping is needed here.
      call.done();
    });
  }
  // With enforce_grpc empty no call is refused for its port, and the missing executor does no harm
  // because the starters ignore their handle.
  FrontDoor::Context context;
  context.tasks = registry;
  FrontDoor door(std::move(context));
  std::vector<std::string> expected;
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* method = service->method(i);
    // GetMaster has a starter registered too, but its method never consults the registry. It is
    // answered with kRetry as there is no handler, so its closure still runs once while its name
    // stays out of the reached list.
    if (method->name() != "GetMaster") expected.push_back(method->name());
    auto rpc = ServerRpc(kGrpcPort);
    std::unique_ptr<google::protobuf::Message> arg(door.GetRequestPrototype(method).New());
    std::unique_ptr<google::protobuf::Message> result(door.GetResponsePrototype(method).New());
    int dones = 0;
    DoneCounter done(&dones);
    // The generated CallMethod picks the virtual method from the descriptor, the way a server
    // would, so the override itself is exercised and not just Dispatch.
    door.CallMethod(method, rpc.get(), arg.get(), result.get(), &done);
    EXPECT_EQ(dones, 1) << method->name();
  }
  // Fails when the service gains or loses an RPC, a reminder to bring both macro lists into line.
  EXPECT_EQ(service->method_count(), 29);
  EXPECT_EQ(reached, expected);
}

// An RPC whose task is not registered gets an error at once, never silence.
TEST_F(FrontDoorTest, UnregisteredTaskIsAnswered) {
  // SetUp registers UpdateKey alone, so LookupKey has no starter. The answer comes from Dispatch
  // itself, which is why nothing is pumped.
  FrontDoor door = MakeDoor(false, false);
  auto rpc = ServerRpc(kGrpcPort);
  stub::LookupKeyArg arg;
  stub::LookupKeyResult result;
  int dones = 0;
  DoneCounter done(&dones);
  door.LookupKey(rpc.get(), &arg, &result, &done);
  EXPECT_EQ(dones, 1);
  EXPECT_EQ(rpc->response()->AppError(), ErrorProto::kMethodError);
  EXPECT_EQ(rpc->response()->ErrorDetail(), NoTaskDetail("LookupKey"));
}

// A closure as the RPC server makes them: it frees itself when run.
class SelfFreeingDone : public google::protobuf::Closure {
 public:
  // The counters live outside the object, since it is gone by the time they are read.
  SelfFreeingDone(int* runs, int* frees) : runs_(runs), frees_(frees) {}
  // Counts every way of being freed, both the delete in Run and a delete by a CallDone that was
  // never run.
  ~SelfFreeingDone() override { ++*frees_; }
  void Run() override {
    ++*runs_;
    delete this;
  }

 private:
  int* const runs_;
  int* const frees_;
};

// A call is answered once, or, when whatever holds it ends without
// answering (a task dropped as the server stops), released with what it
// holds instead of leaking; it is never run after that.
TEST_F(FrontDoorTest, DroppedCallIsReleasedAndAnsweredCallFreedOnce) {
  // Declared before the registry and the door because the starter captures it by reference. Moving
  // each call in here plays the part of a task that holds it.
  std::vector<TaskCall> held;
  auto registry = std::make_shared<TaskRegistry>();
  registry->Register("UpdateKey", [&held](const std::shared_ptr<void>&, TaskCall call) {
    held.push_back(std::move(call));
  });
  FrontDoor::Context context;
  context.tasks = registry;
  FrontDoor door(std::move(context));
  // Answered: done() runs the closure, which frees itself, and clearing the vector then finds a
  // null pointer, giving 1 run and 1 free. Dropped: clearing destroys the last copy of done, which
  // deletes the unrun closure, giving 0 runs and 1 free.
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "answered");
    auto rpc = ServerRpc(kGrpcPort);
    stub::UpdateKeyArg arg;
    stub::UpdateKeyResult result;
    int runs = 0, frees = 0;
    // The closure belongs to the call from here on, so the test must not delete it.
    door.UpdateKey(rpc.get(), &arg, &result, new SelfFreeingDone(&runs, &frees));
    ASSERT_EQ(held.size(), 1u);
    if (!drop) held[0].done();
    held.clear();
    EXPECT_EQ(runs, drop ? 0 : 1);
    EXPECT_EQ(frees, 1);
  }
}

// GetMaster is refused like the others, its closure run once by the
// handler, not inside the refusal.
TEST_F(FrontDoorTest, GetMasterRefusedOnTheInsecurePort) {
  int lookups = 0;
  FrontDoor::Context context;
  context.tolvane_port = kTolvanePort;
  context.enforce_grpc = [] { return true; };
  // Counts the calls that get past the port check and, as any handler must, runs the closure.
  context.get_master = [&](net::ProtoRpc*, const stub::GetMasterArg*, stub::GetMasterResult*,
                           google::protobuf::Closure* done) {
    ++lookups;
    done->Run();
  };
  FrontDoor door(std::move(context));
  // Port 22222 is refused before the handler and 22223 reaches it, so the closure runs once in
  // both passes while lookups ends at 1.
  for (int32_t port : {kTolvanePort, kGrpcPort}) {
    auto rpc = ServerRpc(port);
    stub::GetMasterArg arg;
    stub::GetMasterResult result;
    int dones = 0;
    DoneCounter done(&dones);
    door.GetMaster(rpc.get(), &arg, &result, &done);
    EXPECT_EQ(dones, 1);
    EXPECT_EQ(rpc->response()->AppError(),
              port == kTolvanePort ? ErrorProto::kEncryptionRequired : ErrorProto::kNoError);
  }
  EXPECT_EQ(lookups, 1);
  // Calls the check directly with no closure: it still reports the refusal and sets the error,
  // leaving the answer to its caller, which is how GetMaster uses it.
  auto rpc = ServerRpc(kTolvanePort);
  EXPECT_TRUE(door.FailInsecureRpc(rpc.get(), nullptr));
  EXPECT_EQ(rpc->response()->AppError(), ErrorProto::kEncryptionRequired);
}

}  // namespace
}  // namespace velantra::tolvane::server
