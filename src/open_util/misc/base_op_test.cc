/*
 * Drives operations through their whole life, from Start to deregistration, with time and threads
 * under the test's control. A test builds a Context from the fixture, makes a FooOp whose body it
 * picks, and starts it. When the context has a runner, the steps are only posted and run once the
 * test calls RunReady or Advance. Without a runner they run inside Start, so those tests check
 * results straight after it. Steps leave words in the shared log_ and ids pass through FakeIssuer,
 * so both order and release can be checked.
 */
#include "open_util/misc/base_op.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/thread/test_runner.h"

namespace velantra::misc {
namespace outer::inner {

// An operation whose body and outcome the test chooses.
class FooOp : public BaseOp {
 public:
  // The log is borrowed, so it must outlive the operation; in these tests it is the fixture's
  // log_.
  FooOp(std::shared_ptr<const Context> ctx, std::vector<std::string>* log)
      : BaseOp(std::move(ctx)), log_(log) {}

  // Gets the operation as a plain pointer, so a body need not capture a shared_ptr to the object
  // that stores it, which would be a cycle. Left empty, the operation starts and then stays
  // unfinished, which many tests want.
  std::function<void(FooOp*)> body;
  std::string suffix;

  // Only records the error; the operation goes on until something calls Finish, which then carries
  // these values into the RPC reply.
  void SetError(int32_t e, std::string detail = "") {
    error_ = e;
    error_detail_ = std::move(detail);
  }
  // The accessors hand out the base class's own lists by reference, so a test can add callbacks
  // before it calls Start.
  auto& pre_start() { return pre_start_cbs_; }
  auto& async_pre_start() { return async_pre_start_cbs_; }
  auto& first_finish() { return first_finish_cbs_; }
  auto& post_finish() { return post_finish_cbs_; }
  auto& cleanup() { return cleanup_cbs_; }
  auto& post_deregistration() { return post_deregistration_cbs_; }
  // The response view is passed without ownership, so it has to stay alive until the operation has
  // replied or is gone.
  void ServeRpc(RpcResponseView* rpc, std::function<void()> done) {
    rpc_ = rpc;
    rpc_done_cb_ = std::move(done);
  }
  void set_report_progress(bool v) { report_progress_on_refresh_ = v; }
  void set_refresh_usecs(int64_t v) { op_id_refresh_usecs_ = v; }

 protected:
  // Logs before running the body, so the word comes first even when the body finishes the
  // operation at once.
  void StartImpl() override {
    log_->push_back("start_impl");
    if (body) body(this);
  }
  std::string GetOpNameSuffix() const override { return suffix; }

 private:
  std::vector<std::string>* log_;
};

}  // namespace outer::inner

namespace {

using outer::inner::FooOp;

// Setting an application error also moves status from 0 to 5, so a test can tell a reply with an
// error from one that was left alone.
class FakeRpc : public RpcResponseView {
 public:
  int32_t Status() const override { return status; }
  void SetAppError(int32_t e) override {
    status = 5;
    app_error = e;
  }
  void SetErrorDetail(const std::string& d) override { detail = d; }
  int32_t status = 0;
  int32_t app_error = 0;
  std::string detail;
};

// Issuer that tracks which ids are held.
struct FakeIssuer {
  // Ids count up from 1 and are never reused, so a renewed id always differs from the old one.
  int64_t next = 1;
  std::set<int64_t> held;
  std::vector<int64_t> progress;
  int64_t Allocate() {
    held.insert(next);
    return next++;
  }
  void ReportProgress(int64_t id) { progress.push_back(id); }
  // Erasing by key does nothing for an id that is not held; ending a test with held empty
  // therefore shows that each allocated id came back.
  void Release(int64_t id) { held.erase(id); }
};

class BaseOpTest : public ::testing::Test {
 protected:
  // Returns a context that is still mutable, so a test can set more fields, such as the name
  // prefix, before operations share it as const.
  std::shared_ptr<BaseOp::Context> MakeContext(bool with_runner) {
    auto ctx = std::make_shared<BaseOp::Context>();
    if (with_runner) ctx->runner = runner_;
    ctx->active_op_set_mutator = set_.FetchMutator();
    ctx->mem_tracer_component = "base_op_test";
    // Reads the member at each call, so adding to now_usecs_ moves the clock of operations that
    // already exist.
    ctx->now_usecs_getter = [this] { return now_usecs_; };
    // Takes the addresses of the fixture's issuer and lock, so operations made from this context
    // must end before the fixture does.
    ctx->op_id_func = BaseOp::CreateOperationIdFunc(&issuer_, &issuer_lock_);
    return ctx;
  }

  std::shared_ptr<FooOp> NewOp(std::shared_ptr<const BaseOp::Context> ctx) {
    return std::make_shared<FooOp>(std::move(ctx), &log_);
  }

  // log_ is declared after set_ and so is destroyed before it. Emptying the set here ends leftover
  // operations while the log, issuer and lock they point to still exist. A test may have called
  // DestroyOps already; a second call is expected to be harmless.
  void TearDown() override { set_.DestroyOps(); }

  std::shared_ptr<thread::ManualRunner> runner_ =
      std::make_shared<thread::ManualRunner>();
  BaseOp::ActiveOpSet set_;
  FakeIssuer issuer_;
  thread::SpinLock issuer_lock_;
  // This clock, in microseconds, and the runner's timers, in milliseconds, do not move each other.
  // A test that needs both advances them side by side, as with 10 * 1000000 here and
  // Advance(10000) there.
  int64_t now_usecs_ = 1000000000;
  std::vector<std::string> log_;
};

// Error traces filed so far under the tests' component; it lives as long
// as the process, so tests compare counts before and after.
size_t ErrorTraces() {
  // Passes false so that counting does not create the component; before the first tracer is made
  // the count is simply 0.
  auto* component = MemTracer::GetComponent("base_op_test", false);
  return component ? component->ToString(MemTracer::Component::BucketType::kError, false).size()
                   : 0;
}

// The order checked here is the contract: the start step, then first_finish, the RPC reply,
// post_finish, cleanup, the done callback, and post_deregistration last.
TEST_F(BaseOpTest, LifecycleRunsEveryCallbackOnceInOrder) {
  const size_t errors_before = ErrorTraces();
  auto op = NewOp(MakeContext(true));
  int done_calls = 0;
  op->first_finish().push_back([&] { log_.push_back("first_finish"); });
  op->post_finish().push_back([&] { log_.push_back("post_finish"); });
  op->cleanup().push_back([&] { log_.push_back("cleanup"); });
  op->post_deregistration().push_back([&] {
    log_.push_back("post_deregistration");
    // By this point the operation has left the set, which is what sets this callback apart from
    // the ones before it.
    EXPECT_EQ(0, set_.Size());
  });
  FakeRpc rpc;
  op->ServeRpc(&rpc, [&] { log_.push_back("rpc_reply"); });
  op->body = [&](FooOp* self) {
    self->SetError(7, "bad thing");
    self->Finish();
  };
  std::weak_ptr<FooOp> weak = op;
  // Captures a raw pointer because a shared one would keep the operation alive and spoil the
  // expiry check at the end. The tracer is already finished when done runs.
  op->Start([&, raw = op.get()] {
    ++done_calls;
    log_.push_back("done");
    EXPECT_TRUE(raw->mem_tracer()->finished());
  });
  EXPECT_EQ(1, set_.Size());
  op.reset();  // The set keeps it alive until it finished.
  EXPECT_FALSE(weak.expired());
  // With a runner, Start registers the operation but runs none of its steps yet.
  EXPECT_TRUE(log_.empty());
  runner_->RunReady();

  EXPECT_EQ(1, done_calls);
  EXPECT_EQ((std::vector<std::string>{"start_impl", "first_finish", "rpc_reply",
                                      "post_finish", "cleanup", "done",
                                      "post_deregistration"}),
            log_);
  EXPECT_EQ(5, rpc.status);
  EXPECT_EQ(7, rpc.app_error);
  EXPECT_EQ("bad thing", rpc.detail);
  EXPECT_EQ(0, set_.Size());
  EXPECT_TRUE(weak.expired());
  // The id went back to the issuer with the operation.
  EXPECT_TRUE(issuer_.held.empty());
  // Filed as an error trace.
  EXPECT_EQ(errors_before + 1, ErrorTraces());
}

// A non-zero status means that someone has already decided the outcome. The operation's error 7 is
// then not copied into the response, yet the reply callback must still run.
TEST_F(BaseOpTest, RpcWithAStatusAlreadySetIsLeftAlone) {
  auto op = NewOp(MakeContext(false));
  FakeRpc rpc;
  rpc.status = 3;
  bool replied = false;
  op->ServeRpc(&rpc, [&] { replied = true; });
  op->body = [](FooOp* self) {
    self->SetError(7);
    self->Finish();
  };
  op->Start([] {});
  EXPECT_TRUE(replied);
  EXPECT_EQ(3, rpc.status);
  EXPECT_EQ(0, rpc.app_error);
}

// The first check records error 4, so the second check and StartImpl are skipped. The done
// callback still runs, or the caller would never learn of the failure.
TEST_F(BaseOpTest, FailingPreStartCheckSkipsStartImpl) {
  auto op = NewOp(MakeContext(false));
  int later_checks = 0;
  op->pre_start().push_back([raw = op.get()] { raw->SetError(4); });
  op->pre_start().push_back([&] { ++later_checks; });
  // Starts at a value no step sets, so a done callback that never ran cannot pass for one that saw
  // error 4.
  int32_t seen_error = -1;
  op->Start([&, raw = op.get()] { seen_error = raw->error(); });
  EXPECT_EQ(4, seen_error);
  EXPECT_EQ(0, later_checks);
  EXPECT_TRUE(log_.empty());
}

// Each async step receives the continuation that resumes the chain. The test stores it instead of
// calling it, to show that the next step waits for it however often the runner is pumped.
TEST_F(BaseOpTest, AsyncPreStartStepsRunOneAfterTheOther) {
  auto op = NewOp(MakeContext(true));
  std::function<void()> first_continue, second_continue;
  op->async_pre_start().push_back([&](std::function<void()> next) {
    log_.push_back("async1");
    first_continue = std::move(next);
  });
  op->async_pre_start().push_back([&](std::function<void()> next) {
    log_.push_back("async2");
    second_continue = std::move(next);
  });
  op->body = [](FooOp* self) { self->Finish(); };
  bool done = false;
  op->Start([&] { done = true; });
  runner_->RunReady();
  EXPECT_EQ((std::vector<std::string>{"async1"}), log_);
  first_continue();
  runner_->RunReady();
  EXPECT_EQ((std::vector<std::string>{"async1", "async2"}), log_);
  second_continue();
  runner_->RunReady();
  EXPECT_EQ((std::vector<std::string>{"async1", "async2", "start_impl"}), log_);
  EXPECT_TRUE(done);
}

// DestroyOps also closes the set to newcomers. A later Start fails to register, leaves error 1 on
// the operation and does not call done.
TEST_F(BaseOpTest, RefusedStartNeverRuns) {
  set_.DestroyOps();
  auto op = NewOp(MakeContext(true));
  bool done = false;
  op->Start([&] { done = true; });
  runner_->RunReady();
  EXPECT_FALSE(done);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(1, op->error());
}

TEST_F(BaseOpTest, DestroyOpsSilencesRunningOperations) {
  auto op = NewOp(MakeContext(true));
  bool done = false;
  op->Start([&] { done = true; });
  std::weak_ptr<FooOp> weak = op;
  // Leaves the set as the only owner, so that DestroyOps drops the last reference and the start
  // step already posted to the runner finds nothing to run on.
  op.reset();
  EXPECT_EQ(1, set_.Size());
  set_.DestroyOps();
  EXPECT_EQ(0, set_.Size());
  EXPECT_TRUE(weak.expired());
  runner_->RunReady();  // The posted start step is a no-op now.
  EXPECT_FALSE(done);
  EXPECT_TRUE(log_.empty());
}

// A parent's continuation commonly holds the child it was given to: a
// muted child that never finishes must still let go of it.
TEST_F(BaseOpTest, DestroyOpsReleasesADoneCallbackThatHoldsItsOp) {
  auto op = NewOp(MakeContext(true));
  op->body = [](FooOp*) {};  // Never finishes.
  std::weak_ptr<FooOp> weak = op;
  // The done callback owns the operation that stores it, a cycle that dropping the local pointer
  // cannot break.
  op->Start([op] {}, true, op);
  runner_->RunReady();
  op.reset();
  // Proves that the cycle is real before DestroyOps is asked to break it.
  ASSERT_FALSE(weak.expired());
  set_.DestroyOps();
  EXPECT_TRUE(weak.expired());
}

TEST_F(BaseOpTest, DestroyedWithoutFinishRepliesAndReleases) {
  FakeRpc rpc;
  bool replied = false;
  bool cleaned = false;
  bool done = false;
  {
    // Made inside a block so that the last reference goes at its closing brace. The checks after
    // the block then see what destruction did as well as what DestroyOps did.
    auto op = NewOp(MakeContext(false));
    op->ServeRpc(&rpc, [&] { replied = true; });
    op->cleanup().push_back([&] { cleaned = true; });
    op->body = [](FooOp*) {};  // Never finishes.
    op->Start([&] { done = true; });
    EXPECT_EQ(1u, issuer_.held.size());
    set_.DestroyOps();
  }
  EXPECT_TRUE(cleaned);
  EXPECT_TRUE(replied);
  EXPECT_FALSE(done);
  // An operation that never finished answers its RPC with application error 1, so the client is
  // not left waiting.
  EXPECT_EQ(1, rpc.app_error);
  EXPECT_TRUE(issuer_.held.empty());
}

TEST_F(BaseOpTest, GetOpFindsTheHolderOfAnId) {
  auto op = NewOp(MakeContext(true));
  op->Start([] {});
  EXPECT_EQ(op.get(), set_.GetOp(op->op_id()).get());
  // The issuer has handed out a single id here, so one that is 100 higher belongs to nobody.
  EXPECT_EQ(nullptr, set_.GetOp(op->op_id() + 100));
  // Registering twice keeps one entry.
  set_.Update(op.get(), true);
  EXPECT_EQ(1, set_.Size());
}

TEST_F(BaseOpTest, OpNameAndLiveCounts) {
  auto ctx = MakeContext(false);
  ctx->op_name_prefix = "P";
  auto op = NewOp(ctx);
  op->suffix = "-s";
  // The name is the prefix, the class name without its namespaces, and the suffix: "P" + "FooOp" +
  // "-s".
  EXPECT_EQ("PFooOp-s", op->GetOpName());
  auto op2 = NewOp(ctx);
  op->Start([] {});
  op2->Start([] {});
  int64_t live = 0;
  for (const auto& [name, count] : GetLiveOpCounts()) {
    // Matches by substring because the key may carry more than the bare class name. Neither
    // operation has a body, so both are still live and the count is 2.
    if (name.find("FooOp") != std::string::npos) live = count;
  }
  EXPECT_EQ(2, live);
}

TEST_F(BaseOpTest, FinishingTwiceIsFatal) {
  // The threadsafe style runs the test binary afresh for the child process rather than only
  // forking, which matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto op = NewOp(MakeContext(false));
        op->body = [](FooOp* self) {
          self->Finish();
          self->Finish();
        };
        op->Start([] {});
      },
      " has already been finished.\n");
}

TEST_F(BaseOpTest, RefreshDueLaterArmsOneRecheck) {
  auto op = NewOp(MakeContext(true));
  int listener_calls = 0;
  op->AddOpIdRefreshListener([&] { ++listener_calls; });
  op->Start([] {});
  runner_->RunReady();
  const int64_t first_id = op->op_id();
  // The id is now 10 s old against a limit of 60 s, so the call returns false and arms one timer;
  // asking again must not add a second.
  now_usecs_ += 10 * 1000000LL;
  EXPECT_FALSE(op->MaybeRefreshOperationId(60, false));
  EXPECT_EQ(1u, runner_->num_timed());
  EXPECT_FALSE(op->MaybeRefreshOperationId(60, false));
  EXPECT_EQ(1u, runner_->num_timed());
  // Listeners ran once: the second call was within 5000 ms of the first.
  EXPECT_EQ(1, listener_calls);
  // Passing true makes the listeners run again, even within the 5000 ms in which repeated calls
  // are otherwise held back.
  EXPECT_FALSE(op->MaybeRefreshOperationId(60, true));
  EXPECT_EQ(2, listener_calls);

  // Renewal: a new id, the old one released, the tracer relabelled.
  now_usecs_ += 60 * 1000000LL;
  // The id is now 70 s old, past the limit of 60 s, so it is renewed and the pending recheck is
  // dropped.
  EXPECT_TRUE(op->MaybeRefreshOperationId(60, false));
  EXPECT_EQ(0u, runner_->num_timed());
  EXPECT_NE(first_id, op->op_id());
  EXPECT_EQ(0u, issuer_.held.count(first_id));
  EXPECT_NE(std::string::npos,
            op->mem_tracer()->ToString(false).find(
                "opid=" + std::to_string(op->op_id())));
  op->Finish();
}

// In this mode a refresh reports progress on the id it has instead of trading it for a new one.
TEST_F(BaseOpTest, ProgressModeKeepsTheId) {
  auto op = NewOp(MakeContext(true));
  op->set_report_progress(true);
  op->Start([] {});
  runner_->RunReady();
  const int64_t id = op->op_id();
  op->RefreshOperationId();
  EXPECT_EQ(id, op->op_id());
  EXPECT_EQ((std::vector<int64_t>{id}), issuer_.progress);
  op->Finish();
}

TEST_F(BaseOpTest, PeriodicRefreshExpiresAtItsLimit) {
  auto op = NewOp(MakeContext(true));
  op->Start([] {});
  runner_->RunReady();
  int ticks = 0;
  int expiries = 0;
  // Ticks every 10 s with a limit of 60 s: the rounds at 10, 20, 30, 40 and 50 s tick, the one at
  // 60 s expires, and the last two of the eight do nothing. That gives 5 ticks and 1 expiry.
  op->AutoRefreshOperationId(10, [&] { ++ticks; }, [&] { ++expiries; }, 60);
  for (int i = 0; i < 8; ++i) {
    now_usecs_ += 10 * 1000000LL;
    runner_->Advance(10000);
  }
  EXPECT_EQ(1, expiries);
  EXPECT_EQ(5, ticks);

  // Unlimited refresh, cancelled: neither callback runs.
  op->AutoRefreshOperationId(10, [&] { ++ticks; }, [&] { ++expiries; }, 0);
  op->CancelAutoRefreshOperationid();
  runner_->Advance(100000);
  EXPECT_EQ(5, ticks);
  EXPECT_EQ(1, expiries);
  op->Finish();
}

TEST_F(BaseOpTest, TimedExpiryOfAHungOperation) {
  // The callback never comes: the timer finishes the operation.
  auto hung = NewOp(MakeContext(true));
  bool hung_done = false;
  std::function<void()> never_called = [&] { log_.push_back("late reply"); };
  // TimedExpire takes the callback's address because it replaces the callback with a guarded one.
  // The caller's variable must therefore outlive the timer, and calling it after expiry does
  // nothing. With no expiry function given, the operation is finished instead.
  hung->body = [&](FooOp* self) { self->TimedExpire(&never_called, 500, nullptr); };
  hung->Start([&] { hung_done = true; });
  runner_->RunReady();
  EXPECT_FALSE(hung_done);
  runner_->Advance(500);
  EXPECT_TRUE(hung_done);
  EXPECT_EQ(0, set_.Size());
  never_called();  // Too late: suppressed.
  EXPECT_EQ((std::vector<std::string>{"start_impl"}), log_);

  // The callback comes first: the expiry never runs.
  auto quick = NewOp(MakeContext(true));
  int expired = 0;
  std::function<void()> reply = [&] { log_.push_back("reply"); };
  quick->body = [&](FooOp* self) {
    // Whichever comes first, reply or timer, turns the other off. The reply does not finish the
    // operation, hence the explicit Finish below.
    self->TimedExpire(&reply, 500, [&] { ++expired; });
  };
  quick->Start([] {});
  runner_->RunReady();
  reply();
  runner_->Advance(500);
  EXPECT_EQ(0, expired);
  EXPECT_EQ("reply", log_.back());
  quick->Finish();
}

TEST_F(BaseOpTest, DelayedContinuationsAndRefreshCallbacksDieWithTheOp) {
  auto op = NewOp(MakeContext(true));
  op->Start([] {});
  runner_->RunReady();
  int continued = 0;
  // Without a delay the continuation runs inside the call, so the count is 1 before the runner is
  // touched.
  op->Continue([&] { ++continued; });  // No delay: at once.
  EXPECT_EQ(1, continued);
  op->Continue([&] { ++continued; }, 100);
  EXPECT_EQ(1, continued);
  runner_->Advance(100);
  EXPECT_EQ(2, continued);

  auto refresh = op->GetOpIdRefreshCallback(60);
  // Still pending when the operation goes away; its timer fires in the Advance below and must
  // leave the count at 2.
  op->Continue([&] { ++continued; }, 100);
  op->Finish();
  op.reset();
  // Both were handed out by an operation that is gone: they do nothing.
  refresh();
  runner_->Advance(100);
  runner_->RunReady();
  EXPECT_EQ(2, continued);
}

}  // namespace
}  // namespace velantra::misc
