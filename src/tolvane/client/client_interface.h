// The abstract coordination client: every component that keeps keys, locks,
// liveness registrations or op clocks in the coordination service holds a
// shared pointer to ClientInterface. Results come back through callbacks;
// nothing blocks but CreateTolvaneClient.
#pragma once

#include <gflags/gflags.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "configs/node_config.pb.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/base/common.pb.h"
#include "tolvane/base/error.h"
#include "util/base/op_clock.pb.h"

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {
class Ip6Address;
class TcpEndpoint;
}  // namespace velantra::net

namespace velantra::tolvane::server::stub {
class GetMasterResult;
}  // namespace velantra::tolvane::server::stub

DECLARE_bool(tolvane_client_cluster_config_validation_disabled);
DECLARE_bool(tolvane_client_disable_vendrel_mode_stickiness_check);
DECLARE_bool(tolvane_client_disable_zolt_cfiledb_bextor_stickiness_check);
DECLARE_bool(tolvane_client_disable_node_resources_stickiness_check);
DECLARE_bool(tolvane_allow_metadata_fault_tolerance_factor_switch);
DECLARE_bool(tolvane_client_cluster_config_entity_removal_sanity_check);
DECLARE_bool(tolvane_use_in_memory_impl);
DECLARE_string(tolvane_endpt);

namespace velantra::tolvane::client {

using ErrorProto_Type = ErrorProto::Type;
using TransformKeyOperation_Type = TransformKeyOperation::Type;

class ClientInterface {
 public:
  using Ptr = std::shared_ptr<ClientInterface>;
  using PtrConst = std::shared_ptr<const ClientInterface>;
  // A key's value; null when the key has none.
  using Value = ZeroCopyBuffer::PtrConst;

  // A validator sees the stored value (null when the key is being created)
  // and the new one. It returns an empty string to let the update go, or
  // the reason it refuses it; a refused update is answered kUpdateRefused
  // and nothing is sent.
  using UpdateKeyValidator = std::function<std::string(const Value& old_value, const Value& new_value)>;

  using DoneCallback = std::function<void()>;
  using SessionIdCallback = std::function<void(int64_t session_id)>;

  // Keys.
  using LookupKeyCallback = std::function<void(ErrorProto_Type error, Value value, int64_t version)>;
  using UpdateKeyCallback = std::function<void(ErrorProto_Type error)>;
  using DeleteKeyCallback = std::function<void(ErrorProto_Type error)>;
  using WatchKeyCallback = std::function<void(Value value, int64_t version)>;
  // A counter request always calls back once: the new value with
  // kNoError, or the error that ended it (the value is then meaningless).
  using AtomicIncrementCallback = std::function<void(ErrorProto_Type error, int64_t new_value)>;
  using TransformKeyCallback = std::function<void(ErrorProto_Type error, Value new_value)>;

  // Sessions.
  using SessionIdSet = std::unordered_set<int64_t>;
  using FindHealthySessionsCallback = std::function<void(ErrorProto_Type error, SessionIdSet healthy_ids)>;

  // Liveness.
  using RegisterLivenessCallback = std::function<void(bool was_registered_by_earlier_session)>;
  using WatchLivenessCallback =
      std::function<void(int64_t constituent_id, int64_t session_id, Value data, bool is_alive)>;
  // (constituent id, session id, data or null).
  using LiveConstituentList = std::list<std::tuple<int64_t, int64_t, Value>>;
  using FetchLiveCallback =
      std::function<void(int64_t next_cookie, std::shared_ptr<LiveConstituentList> live)>;
  using ConstituentHealthCallback = std::function<void(int64_t session_id, Value data, bool is_alive)>;
  using ConstituentStatsCallback =
      std::function<void(std::vector<std::shared_ptr<ConstituentStatsProto>> stats)>;

  // Locks.
  using LockAcquiredCallback = std::function<void(int64_t request_id, int64_t sequencer)>;
  using LockReleaseRequestCallback = std::function<void(int64_t request_id)>;
  // (constituent id, session id, sequencer, data or null).
  using LockHolderList = std::list<std::tuple<int64_t, int64_t, int64_t, Value>>;
  using FetchLockHoldersCallback =
      std::function<void(std::shared_ptr<LockHolderList> holders, bool is_exclusive)>;
  using WatchLockCallback = std::function<void(int64_t constituent_id, int64_t session_id, int64_t sequencer,
                                               Value data, bool is_exclusive, bool is_acquired)>;

  // Op clocks.
  using OpClockList = std::list<OpClock>;
  using FetchOpClocksCallback =
      std::function<void(int64_t next_cookie, std::shared_ptr<OpClockList> op_clocks)>;

  // How a compare-and-set failure of an update is judged. In unique-data
  // mode a kStale whose value at the server equals the written value counts
  // as success (the writer's earlier attempt went through).
  enum CASMode : int32_t {
    kPlainCAS = 0,
    kUniqueDataCAS = 1,
  };

  struct LockPriorityParam {
    std::string avoid_holder_of_lock;
    LockPriority::PriorityType priority_type = LockPriority::kNoPriority;
    bool can_crash = false;
  };

  struct Params {
    Params();

    // Null makes the client create its own.
    std::shared_ptr<thread::EventDriver> ed;
    std::shared_ptr<const configs::NodeConfigProto> node_config_proto;
    SessionIdCallback session_established_cb;
    // When > 0, sent with the session request and appended to the name.
    int32_t healthz_port = 0;
    std::shared_ptr<net::Ip6Address> server_ip;
    // Must stay -1.
    int64_t override_session_id = -1;
    // Called instead of ending the process when the session turns unhealthy.
    SessionIdCallback session_expiry_cb;
    // Called instead of ending the process when no session can be set up.
    DoneCallback session_establishment_error_cb;
    int64_t session_setup_timeout_secs = 30;
    int64_t simulated_session_establishment_delay_secs = 0;
    bool check_cluster_config_membership = true;
    std::string client_name;
    // Must be unset when the master is found by query.
    std::function<void()> mastership_change_callback;
    // When set, the client talks to this endpoint only.
    std::shared_ptr<const net::TcpEndpoint> force_master_endpoint;
    int64_t node_id = 0;
    std::string tenant_id;
    // A coordination server's embedded client: its session may close
    // others' sessions.
    bool tolvane_server = false;
    // Where master discovery reads the cached cluster configuration; empty:
    // the node configuration's default place. A server with its own data
    // directory names the file it writes.
    std::string cached_cluster_config_path;
  };

  explicit ClientInterface(const Params& params);
  virtual ~ClientInterface();

  ClientInterface(const ClientInterface&) = delete;
  ClientInterface& operator=(const ClientInterface&) = delete;

  // -1 before the session is established.
  virtual int64_t SessionId() const = 0;
  // Closes the session and ends the process with status 0.
  virtual void GracefulExit() = 0;
  virtual void CloseSession(int64_t session_id, DoneCallback done_cb) = 0;
  virtual void FindHealthySessions(SessionIdSet session_ids, FindHealthySessionsCallback result_cb) = 0;

  // Runs the key's validator, if any, before the update goes out. Expected
  // version -1 creates the key only when it does not exist.
  virtual void UpdateKey(const std::string& key, Value value, int64_t expected_version,
                         UpdateKeyCallback done_cb, CASMode cas_mode = kPlainCAS);
  // The first validator registered for a key stays.
  virtual void RegisterUpdateKeyValidator(const std::string& key, UpdateKeyValidator validator);

  virtual void LookupKey(const std::string& key, LookupKeyCallback done_cb) = 0;
  virtual void DeleteKey(const std::string& key, int64_t expected_version, DeleteKeyCallback done_cb) = 0;
  // Returns the watch id (> 0). The callback gets the current value when
  // its version differs from known_version (or always_notify is set), and
  // then every newer value.
  virtual int64_t WatchKey(const std::string& key, int64_t known_version, WatchKeyCallback notify_cb,
                           bool always_notify) = 0;
  virtual void CancelWatchKey(int64_t watch_id) = 0;
  // Read-modify-write defaults over LookupKey and UpdateKey; the client
  // overrides both with single requests.
  virtual void AtomicIncrement(const std::string& key, int64_t increment, AtomicIncrementCallback done_cb);
  virtual void TransformKey(const std::string& key, TransformKeyOperation_Type op, Value param,
                            TransformKeyCallback done_cb);

  virtual void RegisterLiveness(const std::string& ns, int64_t constituent_id, Value data,
                                RegisterLivenessCallback done_cb, bool is_reregister,
                                bool persist_constituent_stats) = 0;
  virtual int64_t WatchLiveness(const std::string& ns, WatchLivenessCallback notify_cb, DoneCallback done_cb) = 0;
  virtual void CancelWatchLiveness(int64_t watch_id) = 0;
  virtual void FetchLive(const std::string& ns, int64_t cookie, FetchLiveCallback fetch_cb) = 0;
  virtual void LookupConstituentHealth(const std::string& ns, int64_t constituent_id,
                                       ConstituentHealthCallback done_cb) = 0;
  virtual void LookupConstituentStats(const std::string& ns, std::vector<int64_t> constituent_ids,
                                      ConstituentStatsCallback done_cb) = 0;

  // Returns the request id; the grant and yield requests come later.
  virtual int64_t AcquireLock(int64_t constituent_id, bool is_exclusive, const std::string& lock_name, bool force,
                              LockAcquiredCallback acquired_cb, LockReleaseRequestCallback release_request_cb,
                              Value data, bool persistent, const LockPriorityParam& priority_param) = 0;
  virtual void ReleaseLock(int64_t request_id) = 0;
  virtual void FetchLockHolders(const std::string& lock_name, FetchLockHoldersCallback fetch_cb) = 0;
  virtual int64_t WatchLock(const std::string& lock_name, WatchLockCallback notify_cb, DoneCallback done_cb) = 0;
  virtual void CancelWatchLock(int64_t watch_id) = 0;

  virtual void RecordLatestContiguousCompletedOpClock(const OpClock& op_clock, DoneCallback done_cb) = 0;
  virtual void RemoveLatestContiguousCompletedOpClock(int64_t constituent_id) = 0;
  virtual void FetchLatestContiguousCompletedOpClocks(int64_t cookie, FetchOpClocksCallback fetch_cb) = 0;
  virtual void FetchCachedCompletedOpClocksOlderThan(int64_t cookie, int64_t duration_secs,
                                                     FetchOpClocksCallback fetch_cb) = 0;

  virtual std::shared_ptr<thread::EventDriver> ed() const = 0;

  // The master the client talks to: the endpoint of its stub (null while
  // none is known, or for the in-process server) and its incarnation id
  // (-1: none yet). Any thread.
  struct KnownMaster {
    std::shared_ptr<const net::TcpEndpoint> endpoint;
    int64_t incarnation_id = -1;
  };
  virtual KnownMaster GetKnownMaster() const { return {}; }
  // Asks the server the client is configured with (on a node, the local
  // one) who the master is, without changing the client's own view.
  // `done` runs once, on any thread. Clients that cannot ask answer kRetry.
  using GetMasterCallback =
      std::function<void(ErrorProto_Type error, std::shared_ptr<std::string> detail,
                         std::shared_ptr<server::stub::GetMasterResult> result)>;
  virtual void QueryMasterFromServer(int64_t previous_incarnation_id, GetMasterCallback done);

  // The update itself, after validation.
  virtual void UpdateKeyInl(const std::string& key, Value value, int64_t expected_version,
                            UpdateKeyCallback done_cb, CASMode cas_mode) = 0;

  // max(old, param) as an 8-byte integer; a null old value counts as absent.
  // Null when param is null or a value is not 8 bytes.
  static Value PerformSetGreaterThanOrEqualTo(const Value& old_value, const Value& param);

  // Factories. CreatePtr builds and starts a client (the in-process server's
  // when --tolvane_use_in_memory_impl is set) and returns at once.
  static Ptr CreatePtr(Params params);
  // A client for --tolvane_endpt, returned once its session is established.
  static Ptr CreateTolvaneClient(const std::string& unused = std::string());
  // Params for "host" or "host:port"; empty means --tolvane_endpt.
  static Params GetParamsForEndpoint(const std::string& endpoint);

  // Number of validators registered (for tests and diagnostics).
  size_t NumUpdateKeyValidators() const;

 protected:
  std::string credentials_dir_;
  std::string cert_file_name_;
  std::string key_file_name_;
  thread::CallbackMuter callback_muter_;

 private:
  std::unordered_map<std::string, UpdateKeyValidator> update_key_validators_;
  mutable thread::SpinLock validators_lock_;
};

// The validator of the cluster configuration key: refuses (with the reason)
// an unparsable new value, a cluster id change, an out-of-range or (unless
// allowed) changed metadata fault tolerance, sticky bit and node resource
// changes, and the removal of a node or disk before every service acked it.
std::string ValidateClusterConfigUpdate(const ClientInterface::Value& old_value,
                                        const ClientInterface::Value& new_value);

}  // namespace velantra::tolvane::client
