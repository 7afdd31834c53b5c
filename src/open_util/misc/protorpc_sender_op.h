// One asynchronous operation per ProtoRPC call: builds the call from a
// parameter record (compression, encryption, time-out, sender address,
// token, progress and operation-id refresh), sends it through a service
// stub method, converts the outcome into the caller's error type, retries
// one error type within a count and a time limit, and hands error, detail
// and result to the caller's callback.
//
// Names used by older callers, and the ones used here:
//   retry_runner -> ed                 rpc_func -> rpc_functor
//   retry_interval_msecs -> retry_delay_msecs
//   latency_cb -> rpc_overhead_cb      auth_token_getter -> auth_token_fetcher
//   auth_token_getter_for_proto -> auth_token_proto_fetcher
//   op_id_refresh_end_cb -> op_id_refresh_done_cb
//   num_retries_ -> retry_count_
//   context retry_error / retry_error_type -> Context::aborted_op_error
//
// Only errors that prove the call did not run should be given as the retry
// error type: a time-out is never resent, since the server may have acted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gflags/gflags_declare.h>
#include <glog/logging.h>
#include <google/protobuf/service.h>
#include <google/protobuf/stubs/callback.h>

#include "open_util/base/aes_encryptor.pb.h"
#include "open_util/base/compression_types.pb.h"
#include "open_util/base/string_util.h"
#include "open_util/base/type_name.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/auth_token.pb.h"
#include "open_util/misc/base_op.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/transport_endpoint.h"

// A value above 0 replaces the time-out of each request sent here, whatever Params::timeout_msecs
// says.
DECLARE_int32(protorpc_override_request_timeout_msecs);
// With a value of n, the first of every n retries is logged; 0 or less logs none.
DECLARE_int32(protorpc_log_retried_rpc_arg_frequency);

namespace velantra {
class AESEncryptorInterface;
}

namespace velantra::misc {

// ErrorType must convert to and from int32_t, with 0 meaning success. StartImpl makes one attempt
// and RpcCompleted ends it, either by scheduling StartImpl again or by finishing the op. Attempts
// follow one another and never overlap, so they can share rpc_ and result_.
template <typename Arg, typename Result, typename ErrorType>
class ProtoRpcSenderOp : public BaseOp {
 public:
  using Ptr = std::shared_ptr<ProtoRpcSenderOp>;
  using RpcFunctor = std::function<void(google::protobuf::RpcController*,
                                        const Arg*, Result*,
                                        google::protobuf::Closure*)>;
  using ErrorConverter =
      std::function<std::pair<ErrorType, std::string>(const net::ProtoRpc*)>;
  using DoneCb = std::function<void(ErrorType, std::shared_ptr<std::string>,
                                    std::shared_ptr<Result>)>;
  using DoneCbWithPayload = std::function<void(
      ErrorType, std::shared_ptr<std::string>, std::shared_ptr<Result>,
      std::shared_ptr<const ZeroCopyBuffer>)>;
  using TokenCb = std::function<void(std::string)>;

  // How long a token fetch may take when the request carries no time-out.
  static constexpr int32_t kDefaultTokenFetchTimeoutMsecs = 10000;
  // Passed on with the refresh that goes with a progress notice and with the one made before a
  // retry is scheduled.
  static constexpr int32_t kOpIdMaxAgeSecs = 30;

  struct Params {
    // Runner a retry is scheduled on; required when max_retries > 0.
    std::shared_ptr<thread::ClosureRunner> ed;
    std::shared_ptr<const Arg> arg;
    std::shared_ptr<const ZeroCopyBuffer> arg_payload;
    // Gets raw pointers to objects the op keeps alive, and a closure that has to be run once to
    // end the attempt.
    RpcFunctor rpc_functor;
    std::optional<CompressionProto::Type> compression_type;
    std::shared_ptr<const AESEncryptorInterface> encryptor;
    std::optional<std::string> encryption_key_locator;
    // Applied after the encryptor and the mode override, so it is the last encryption setting the
    // request receives.
    bool disable_encryption = false;
    // Per attempt; negative leaves the framework's default.
    int32_t timeout_msecs = -1;
    // Counts attempts beyond the first: 2 allows up to three sends. Above 0, ed,
    // Context::now_usecs_getter and a non-zero Context::aborted_op_error are all required.
    int32_t max_retries = 0;
    // Measured from the start of the op and looked at only when an attempt has ended; it does not
    // cut short a running one.
    int32_t retry_time_limit_secs = 30;
    int32_t retry_delay_msecs = 150;
    ErrorConverter error_converter;
    // Takes precedence: when both callbacks are set, done_cb is not called.
    DoneCbWithPayload done_cb_with_payload;
    DoneCb done_cb;
    // Both byte counts are written for the last attempt only, just before the op finishes.
    std::shared_ptr<int32_t> request_transport_bytes;
    std::shared_ptr<int32_t> response_transport_bytes;
    std::function<void()> progress_cb;
    int32_t min_progress_notification_interval_secs = 5;
    int32_t op_id_refresh_interval_secs = 30;
    std::function<void()> op_id_refresh_cb;
    std::function<void()> op_id_refresh_done_cb;
    std::string sender_ip;
    int64_t sender_ip_epoch = -1;
    // Used only when auth_token_proto is null; with a record present, the proto fetcher is the one
    // considered.
    std::function<void(TokenCb)> auth_token_fetcher;
    std::function<void(TokenCb, std::shared_ptr<const AuthTokenProto>)>
        auth_token_proto_fetcher;
    std::shared_ptr<const AuthTokenProto> auth_token_proto;
    // Called after each attempt whose response carries an execution time, retried ones included,
    // with the overhead and the current time in microseconds. app_exec_time_cb, in contrast, is
    // called only on success.
    std::function<void(int64_t, int64_t)> rpc_overhead_cb;
    std::function<void(int64_t)> app_exec_time_cb;
    std::optional<AESEncryptorMode> encryption_mode;
  };

  // The base is initialized before the members, so CheckedContext still sees the full params; they
  // are moved into params_ only afterwards.
  ProtoRpcSenderOp(std::shared_ptr<const BaseOp::Context> context,
                   Params params)
      : BaseOp(CheckedContext(std::move(context), params), true),
        params_(std::move(params)),
        result_(std::make_shared<Result>()) {}

  // The op's callbacks capture a bare this. Muting keeps later ones from entering the op, and
  // waiting lets one that is already running leave before the members are destroyed.
  ~ProtoRpcSenderOp() override {
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
  }

  // The limit in seconds of the automatic operation-id refresh armed at the
  // first attempt. Never below 1 s: a limit of 0 or less would never expire.
  static int32_t OpIdRefreshLimitSecs(int32_t timeout_msecs,
                                      int32_t max_retries,
                                      int32_t retry_delay_msecs,
                                      int32_t retry_time_limit_secs) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // A time-out of 0 or the largest value sets no usable bound, so the refresh gets the largest
    // limit.
    if (timeout_msecs == 0 || timeout_msecs == kMax) return kMax;
    // Two estimates of the longest run, the larger of which counts. With a time-out of 20000 ms, 3
    // retries, a delay of 150 ms and a 30 s limit, a is 20150 * 3 / 1000 = 60 and b is 20 + 30 =
    // 50, giving 60 s. The sums use 64 bits because the product can exceed 32.
    const int64_t a =
        (static_cast<int64_t>(timeout_msecs) + retry_delay_msecs) *
        max_retries / 1000;
    const int64_t b =
        static_cast<int64_t>(timeout_msecs / 1000) + retry_time_limit_secs;
    return static_cast<int32_t>(std::clamp<int64_t>(std::max(a, b), 1, kMax));
  }

  int32_t retry_count() const { return retry_count_; }
  // Not constant over the op's life: the refresh callbacks are moved out at the first attempt, and
  // the done callback in use when the op finishes.
  const Params& params() const { return params_; }
  // Null once the result has been handed to a done callback. Without such a callback it stays here
  // for the caller.
  const std::shared_ptr<Result>& result() const { return result_; }

 protected:
  void StartImpl() override;
  std::string GetOpNameSuffix() const override { return ShortName(); }

 private:
  // Owns the done closure of a token-path attempt until either the token
  // callback or the fetch deadline takes it; frees it when neither does.
  struct TokenFetch {
    std::atomic<google::protobuf::Closure*> done{nullptr};
    // exchange hands the pointer to exactly one of several racing callers; the others get null and
    // must do nothing.
    google::protobuf::Closure* Take() { return done.exchange(nullptr); }
    ~TokenFetch() { delete done.load(); }
  };

  // Static, as it runs before the base class exists. Bad parameters end the process here, at
  // construction, and not later at the first send or retry.
  static std::shared_ptr<const BaseOp::Context> CheckedContext(
      std::shared_ptr<const BaseOp::Context> context, const Params& p) {
    CHECK(context) << "ProtoRpcSenderOp needs a context";
    CHECK(p.arg) << "ProtoRpcSenderOp: Params::arg is empty";
    CHECK(p.rpc_functor) << "ProtoRpcSenderOp: Params::rpc_functor is empty";
    CHECK(p.error_converter)
        << "ProtoRpcSenderOp: Params::error_converter is empty";
    CHECK(!p.encryptor || p.encryption_key_locator)
        << "ProtoRpcSenderOp: Params::encryptor without encryption_key_locator";
    if (p.max_retries > 0) {
      CHECK(p.ed) << "ProtoRpcSenderOp: Params::ed is empty but max_retries is "
                  << p.max_retries;
      CHECK(context->now_usecs_getter)
          << "ProtoRpcSenderOp: Context::now_usecs_getter is empty but "
             "max_retries is "
          << p.max_retries;
      CHECK_NE(context->aborted_op_error, 0)
          << "ProtoRpcSenderOp: a retry error type of 0 would retry successes";
    }
    return context;
  }

  static const std::string& ShortName() {
    // Computed once per instantiation and never freed, so the name stays usable during process
    // shutdown. FooArg becomes "Foo"; a type called just Arg keeps its name, because more than
    // three characters are needed.
    static const std::string* const kShortName = [] {
      std::string name = TypeName::Of<Arg>();
      if (name.size() > 3 && name.compare(name.size() - 3, 3, "Arg") == 0) {
        name.resize(name.size() - 3);
      }
      return new std::string(std::move(name));
    }();
    return *kShortName;
  }

  // The closure stores the pair until it has run or been deleted. The framework works on raw
  // pointers to argument and result, so both must outlive the call even if the op is destroyed
  // first and func does nothing any more.
  static void RunFunctor(
      std::function<void()> func,
      std::pair<std::shared_ptr<const Arg>, std::shared_ptr<Result>> /*keep*/) {
    func();
  }

  // Ends the attempt without sending: the completion sees the given status.
  void FailAttempt(google::protobuf::Closure* done,
                   net::ProtoRpcStatus::Type status, const char* detail) {
    // Status and detail are set before the closure runs, because RpcCompleted reads them through
    // the error converter. Such an attempt takes the same path as a sent one and can be retried if
    // it converts to the retry error.
    rpc_->mutable_response()->SetStatus(status);
    rpc_->mutable_response()->SetErrorDetail(detail);
    done->Run();
  }

  void SendWithToken(const std::shared_ptr<TokenFetch>& fetch,
                     std::string token);
  void StartTokenFetch(std::shared_ptr<TokenFetch> fetch);
  void RpcCompleted();

  Params params_;
  std::shared_ptr<net::ProtoRpc> rpc_;
  std::shared_ptr<Result> result_;
  // Raised when a retry is scheduled, so it is 0 throughout the first attempt.
  int32_t retry_count_ = 0;
};

// ---------------------------------------------------------------------------

template <typename Arg, typename Result, typename ErrorType>
void ProtoRpcSenderOp<Arg, Result, ErrorType>::StartImpl() {
  // A retry reuses the same object, so fields left by the failed attempt have to go. result_
  // cannot be null here, as it is given away only once no retry follows.
  result_->Clear();
  if (mem_tracer_) {
    if (!params_.sender_ip.empty()) {
      mem_tracer_->SetAttr("sender_ip", params_.sender_ip);
    }
    if (params_.sender_ip_epoch >= 0) {
      mem_tracer_->SetAttr("sender_ip_epoch",
                           std::to_string(params_.sender_ip_epoch));
    }
  }

  // Each attempt gets a new RPC object, so no status, header or token of the previous one carries
  // over.
  rpc_ = net::ProtoRpc::CreatePtr(false);
  net::ProtoRpc::Request* request = rpc_->mutable_request();
  if (params_.compression_type) {
    request->EnableCompression(*params_.compression_type);
  }
  if (params_.encryptor) {
    request->EnableEncryption(params_.encryptor,
                              *params_.encryption_key_locator);
  }
  if (params_.encryption_mode) {
    request->OverrideEncryptionMode(*params_.encryption_mode);
  }
  if (params_.disable_encryption) request->DisableEncryption();

  if (params_.progress_cb) {
    // Runs on the framework's thread: muted with the op like every other
    // callback that may outlive it.
    std::function<void()> progress =
        [cb = params_.progress_cb,
         refresh = GetOpIdRefreshCallback(kOpIdMaxAgeSecs)] {
          cb();
          refresh();
        };
    muter_.Wrap(&progress);
    rpc_->set_progress_notification_cb(std::move(progress));
  }
  request->SetMinProgressNotificationIntervalSecs(
      params_.min_progress_notification_interval_secs);

  // With an override of 5000 and a timeout_msecs of 20000 the request gets 5000. The refresh limit
  // further down still uses the value from Params.
  if (FLAGS_protorpc_override_request_timeout_msecs > 0) {
    request->SetTimeoutMsecs(FLAGS_protorpc_override_request_timeout_msecs);
  } else if (params_.timeout_msecs >= 0) {
    request->SetTimeoutMsecs(params_.timeout_msecs);
  }

  // Armed once, as its limit already spans all attempts and the callbacks are moved away here. A
  // negative time-out gives no basis for that limit, so no refresh is armed then.
  if (runner_ && context_->op_id_func && retry_count_ == 0 &&
      params_.timeout_msecs >= 0) {
    AutoRefreshOperationId(
        params_.op_id_refresh_interval_secs,
        std::move(params_.op_id_refresh_cb),
        std::move(params_.op_id_refresh_done_cb),
        OpIdRefreshLimitSecs(params_.timeout_msecs, params_.max_retries,
                             params_.retry_delay_msecs,
                             params_.retry_time_limit_secs));
    // A moved-from std::function is left in an unspecified state; assigning null makes it
    // definitely empty.
    params_.op_id_refresh_cb = nullptr;
    params_.op_id_refresh_done_cb = nullptr;
  }

  if (params_.sender_ip_epoch >= 0) {
    request->SetSenderIpInfo(params_.sender_ip, params_.sender_ip_epoch);
  }

  std::function<void()> completion = [this] { RpcCompleted(); };
  // Muting is applied first and the runner second, so the mute check happens when the callback
  // finally runs on the runner. The other way round, the op could be destroyed between the check
  // and the run.
  muter_.Wrap(&completion);
  if (runner_) runner_->Wrap(&completion, true, false, true);
  // The closure deletes itself after Run. Until then it must have exactly one owner: TokenFetch on
  // the token path, the RPC layer otherwise.
  google::protobuf::Closure* done = google::protobuf::NewCallback(
      &ProtoRpcSenderOp::RunFunctor, std::move(completion),
      std::make_pair(params_.arg, result_));

  if (params_.arg_payload) {
    // The framework only reads the payload.
    request->set_arg_payload(
        std::const_pointer_cast<ZeroCopyBuffer>(params_.arg_payload));
  }

  if (mem_tracer_) {
    // A plain pointer, because the RPC's own request stores the callback and a shared one would
    // keep the RPC alive through itself.
    net::ProtoRpc* rpc = rpc_.get();
    std::function<void(const net::ProtoRpcClient*)> pre_send =
        [this, rpc](const net::ProtoRpcClient* client) {
          mem_tracer_->SetAttr("server",
                               client->GetTransport()->ServerDescription());
          if (rpc->connection_handle()) {
            mem_tracer_->SetAttr(
                "local_endpoint",
                rpc->connection_handle()->local_endpoint()->ToString());
          }
        };
    muter_.Wrap(&pre_send);
    request->set_on_send_cb(std::move(pre_send));
    // Captures the tracer and not this, so unlike the callback above it needs no muting.
    rpc_->set_trace_cb([tracer = mem_tracer_](const char* text) {
      tracer->PrintfHelper(true, 0, text);
    });
  }

  const bool use_proto_fetcher =
      params_.auth_token_proto && params_.auth_token_proto_fetcher;
  const bool use_plain_fetcher =
      !params_.auth_token_proto && params_.auth_token_fetcher;
  // Hands the closure over to fetch and leaves. The send then happens in SendWithToken once a
  // token arrives.
  if (use_proto_fetcher || use_plain_fetcher) {
    auto fetch = std::make_shared<TokenFetch>();
    fetch->done.store(done);
    StartTokenFetch(std::move(fetch));
    return;
  }
  // Nothing may touch the op after this line: the functor can run done before it returns, and that
  // may already have finished the op.
  params_.rpc_functor(rpc_.get(), params_.arg.get(), result_.get(), done);
}

template <typename Arg, typename Result, typename ErrorType>
void ProtoRpcSenderOp<Arg, Result, ErrorType>::StartTokenFetch(
    std::shared_ptr<TokenFetch> fetch) {
  // A fetcher may answer twice or never: the first of answer and deadline
  // takes the done closure, later ones find it gone.
  TokenCb token_cb = [this, fetch](std::string token) {
    SendWithToken(fetch, std::move(token));
  };
  muter_.Wrap(&token_cb);
  // The deadline needs a runner to be scheduled on, so it is armed only when there is one.
  if (runner_) {
    runner_->Wrap(&token_cb, true, false, true);
    // Already holds the override or Params time-out set in StartImpl; 0 or a negative value falls
    // back to 10000 ms.
    const int32_t timeout = rpc_->request()->TimeoutMsecs();
    std::function<void()> expire = [this, fetch] {
      // When the token came first, the closure is gone and the late timer does nothing. The timer
      // holds a reference to fetch, so looking is valid even then.
      google::protobuf::Closure* done = fetch->Take();
      if (!done) return;
      FailAttempt(done, net::ProtoRpcStatus::kTimeout,
                  "authentication token fetch timed out");
    };
    muter_.Wrap(&expire);
    runner_->Add(std::move(expire),
                 timeout > 0 ? timeout : kDefaultTokenFetchTimeoutMsecs);
  }
  if (params_.auth_token_proto) {
    params_.auth_token_proto_fetcher(std::move(token_cb),
                                     params_.auth_token_proto);
  } else {
    params_.auth_token_fetcher(std::move(token_cb));
  }
}

template <typename Arg, typename Result, typename ErrorType>
void ProtoRpcSenderOp<Arg, Result, ErrorType>::SendWithToken(
    const std::shared_ptr<TokenFetch>& fetch, std::string token) {
  // Null means that the deadline or an earlier answer has already ended this fetch, and rpc_ may
  // belong to a later attempt by now.
  google::protobuf::Closure* done = fetch->Take();
  if (!done) return;
  if (token.empty()) {
    // Never send unauthenticated what was meant to carry a token.
    FailAttempt(done, net::ProtoRpcStatus::kTransportError,
                "no authentication token");
    return;
  }
  rpc_->mutable_request()->EnableAuthentication(std::move(token));
  params_.rpc_functor(rpc_.get(), params_.arg.get(), result_.get(), done);
}

template <typename Arg, typename Result, typename ErrorType>
void ProtoRpcSenderOp<Arg, Result, ErrorType>::RpcCompleted() {
  // Read first, so that the tracing and callbacks below do not count as RPC time.
  const int64_t now_usecs = WallTime::NowUsecs();
  const auto& rsp_header = rpc_->response()->header();
  const auto& req_header = rpc_->request()->header();
  const bool has_exec_time = rsp_header.has_app_exec_time_usecs();
  // The overhead is what remains of the round trip without the server's execution: sent at 1000,
  // finished at 1500 with 300 of execution gives 200 microseconds.
  if (has_exec_time && params_.rpc_overhead_cb) {
    params_.rpc_overhead_cb(now_usecs - rsp_header.app_exec_time_usecs() -
                                req_header.client_send_time_usecs(),
                            now_usecs);
  }
  if (mem_tracer_) {
    // The two traced times add up to that overhead. Each compares a client clock with a server
    // clock, so a difference between the machines moves time from one to the other and can make
    // one negative.
    if (has_exec_time) {
      mem_tracer_->PrintfHelper(
          false, 0,
          "%s: server_exec_time_usecs=%ld Time to pick event by server: %ld, "
          "Time to pick response by client: %ld",
          "RpcCompleted", static_cast<long>(rsp_header.app_exec_time_usecs()),
          static_cast<long>(rsp_header.server_recv_time_usecs() -
                            req_header.client_send_time_usecs()),
          static_cast<long>(now_usecs - rsp_header.app_exec_time_usecs() -
                            rsp_header.server_recv_time_usecs()));
    } else {
      mem_tracer_->PrintfHelper(false, 0, "RpcCompleted");
    }
  }

  auto [type, detail] = params_.error_converter(rpc_.get());
  error_ = static_cast<int32_t>(type);
  error_detail_ = std::move(detail);

  if (error_ == 0 && has_exec_time && params_.app_exec_time_cb) {
    params_.app_exec_time_cb(rsp_header.app_exec_time_usecs());
  }

  // With max_retries 2, failures at counts 0 and 1 are retried and the next one is final. The
  // order of the tests matters: without retries the second is false, so a now_usecs_getter that
  // may be empty is not called.
  if (error_ == context_->aborted_op_error &&
      retry_count_ < params_.max_retries &&
      start_usecs_ +
              static_cast<int64_t>(params_.retry_time_limit_secs) * 1000000 >
          context_->now_usecs_getter()) {
    ++retry_count_;
    std::function<void()> retry = [this] { StartImpl(); };
    muter_.Wrap(&retry);
    // ed runs the retry after the delay. The extra hop is needed only when the op has a different
    // runner of its own.
    if (runner_ && runner_ != params_.ed) {
      runner_->Wrap(&retry, true, false, true);
    }
    if (mem_tracer_) {
      mem_tracer_->PrintfHelper(false, 0,
                                "Encountered error %d. Retrying after %d msecs",
                                error_, params_.retry_delay_msecs);
    }
    // Static in a member of a template, so each combination of types has its own counters, shared
    // by all ops of that kind and updated from several threads.
    static std::atomic<int32_t> occurrences{0};
    static std::atomic<int32_t> occurrences_mod{0};
    const int32_t every_n = FLAGS_protorpc_log_retried_rpc_arg_frequency;
    if (every_n > 0) {
      occurrences.fetch_add(1);
      int32_t mod = occurrences_mod.fetch_add(1) + 1;
      // With every_n at 3, mod goes 1, 2, 3; the fourth retry makes the counter 4, which is put
      // back to 1, and mod becomes 4 - 3 = 1. Retries 1, 4 and 7 are logged.
      if (mod > every_n) mod = occurrences_mod.fetch_sub(every_n) - every_n;
      // The argument may hold keys and lock data: log its shape only.
      LOG_IF(INFO, mod == 1)
          << " Retrying rpc with arg " << params_.arg->GetTypeName() << " of "
          << params_.arg->ByteSizeLong() << " bytes"
          << " with retry_count: " << retry_count_;
    }
    MaybeRefreshOperationId(kOpIdMaxAgeSecs, false);
    // Returns without Finish and with the done callbacks untouched, so the caller hears nothing
    // until the last attempt.
    params_.ed->Add(std::move(retry), params_.retry_delay_msecs);
    return;
  }

  const int32_t req_bytes = rpc_->request()->request_size_bytes();
  const int32_t rsp_bytes = rpc_->response()->response_size_bytes();
  if (params_.request_transport_bytes) {
    *params_.request_transport_bytes = req_bytes;
  }
  if (params_.response_transport_bytes) {
    *params_.response_transport_bytes = rsp_bytes;
  }
  // A reference into the response that rpc_ owns. The delivery below copies the pointer, as rpc_
  // may go away together with the op.
  const auto& rsp_payload = rpc_->response()->result_payload();
  if (mem_tracer_) {
    mem_tracer_->PrintfHelper(
        false, 0, "request: payload_size=%ld , transport_bytes=%d",
        static_cast<long>(params_.arg_payload ? params_.arg_payload->size() : 0),
        req_bytes);
    mem_tracer_->PrintfHelper(
        false, 0, "response: payload_size=%ld , transport_bytes=%d, error = %d",
        static_cast<long>(rsp_payload ? rsp_payload->size() : 0), rsp_bytes,
        error_);
  }

  // Owns all it needs and does not capture this, because it is called after the op may have been
  // destroyed.
  std::function<void()> deliver;
  if (params_.done_cb_with_payload || params_.done_cb) {
    // A null pointer, not an empty string, tells the caller that there is no detail.
    auto detail_ptr = error_detail_.empty()
                          ? nullptr
                          : std::make_shared<std::string>(error_detail_);
    const auto err = static_cast<ErrorType>(error_);
    if (params_.done_cb_with_payload) {
      deliver = [cb = std::move(params_.done_cb_with_payload), err,
                 detail_ptr = std::move(detail_ptr), result = std::move(result_),
                 payload = std::shared_ptr<const ZeroCopyBuffer>(
                     rsp_payload)]() mutable {
        cb(err, std::move(detail_ptr), std::move(result), std::move(payload));
      };
      params_.done_cb_with_payload = nullptr;
    } else {
      deliver = [cb = std::move(params_.done_cb), err,
                 detail_ptr = std::move(detail_ptr),
                 result = std::move(result_)]() mutable {
        cb(err, std::move(detail_ptr), std::move(result));
      };
      params_.done_cb = nullptr;
    }
    result_ = nullptr;
  }

  std::function<void()> finish = [this] {
    if (error_ != 0 && mem_tracer_) {
      if (error_detail_.empty()) {
        mem_tracer_->PrintfHelper(false, 0, "error=%d", error_);
      } else {
        mem_tracer_->Print(StringPrintf("error=%d, error_detail=%s", error_,
                                        error_detail_.c_str()));
      }
    }
    Finish();
  };
  muter_.Wrap(&finish);
  // This code itself runs inside the muted completion, and Finish may lead to the destructor,
  // which waits for tracked callbacks. Untracking the outer call first keeps the destructor from
  // waiting for the very call it is running in.
  muter_.UntrackOutermost();
  // Finishing comes before delivery, so the caller's callback meets an op that is already done.
  // From here on only local variables may be used.
  finish();
  // The op may be gone now.
  if (deliver) deliver();
}

}  // namespace velantra::misc
