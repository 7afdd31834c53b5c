// The coordination client: one per process. It finds the master, holds a
// session with it and keeps it alive by a long poll whose replies carry the
// notifications of watches and locks; every request runs as an operation on
// the client's serial runner and answers on the callback thread.
#pragma once

#include <gflags/gflags_declare.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "open_util/base/acm_random.h"
#include "open_util/base/operation_id_issuer.h"
#include "open_util/misc/base_op.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/id_set_locker.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/base/async_locker.h"
#include "tolvane/client/client_clock.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/client/key_watch_dedup_manager.h"
#include "tolvane/client/notification_registry.h"
#include "tolvane/server/stub/stub.h"

DECLARE_bool(tolvane_client_disable_crash_signal);
DECLARE_bool(tolvane_client_disable_cache_watch);
DECLARE_int32(tolvane_port);
DECLARE_int32(tolvane_grpc_port);
DECLARE_string(tolvane_cluster_endpt_ip);
DECLARE_int64(tolvane_client_max_key_size_bytes);
DECLARE_int64(tolvane_client_max_atomic_increment_for_metadata_id);
DECLARE_bool(tolvane_client_disable_key_blacklist);
DECLARE_bool(tolvane_client_disable_stale_update_callback_delay);
DECLARE_int64(tolvane_client_key_update_max_callback_delay_ms);
DECLARE_int64(tolvane_client_max_keepalive_hold_time_ms);
DECLARE_bool(tolvane_test_server_session_timeout);
DECLARE_int64(tolvane_client_session_setup_timeout_override_secs);
DECLARE_bool(tolvane_test_client_session_timeout);
DECLARE_bool(tolvane_use_spire_service_identity);
DECLARE_string(tolvane_spire_service_identity_cert);
DECLARE_string(tolvane_spire_service_identity_key);

namespace velantra::tolvane::client {

class Client : public ClientInterface, public KeyWatchDedupManagerOwner {
 public:
  using Ptr = std::shared_ptr<Client>;
  using StubInterface = server::stub::StubInterface;
  using StubFactory = std::function<std::shared_ptr<StubInterface>(std::shared_ptr<const net::TcpEndpoint>)>;

  static constexpr int64_t kSessionLockId = 0;

  // Operations (defined in tolvane/client/ops).
  class ClientBaseOp;
  template <typename Arg, typename Result>
  class RpcOp;
  class GetMasterOp;
  class EstablishSessionOp;
  class KeepAliveOp;

  Client(const Params& params, bool in_memory);
  ~Client() override;

  // Takes the session lock and starts establishing the session.
  void Start();
  static int64_t InstanceCount();

  int64_t SessionId() const override { return session_id_.load(); }
  void GracefulExit() override;
  void CloseSession(int64_t session_id, DoneCallback done_cb) override;
  void FindHealthySessions(SessionIdSet session_ids, FindHealthySessionsCallback result_cb) override;

  void LookupKey(const std::string& key, LookupKeyCallback done_cb) override;
  void UpdateKeyInl(const std::string& key, Value value, int64_t expected_version, UpdateKeyCallback done_cb,
                    CASMode cas_mode) override;
  void DeleteKey(const std::string& key, int64_t expected_version, DeleteKeyCallback done_cb) override;
  int64_t WatchKey(const std::string& key, int64_t known_version, WatchKeyCallback notify_cb,
                   bool always_notify) override;
  void CancelWatchKey(int64_t watch_id) override;
  // The server watch itself, without the sharing between local watchers.
  void WatchKeyInl(const std::string& key, int64_t known_version, WatchKeyCallback notify_cb, bool always_notify,
                   int64_t watch_id, std::function<void()> done_cb) override;
  void CancelWatchKeyInl(int64_t watch_id) override;
  void AtomicIncrement(const std::string& key, int64_t increment, AtomicIncrementCallback done_cb) override;
  void TransformKey(const std::string& key, TransformKeyOperation_Type op, Value param,
                    TransformKeyCallback done_cb) override;

  void RegisterLiveness(const std::string& ns, int64_t constituent_id, Value data, RegisterLivenessCallback done_cb,
                        bool is_reregister, bool persist_constituent_stats) override;
  int64_t WatchLiveness(const std::string& ns, WatchLivenessCallback notify_cb, DoneCallback done_cb) override;
  void CancelWatchLiveness(int64_t watch_id) override;
  void FetchLive(const std::string& ns, int64_t cookie, FetchLiveCallback fetch_cb) override;
  void LookupConstituentHealth(const std::string& ns, int64_t constituent_id,
                               ConstituentHealthCallback done_cb) override;
  void LookupConstituentStats(const std::string& ns, std::vector<int64_t> constituent_ids,
                              ConstituentStatsCallback done_cb) override;

  int64_t AcquireLock(int64_t constituent_id, bool is_exclusive, const std::string& lock_name, bool force,
                      LockAcquiredCallback acquired_cb, LockReleaseRequestCallback release_request_cb, Value data,
                      bool persistent, const LockPriorityParam& priority_param) override;
  void ReleaseLock(int64_t request_id) override;
  void FetchLockHolders(const std::string& lock_name, FetchLockHoldersCallback fetch_cb) override;
  int64_t WatchLock(const std::string& lock_name, WatchLockCallback notify_cb, DoneCallback done_cb) override;
  void CancelWatchLock(int64_t watch_id) override;

  void RecordLatestContiguousCompletedOpClock(const OpClock& op_clock, DoneCallback done_cb) override;
  void RemoveLatestContiguousCompletedOpClock(int64_t constituent_id) override;
  void FetchLatestContiguousCompletedOpClocks(int64_t cookie, FetchOpClocksCallback fetch_cb) override;
  void FetchCachedCompletedOpClocksOlderThan(int64_t cookie, int64_t duration_secs,
                                             FetchOpClocksCallback fetch_cb) override;

  std::shared_ptr<thread::EventDriver> ed() const override { return ed_; }
  KnownMaster GetKnownMaster() const override;
  void QueryMasterFromServer(int64_t previous_incarnation_id, GetMasterCallback done) override;

  // Calls back on the client's runner once every request-id activity under
  // way has drained and the session is established.
  void Barrier(std::function<void()> done_cb);
  // Ends the process when the oldest operation made no progress within the
  // hang time; re-arms itself.
  void HangCheckAlarm();
  // Fetches the local server's operation traces into the log directory,
  // then runs `crash_fn`.
  void LogTracesAndCrash(std::function<void()> crash_fn);

  // Holds the next keep-alive call until the returned token goes.
  std::shared_ptr<void> PauseKeepAlive(std::function<void()> done_cb);

  // Used by the operations.
  void SetSessionInfo(server::stub::SessionInfo* info) const;
  std::string GetEndptStr() const;
  // One master lookup on the client's runner: attempt -1 asks the
  // configured endpoint.
  void DiscoverAndUpdateMasterInfo(std::function<void(ErrorProto_Type)> done_cb, int32_t attempt);
  // The session is lost: the owner's expiry callback runs, or the process
  // ends. Runs once per session.
  void NotifyUnhealthySession();
  // One keep-alive reply; a reply that breaks the protocol loses the session.
  void DeliverNotifications(const std::shared_ptr<server::stub::KeepAliveResult>& result);

  // Replaces how stubs are made for an endpoint (null: the in-process
  // server); for tests. Reset with an empty factory.
  static void SetStubFactoryForTesting(StubFactory factory);
  // Starts the in-process server of --tolvane_use_in_memory_impl; installed
  // by tolvane/client/qa, which links the server (this library cannot).
  static void SetInMemoryServerStarter(void (*starter)());

  // The certificate and key the client's gRPC channels present.
  struct ServiceIdentityFiles {
    std::string dir;
    std::string cert;
    std::string key;
    bool operator==(const ServiceIdentityFiles&) const = default;
  };
  // What the node's security settings say about service identities.
  struct SecurityMode {
    bool hardened = false;
    bool encryption = false;
    // The custom certificates of the encrypted mode are installed.
    bool custom_certs = false;
  };
  static SecurityMode CurrentSecurityMode();
  // The node certificates, or the service identity of `service_name` under
  // `spire_base_path` when it is asked for, allowed and complete on disk.
  static ServiceIdentityFiles PickServiceIdentityFiles(const std::string& service_name,
                                                       const std::string& spire_base_path, const SecurityMode& mode);
  // Where the encrypted mode keeps its custom certificates; tests point it
  // elsewhere (empty: the node's path).
  static void SetCustomCertsPathForTesting(std::string path);
  // The crash note of a lost session when nothing else explains it: set
  // when the TLS decision for the server port changed since construction.
  std::string TlsOverrideChangeNote() const;

  // Inspection.
  int64_t op_hung_time_secs() const { return op_hung_time_secs_; }
  uint16_t tolvane_server_port() const { return tolvane_server_port_; }
  const std::shared_ptr<const net::TcpEndpoint>& server_endpoint() const { return server_endpoint_; }
  int64_t highest_processed_notification_id() const { return highest_processed_notification_id_; }
  NotificationRegistry* notification_registry() const { return notification_registry_.get(); }
  int64_t master_incarnation_id() const { return master_incarnation_id_; }
  int32_t num_keepalive_ops() const { return num_keepalive_ops_.load(); }
  // The endpoint whose stub is the master's; empty when none or in-process.
  std::string master_endpoint_for_testing() const {
    std::lock_guard<std::mutex> l(stubs_mu_);
    for (const auto& [key, stub] : stubs_) {
      if (stub == master_stub_) return key;
    }
    return std::string();
  }
  // The endpoint the latest GetMaster went to.
  std::string last_master_query() const {
    std::lock_guard<std::mutex> l(stubs_mu_);
    return last_master_query_;
  }
  bool in_memory() const { return in_memory_; }
  bool is_app_node() const { return is_app_node_; }
  int64_t node_id() const { return node_id_; }
  ServiceIdentityFiles service_identity_files() const { return {credentials_dir_, cert_file_name_, key_file_name_}; }
  bool using_tls_transport_override() const { return using_tls_transport_override_; }
  const std::shared_ptr<ClientClock>& clock() const { return clock_; }
  KeepAliveOp* keep_alive_op_for_testing() const { return keep_alive_op_.get(); }

  // Keep-alive timing for R ms left before the deadline with session
  // time-out T: the hold time asked of the server and the call's time-out.
  struct KeepAliveTiming {
    int64_t hold_ms;
    int64_t timeout_ms;
  };
  static KeepAliveTiming ComputeKeepAliveTiming(int64_t session_timeout_ms, int64_t remaining_ms);
  // Delay before the n-th (from 0) repeated master lookup of a session
  // set-up: short and doubling, so records that arrive a moment later
  // cost no whole retry spacing, and never past that spacing.
  static int64_t LookupRetryDelayMs(int32_t n, int64_t retry_spacing_ms);
  // Delay before resending after a failed keep-alive.
  static int64_t KeepAliveRetryDelayMs(ErrorProto_Type error, int64_t session_timeout_ms, int64_t remaining_ms);
  // Delay of an update's callback after its n-th consecutive kStale.
  static int32_t StaleUpdateDelayMs(int32_t n, int64_t max_delay_ms, ACMRandom* random);

 private:
  friend class ClientBaseOp;
  friend class GetMasterOp;
  friend class EstablishSessionOp;
  friend class KeepAliveOp;
  template <typename Arg, typename Result>
  friend class RpcOp;
  friend class ClientTestPeer;

  void SessionEstablishedCb(EstablishSessionOp* op);
  // Why a crash may be expected, for the fatal message.
  std::string AuthErrorCrashNote() const;
  // Written on the client's runner; read there freely and elsewhere
  // under stubs_mu_.
  void SetMaster(std::shared_ptr<StubInterface> stub, int64_t incarnation_id) {
    std::lock_guard<std::mutex> l(stubs_mu_);
    master_stub_ = std::move(stub);
    master_incarnation_id_ = incarnation_id;
  }
  // Calls registered with `WhenMasterMoves` run once, on this runner, when
  // a lookup finds a newer master than the one they were registered under.
  int64_t WhenMasterMoves(std::function<void()> cb) {
    master_move_cbs_.emplace(++master_move_cb_id_, std::move(cb));
    return master_move_cb_id_;
  }
  void ForgetMasterMove(int64_t id) { master_move_cbs_.erase(id); }
  void MasterMoved() {
    auto cbs = std::move(master_move_cbs_);
    master_move_cbs_.clear();
    for (auto& [id, cb] : cbs) cb();
  }
  void NoteMasterQuery(std::string endpoint) {
    std::lock_guard<std::mutex> l(stubs_mu_);
    last_master_query_ = std::move(endpoint);
  }
  void RegisterSessionWithLocalTolvaneServer(int64_t session_id);
  void InitServiceIdentityFilePaths(const std::string& service_name);
  std::shared_ptr<StubInterface> FetchStub(std::shared_ptr<const net::TcpEndpoint> endpoint);
  // Wraps a caller's callback onto the callback thread.
  template <typename... Args>
  std::function<void(Args...)> OnCallbackThread(std::function<void(Args...)> cb) {
    cb_ed_->Wrap(&cb, false, false, true);
    return cb;
  }
  // Starts an operation on the client's runner.
  void StartOp(const std::shared_ptr<misc::BaseOp>& op, std::function<void()> done_cb = nullptr);
  // A request refused before anything was sent; answered on the callback
  // thread.
  void PostToCallbackThread(std::function<void()> fn);

  Params params_;
  const bool in_memory_;
  // Every time read of the client goes through it.
  std::shared_ptr<ClientClock> clock_;
  int64_t retry_backoff_ms_ = 1000;
  // Requests on the wire at most at once; the rest wait here, so a flood
  // never queues the session's keep-alive (sent outside this window)
  // behind thousands of requests on the shared connection. Runner only.
  // True when a slot is taken now; otherwise `send` runs, holding a
  // slot, once one is free and `alive` (the request's) still lives.
  bool TakeRequestSlot(std::weak_ptr<void> alive, std::function<void()> send);
  void ReturnRequestSlot();
  struct WaitingRequest {
    std::weak_ptr<void> alive;
    std::function<void()> send;
  };
  int64_t requests_on_wire_ = 0;
  std::deque<WaitingRequest> requests_waiting_;
  int64_t session_timeout_ms_;
  std::shared_ptr<thread::EventDriver> ed_;
  thread::EventDriver::Component* ed_component_ = nullptr;
  std::shared_ptr<thread::ClosureRunner> encapsulated_component_;
  std::shared_ptr<thread::EventDriver> cb_ed_;
  std::shared_ptr<const configs::NodeConfigProto> node_config_;
  SessionIdCallback session_expiry_cb_;
  std::shared_ptr<StubInterface> master_stub_;
  int64_t master_incarnation_id_ = -1;
  std::map<int64_t, std::function<void()>> master_move_cbs_;
  int64_t master_move_cb_id_ = 0;
  int64_t highest_processed_notification_id_ = 0;
  std::shared_ptr<thread::IDSetLocker<int64_t>> session_established_lock_;
  std::shared_ptr<server::stub::Stub::Context> stub_context_;
  mutable std::mutex stubs_mu_;
  std::string last_master_query_;
  std::unordered_map<std::string, std::shared_ptr<StubInterface>> stubs_;
  std::shared_ptr<StubInterface> endpoint_stub_;
  std::shared_ptr<const net::TcpEndpoint> server_endpoint_;
  std::atomic<int64_t> session_id_{-1};
  NotificationRegistry::Ptr notification_registry_;
  std::atomic<bool> session_closed_manually_{false};
  std::atomic<bool> unhealthy_notified_{false};
  uint16_t tolvane_server_port_ = 0;
  int64_t op_hung_time_secs_ = 1;
  thread::SpinLock op_id_lock_;
  std::shared_ptr<OperationIdIssuer> op_id_issuer_;
  misc::BaseOp::ActiveOpSet active_ops_;
  std::shared_ptr<misc::BaseOp::Context> op_context_;
  std::atomic<int32_t> num_keepalive_ops_{0};
  std::shared_ptr<AsyncLocker> keepalive_pauser_;
  std::unordered_map<std::string, int32_t> stale_update_counts_;
  ACMRandom random_;
  bool is_app_node_ = false;
  int64_t node_id_ = 0;
  std::shared_ptr<KeepAliveOp> keep_alive_op_;
  std::unique_ptr<KeyWatchDedupManager> key_watch_dedup_manager_;
  bool using_tls_transport_override_ = false;
};

}  // namespace velantra::tolvane::client
