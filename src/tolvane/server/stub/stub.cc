/*
 * Turns a call on the coordination service into one sender operation and chooses the channel it
 * travels on. A call takes the current service object, either the fixed one made at construction
 * or the gRPC one kept under a mutex, and sends through it to the end. Failed calls are converted
 * by the transport wrapper, which can hand over a new gRPC client through a callback, and later
 * calls pick that one up. The reset callback and the sending step pass through a muter, so
 * destruction can cut them off before it takes the state apart.
 */
#include "tolvane/server/stub/stub.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/acm_random.h"
#include "open_util/misc/program.h"
#include "open_util/misc/protorpc_sender_op.h"
#include "open_util/net/protorpc_transport_local.h"
#include "tolvane/base/error.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/stub/service_client.h"

DEFINE_int64(tolvane_session_timeout_ms, 30000, "Tolvane session timeout in ms.");
// Only values above 0 count, so 0 leaves the default just as -1 does.
DEFINE_int32(tolvane_stub_rpc_timeout_override_ms, -1,
             "Used from tests to override the default timeout for tolvane rpcs.");
DEFINE_int32(tolvane_stub_rpc_simulated_timeout_percentage, -1,
             "If the value is between 0-100, probabilistically set the timeout on these many "
             "percentage of requests to a very low value to simulate timeouts for testing.");
// Read once in the constructor of a stub with an endpoint; a later change affects only stubs
// created after it.
DEFINE_bool(tolvane_stub_use_grpc, true,
            "Force client to connect to tolvane server using grpc directly. If this flag is not "
            "set the client defaults to sunrpc to connect to server first.");

namespace velantra::tolvane::server::stub {

namespace {

// Lets the object and its reference counts share one allocation.
class DerivedStub : public Stub {
 public:
  // Public, because std::make_shared cannot reach the protected constructor of the base.
  DerivedStub(std::shared_ptr<const net::TcpEndpoint> endpoint, std::shared_ptr<Context> context)
      : Stub(std::move(endpoint), std::move(context)) {}
};

std::shared_ptr<RpcService> MakeService(std::shared_ptr<net::ProtoRpcClient> client) {
  return MakeServiceClient<RpcService, RpcService_Stub>(std::move(client));
}

// Writes 1 ms when the drawn number is below the percentage and otherwise leaves the caller's
// value alone. With 30 percent, a draw of 29 cuts the time-out and a draw of 30 does not.
void MaybeSetTestingTimeout(int32_t* timeout_msecs, const std::function<int32_t()>& draw) {
  int32_t value;
  if (draw) {
    value = draw();
  } else {
    ACMRandom random(ACMRandom::HostnamePidTimeSeed());
    // Gives 0 to 99, so a percentage of 0 never hits and 100 hits on every such draw.
    value = random.Uniform(100);
  }
  if (value < FLAGS_tolvane_stub_rpc_simulated_timeout_percentage) *timeout_msecs = 1;
}

}  // namespace

// The string is never freed, so the returned reference stays valid even while static objects are
// destroyed at exit.
const std::string& Stub::ServiceName() {
  static const std::string* const kName = new std::string(RpcService::descriptor()->full_name());
  return *kName;
}

Stub::Ptr Stub::CreatePtr(std::shared_ptr<const net::TcpEndpoint> endpoint,
                          std::shared_ptr<Context> context) {
  return std::make_shared<DerivedStub>(std::move(endpoint), std::move(context));
}

// The repository and its event driver are stored first, since both the in-process transport and
// the operation context below need the driver. A missing required piece ends the process here
// rather than at the first call.
Stub::Stub(std::shared_ptr<const net::TcpEndpoint> endpoint, std::shared_ptr<Context> context)
    : endpoint_(std::move(endpoint)) {
  CHECK(context) << "Stub needs a context";
  CHECK(context->client_repository) << "Stub::Context::client_repository is empty";
  client_repository_ = context->client_repository;
  ed_ = client_repository_->ed();
  if (endpoint_) {
    CHECK(context->grpc_client_repository);
    CHECK(context->grpc_port_func) << "Stub::Context::grpc_port_func is empty";
    const uint16_t grpc_server_port = context->grpc_port_func(endpoint_->port());
    // The port function answers 0 for a server without a gRPC port, and an endpoint stub cannot be
    // built for such a server, even when it would start on SunRPC.
    CHECK(grpc_server_port > 0);
    ProtoRpcOverGrpcClientWrapper::ResetCallback reset_cb =
        [this](std::shared_ptr<net::ProtoRpcClient> client) { ResetGrpcClient(std::move(client)); };
    // The callback holds a bare `this`, so it must be wrapped before the wrapper gets its copy;
    // otherwise a late reset could reach a destroyed stub.
    callback_muter_.Wrap(&reset_cb);
    protorpc_client_grpc_ = ProtoRpcOverGrpcClientWrapper::CreatePtr(
        std::move(reset_cb), endpoint_->ip(), context->grpc_client_repository, grpc_server_port,
        ServiceName(), ProtoRpcOverGrpcClientWrapper::kCoordinationService,
        FLAGS_tolvane_stub_use_grpc);
    CHECK(protorpc_client_grpc_);
    // The destructor releases the client with the same endpoint, service name and local endpoint;
    // keep the two calls in step.
    protorpc_client_ =
        client_repository_->Allocate(*endpoint_, ServiceName(), AnyLocalEndpoint(), nullptr);
  } else {
    // The in-process coordination server listens under the same name.
    protorpc_client_ = std::make_shared<net::ProtoRpcClient>(
        std::make_shared<net::ClientProtoRpcTransportLocal>(
            misc::Program::ProgramName() + "_TolvaneServer", ed_));
  }
  // Set once and not replaced afterwards, which is why GetStub can read it without the mutex.
  service_stub_ = MakeService(protorpc_client_);

  auto op_context = std::make_shared<misc::BaseOp::Context>();
  op_context->runner = ed_;
  // Enters the operations into this stub's active set, which the destructor empties and
  // NumActiveOps counts.
  op_context->active_op_set_mutator = active_op_set_.FetchMutator();
  op_context->aborted_op_error = ErrorProto::kRetry;
  op_context->now_usecs_getter = context->now_usecs_func;
  op_context_ = std::move(op_context);
}

// The order matters. Muting stops new resets and sends, the wait lets those already running
// finish, and the operations go next because their error converter holds a bare `this`. Only then
// can the members be destroyed.
Stub::~Stub() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
  // The in-process client was made directly and not allocated from the repository, so it is not
  // released there.
  if (endpoint_ && protorpc_client_) {
    client_repository_->Release(protorpc_client_, *endpoint_, ServiceName(), AnyLocalEndpoint());
  }
}

void Stub::ResetGrpcClient(std::shared_ptr<net::ProtoRpcClient> client) {
  // One exchange: a reader never sees the slot empty between the old and
  // the new client. The old object goes outside the lock.
  std::shared_ptr<RpcService> service = MakeService(std::move(client));
  {
    std::lock_guard<std::mutex> lock(grpc_service_mu_);
    // After the swap `service` holds the old object, and it is declared outside the locked block
    // so that its destruction comes after the unlock.
    grpc_service_stub_.swap(service);
  }
}

// The returned pointer shares ownership of the service and its channel, so a caller can go on
// using it after a reset has replaced it here.
std::shared_ptr<RpcService> Stub::GetStub() const {
  if (!protorpc_client_grpc_ || !protorpc_client_grpc_->RequiresGrpc()) return service_stub_;
  std::shared_ptr<RpcService> grpc;
  {
    std::lock_guard<std::mutex> lock(grpc_service_mu_);
    grpc = grpc_service_stub_;
  }
  if (!grpc) {
    // Ends the process instead of falling back to the SunRPC service, which would send the request
    // over a transport the wrapper has ruled out.
    LOG(FATAL) << "Check failed: grpc_service_stub_ != nullptr "
               << "Grpc stub not available . Cannot communicate with server (kEncryptionRequired).";
  }
  return grpc;
}

std::shared_ptr<const net::TcpEndpoint> Stub::remote_endpoint() const {
  if (protorpc_client_grpc_ && protorpc_client_grpc_->RequiresGrpc()) {
    return protorpc_client_grpc_->grpc_endpoint();
  }
  return endpoint_;
}

bool Stub::HadAuthError() const {
  return protorpc_client_grpc_ && protorpc_client_grpc_->had_auth_error();
}

// With a wrapper this is more than a translation: the wrapper sees the failure and may switch
// transport or replace the gRPC client, so convert a failed RPC once.
std::pair<ErrorProto::Type, std::string> Stub::ProtoRpcErrorConverter(const net::ProtoRpc* rpc) {
  if (protorpc_client_grpc_) return protorpc_client_grpc_->ProtoRpcErrorConverter(rpc);
  return Error::ProtoRpcErrorConverter(rpc);
}

void Stub::LogRpc(const std::string& rpc_name) const {
  // Returns before the endpoint is looked up and formatted, which would be wasted work at lower
  // verbosity.
  if (!VLOG_IS_ON(3)) return;
  const auto endpoint = remote_endpoint();
  VLOG(3) << "sending rpc" << rpc_name << " to "
          << (endpoint ? endpoint->ToString() : std::string("the in-process server"));
}

// The id is checked first, so a negative id without a payload reports kNegativeId. An id of 0 is
// accepted.
Stub::NotificationVerdict Stub::CheckNotification(const ClientNotification& notification) {
  if (notification.notification_id() < 0) return NotificationVerdict::kNegativeId;
  // Each presence test adds 0 or 1. A notification with both a lock watch and a key watch part
  // sums to 2 and is refused; a part that is present but empty still counts.
  const int payloads = notification.has_lock_acquired_notifications() +
                       notification.has_lock_watch_notifications() +
                       notification.has_lock_yield_notifications() +
                       notification.has_ns_watch_notifications() +
                       notification.has_key_watch_notification();
  if (payloads == 0) return NotificationVerdict::kNoPayload;
  if (payloads > 1) return NotificationVerdict::kSeveralPayloads;
  return NotificationVerdict::kOk;
}

const char* Stub::VerdictName(NotificationVerdict verdict) {
  switch (verdict) {
    case NotificationVerdict::kOk:
      return "well formed";
    case NotificationVerdict::kNegativeId:
      return "negative notification id";
    case NotificationVerdict::kNoPayload:
      return "no sub-notification";
    case NotificationVerdict::kSeveralPayloads:
      return "more than one sub-notification";
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new verdict lacks its name.
  return "unknown verdict";
}

// `error` may be null and is written only on failure, so a caller must not read it after a true
// result.
bool Stub::SanityCheckNotification(const ClientNotification& notification, std::string* error) {
  const NotificationVerdict verdict = CheckNotification(notification);
  if (verdict == NotificationVerdict::kOk) return true;
  if (error) {
    *error = std::string("malformed notification ") + std::to_string(notification.notification_id()) +
             ": " + VerdictName(verdict);
  }
  return false;
}

// Both flags are read per request. With an override of 3000 and 30 percent in test mode, a draw of
// 12 gives 1 and a draw of 50 gives 3000.
int32_t Stub::TestFlagsTimeoutMsecs(const std::function<int32_t()>& draw) {
  int32_t timeout_msecs = -1;
  if (FLAGS_tolvane_stub_rpc_timeout_override_ms > 0) {
    timeout_msecs = FLAGS_tolvane_stub_rpc_timeout_override_ms;
  }
  if (FLAGS_tolvane_stub_rpc_simulated_timeout_percentage >= 0) {
    // A test switch: outside test mode it would cut real requests short.
    if (Utils::IsTolvaneInTestMode()) {
      MaybeSetTestingTimeout(&timeout_msecs, draw);
    } else {
      // This can run on every request, so the warning is limited to one in 1000.
      LOG_EVERY_N(WARNING, 1000) << "Ignoring tolvane_stub_rpc_simulated_timeout_percentage "
                                 << "outside test mode";
    }
  }
  return timeout_msecs;
}

template <typename Arg, typename Result>
void Stub::Send(ServiceMethod<Arg, Result> method,
                std::shared_ptr<const Arg> arg, StubDoneCb<Result> done, int32_t timeout_msecs) {
  using Op = misc::ProtoRpcSenderOp<Arg, Result, ErrorProto::Type>;
  // The transport is chosen once per request; a reset after this line does not move the request to
  // the new client.
  std::shared_ptr<RpcService> service = GetStub();

  typename Op::Params params;
  params.ed = ed_;
  params.arg = std::move(arg);
  // True when it reached the service; false once the stub is muted.
  std::function<bool(google::protobuf::RpcController*, const Arg*, Result*,
                     google::protobuf::Closure*)>
      send = [svc = service.get(), method](google::protobuf::RpcController* c, const Arg* a,
                                           Result* r, google::protobuf::Closure* d) {
        (svc->*method)(c, a, r, d);
        return true;
      };
  // The second argument is what the wrapped function returns once muted, which the functor below
  // takes as "not sent".
  callback_muter_.Wrap(&send, false);
  params.rpc_functor = [send = std::move(send)](google::protobuf::RpcController* c, const Arg* a,
                                                Result* r, google::protobuf::Closure* d) {
    if (send(c, a, r, d)) return;
    // The stub is going away: nothing is sent and done never runs, but the
    // one-shot closure (and what it keeps alive) must still be freed.
    (void)c;
    (void)a;
    (void)r;
    delete d;
  };
  params.error_converter = [this](const net::ProtoRpc* rpc) { return ProtoRpcErrorConverter(rpc); };
  // Holding the service here keeps it alive as long as the operation holds its callback, which the
  // bare pointer inside `send` relies on. The move must therefore stay after the `get()` above.
  params.done_cb = [done = std::move(done), service = std::move(service)](
                       ErrorProto::Type type, std::shared_ptr<std::string> detail,
                       std::shared_ptr<Result> result) {
    done(type, std::move(detail), std::move(result));
  };
  params.timeout_msecs = timeout_msecs;

  auto op = std::make_shared<Op>(op_context_, std::move(params));
  op->Start(nullptr, true, nullptr);
}

// The generated methods differ only in their messages. They take their time-out from the test
// flags, while KeepAlive, written out below, uses its caller's.
#define VELANTRA_TOLVANE_STUB_DEFINE(method, arg, result)                                \
  void Stub::method(std::shared_ptr<const arg> a, StubDoneCb<result> done) {             \
    Send(&RpcService::method, std::move(a), std::move(done),                    \
         TestFlagsTimeoutMsecs());                                                       \
  }
VELANTRA_TOLVANE_STUB_RPCS_BEFORE_KEEPALIVE(VELANTRA_TOLVANE_STUB_DEFINE)
VELANTRA_TOLVANE_STUB_RPCS_AFTER_KEEPALIVE(VELANTRA_TOLVANE_STUB_DEFINE)
#undef VELANTRA_TOLVANE_STUB_DEFINE

void Stub::KeepAlive(std::shared_ptr<const KeepAliveArg> arg, int64_t timeout_msecs,
                     StubDoneCb<KeepAliveResult> done) {
  // The request carries 32 bits; a negative value leaves the default.
  const int32_t timeout =
      timeout_msecs < 0
          ? -1
          : static_cast<int32_t>(std::min<int64_t>(timeout_msecs,
                                                   std::numeric_limits<int32_t>::max()));
  VLOG(1) << "Sending keepalive for session " << arg->session_info().session_id()
          << " with timeout (ms) " << timeout;
  // The time-out passed in is already clamped: 5000000000 arrives as 2147483647, 200 stays 200 and
  // -7 becomes -1. The test flags play no part here. `arg` is moved away, so the log line that
  // reads it has to come first.
  Send(&RpcService::KeepAlive, std::move(arg), std::move(done), timeout);
}

}  // namespace velantra::tolvane::server::stub
