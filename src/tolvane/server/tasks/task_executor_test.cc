/*
 * Drives the executor through a fake host whose closures run when a test pumps them, whose clock
 * moves by hand and whose store can hold back the news that a record is durable. Tests queue
 * scripted tasks, pump to let a batch run, then complete the store and pump again so the batch
 * finishes and its callbacks fire. Each RPC task's callback appends its name and error code to one
 * shared list, so a single comparison covers which requests were answered, in what order and with
 * what result. While completions are held the batch stays outstanding, which lets a test look at
 * the queue between two batches.
 */
#include "tolvane/server/tasks/task_executor.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/tasks/liveness_tasks.h"
#include "tolvane/server/tasks/lock_tasks.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/task_host_testing.h"
#include "tolvane/server/tasks/task_rig_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::FakeTaskHost;
using testing::KeyValue;

// A task whose body runs a given function and records that it ran.
class ScriptedTask : public TaskInterface {
 public:
  using Body = std::function<void(ScriptedTask*, const std::shared_ptr<DbWrapper>&)>;
  ScriptedTask(TaskExecutor* executor, net::ProtoRpc* rpc, const stub::SessionInfo* info,
               std::function<void()> done, bool session_less, Body body)
      : TaskInterface(executor, rpc, info, std::move(done), session_less), body_(std::move(body)) {}

  // Set as the body begins, so it stays false for a task that was refused, answered early or
  // dropped from the queue. A task that is put back and run again just sets it once more.
  bool ran = false;
  // When true the task counts as already answered at queueing time. The override sets no error on
  // the RPC, so such a reply is recorded with code 0.
  bool retry = false;
  // Can only add urgency: when false, the base class still decides.
  bool urgent = false;
  bool MaybeSendRetry() override { return retry; }
  bool Urgent() const override { return urgent || TaskInterface::Urgent(); }
  using TaskInterface::FitsInBatch;
  using TaskInterface::GenerateUniqueIdForSession;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>&) override {
    ran = true;
    // An empty body is allowed, and calling an empty std::function would throw.
    if (body_) body_(this, db_wrapper);
  }

 private:
  Body body_;
};

// Owns what the tasks point to. Tasks get raw RPC and session pointers, so the fixture keeps both
// alive in rpcs_ until the executor and its queue are gone.
class TaskExecutorTest : public ::testing::Test {
 protected:
  // Session 7 is the default caller in RpcTask; a test that uses another id must add it first or
  // expect the session to be unknown.
  void SetUp() override { host_.AddSession(7, "tester"); }
  void TearDown() override {
    // The executor goes first because tasks still in its queue hold raw pointers to the RPCs and
    // session infos that rpcs_ owns.
    executor_.reset();
    rpcs_.clear();
  }

  // One session-bound RPC task; its reply is recorded in replies_.
  std::shared_ptr<ScriptedTask> RpcTask(const std::string& name, ScriptedTask::Body body = {},
                                        int32_t timeout_msecs = 0, int64_t session_id = 7,
                                        int64_t incarnation = 1, int64_t data_bytes = -1) {
    auto rpc = net::ProtoRpc::CreatePtr(true);
    // A negative size leaves the request without an argument, while 0 still attaches one with a
    // key and empty data. The size tests use that to measure the fixed overhead.
    if (data_bytes >= 0) {
      auto* arg = new stub::UpdateKeyArg();  // owned by the server-side RPC
      arg->set_key("k");
      arg->set_data(std::string(data_bytes, 'd'));
      rpc->mutable_request()->set_arg_proto(arg);
    }
    // Stamped from the fake clock, so a timeout counts from the moment the task is built, not from
    // when it is queued. Moving the clock between the two makes a request late.
    rpc->mutable_request()->set_server_recv_time_usecs(host_.now_usecs());
    if (timeout_msecs > 0) rpc->mutable_request()->SetTimeoutMsecs(timeout_msecs);
    auto info = std::make_shared<stub::SessionInfo>();
    info->set_session_id(session_id);
    info->set_master_incarnation_id(incarnation);
    // The task below receives only raw pointers, so this entry is what keeps the RPC and its
    // session info alive.
    rpcs_.push_back({rpc, info});
    net::ProtoRpc* raw = rpc.get();
    auto task = std::make_shared<ScriptedTask>(
        executor_.get(), raw, info.get(),
        [this, name, raw] {
          // Probes whether the global lock is free at the moment of the reply, and gives it
          // straight back so the next callback or batch can take it. A reply sent under the lock
          // gains a ":locked" suffix and fails the exact comparisons in the tests.
          const bool lock_free = host_.global_lock()->TryExclusiveAcquire();
          if (lock_free) host_.global_lock()->Release();
          replies_.push_back(name + ":" + std::to_string(raw->response()->AppError()) +
                             (lock_free ? "" : ":locked"));
        },
        false, std::move(body));
    return task;
  }
  // Has no RPC, session or done callback, so nothing shows up in replies_; tests look at the
  // task's ran flag or at what its body did.
  std::shared_ptr<ScriptedTask> InternalTask(ScriptedTask::Body body = {}) {
    return std::make_shared<ScriptedTask>(executor_.get(), nullptr, nullptr, nullptr, false,
                                          std::move(body));
  }
  static ScriptedTask::Body WriteKey(const std::string& name, const std::string& data = "v") {
    return [name, data](ScriptedTask*, const std::shared_ptr<DbWrapper>& w) {
      const std::string key = DbUtils::GetDbKeyForKeyRecord(name);
      // The key may already exist, either from an earlier batch or from a task before this one in
      // the same batch. Creation is the fallback for when the lookup yields nothing.
      auto value = w->MutableDbValue(key);
      if (!value) value = w->CreateNewDbValue(key);
      *value = KeyValue(name, 0, data);
    };
  }

  // Declared ahead of the two references below, which are bound to its members. Resetting
  // executor_ therefore destroys the rig's own executor.
  testing::TaskRig rig_;
  FakeTaskHost& host_ = rig_.host;
  std::unique_ptr<TaskExecutor>& executor_ = rig_.executor;
  std::vector<std::pair<net::ProtoRpc::Ptr, std::shared_ptr<stub::SessionInfo>>> rpcs_;
  std::vector<std::string> replies_;
};

// Replies leave only once the log reports the batch durable, in run order,
// after the global lock is released; the whole batch is one record.
TEST_F(TaskExecutorTest, RepliesFollowDurabilityInRunOrderAfterLockRelease) {
  host_.store()->hold_completions = true;
  // Counted as a difference, so records already in the log do not matter.
  const size_t before = host_.Written().size();
  executor_->QueueTask(RpcTask("w1", WriteKey("x")));
  executor_->QueueTask(RpcTask("r1"));
  executor_->QueueTask(RpcTask("w2", WriteKey("y")));
  host_.Pump();
  EXPECT_TRUE(replies_.empty());
  // Two writers and a reader share one record, and it is written before anyone has been answered.
  ASSERT_EQ(host_.Written().size(), before + 1);
  host_.store()->CompleteAll();
  host_.Pump();
  // The bare ":0" endings also show that the lock was free at each reply. The reader r1 changed
  // nothing, yet it keeps its place between the two writers.
  EXPECT_EQ(replies_, (std::vector<std::string>{"w1:0", "r1:0", "w2:0"}));
}

TEST_F(TaskExecutorTest, ReadOnlyRpcWaitsForTheMarker) {
  host_.store()->hold_completions = true;
  executor_->QueueTask(RpcTask("read"));
  host_.Pump();
  EXPECT_TRUE(replies_.empty());
  const auto record = host_.Written().back();
  // A batch without changes still writes a record, one that updates just the quorum marker. The
  // read is answered once that record is durable.
  ASSERT_EQ(record.updated_keys_size(), 1);
  EXPECT_EQ(record.updated_keys(0), DbWrapper::GetDbKeyForQuorumMarker());
  host_.store()->CompleteAll();
  host_.Pump();
  EXPECT_EQ(replies_, std::vector<std::string>{"read:0"});
}

// The checks of every session-bound task, as a table.
TEST_F(TaskExecutorTest, ChecksBeforeTheBody) {
  // The first refused row has two faults at once, a passed deadline and a host that is not master,
  // and expects the timeout, which fixes the order of those checks. The incarnation rows show that
  // the direction matters: a caller behind the host gets a mismatch, a caller ahead of it a
  // critical error.
  struct Case {
    const char* name;
    int64_t master;        // host's master incarnation, -1: not master
    int64_t incarnation;   // caller's
    int64_t session_id;
    bool timed_out;
    int32_t error;
  } cases[] = {
      {"ok", 1, 1, 7, false, 0},
      {"timed out, not master", -1, 1, 7, true, ErrorProto::kTimeout},
      {"not master", -1, 1, 7, false, ErrorProto::kNotMaster},
      {"stale incarnation", 2, 1, 7, false, ErrorProto::kIncarnationIdMismatch},
      {"newer incarnation", 1, 2, 7, false, ErrorProto::kCriticalError},
      {"no session", 1, 1, 8, false, ErrorProto::kClientSessionNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replies_.clear();
    host_.master_incarnation_id = c.master;
    auto task = RpcTask("t", {}, c.timed_out ? 10 : 0, c.session_id, c.incarnation);
    // Moves the clock by exactly the 10 ms timeout, so reaching the deadline already counts as
    // late. The clock is not set back, which does not hurt later rows because each request is
    // stamped with the current time.
    if (c.timed_out) host_.set_now_usecs(host_.now_usecs() + 10'000);
    executor_->QueueTask(task);
    host_.Pump();
    EXPECT_EQ(task->ran, c.error == 0);
    // A refused request still gets exactly one reply, even though its body never ran.
    EXPECT_EQ(replies_, std::vector<std::string>{"t:" + std::to_string(c.error)});
    if (c.error == 0) {
      EXPECT_EQ(task->client_name(), "tester");
    }
    if (c.error == ErrorProto::kClientSessionNotFound) {
      EXPECT_EQ(rpcs_.back().first->response()->ErrorDetail(),
                "Session 8 not found/expired at the master.");
    }
  }
}

TEST_F(TaskExecutorTest, SessionLessAndInternalTasksSkipTheChecks) {
  // A session-bound request would be refused with kNotMaster in this state, so both bodies running
  // shows that the check was skipped.
  host_.master_incarnation_id = -1;
  auto rpc = net::ProtoRpc::CreatePtr(true);
  bool replied = false;
  auto session_less = std::make_shared<ScriptedTask>(executor_.get(), rpc.get(), nullptr,
                                                     [&] { replied = true; }, true, nullptr);
  auto internal = InternalTask();
  executor_->QueueTask(session_less);
  executor_->QueueTask(internal);
  host_.Pump();
  EXPECT_TRUE(session_less->ran);
  EXPECT_TRUE(internal->ran);
  EXPECT_TRUE(replied);
}

// The two calls in one body must see each other's update in the batch's view, giving 1 and 2. The
// second batch continues with 3 and 4, so the counter has to be carried in the database and not in
// the task or the view.
TEST_F(TaskExecutorTest, UniqueIdsStartAtOneAndDiffer) {
  std::vector<int64_t> ids;
  auto body = [&](ScriptedTask* t, const std::shared_ptr<DbWrapper>& w) {
    ids.push_back(t->GenerateUniqueIdForSession(w.get(), DbUtils::GetDbKeyForSessionIdGenerator()));
    ids.push_back(t->GenerateUniqueIdForSession(w.get(), DbUtils::GetDbKeyForSessionIdGenerator()));
  };
  executor_->QueueTask(InternalTask(body));
  host_.Pump();
  executor_->QueueTask(InternalTask(body));
  host_.Pump();
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(TaskExecutorTest, DoneCallbacksAppendedByCallbacksRunLast) {
  std::vector<int> order;
  auto rpc = net::ProtoRpc::CreatePtr(true);
  std::shared_ptr<ScriptedTask> task;
  task = std::make_shared<ScriptedTask>(
      executor_.get(), rpc.get(), nullptr,
      [&] {
        order.push_back(1);
        // Added while the callbacks are already being run, so the loop that runs them must cope
        // with a list that grows and must reach the new entry.
        task->AddDoneCallback([&] { order.push_back(3); });
      },
      true, [&](ScriptedTask* t, const std::shared_ptr<DbWrapper>&) {
        t->AddDoneCallback([&] { order.push_back(2); });
      });
  executor_->QueueTask(task);
  host_.Pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  task.reset();
}

TEST_F(TaskExecutorTest, RetriedTaskIsAnsweredAtOnceAndNeverRuns) {
  auto task = RpcTask("busy");
  task->retry = true;
  const size_t before = host_.Written().size();
  executor_->QueueTask(task);
  // Checked before any pumping: the answer is given inside QueueTask itself.
  EXPECT_EQ(replies_, std::vector<std::string>{"busy:0"});
  host_.Pump();
  EXPECT_FALSE(task->ran);
  // Not even a marker record is written, since the task never reached a batch.
  EXPECT_EQ(host_.Written().size(), before);
}

// Stop rules and the backlog judgement, one batch each.
TEST_F(TaskExecutorTest, BatchStopRules) {
  gflags::FlagSaver saver;
  // A batch count of -1 means no limit, and a size_limit of 0 is a signal to measure the limit
  // below, not a limit itself. The backlog rows fit a threshold of half the batch: after 6 tasks,
  // 3 left is normal and 4 left is backlogged, while after a batch of 1, 2 left is already too
  // many.
  struct Case {
    const char* name;
    int64_t batch_cnt;
    int64_t size_limit;
    int num_tasks;
    int expected_first_batch;
    bool backlogged;
  } cases[] = {
      {"no limit", -1, 5242880, 9, 9, false},
      {"count 1", 1, 5242880, 3, 1, true},
      {"count 6 of 9 leaves 3: normal", 6, 5242880, 9, 6, false},
      {"count 6 of 10 leaves 4: backlogged", 6, 5242880, 10, 6, true},
      {"size reached exactly", -1, 0, 3, 1, true},
  };
  int case_index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives every row its own keys, so each write creates a new record and the probe's create does
    // not meet a key left by an earlier row.
    const std::string prefix = "c" + std::to_string(case_index++) + "k";
    FLAGS_tolvane_task_executor_task_batch_cnt = c.batch_cnt;
    int64_t size_after_first = -1;
    if (c.size_limit == 0) {
      // Learn one task's size, then set the limit to exactly it.
      DbWrapper probe(&host_, host_.encapsulated_component());
      // The probe changes database values outside a batch, so it takes the global lock itself. It
      // must let go before the pump below, because the batch needs the same lock.
      ASSERT_TRUE(host_.global_lock()->TryExclusiveAcquire());
      auto v = probe.CreateNewDbValue(DbUtils::GetDbKeyForKeyRecord(prefix + "0"));
      *v = KeyValue(prefix + "0", 0, "v");
      size_after_first = probe.ApproxMutationSizeBytes();
      // Undoes the probe's record once its size is known, so the first task creates the key afresh
      // and arrives at the measured size.
      probe.DeleteDbValue(DbUtils::GetDbKeyForKeyRecord(prefix + "0"));
      host_.global_lock()->Release();
      FLAGS_tolvane_task_executor_mutation_size_limit_bytes = size_after_first;
    } else {
      FLAGS_tolvane_task_executor_mutation_size_limit_bytes = c.size_limit;
    }
    host_.store()->hold_completions = true;
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    for (int i = 0; i < c.num_tasks; ++i) {
      tasks.push_back(InternalTask(WriteKey(prefix + std::to_string(i))));
    }
    // Queue them all before any batch starts.
    for (auto& t : tasks) executor_->QueueTask(t);
    // Completions are held, so exactly one batch runs here and the next cannot start. That makes
    // the count below the size of the first batch.
    host_.Pump();
    int ran = 0;
    for (auto& t : tasks) ran += t->ran;
    EXPECT_EQ(ran, c.expected_first_batch);
    EXPECT_EQ(executor_->is_backlogged(), c.backlogged);
    // Later batches now complete by themselves, but the one already held still needs the
    // CompleteAll loop to let it go.
    host_.store()->hold_completions = false;
    while (host_.store()->CompleteAll() > 0) host_.Pump();
    host_.Pump();
    for (auto& t : tasks) EXPECT_TRUE(t->ran);
  }
}

// No client value can push a batch past what one log record carries: an
// oversized argument is refused before its body, a big one waits for a
// batch of its own.
TEST_F(TaskExecutorTest, OversizedArgumentsAreRefusedBeforeTheBody) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_server_max_task_arg_size_bytes = 1000;
  struct Case {
    const char* name;
    int64_t data_bytes;
    bool runs;
  } cases[] = {{"well below", 10, true}, {"at the cap", 0, true}, {"above the cap", 0, false}};
  // Taken by reference because the rows with 0 data bytes have their real size worked out and
  // stored in the loop.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    replies_.clear();
    if (c.data_bytes == 0) {
      // Size the data so the whole argument is exactly at, or one above, the cap.
      auto probe = RpcTask("probe", {}, 0, 7, 1, 0);
      // The size of an argument with empty data, which is the cost of the key and framing alone.
      const int64_t overhead = probe->ArgSizeBytes();
      // A first guess for the loops below. The 1 taken off allows for the length prefix: protobuf
      // stores a length up to 127 in one byte, but one near 1000 takes two.
      c.data_bytes = 1000 - overhead - 1 + (c.runs ? 0 : 1);
      // One more byte of data can grow the length prefix; settle on the target size.
      while (RpcTask("p", {}, 0, 7, 1, c.data_bytes)->ArgSizeBytes() > 1000 + !c.runs) {
        --c.data_bytes;
      }
      while (RpcTask("p", {}, 0, 7, 1, c.data_bytes)->ArgSizeBytes() < 1000 + !c.runs) {
        ++c.data_bytes;
      }
    }
    auto task = RpcTask("t", {}, 0, 7, 1, c.data_bytes);
    executor_->QueueTask(task);
    host_.Pump();
    EXPECT_EQ(task->ran, c.runs);
    EXPECT_EQ(replies_, std::vector<std::string>{
                            "t:" + std::to_string(c.runs ? 0 : ErrorProto::kMethodError)});
  }
}

TEST_F(TaskExecutorTest, BigRequestWaitsForABatchOfItsOwn) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_task_executor_mutation_size_limit_bytes = 2000;
  host_.store()->hold_completions = true;
  auto small = RpcTask("small", WriteKey("s"));
  // The body writes a tiny record, so it is the 1990-byte argument that keeps this task out of a
  // batch limited to 2000 bytes once the small task has used part of it.
  auto big = RpcTask("big", WriteKey("b"), 0, 7, 1, 1990);
  executor_->QueueTask(small);
  executor_->QueueTask(big);
  host_.Pump();
  EXPECT_TRUE(small->ran);
  EXPECT_FALSE(big->ran);
  host_.store()->CompleteAll();
  host_.Pump();
  // In an empty batch the same request is admitted, so waiting cannot go on forever.
  EXPECT_TRUE(big->ran);
  host_.store()->CompleteAll();
  host_.Pump();
  EXPECT_EQ(replies_, (std::vector<std::string>{"small:0", "big:0"}));
}

// A request that asks for more room than its batch has left waits for the
// next batch, where it runs first; one that cannot fit even an empty batch
// is refused, and the batch's other work goes on.
TEST_F(TaskExecutorTest, RequestsThatDoNotFitWaitOrAreRefused) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 40000;
  // Derived from the payload flag set just above, so it must be read after that flag is changed.
  const int64_t limit = TaskExecutor::MutationLimitBytes();
  std::vector<std::string> ran;
  auto asking = [&](const std::string& name, int64_t bytes) {
    return RpcTask(name, [&ran, name, bytes](ScriptedTask* t, const std::shared_ptr<DbWrapper>& w) {
      // Recorded before room is asked for, so a task that is put back shows up once per attempt.
      // Bodies can run more than once, which is why a real change must come after FitsInBatch says
      // yes.
      ran.push_back(name);
      if (t->FitsInBatch(bytes, name)) WriteKey(name)(t, w);
    });
  };
  host_.store()->hold_completions = true;
  executor_->QueueTask(RpcTask("first", WriteKey("first", std::string(3000, 'f'))));
  // The first task already holds over 3000 bytes, and 3000 + (limit - 1000) is 2000 above the
  // limit, so this one must wait although it would fit an empty batch.
  executor_->QueueTask(asking("near", limit - 1000));
  executor_->QueueTask(asking("over", limit + 1));
  executor_->QueueTask(RpcTask("after", WriteKey("after")));
  host_.Pump();
  EXPECT_EQ(ran, std::vector<std::string>{"near"});
  // The task that did not fit is back at the front, with the two behind it untouched: near, over
  // and after.
  EXPECT_EQ(executor_->pending_queue_size(), 3);
  while (host_.store()->CompleteAll() > 0) host_.Pump();
  // Batch two runs near again and it fits, then over finds the batch partly used and waits. Batch
  // three starts with over, which is too big even for an empty batch and is refused, and then
  // carries on with the last task.
  EXPECT_EQ(ran, (std::vector<std::string>{"near", "near", "over", "over"}));
  EXPECT_EQ(replies_, (std::vector<std::string>{
                          "first:0", "near:0",
                          "over:" + std::to_string(ErrorProto::kCriticalError), "after:0"}));
  for (const char* key : {"first", "near", "after"}) {
    EXPECT_TRUE(host_.db()->Lookup(DbUtils::GetDbKeyForKeyRecord(key))) << key;
  }
  EXPECT_FALSE(host_.db()->Lookup(DbUtils::GetDbKeyForKeyRecord("over")));
  EXPECT_EQ(executor_->pending_queue_size(), 0);
}

// The size caps must leave a request at its cap room in one replicated
// update; a setting that does not is named at start.
TEST(TaskExecutorSizeFlagsTest, CapsMustFitThePayload) {
  gflags::FlagSaver saver;
  // The default flag values must pass, or every row below would start from a broken setting.
  EXPECT_EQ(TaskExecutor::CheckSizeFlags(), "");
  struct Case {
    const char* name;
    std::function<void()> set;
    // Flags the error must mention. An empty list means the settings fit and no error is expected;
    // extra flags in the message are not treated as a failure.
    std::vector<std::string> named;
  } cases[] = {
      {"payload shrunk below the caps",
       [] { FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 14 << 20; },
       {"--tolvane_server_max_namespace_record_bytes", "--tolvane_server_max_task_arg_size_bytes",
        "--tolvane_paxos_protorpc_payload_limit_bytes"}},
      {"no payload", [] { FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 0; },
       {"--tolvane_paxos_protorpc_payload_limit_bytes"}},
      {"soft batch limit above the payload",
       [] { FLAGS_tolvane_task_executor_mutation_size_limit_bytes = 30 << 20; },
       {"--tolvane_task_executor_mutation_size_limit_bytes"}},
      {"lock cap raised", [] { FLAGS_tolvane_server_max_lock_record_bytes = 20 << 20; },
       {"--tolvane_server_max_lock_record_bytes"}},
      {"small payload with caps to match",
       [] {
         // A payload of 1 MiB is accepted when the other limits shrink with it, here to 256 KiB
         // for the batch and argument and 512 KiB for the records. The check is thus about how the
         // flags relate, not about fixed minimums.
         FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 1 << 20;
         FLAGS_tolvane_task_executor_mutation_size_limit_bytes = 256 << 10;
         FLAGS_tolvane_server_max_task_arg_size_bytes = 256 << 10;
         FLAGS_tolvane_server_max_namespace_record_bytes = 512 << 10;
         FLAGS_tolvane_server_max_lock_record_bytes = 512 << 10;
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the flags at the end of each row, so one row's bad setting cannot cause the next
    // row's error.
    gflags::FlagSaver inner;
    c.set();
    const std::string error = TaskExecutor::CheckSizeFlags();
    EXPECT_EQ(error.empty(), c.named.empty()) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    for (const auto& flag : c.named) EXPECT_NE(error.find(flag), std::string::npos) << error;
  }
}

// A flood of one session fills the queue: its requests past the limit are
// answered kRetry at once and never run, while light sessions (a server's
// own client), keep-alives and internal work are admitted and run ahead of
// the flood's queued rest. A full queue at twice the limit turns away even
// light sessions, never urgent work.
TEST_F(TaskExecutorTest, OverloadIsShedWhileLightSessionsAndKeepAlivesGoFirst) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_task_executor_max_pending_tasks = 4;
  FLAGS_tolvane_task_executor_session_fair_share_tasks = 2;
  for (int64_t id : {9, 11, 12, 13, 14}) host_.AddSession(id);
  host_.store()->hold_completions = true;
  std::vector<std::shared_ptr<ScriptedTask>> refused;
  // With a share of 2 and a limit of 4, f0 and f1 join the front lane, f2 and f3 wait in the back
  // lane, and f4 and f5 meet a full queue and are refused. Nothing runs until the pump, so the
  // queue length is exact at every step.
  for (int i = 0; i < 6; ++i) {
    auto task = RpcTask("f" + std::to_string(i), WriteKey("flood"));
    if (i >= 4) refused.push_back(task);
    executor_->QueueTask(task);
  }
  // The next four requests come from sessions with nothing pending, so they are admitted beyond
  // the limit and bring the queue from 4 to 8. At 8, twice the limit, i0 is turned away although
  // its session is just as light.
  executor_->QueueTask(RpcTask("e0", WriteKey("embedded"), 0, 9));
  executor_->QueueTask(RpcTask("g0", {}, 0, 11));
  executor_->QueueTask(RpcTask("h0", {}, 0, 12));
  executor_->QueueTask(RpcTask("h1", {}, 0, 13));
  refused.push_back(RpcTask("i0", {}, 0, 14));
  executor_->QueueTask(refused.back());
  // Belongs to the flooding session and arrives at a queue of 8, so urgency alone gets it in.
  auto keep_alive = RpcTask("ka");
  keep_alive->urgent = true;
  executor_->QueueTask(keep_alive);
  bool internal_ran = false;
  executor_->QueueTask(
      InternalTask([&](ScriptedTask*, const std::shared_ptr<DbWrapper>&) { internal_ran = true; }));
  // Refusals are answered during QueueTask, before any batch has run; 3 is the code of kRetry.
  EXPECT_EQ(replies_, (std::vector<std::string>{"f4:3", "f5:3", "i0:3"}));
  EXPECT_EQ(executor_->num_refused_for_load(), 3);
  replies_.clear();
  host_.Pump();
  host_.store()->CompleteAll();
  host_.Pump();
  EXPECT_TRUE(internal_ran);
  for (const auto& task : refused) EXPECT_FALSE(task->ran);
  // The front lane keeps arrival order, so the keep-alive follows h1 instead of jumping ahead of
  // f0. The two back-lane flood requests come last, and the internal task has no reply to list.
  EXPECT_EQ(replies_, (std::vector<std::string>{"f0:0", "f1:0", "e0:0", "g0:0", "h0:0", "h1:0",
                                                "ka:0", "f2:0", "f3:0"}));
  // The drained flood session is light again: its next request keeps its
  // place ahead of a later one.
  replies_.clear();
  // If the session's load were not counted down as its tasks left the queue, f6 would land in the
  // back lane and e1 would be answered first.
  executor_->QueueTask(RpcTask("f6"));
  executor_->QueueTask(RpcTask("e1", {}, 0, 9));
  host_.Pump();
  host_.store()->CompleteAll();
  host_.Pump();
  EXPECT_EQ(replies_, (std::vector<std::string>{"f6:0", "e1:0"}));
}

// Requests handed in off the runner (the RPC threads) reach the queue
// through one drain closure per share, not one closure each, and a
// keep-alive that arrives behind a flood is queued ahead of it: it runs
// first, while the flood's requests keep their order.
TEST_F(TaskExecutorTest, AKeepAliveBehindAFloodFromAnotherThreadRunsFirst) {
  constexpr int kFlood = 1000;
  std::vector<std::shared_ptr<ScriptedTask>> tasks;
  // Built here and not in the thread, because RpcTask appends to rpcs_ without a lock.
  for (int i = 0; i < kFlood; ++i) tasks.push_back(RpcTask("f" + std::to_string(i)));
  auto keep_alive = RpcTask("ka");
  keep_alive->urgent = true;
  std::thread rpc_thread([&] {
    for (int i = 0; i < kFlood / 2; ++i) executor_->QueueTask(tasks[i]);
    executor_->QueueTask(keep_alive);
    for (int i = kFlood / 2; i < kFlood; ++i) executor_->QueueTask(tasks[i]);
  });
  // Joining first puts everything in the inbox before the first drain. The keep-alive can then
  // overtake the 500 requests handed in before it.
  rpc_thread.join();
  // At 256 ordinary tasks per drain, 1000 requests need 4 drains, so the bound of 100 closures
  // leaves ample room for the rest of the work.
  const int closures = host_.runner()->RunReady();
  EXPECT_LT(closures, kFlood / 10) << "a runner closure per request";
  host_.Pump();
  host_.store()->CompleteAll();
  host_.Pump();
  ASSERT_EQ(replies_.size(), kFlood + 1u);
  EXPECT_EQ(replies_.front(), "ka:0");
  for (int i = 0; i < kFlood; ++i) EXPECT_EQ(replies_[i + 1], "f" + std::to_string(i) + ":0");
}

TEST_F(TaskExecutorTest, BacklogChecksOffNeverMarksBacklogged) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_server_enabled_backlog_checks = false;
  // The same setup as the "count 1" row of the stop rules, three tasks in batches of one, which is
  // judged backlogged while the checks are on.
  FLAGS_tolvane_task_executor_task_batch_cnt = 1;
  executor_->QueueTask(InternalTask(WriteKey("a")));
  executor_->QueueTask(InternalTask(WriteKey("b")));
  executor_->QueueTask(InternalTask(WriteKey("c")));
  host_.Pump();
  EXPECT_FALSE(executor_->is_backlogged());
}

// A task whose RPC deadline is D ends the batch once the clock reaches
// D - reserve; tasks without a deadline do not bound it.
TEST_F(TaskExecutorTest, EarliestDeadlineEndsTheBatch) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_time_reserved_for_db_flush_usecs = 1'000'000;
  host_.store()->hold_completions = true;
  // Time passes only through these bodies, so the moment at which the batch ends is exact.
  auto advance = [&](ScriptedTask*, const std::shared_ptr<DbWrapper>&) {
    host_.set_now_usecs(host_.now_usecs() + 400'000);
  };
  auto first = RpcTask("first", advance, 2000);  // deadline now + 2 s
  auto second = InternalTask(advance);           // now + 0.8 s: not yet
  // Starts at 0.8 s, before the stopping point, and so still runs; the clock it leaves behind is
  // what keeps the fourth task out.
  auto third = InternalTask(advance);            // now + 1.2 s >= D - 1 s: stop
  auto fourth = InternalTask();
  for (auto& t : {first, second, third, fourth}) executor_->QueueTask(t);
  host_.Pump();
  EXPECT_TRUE(third->ran);
  EXPECT_FALSE(fourth->ran);
  host_.store()->hold_completions = false;
  while (host_.store()->CompleteAll() > 0) host_.Pump();
  EXPECT_TRUE(fourth->ran);
}

TEST_F(TaskExecutorTest, ExportedStatistics) {
  auto collect = [] {
    std::shared_ptr<misc::VarExporterProto> result;
    // The result is read as soon as this call returns, so the callback has to have run by then;
    // otherwise an empty string is returned.
    misc::VarExporter::GetExportedVariables(
        [&](std::shared_ptr<misc::VarExporterProto> r) { result = std::move(r); }, nullptr,
        "task_executor");
    return result ? result->DebugString() : std::string();
  };
  std::string before = collect();
  EXPECT_NE(before.find("max_db_mutation_size_bytes"), std::string::npos);
  // The largest mutation size starts at -1, meaning that no batch has been measured yet.
  EXPECT_NE(before.find("-1"), std::string::npos);
  host_.store()->hold_completions = true;
  executor_->QueueTask(InternalTask(WriteKey("a")));
  host_.Pump();
  // The body has already finished, but a task counts as running until its batch is durable and
  // completed.
  EXPECT_NE(collect().find("running task: ScriptedTask"), std::string::npos);
  host_.store()->CompleteAll();
  host_.Pump();
  EXPECT_EQ(collect().find("running task: ScriptedTask"), std::string::npos);
  EXPECT_GE(executor_->max_db_mutation_size_bytes(), 0);
}

TEST_F(TaskExecutorTest, QueuedTasksAreDroppedWithoutRepliesOnDestruction) {
  host_.store()->hold_completions = true;
  executor_->QueueTask(RpcTask("first", WriteKey("a")));
  host_.Pump();
  auto late = RpcTask("late");
  // The first batch is still waiting for the log, so this task stays in the queue through the
  // pump.
  executor_->QueueTask(late);
  host_.Pump();
  // Destroys the executor while a flush is in flight. The completion delivered afterwards must not
  // reach the destroyed executor.
  executor_.reset();
  EXPECT_FALSE(late->ran);
  host_.store()->CompleteAll();
  host_.Pump();
  // Either outcome is accepted for the batch in flight, its reply being sent or dropped. The
  // queued task must never be answered.
  EXPECT_TRUE(replies_.empty() || replies_ == std::vector<std::string>{"first:0"});
  EXPECT_FALSE(late->ran);
}

}  // namespace
}  // namespace velantra::tolvane::server
