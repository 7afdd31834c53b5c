/*
 * Drives ProtoRpcSenderOp against a fake transport, a hand-run runner and a settable clock, so
 * that sends, retries, time-outs and teardown happen at points each test picks. BaseParams
 * connects an op to fake_ and out_, and StartOp starts it, runs the runner once and drops its own
 * pointer. A test then completes a recorded call and runs the runner again, because completions
 * are posted to it rather than delivered at once. Two clocks move separately: Advance fires the
 * runner's timers, while now_usecs_ is what the op reads for its retry deadline.
 */
#include "open_util/misc/protorpc_sender_op.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/protorpc_testing.pb.h"
#include "open_util/thread/test_runner.h"

namespace velantra::misc {
namespace {

using net::ProtoRpc;
using net::ProtoRpcStatus;
using net::testing::EchoArg;
using net::testing::EchoResult;

// kRetry doubles as the context's aborted_op_error, the one error the retry tests expect to be
// resent. The fixed int32_t base makes the cast of any application error number in Convert well
// defined, named or not.
enum TestError : int32_t { kOk = 0, kTransport = 1, kTimedOut = 2, kRetry = 3 };

using Op = ProtoRpcSenderOp<EchoArg, EchoResult, TestError>;

// Turns a finished rpc into the op's error and detail. An application error is cast unchanged, so
// number 3 comes out as kRetry, and a status without a case of its own becomes kTransport.
std::pair<TestError, std::string> Convert(const ProtoRpc* rpc) {
  const auto* rsp = rpc->response();
  switch (rsp->Status()) {
    case ProtoRpcStatus::kNoError:
      return {kOk, ""};
    case ProtoRpcStatus::kTimeout:
      return {kTimedOut, rsp->ErrorDetail()};
    case ProtoRpcStatus::kServiceError:
      return {kRetry, rsp->ErrorDetail()};
    case ProtoRpcStatus::kAppError:
      return {static_cast<TestError>(rsp->AppError()), rsp->ErrorDetail()};
    default:
      return {kTransport, rsp->ErrorDetail()};
  }
}

// Records every call; the test completes them later, or the functor
// completes them inline when told to.
struct FakeFunctor {
  // Holds the rpc strongly so that it can still be completed after the op is gone. The done
  // pointer is used up once, either by Complete running it or by Reset deleting it.
  struct Call {
    std::shared_ptr<ProtoRpc> rpc;
    EchoResult* result;
    google::protobuf::Closure* done;
  };
  // Guards calls, which worker threads reach through Complete. Tests index calls without it only
  // while no other thread is running.
  std::mutex mu;
  std::vector<Call> calls;
  // Completes inline with this status when set.
  std::optional<ProtoRpcStatus::Type> inline_status;

  Op::RpcFunctor Functor() {
    return [this](google::protobuf::RpcController* c, const EchoArg*,
                  EchoResult* result, google::protobuf::Closure* done) {
      // The controller arrives as a bare pointer; locking its weak self gives the shared pointer
      // that the recorded call keeps.
      auto rpc = static_cast<ProtoRpc*>(c)->weak_self().lock();
      // Inline completions run without mu held and are not recorded, so size() does not count
      // them.
      if (inline_status) {
        rpc->mutable_response()->SetStatus(*inline_status);
        done->Run();
        return;
      }
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back({rpc, result, done});
    };
  }
  ~FakeFunctor() { Reset(); }
  // Frees the done closures of calls that were never completed.
  void Reset() {
    std::lock_guard<std::mutex> lock(mu);
    // A completed call has a null done, for which delete does nothing, so no closure is freed
    // twice. After the clear, the next call has index 0 again.
    for (auto& c : calls) delete c.done;
    calls.clear();
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
  }
  // Completes call i with the status (and result data on success).
  void Complete(size_t i, ProtoRpcStatus::Type status,
                const std::string& data = "", int32_t app_error = 0) {
    // Works on a copy, because mu must be free while done runs: anything that led back into the
    // functor would need the lock and could grow the vector, leaving a reference into it dangling.
    Call c;
    {
      std::lock_guard<std::mutex> lock(mu);
      c = calls[i];
    }
    c.rpc->mutable_response()->SetStatus(status);
    if (app_error) c.rpc->mutable_response()->SetAppError(app_error);
    // The result has to be filled before done runs, since the op may pass it on from then on.
    if (status == ProtoRpcStatus::kNoError) c.result->set_data(data);
    c.done->Run();
    std::lock_guard<std::mutex> lock(mu);
    // Keeps Reset from deleting a closure that has already run. The entry is looked up anew, as
    // the vector may have been reallocated meanwhile.
    calls[i].done = nullptr;
  }
};

// A manual runner that closures may be added to from any thread; it is
// run from the test's thread only.
class LockedRunner : public thread::ManualRunner {
 public:
  using ManualRunner::Add;
  using ManualRunner::AddUnique;
  // Only this overload takes the lock, so it is the way in for other threads. The using
  // declaration above keeps the base's other AddUnique overloads visible, which this one would
  // otherwise hide.
  void AddUnique(folly::Function<void()> closure) override {
    std::lock_guard<std::mutex> lock(mu_);
    ManualRunner::AddUnique(std::move(closure));
  }

 private:
  std::mutex mu_;
};

// Collects what the callbacks deliver; calls adds up until a test assigns a fresh Outcome. Check
// calls along with error: error starts as kOk, so a callback that never came would look like a
// success.
struct Outcome {
  int calls = 0;
  TestError error = kOk;
  std::shared_ptr<std::string> detail;
  std::shared_ptr<EchoResult> result;
  std::shared_ptr<const ZeroCopyBuffer> payload;
  bool with_payload = false;
};

class SenderOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner has to exist first, because MakeContext copies the pointer into the context.
    runner_ = std::make_shared<LockedRunner>();
    ctx_ = MakeContext();
  }
  void TearDown() override {
    // Ops hold lambdas that point at fake_ and out_, and those members are destroyed before set_.
    // Ending the ops here keeps them from outliving what they call.
    set_.DestroyOps();
    // Flags are process-wide and would leak into the next test.
    FLAGS_protorpc_override_request_timeout_msecs = -1;
    FLAGS_protorpc_log_retried_rpc_arg_frequency = 0;
  }

  // Builds a separate context on each call, so a test can change one without touching ctx_. The
  // clock is read through this when asked, so moving now_usecs_ affects ops that are already
  // running.
  std::shared_ptr<BaseOp::Context> MakeContext() {
    auto ctx = std::make_shared<BaseOp::Context>();
    ctx->runner = runner_;
    ctx->active_op_set_mutator = set_.FetchMutator();
    ctx->aborted_op_error = kRetry;
    ctx->op_name_prefix = "Test";
    ctx->now_usecs_getter = [this] { return now_usecs_; };
    return ctx;
  }

  // Sets what an op needs to send and report, leaving retries, time-out and tokens to the tests.
  // The argument carries a recognizable text so that the log test can show that field values stay
  // out of the log.
  Op::Params BaseParams() {
    Op::Params p;
    p.ed = runner_;
    auto arg = std::make_shared<EchoArg>();
    arg->set_data("secret-key-value");
    p.arg = arg;
    p.rpc_functor = fake_.Functor();
    p.error_converter = Convert;
    p.done_cb = [this](TestError e, std::shared_ptr<std::string> d,
                       std::shared_ptr<EchoResult> r) {
      ++out_.calls;
      out_.error = e;
      out_.detail = std::move(d);
      out_.result = std::move(r);
    };
    return p;
  }

  // Starts an op the way the coordination stub does and drops it.
  std::weak_ptr<Op> StartOp(Op::Params p) {
    auto op = std::make_shared<Op>(ctx_, std::move(p));
    // Only a weak pointer is returned, so expired() tells whether the op was really released.
    // Start alone sends nothing; the functor is reached when the runner runs.
    std::weak_ptr<Op> weak = op;
    op->Start(nullptr, true, nullptr);
    runner_->RunReady();
    return weak;
  }

  int64_t now_usecs_ = 1000000;
  BaseOp::ActiveOpSet set_;
  std::shared_ptr<LockedRunner> runner_;
  std::shared_ptr<BaseOp::Context> ctx_;
  FakeFunctor fake_;
  Outcome out_;
};

// In these rows a positive flag replaces the op's own time-out whatever it is: 500 wins over -1,
// 2000 and 0. Flags of 0 and -1 leave it as it was, so {0, -1} stays -1.
TEST_F(SenderOpTest, TimeoutOptionsTable) {
  struct Row {
    int32_t flag, timeout_msecs, expected;
  } rows[] = {{-1, -1, -1},     {-1, 0, 0},     {-1, 500, 500},
              {-1, 2147483647, 2147483647},    {0, -1, -1},
              {500, -1, 500},   {500, 2000, 500}, {500, 0, 500}};
  for (const auto& row : rows) {
    FLAGS_protorpc_override_request_timeout_msecs = row.flag;
    auto p = BaseParams();
    p.timeout_msecs = row.timeout_msecs;
    // Earlier rows leave their calls in flight, so the new call is found at index n, not at 0.
    const size_t n = fake_.size();
    StartOp(std::move(p));
    ASSERT_EQ(fake_.size(), n + 1);
    EXPECT_EQ(fake_.calls[n].rpc->request()->TimeoutMsecs(), row.expected)
        << row.flag << " " << row.timeout_msecs;
  }
}

// The epoch alone decides whether sender ip info is attached: -1 means none, while 0 counts as a
// real epoch.
TEST_F(SenderOpTest, RequestOptionsApplied) {
  struct Row {
    std::string ip;
    int64_t epoch;
    bool has_info;
  } rows[] = {{"10.0.0.5", -1, false}, {"", 7, true}, {"", 0, true},
              {"10.0.0.5", 3, true}};
  for (const auto& row : rows) {
    auto p = BaseParams();
    p.sender_ip = row.ip;
    p.sender_ip_epoch = row.epoch;
    p.compression_type = CompressionProto::kLZ4;
    p.disable_encryption = true;
    p.encryption_mode = kGCM;
    p.min_progress_notification_interval_secs = 9;
    const size_t n = fake_.size();
    StartOp(std::move(p));
    const auto& req = *fake_.calls[n].rpc->request();
    EXPECT_EQ(req.header().has_sender_ip_info(), row.has_info);
    if (row.has_info) {
      EXPECT_EQ(req.header().sender_ip_info().ip(), row.ip);
      EXPECT_EQ(req.header().sender_ip_info().epoch(), row.epoch);
    }
    EXPECT_EQ(req.header().compression_type(), CompressionProto::kLZ4);
    EXPECT_TRUE(req.encryption_disabled());
    EXPECT_EQ(req.MinProgressNotificationIntervalSecs(), 9);
    // No token fetcher is configured, so the header must not carry a token.
    EXPECT_FALSE(req.header().has_auth_token());
  }
}

// The finite rows fit the larger of time-out plus limit and n * (time-out + delay), in whole
// seconds and at least 1. For {10000, 5, 150, 30} that is 5 * 10150 ms = 50.75 s, cut to 50,
// against 10 + 30 = 40. With n = 0 the sum of 40 wins. A time-out of 0 or the largest int32 gives
// the largest int32.
TEST(SenderOpLimitTest, OpIdRefreshLimit) {
  struct Row {
    int32_t t, n, d, limit, expected;
  } rows[] = {
      {10000, 0, 150, 30, 40},
      {10000, 5, 150, 30, 50},
      {100000, 1, 1000, 1, 101},
      {0, 5, 150, 30, 2147483647},
      {2147483647, 0, 150, 30, 2147483647},
      // Negative inputs would give a limit that never expires.
      {1000, 0, 150, -30, 1},
      {-5000, 0, 150, 2, 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Op::OpIdRefreshLimitSecs(r.t, r.n, r.d, r.limit), r.expected)
        << r.t << " " << r.n << " " << r.d << " " << r.limit;
  }
}

TEST_F(SenderOpTest, SuccessDeliversResultAndFinishes) {
  auto weak = StartOp(BaseParams());
  ASSERT_EQ(fake_.size(), 1u);
  // The op stays registered while the call is in flight, although StartOp has dropped its own
  // pointer.
  EXPECT_EQ(set_.Size(), 1);
  fake_.Complete(0, ProtoRpcStatus::kNoError, "hello");
  EXPECT_EQ(out_.calls, 0);  // re-posted onto the runner
  runner_->RunReady();
  EXPECT_EQ(out_.calls, 1);
  EXPECT_EQ(out_.error, kOk);
  // Convert returns a detail string on success too, but the callback is expected to get null.
  EXPECT_EQ(out_.detail, nullptr);
  ASSERT_TRUE(out_.result);
  EXPECT_EQ(out_.result->data(), "hello");
  EXPECT_EQ(set_.Size(), 0);
  EXPECT_TRUE(weak.expired());
}

TEST_F(SenderOpTest, DeliveryVariants) {
  // Both callbacks: the payload one wins.
  {
    auto p = BaseParams();
    bool plain_called = false;
    p.done_cb = [&](TestError, std::shared_ptr<std::string>,
                    std::shared_ptr<EchoResult>) { plain_called = true; };
    p.done_cb_with_payload = [&](TestError e, std::shared_ptr<std::string> d,
                                 std::shared_ptr<EchoResult> r,
                                 std::shared_ptr<const ZeroCopyBuffer> pl) {
      ++out_.calls;
      out_.error = e;
      out_.detail = std::move(d);
      out_.result = std::move(r);
      out_.payload = std::move(pl);
    };
    // Starting from 5 shows that the op writes -1 itself rather than leaving the counter alone.
    p.request_transport_bytes = std::make_shared<int32_t>(5);
    p.response_transport_bytes = std::make_shared<int32_t>(5);
    // Kept before p is moved away; the op writes through the same shared integers.
    auto req_bytes = p.request_transport_bytes;
    auto rsp_bytes = p.response_transport_bytes;
    StartOp(std::move(p));
    fake_.calls[0].rpc->mutable_response()->SetErrorDetail("boom");
    fake_.Complete(0, ProtoRpcStatus::kTransportError);
    runner_->RunReady();
    EXPECT_FALSE(plain_called);
    EXPECT_EQ(out_.calls, 1);
    EXPECT_EQ(out_.error, kTransport);
    ASSERT_TRUE(out_.detail);
    EXPECT_EQ(*out_.detail, "boom");
    // A failed call still hands over a result object, not null.
    EXPECT_TRUE(out_.result);
    // Nothing was transmitted.
    EXPECT_EQ(*req_bytes, -1);
    EXPECT_EQ(*rsp_bytes, -1);
  }
  // No callback at all: still finishes and unregisters.
  {
    auto p = BaseParams();
    p.done_cb = nullptr;
    auto weak = StartOp(std::move(p));
    // The first block's call is still recorded at index 0.
    fake_.Complete(1, ProtoRpcStatus::kNoError);
    runner_->RunReady();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(set_.Size(), 0);
  }
}

// max_retries counts resends, so 2 allows three attempts. The clock starts at 1000000 and a limit
// of 1 s puts the deadline at 2000000: a step of 1000000 lands on it and ends the op, while 999999
// leaves one microsecond and the resend goes out. The 150 ms delay does not count against the
// deadline.
TEST_F(SenderOpTest, RetriesOnlyTheRetryErrorWithinLimits) {
  struct Row {
    const char* name;
    int32_t max_retries;
    int32_t time_limit_secs;
    int64_t advance_usecs;  // clock step before each completion
    std::vector<ProtoRpcStatus::Type> statuses;
    size_t expected_attempts;
    TestError expected_error;
  } rows[] = {
      {"no retries", 0, 30, 0, {ProtoRpcStatus::kServiceError}, 1, kRetry},
      {"retry then ok",
       2,
       30,
       0,
       {ProtoRpcStatus::kServiceError, ProtoRpcStatus::kNoError},
       2,
       kOk},
      {"count limit",
       2,
       30,
       0,
       {ProtoRpcStatus::kServiceError, ProtoRpcStatus::kServiceError,
        ProtoRpcStatus::kServiceError},
       3,
       kRetry},
      // A time-out may have run on the server: never resent.
      {"timeout not resent", 5, 30, 0, {ProtoRpcStatus::kTimeout}, 1,
       kTimedOut},
      // Deadline equal to now: no retry.
      {"deadline reached", 5, 1, 1000000, {ProtoRpcStatus::kServiceError}, 1,
       kRetry},
      {"deadline ahead", 5, 1, 999999,
       {ProtoRpcStatus::kServiceError, ProtoRpcStatus::kNoError}, 2, kOk},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Dropping the previous row's calls makes attempt i the entry at index i.
    fake_.Reset();
    out_ = Outcome();
    now_usecs_ = 1000000;
    auto p = BaseParams();
    p.max_retries = row.max_retries;
    p.retry_time_limit_secs = row.time_limit_secs;
    p.retry_delay_msecs = 150;
    StartOp(std::move(p));
    // Attempts share one result object, and the same object must reach the callback at the end.
    EchoResult* first_result = fake_.calls[0].result;
    for (size_t i = 0; i < row.statuses.size(); ++i) {
      ASSERT_EQ(fake_.size(), i + 1);
      EXPECT_EQ(fake_.calls[i].result, first_result);
      now_usecs_ += row.advance_usecs;
      fake_.Complete(i, row.statuses[i], "attempt" + std::to_string(i));
      // The completion has to be handled before the clock moves, otherwise the retry timer would
      // be set too late for the steps below.
      runner_->RunReady();
      // 149 ms and then 1 ms bracket the 150 ms delay: the first step must not resend, the second
      // may.
      runner_->Advance(149);
      runner_->RunReady();
      EXPECT_EQ(fake_.size(), i + 1);  // not before the delay
      runner_->Advance(1);
      runner_->RunReady();
    }
    EXPECT_EQ(fake_.size(), row.expected_attempts);
    EXPECT_EQ(out_.calls, 1);
    EXPECT_EQ(out_.error, row.expected_error);
    EXPECT_EQ(out_.result.get(), first_result);
  }
}

TEST_F(SenderOpTest, RetryLogEveryNSharedPerInstance) {
  LogCapture logs;
  for (int every_n : {1, 2, 3}) {
    SCOPED_TRACE(every_n);
    FLAGS_protorpc_log_retried_rpc_arg_frequency = every_n;
    logs.Clear();
    int logged = 0;
    // Six retries spread over three ops of the same type.
    for (int op = 0; op < 3; ++op) {
      fake_.Reset();
      auto p = BaseParams();
      p.max_retries = 2;
      StartOp(std::move(p));
      for (int i = 0; i < 3; ++i) {
        // Two failures and then a success give each op exactly two retries and end it.
        fake_.Complete(i, i < 2 ? ProtoRpcStatus::kServiceError
                                : ProtoRpcStatus::kNoError);
        runner_->RunReady();
        // No delay is set in the params, so this step relies on the default being at most 150 ms;
        // otherwise the next index would not exist yet.
        runner_->Advance(150);
        runner_->RunReady();
      }
    }
    logged = logs.Count(" Retrying rpc with arg ");
    EXPECT_EQ(logs.Count("secret-key-value"), 0);
    // Each logged line names the message type once and shows none of its contents.
    EXPECT_EQ(logs.Count("EchoArg"), logged);
    // Rounds 6 / every_n up, giving 6, 3 and 2. The last value shows that the counter is shared:
    // counting per op, three ops with two retries each could not log 2 lines at a frequency of 3.
    // Six is a multiple of each frequency, so a counter carried over from the previous round does
    // not matter.
    EXPECT_EQ(logged, (6 + every_n - 1) / every_n);
  }
}

// Here done runs while the op is still inside its call to the functor, so the op must cope with
// being finished before that call returns, and must still report just once.
TEST_F(SenderOpTest, InlineCompletionInsideFunctor) {
  fake_.inline_status = ProtoRpcStatus::kNoError;
  auto weak = StartOp(BaseParams());
  runner_->RunReady();
  EXPECT_EQ(out_.calls, 1);
  EXPECT_TRUE(weak.expired());
}

TEST_F(SenderOpTest, TokenFetchers) {
  struct Row {
    const char* name;
    bool use_proto;
    int answers;        // how many times the fetcher answers
    std::string token;  // the text it answers with
    bool sent;
    TestError error;
  } rows[] = {
      {"plain now", false, 1, "tok", true, kOk},
      {"proto now", true, 1, "tok", true, kOk},
      {"twice", false, 2, "tok", true, kOk},
      // An empty token must not go out unauthenticated.
      {"empty", false, 1, "", false, kTransport},
      // A fetcher that never answers is cut off at the time-out.
      {"never", false, 0, "", false, kTimedOut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake_.Reset();
    out_ = Outcome();
    // Keeps the token callbacks, so the test can answer after StartOp, answer twice, or answer
    // once the op has ended.
    std::vector<Op::TokenCb> held;
    auto p = BaseParams();
    p.timeout_msecs = 500;
    auto fetch = [&held](Op::TokenCb cb) { held.push_back(std::move(cb)); };
    if (row.use_proto) {
      p.auth_token_proto = std::make_shared<AuthTokenProto>();
      p.auth_token_proto_fetcher =
          [fetch](Op::TokenCb cb, std::shared_ptr<const AuthTokenProto> t) {
            // A failed ASSERT leaves only this lambda. The callback is then not stored, and the
            // check of held.size() below ends the test.
            ASSERT_TRUE(t);
            fetch(std::move(cb));
          };
    } else {
      p.auth_token_fetcher = fetch;
    }
    StartOp(std::move(p));
    // The request waits for the token.
    EXPECT_EQ(fake_.size(), 0u);
    ASSERT_EQ(held.size(), 1u);
    // In the "twice" row the second answer must not send a second request.
    for (int i = 0; i < row.answers; ++i) held[0](row.token);
    runner_->RunReady();
    if (row.answers == 0) {
      // The 500 ms time-out covers the wait for the token as well, not just the rpc.
      runner_->Advance(500);
      runner_->RunReady();
    }
    EXPECT_EQ(fake_.size(), row.sent ? 1u : 0u);
    if (row.sent) {
      EXPECT_EQ(fake_.calls[0].rpc->request()->header().auth_token(),
                row.token);
      fake_.Complete(0, ProtoRpcStatus::kNoError);
      runner_->RunReady();
    }
    EXPECT_EQ(out_.calls, 1);
    EXPECT_EQ(out_.error, row.error);
    // A late answer after the op ended does nothing.
    held[0]("late");
    runner_->RunReady();
    EXPECT_EQ(fake_.size(), row.sent ? 1u : 0u);
  }
}

// auth_token_proto decides which fetcher counts: with it set only the proto fetcher would be
// asked, without it only the plain one. On a mismatch the request goes out at once without a
// token.
TEST_F(SenderOpTest, TokenChoiceWithoutMatchingFetcherSendsAtOnce) {
  // Token description with only the plain fetcher, and the reverse.
  for (bool with_proto : {true, false}) {
    fake_.Reset();
    bool fetched = false;
    auto p = BaseParams();
    if (with_proto) {
      p.auth_token_proto = std::make_shared<AuthTokenProto>();
      p.auth_token_fetcher = [&](Op::TokenCb) { fetched = true; };
    } else {
      p.auth_token_proto_fetcher =
          [&](Op::TokenCb, std::shared_ptr<const AuthTokenProto>) {
            fetched = true;
          };
    }
    StartOp(std::move(p));
    EXPECT_FALSE(fetched);
    ASSERT_EQ(fake_.size(), 1u);
    EXPECT_FALSE(fake_.calls[0].rpc->request()->header().has_auth_token());
    fake_.Complete(0, ProtoRpcStatus::kNoError);
    runner_->RunReady();
  }
}

TEST_F(SenderOpTest, DestructionInEveryState) {
  // Refused: the set is muted before Start.
  {
    BaseOp::ActiveOpSet other;
    auto ctx = MakeContext();
    ctx->active_op_set_mutator = other.FetchMutator();
    // Once DestroyOps has run, the set refuses new ops, even though it held none. Start then ends
    // the op with aborted_op_error, which is kRetry here.
    other.DestroyOps();
    auto op = std::make_shared<Op>(ctx, BaseParams());
    op->Start(nullptr, true, nullptr);
    runner_->RunReady();
    EXPECT_EQ(fake_.size(), 0u);
    EXPECT_EQ(op->error(), kRetry);
  }
  // Registered, not yet started.
  {
    auto op = std::make_shared<Op>(ctx_, BaseParams());
    op->Start(nullptr, true, nullptr);
    // The start is still queued on the runner at this point, and must do nothing once the op has
    // been destroyed.
    op.reset();
    set_.DestroyOps();
    runner_->RunReady();
    EXPECT_EQ(fake_.size(), 0u);
  }
  // In flight: the late completion finds arg and result alive, runs nothing.
  {
    // The block above shut set_, so an op started through ctx_ would be refused. This block and
    // the next bring their own set.
    BaseOp::ActiveOpSet set;
    auto ctx = MakeContext();
    ctx->active_op_set_mutator = set.FetchMutator();
    auto op = std::make_shared<Op>(ctx, BaseParams());
    std::weak_ptr<Op> weak = op;
    op->Start(nullptr, true, nullptr);
    // With the test's own pointer gone, expired() depends on the set letting go of the op.
    op.reset();
    runner_->RunReady();
    ASSERT_EQ(fake_.size(), 1u);
    set.DestroyOps();
    EXPECT_TRUE(weak.expired());
    fake_.Complete(0, ProtoRpcStatus::kNoError, "late");
    runner_->RunReady();
    EXPECT_EQ(out_.calls, 0);
  }
  // Waiting to retry.
  {
    fake_.Reset();
    BaseOp::ActiveOpSet set;
    auto ctx = MakeContext();
    ctx->active_op_set_mutator = set.FetchMutator();
    auto p = BaseParams();
    p.max_retries = 3;
    auto op = std::make_shared<Op>(ctx, std::move(p));
    op->Start(nullptr, true, nullptr);
    op.reset();
    runner_->RunReady();
    fake_.Complete(0, ProtoRpcStatus::kServiceError);
    runner_->RunReady();
    set.DestroyOps();
    // Far past the retry delay, so a retry timer that survived the op would fire here.
    runner_->Advance(1000);
    runner_->RunReady();
    EXPECT_EQ(fake_.size(), 1u);
    EXPECT_EQ(out_.calls, 0);
  }
}

TEST_F(SenderOpTest, CompletionsFromManyThreads) {
  constexpr int kOps = 64;
  for (int i = 0; i < kOps; ++i) StartOp(BaseParams());
  ASSERT_EQ(fake_.size(), static_cast<size_t>(kOps));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      // Thread t takes every eighth call, so no call is completed twice: thread 3 takes 3, 11 and
      // so on up to 59.
      for (int i = t; i < kOps; i += 8) {
        fake_.Complete(i, ProtoRpcStatus::kNoError);
      }
    });
  }
  // Joined before the runner runs, because its lock covers adding closures, not running them.
  for (auto& t : threads) t.join();
  runner_->RunReady();
  // A plain int is enough for the count, since the callbacks run on this thread from RunReady.
  EXPECT_EQ(out_.calls, kOps);
  EXPECT_EQ(set_.Size(), 0);
}

// The name is the context's prefix, the class name and the argument type without a trailing "Arg":
// EchoArg gives Echo, while EchoResult has no such ending and stays whole.
TEST_F(SenderOpTest, NameSuffix) {
  auto op = std::make_shared<Op>(ctx_, BaseParams());
  EXPECT_EQ(op->GetOpName(), "TestProtoRpcSenderOpEcho");
  using Plain = ProtoRpcSenderOp<EchoResult, EchoResult, TestError>;
  Plain::Params p;
  p.arg = std::make_shared<EchoResult>();
  // Set only because construction demands a functor; the op is not started, so it is not called.
  p.rpc_functor = [](auto*, auto*, auto*, auto*) {};
  p.error_converter = Convert;
  auto plain = std::make_shared<Plain>(ctx_, std::move(p));
  EXPECT_EQ(plain->GetOpName(), "TestProtoRpcSenderOpEchoResult");
}

TEST_F(SenderOpTest, BadParamsAreFatalAtConstruction) {
  // The threadsafe style runs the test binary anew for each death check instead of continuing in a
  // bare fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    auto p = BaseParams();
    p.rpc_functor = nullptr;
    EXPECT_DEATH(Op(ctx_, std::move(p)), "rpc_functor");
  }
  {
    auto p = BaseParams();
    p.error_converter = nullptr;
    EXPECT_DEATH(Op(ctx_, std::move(p)), "error_converter");
  }
  {
    auto p = BaseParams();
    // This case and the next two turn retries on, which need a runner for the delay, an error to
    // retry on and a clock for the deadline.
    p.max_retries = 1;
    p.ed = nullptr;
    EXPECT_DEATH(Op(ctx_, std::move(p)), "Params::ed");
  }
  {
    auto ctx = MakeContext();
    // Zero equals kOk, so retrying on it would resend calls that succeeded.
    ctx->aborted_op_error = 0;
    auto p = BaseParams();
    p.max_retries = 1;
    EXPECT_DEATH(Op(ctx, std::move(p)), "retry successes");
  }
  {
    auto ctx = MakeContext();
    ctx->now_usecs_getter = nullptr;
    auto p = BaseParams();
    p.max_retries = 1;
    EXPECT_DEATH(Op(ctx, std::move(p)), "now_usecs_getter");
  }
}

}  // namespace
}  // namespace velantra::misc
