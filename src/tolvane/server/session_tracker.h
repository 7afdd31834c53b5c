// In-memory companion of the durable session records on the master: one
// expiry alarm per session, the keep-alive held open for it (the long poll
// notifications travel on), a hold alarm that answers that keep-alive when
// nothing arrives in time, the session's QoS principal and optional health
// probes of the client. It never changes the database itself: expiry goes
// through the server, which queues the expiry task.
//
// Everything runs on the server's serial component; no lock is taken.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "open_util/net/http_client.h"
#include "open_util/net/ip6_address.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/db/record.pb.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "util/qos/qos_queue.h"

DECLARE_int64(tolvane_session_tracker_alarm_interval_msecs);
DECLARE_int64(tolvane_server_healthz_http_timeout_msecs);
DECLARE_int64(tolvane_server_max_consecutive_healthz_failures_allowed);

namespace velantra::net {
class ProtoRpc;
}  // namespace velantra::net

namespace velantra::tolvane::server {

// One held KeepAlive call. done_cb sends whatever result and error the RPC
// carries when it is called.
struct KeepAliveRpcContext {
  net::ProtoRpc* protorpc = nullptr;
  const stub::KeepAliveArg* arg = nullptr;
  stub::KeepAliveResult* result = nullptr;
  std::function<void()> done_cb;
};

class SessionTracker {
 public:
  // What the tracker needs of the server.
  class Host {
   public:
    virtual ~Host() = default;
    virtual const std::shared_ptr<thread::ClosureRunner>& encapsulated_component() const = 0;
    // Where the probes' network I/O runs.
    virtual const std::shared_ptr<thread::EventDriver>& event_driver() const = 0;
    virtual thread::CallbackMuter* callback_muter() = 0;
    virtual qos::QoSQueue* qos_queue() = 0;
    // Queue the expiry task of the session.
    virtual void ExpireSession(int64_t session_id) = 0;
    // Queue a keep-alive answer for the session even without notifications.
    virtual void ForceSendKeepAliveResponse(int64_t session_id) = 0;
    // 1.25 times the record's own timeout, or the server's default.
    virtual int64_t GetScaledSessionTimeout(const SessionRecord& record) const = 0;
  };

  struct SessionState {
    explicit SessionState(int64_t id);
    int64_t session_id;
    int64_t session_expiry_alarm_id_ = -1;
    int64_t keep_alive_hold_alarm_id = -1;
    std::shared_ptr<KeepAliveRpcContext> outstanding_keep_alive;
    std::shared_ptr<qos::QoSQueue::Principal> principal;
    std::shared_ptr<net::Ip6Address> client_ip;
    int32_t healthz_port = 0;
    int32_t num_consecutive_healthz_failures = 0;
    std::shared_ptr<net::HttpClient> healthz_client;
    bool healthz_request_pending = false;
    std::string client_name;
  };

  explicit SessionTracker(Host* controller);
  ~SessionTracker();

  SessionTracker(const SessionTracker&) = delete;
  SessionTracker& operator=(const SessionTracker&) = delete;

  void AddNewSession(const SessionRecord& record);
  // A session found by recovery when this server took over mastership.
  void AddRecoveredSession(const SessionRecord& record);
  // Holds the keep-alive (answering an older held one empty) and restarts
  // the session's expiry.
  void HandleKeepAlive(int64_t session_id, const std::shared_ptr<KeepAliveRpcContext>& context,
                       const SessionRecord& record);
  // True when a held keep-alive was answered with the notifications.
  bool SendNotificationsIfKeepAlivePending(
      int64_t session_id,
      google::protobuf::RepeatedPtrField<stub::ClientNotification> notifications);
  // After the batch that deleted the session's record is durable.
  void MaybeCleanupExpiredSession(int64_t session_id);
  std::shared_ptr<qos::QoSQueue::Principal> GetPrincipal(int64_t session_id) const;
  // A held keep-alive owns its call until it is answered: the server
  // shutting down answers each empty, as at the end of its hold time, so
  // that the client asks again elsewhere.
  void AnswerHeldKeepAlives();

  const SessionState* Find(int64_t session_id) const;
  size_t num_sessions() const { return session_state_.size(); }

  void AlarmHandler();
  void PerformHealthzChecks();

 private:
  void AddSessionInternal(const SessionRecord& record, int64_t time_left_before_expiry_ms);
  // Adds fn to run on the component after delay_ms, muted with the server.
  int64_t ArmAlarm(int64_t delay_ms, std::function<void()> fn);
  void ScheduleAlarmHandler();
  void HealthzDone(const std::shared_ptr<net::HttpRpc>& rpc, int64_t session_id,
                   const std::string& client_name);

  Host* const controller_;
  std::shared_ptr<thread::ClosureRunner> encapsulated_component_;
  std::unordered_map<int64_t, SessionState> session_state_;
};

}  // namespace velantra::tolvane::server
