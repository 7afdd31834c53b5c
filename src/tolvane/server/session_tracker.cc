/*
 * Keeps a map from session id to live state and turns it into alarms on the host's serial
 * component. Adding a session arms its expiry; a keep-alive is parked in the session's entry,
 * restarts the expiry and arms a hold alarm. Both alarms merely ask the host to act, and
 * MaybeCleanupExpiredSession is the one place where an entry is erased. A parked call is moved out
 * of its entry before it is answered, so it gets one reply. A self-renewing periodic alarm sends
 * health probes when a flag turns them on, and too many failures in a row also ask for expiry.
 */
#include "tolvane/server/session_tracker.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"

DEFINE_int64(tolvane_session_tracker_alarm_interval_msecs, 30000,
             "Frequency of the session tracker alarm.");
DEFINE_int64(tolvane_server_healthz_http_timeout_msecs, 2000,
             "Timeout to be used for healthz http request.");
DEFINE_int64(tolvane_server_max_consecutive_healthz_failures_allowed, 0,
             "Maximum number of consecutive healthz failures allowed after which we will expire "
             "the session. Healthz checking is disabled if this value is 0.");

namespace velantra::tolvane::server {
namespace {

// Timeouts and hold times come from clients; the runner takes signed 32-bit
// milliseconds, so longer ones wait the longest it can and negative ones
// fire at once.
int ClampDelayMs(int64_t delay_ms) {
  // Clamping is done in 64 bits before the cast: 1 << 40 becomes 2147483647 (about 24.8 days) and
  // -5 becomes 0, whereas casting 1 << 40 directly would keep its low 32 bits, which are zero, and
  // fire at once.
  return static_cast<int>(
      std::clamp<int64_t>(delay_ms, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

SessionTracker::SessionState::SessionState(int64_t id) : session_id(id) { CHECK_GE(id, 0); }

SessionTracker::SessionTracker(Host* controller)
    : controller_(controller),
      encapsulated_component_(controller ? controller->encapsulated_component() : nullptr) {
  // The initializer list tests controller for null so that a missing host stops at this check and
  // not at a dereference above it.
  CHECK(controller_);
  CHECK(encapsulated_component_);
  session_state_.max_load_factor(1.0);
  ScheduleAlarmHandler();
}

SessionTracker::~SessionTracker() = default;

// The results are left untouched, so each held call goes out without notifications. done_cb must
// not remove a session, because the loop still holds an iterator into the map.
void SessionTracker::AnswerHeldKeepAlives() {
  for (auto& [session_id, state] : session_state_) {
    auto context = std::move(state.outstanding_keep_alive);
    if (context && context->done_cb) context->done_cb();
  }
}

int64_t SessionTracker::ArmAlarm(int64_t delay_ms, std::function<void()> fn) {
  controller_->callback_muter()->Wrap(&fn);
  encapsulated_component_->Wrap(&fn, false, false, true);
  return encapsulated_component_->Add(std::move(fn), ClampDelayMs(delay_ms));
}

void SessionTracker::ScheduleAlarmHandler() {
  ArmAlarm(FLAGS_tolvane_session_tracker_alarm_interval_msecs, [this] { AlarmHandler(); });
}

// Re-arms even while probing is off, so a flag changed at run time takes effect at the next tick.
void SessionTracker::AlarmHandler() {
  if (FLAGS_tolvane_server_max_consecutive_healthz_failures_allowed > 0) PerformHealthzChecks();
  ScheduleAlarmHandler();
}

// A negative client timeout has to become 0 here, or the check in AddSessionInternal would abort
// the server. Such a session expires as soon as its alarm runs.
void SessionTracker::AddNewSession(const SessionRecord& record) {
  AddSessionInternal(record, std::max<int64_t>(0, controller_->GetScaledSessionTimeout(record)));
}

// The record's expiration time was set on the old master's wall clock; a
// clock ahead here would expire live sessions and hand their locks away.
// Every recovered session gets a full timeout from take-over instead.
void SessionTracker::AddRecoveredSession(const SessionRecord& record) {
  const int64_t time_left =
      std::max<int64_t>(0, controller_->GetScaledSessionTimeout(record));
  LOG(INFO) << "Recovery found session " << record.session_id() << " with name "
            << record.client_name() << " that will expire in (ms) " << time_left;
  AddSessionInternal(record, time_left);
}

void SessionTracker::AddSessionInternal(const SessionRecord& record,
                                        int64_t time_left_before_expiry_ms) {
  CHECK_GE(time_left_before_expiry_ms, 0);
  const int64_t session_id = record.session_id();
  CHECK_GE(session_id, 0);
  // A duplicate id is fatal: replacing the entry would lose its held call and the id of its
  // running expiry alarm.
  CHECK(session_state_.find(session_id) == session_state_.end());
  auto& state = session_state_.emplace(session_id, SessionState(session_id)).first->second;
  state.client_name = record.client_name();
  if (record.has_client_healthz_port()) {
    const int32_t port = record.client_healthz_port();
    auto ip = net::Ip6Address::Parse(record.client_ip_address());
    // The range is checked because PerformHealthzChecks narrows the port to 16 bits, where 70000
    // would turn into 4464. A bad address leaves port 0 and a null client_ip, which excludes the
    // session from probing while its expiry still works.
    if (port < 1 || port > 65535 || !ip) {
      LOG(WARNING) << "Not probing session " << session_id << ": healthz address "
                   << record.client_ip_address() << " port " << port << " is not usable.";
    } else {
      state.client_ip = std::make_shared<net::Ip6Address>(*ip);
      state.healthz_port = port;
      VLOG(1) << "Added session: " << session_id << " with ip=" << record.client_ip_address()
              << " and port=" << port;
    }
  }
  if (auto* queue = controller_->qos_queue()) {
    state.principal = queue->AddPrincipal(StringPrintf("%ld", static_cast<long>(session_id)), 1,
                                          1, -1, 0.0, false, 1);
  }
  // The alarm captures the id and not the state, which may be erased before it fires.
  state.session_expiry_alarm_id_ = ArmAlarm(
      time_left_before_expiry_ms, [this, session_id] { controller_->ExpireSession(session_id); });
}

void SessionTracker::HandleKeepAlive(int64_t session_id,
                                     const std::shared_ptr<KeepAliveRpcContext>& context,
                                     const SessionRecord& record) {
  auto it = session_state_.find(session_id);
  CHECK(it != session_state_.end()) << session_id;
  auto& state = it->second;
  if (state.outstanding_keep_alive) {
    LOG(INFO) << "Received keepalive before responding to the old keepalive. "
              << "Session Id: " << session_id << " Name: " << state.client_name;
    auto old = std::move(state.outstanding_keep_alive);
    if (old->done_cb) old->done_cb();
    // The hold alarm knows just the session id, so if left running it would cut short the hold of
    // the keep-alive that replaces this one.
    encapsulated_component_->Cancel(state.keep_alive_hold_alarm_id);
    state.keep_alive_hold_alarm_id = -1;
  }
  state.outstanding_keep_alive = context;
  CHECK_GE(state.session_expiry_alarm_id_, 0);
  encapsulated_component_->Cancel(state.session_expiry_alarm_id_);
  // With a timeout of 10000 ms the expiry moves to 12500 ms from this keep-alive, however much of
  // the previous period was left.
  state.session_expiry_alarm_id_ =
      ArmAlarm(std::max<int64_t>(0, controller_->GetScaledSessionTimeout(record)),
               [this, session_id] { controller_->ExpireSession(session_id); });
  const int64_t hold_ms = context->arg ? context->arg->max_keepalive_hold_time_ms() : 0;
  state.keep_alive_hold_alarm_id = ArmAlarm(
      hold_ms, [this, session_id] { controller_->ForceSendKeepAliveResponse(session_id); });
}

// Returns false when no call is held; nothing was delivered then, and a caller that needs the
// notifications later must keep its own copy. An empty list is valid and still answers the call.
bool SessionTracker::SendNotificationsIfKeepAlivePending(
    int64_t session_id,
    google::protobuf::RepeatedPtrField<stub::ClientNotification> notifications) {
  auto it = session_state_.find(session_id);
  if (it == session_state_.end() || !it->second.outstanding_keep_alive) {
    VLOG(1) << "Not sending a notification to session " << session_id
            << " because there is no pending keepalive.";
    return false;
  }
  auto& state = it->second;
  if (notifications.empty()) {
    VLOG(1) << "Sending keepalive response for session " << session_id << " to keep it alive.";
  }
  auto context = std::move(state.outstanding_keep_alive);
  // The swap would move anything already in the result into the local list, to be lost on return,
  // so the result must be empty. The error must be unset as well, because done_cb sends whatever
  // the RPC carries.
  CHECK(!context->result->client_notifications_size());
  context->result->mutable_client_notifications()->Swap(&notifications);
  CHECK_EQ(context->protorpc->response()->AppError(), ErrorProto::kNoError);
  encapsulated_component_->Cancel(state.keep_alive_hold_alarm_id);
  state.keep_alive_hold_alarm_id = -1;
  if (context->done_cb) context->done_cb();
  return true;
}

void SessionTracker::MaybeCleanupExpiredSession(int64_t session_id) {
  auto it = session_state_.find(session_id);
  if (it == session_state_.end()) return;
  auto& state = it->second;
  if (state.outstanding_keep_alive) {
    auto context = std::move(state.outstanding_keep_alive);
    // The error is set before done_cb sends the reply, which tells the client that its session is
    // gone.
    context->protorpc->mutable_response()->SetAppError(ErrorProto::kClientSessionNotFound);
    if (context->done_cb) context->done_cb();
  }
  encapsulated_component_->Cancel(state.session_expiry_alarm_id_);
  if (state.principal) state.principal->Remove();
  session_state_.erase(session_id);
}

std::shared_ptr<qos::QoSQueue::Principal> SessionTracker::GetPrincipal(int64_t session_id) const {
  auto it = session_state_.find(session_id);
  return it == session_state_.end() ? nullptr : it->second.principal;
}

const SessionTracker::SessionState* SessionTracker::Find(int64_t session_id) const {
  auto it = session_state_.find(session_id);
  return it == session_state_.end() ? nullptr : &it->second;
}

void SessionTracker::PerformHealthzChecks() {
  for (auto& [session_id, state] : session_state_) {
    // One probe per session is in flight at a time, so a slow client costs one failure per request
    // and not one per tick.
    if (state.healthz_port < 1 || state.healthz_request_pending || !state.client_ip) continue;
    state.healthz_client = std::make_shared<net::HttpClient>(
        controller_->event_driver(), *state.client_ip, static_cast<uint16_t>(state.healthz_port),
        net::HttpClient::Params());
    state.healthz_request_pending = true;
    auto rpc = state.healthz_client->CreateHttpRpc();
    rpc->request()->set_uri(net::HttpServer::HttpDefaultHandlers::kHealthzURI);
    VLOG(1) << "Sending healthz request for session=" << session_id
            << ", ip=" << state.client_ip->IpAddrStr() << ", port=" << state.healthz_port;
    // The id and name are copied because the session can be cleaned up while the probe runs;
    // holding rpc keeps the response readable in HealthzDone.
    std::function<void()> done = [this, rpc, id = session_id, name = state.client_name] {
      HealthzDone(rpc, id, name);
    };
    controller_->callback_muter()->Wrap(&done);
    encapsulated_component_->Wrap(&done, false, false, true);
    rpc->request()->Send(done,
                                 ClampDelayMs(FLAGS_tolvane_server_healthz_http_timeout_msecs));
  }
}

void SessionTracker::HealthzDone(const std::shared_ptr<net::HttpRpc>& rpc, int64_t session_id,
                                 const std::string& client_name) {
  auto it = session_state_.find(session_id);
  if (it == session_state_.end()) return;
  auto& state = it->second;
  state.healthz_request_pending = false;
  const int32_t status_code = rpc->response()->status_code();
  if (rpc->rpc_status() == net::HttpRpc::kResponseParsed && status_code == 200) {
    state.num_consecutive_healthz_failures = 0;
    return;
  }
  ++state.num_consecutive_healthz_failures;
  const char* code_text = net::HttpRpc::Response::StatusCodeToString(status_code);
  LOG(INFO) << "healthz check failed for session : " << session_id << " with name "
            << client_name << " rpc_status=" << static_cast<int>(rpc->rpc_status())
            << " http_status_code=" << (code_text ? code_text : "");
  // The limit is the number of failures tolerated: with 3, the fourth in a row asks for expiry.
  // One success in between starts the count again from 0.
  if (static_cast<int64_t>(state.num_consecutive_healthz_failures) >
      FLAGS_tolvane_server_max_consecutive_healthz_failures_allowed) {
    LOG(INFO) << "Expiring session due to too many healthz failures : " << session_id
              << " name: " << client_name;
    controller_->ExpireSession(session_id);
  }
}

}  // namespace velantra::tolvane::server
