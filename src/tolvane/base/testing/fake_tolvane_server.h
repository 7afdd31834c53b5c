// An in-process coordination master for tests: sessions with keep-alive
// holding and numbered notifications, versioned keys and counters, lock
// queues with sequencers and yields, liveness registrations with up-time
// statistics, and op clocks with snapshots. State lives in memory; time
// comes from a settable clock. Export it on a ProtoRpcServer like any
// RpcService.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/base/error.pb.h"
#include "tolvane/server/stub/tolvane.pb.h"

namespace velantra::tolvane::testing {

// Settings of the fake master; the defaults are the service's.
struct FakeTolvaneServerOptions {
  int64_t incarnation_id = 1;
  bool is_master = true;
  std::string master_ip = "127.0.0.1";
  int32_t master_port = 9876;
  bool dedup_notifications = true;
  bool enable_lock_prioritizing = true;
  bool enable_avoid_lock_holders_prioritization = true;
  int32_t max_constituents_per_namespace = 4096;
  int64_t default_session_timeout_msecs = 30000;
  bool fixup_opclocks_during_session_expiry = true;
  int64_t reinstate_opclocks_for_constituent = -1;
  bool disable_opclock_caching = false;
  // Refuse key writes of tenant sessions (the redaction switch).
  bool key_data_obfuscation = true;
  // Wall clock in microseconds; tests may drive it.
  std::function<int64_t()> now_usecs;
  // Keep the text of every request (Requests); a load run turns it off.
  bool record_requests = true;
  // Answer resent updates and deletes by their request id; off: a server
  // from before request ids on key writes, which ignores them.
  bool dedup_key_writes = true;
};

class FakeTolvaneServer : public server::stub::RpcService {
 public:
  using Options = FakeTolvaneServerOptions;


  explicit FakeTolvaneServer(Options options = Options());
  ~FakeTolvaneServer() override;

  // Scripting and inspection.
  void SetMaster(bool is_master, int64_t incarnation_id);
  // The master GetMaster names.
  void SetMasterAddress(const std::string& ip, int32_t port);
  // Ends every session whose deadline has passed at the current time.
  void ExpireSessions();
  // Answers every held keep-alive now.
  void ReleaseHeldKeepAlives();
  bool HasSession(int64_t session_id);
  int64_t RegisteredSession(const std::string& exec_name);
  int64_t LockSequencerFloor();
  int64_t NamespaceConstituentCount(const std::string& ns);

  // Scripted faults: the next `count` calls of `method` (its RPC name; -1:
  // every call) are answered with `error` without touching the state.
  void FailNext(const std::string& method, ErrorProto::Type error, int count = 1,
                const std::string& detail = "");
  // The next `count` calls of `method` are applied and then answered with
  // `error` (a reply lost after the server acted on it).
  void LoseReplyNext(const std::string& method, ErrorProto::Type error, int count = 1);
  // Runs after each scripted fault's call (applied or not), before its
  // answer goes: another client acting in between.
  void AfterFault(std::function<void()> fn);
  // Turns dedup_key_writes on or off.
  void SetDedupKeyWrites(bool on);
  // Answers of `method` wait until ReleaseHeldReplies (applied, then held:
  // a server with the requests queued); Release answers them and holds no
  // more.
  void HoldReplies(const std::string& method);
  void ReleaseHeldReplies();
  // Another client's write of the key (null: a delete), a version up.
  void OverwriteKey(const std::string& key, const std::string* value);
  // Calls seen per RPC name, faulted ones included.
  int Calls(const std::string& method);
  // The requests of `method` as received, oldest first.
  std::vector<std::string> Requests(const std::string& method);
  // Bytes received for `method`: the requests' encoded sizes summed, and
  // the size of each request's `data` field (-1 when it has none), oldest
  // first.
  int64_t BytesReceived(const std::string& method);
  std::vector<int64_t> DataSizes(const std::string& method);

  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;

  // RpcService.
  void GetMaster(google::protobuf::RpcController* c, const server::stub::GetMasterArg* arg,
                 server::stub::GetMasterResult* result, google::protobuf::Closure* done) override;
  void ReserveSessionId(google::protobuf::RpcController* c,
                        const server::stub::ReserveSessionIdArg* arg,
                        server::stub::ReserveSessionIdResult* result,
                        google::protobuf::Closure* done) override;
  void EstablishSession(google::protobuf::RpcController* c,
                        const server::stub::EstablishSessionArg* arg,
                        server::stub::EstablishSessionResult* result,
                        google::protobuf::Closure* done) override;
  void FindHealthySessions(google::protobuf::RpcController* c,
                           const server::stub::FindHealthySessionsArg* arg,
                           server::stub::FindHealthySessionsResult* result,
                           google::protobuf::Closure* done) override;
  void CloseSession(google::protobuf::RpcController* c, const server::stub::CloseSessionArg* arg,
                    server::stub::CloseSessionResult* result,
                    google::protobuf::Closure* done) override;
  void KeepAlive(google::protobuf::RpcController* c, const server::stub::KeepAliveArg* arg,
                 server::stub::KeepAliveResult* result, google::protobuf::Closure* done) override;
  void RegisterSession(google::protobuf::RpcController* c,
                       const server::stub::RegisterSessionArg* arg,
                       server::stub::RegisterSessionResult* result,
                       google::protobuf::Closure* done) override;
  void UpdateKey(google::protobuf::RpcController* c, const server::stub::UpdateKeyArg* arg,
                 server::stub::UpdateKeyResult* result, google::protobuf::Closure* done) override;
  void LookupKey(google::protobuf::RpcController* c, const server::stub::LookupKeyArg* arg,
                 server::stub::LookupKeyResult* result, google::protobuf::Closure* done) override;
  void DeleteKey(google::protobuf::RpcController* c, const server::stub::DeleteKeyArg* arg,
                 server::stub::DeleteKeyResult* result, google::protobuf::Closure* done) override;
  void WatchKey(google::protobuf::RpcController* c, const server::stub::WatchKeyArg* arg,
                server::stub::WatchKeyResult* result, google::protobuf::Closure* done) override;
  void CancelWatchKey(google::protobuf::RpcController* c,
                      const server::stub::CancelWatchKeyArg* arg,
                      server::stub::CancelWatchKeyResult* result,
                      google::protobuf::Closure* done) override;
  void AcquireLock(google::protobuf::RpcController* c, const server::stub::AcquireLockArg* arg,
                   server::stub::AcquireLockResult* result,
                   google::protobuf::Closure* done) override;
  void ReleaseLock(google::protobuf::RpcController* c, const server::stub::ReleaseLockArg* arg,
                   server::stub::ReleaseLockResult* result,
                   google::protobuf::Closure* done) override;
  void FetchLockHolders(google::protobuf::RpcController* c,
                        const server::stub::FetchLockHoldersArg* arg,
                        server::stub::FetchLockHoldersResult* result,
                        google::protobuf::Closure* done) override;
  void WatchLock(google::protobuf::RpcController* c, const server::stub::WatchLockArg* arg,
                 server::stub::WatchLockResult* result, google::protobuf::Closure* done) override;
  void CancelWatchLock(google::protobuf::RpcController* c,
                       const server::stub::CancelWatchLockArg* arg,
                       server::stub::CancelWatchLockResult* result,
                       google::protobuf::Closure* done) override;
  void AtomicIncrement(google::protobuf::RpcController* c,
                       const server::stub::AtomicIncrementArg* arg,
                       server::stub::AtomicIncrementResult* result,
                       google::protobuf::Closure* done) override;
  void TransformKey(google::protobuf::RpcController* c, const server::stub::TransformKeyArg* arg,
                    server::stub::TransformKeyResult* result,
                    google::protobuf::Closure* done) override;
  void RegisterLiveness(google::protobuf::RpcController* c,
                        const server::stub::RegisterLivenessArg* arg,
                        server::stub::RegisterLivenessResult* result,
                        google::protobuf::Closure* done) override;
  void WatchLiveness(google::protobuf::RpcController* c, const server::stub::WatchLivenessArg* arg,
                     server::stub::WatchLivenessResult* result,
                     google::protobuf::Closure* done) override;
  void CancelWatchLiveness(google::protobuf::RpcController* c,
                           const server::stub::CancelWatchLivenessArg* arg,
                           server::stub::CancelWatchLivenessResult* result,
                           google::protobuf::Closure* done) override;
  void FetchLive(google::protobuf::RpcController* c, const server::stub::FetchLiveArg* arg,
                 server::stub::FetchLiveResult* result, google::protobuf::Closure* done) override;
  void LookupConstituentHealth(google::protobuf::RpcController* c,
                               const server::stub::LookupConstituentHealthArg* arg,
                               server::stub::LookupConstituentHealthResult* result,
                               google::protobuf::Closure* done) override;
  void LookupConstituentStats(google::protobuf::RpcController* c,
                              const server::stub::LookupConstituentStatsArg* arg,
                              server::stub::LookupConstituentStatsResult* result,
                              google::protobuf::Closure* done) override;
  void RecordOpClock(google::protobuf::RpcController* c, const server::stub::RecordOpClockArg* arg,
                     server::stub::RecordOpClockResult* result,
                     google::protobuf::Closure* done) override;
  void RemoveOpClock(google::protobuf::RpcController* c, const server::stub::RemoveOpClockArg* arg,
                     server::stub::RemoveOpClockResult* result,
                     google::protobuf::Closure* done) override;
  void FetchOpClocks(google::protobuf::RpcController* c, const server::stub::FetchOpClocksArg* arg,
                     server::stub::FetchOpClocksResult* result,
                     google::protobuf::Closure* done) override;
  void FetchCachedOpClocks(google::protobuf::RpcController* c,
                           const server::stub::FetchCachedOpClocksArg* arg,
                           server::stub::FetchCachedOpClocksResult* result,
                           google::protobuf::Closure* done) override;

 private:
  using Notification = server::stub::ClientNotification;
  struct HeldKeepAlive {
    google::protobuf::RpcController* controller = nullptr;
    server::stub::KeepAliveResult* result = nullptr;
    google::protobuf::Closure* done = nullptr;
    int64_t deadline_usecs = 0;
  };
  struct Session {
    int64_t id = 0;
    std::string client_name;
    std::string tenant_id;
    int64_t timeout_usecs = 0;
    int64_t deadline_usecs = 0;
    int64_t highest_notification_id = 0;
    // Kept notifications in id order, and how many of the front were sent.
    std::deque<Notification> notifications;
    size_t sent = 0;
    std::unique_ptr<HeldKeepAlive> held;
    // Applied increments and key writes by request id, with the sum or
    // version each answered.
    std::map<int64_t, int64_t> increments;
  };
  struct Key {
    int64_t version = -1;
    bool has_value = false;
    std::string value;
    std::set<std::pair<int64_t, int64_t>> watches;  // (session, request)
  };
  struct LockRequest {
    server::stub::AcquireLockArg arg;
    int64_t session_id = 0;
    bool holding = false;
  };
  struct Lock {
    int64_t sequencer = -1;
    bool persistent = false;
    std::vector<LockRequest> queue;
    std::set<std::pair<int64_t, int64_t>> watches;
  };
  struct Registration {
    int64_t session_id = 0;
    bool has_data = false;
    std::string data;
    bool persist_stats = true;
    int64_t prior_session_id = -1;
  };
  struct Namespace {
    std::map<int64_t, Registration> registrations;
    std::map<int64_t, ConstituentStatsProto> stats;
    std::set<std::pair<int64_t, int64_t>> watches;
    int64_t distinct = 0;
  };
  // Done closures and the runs they need, collected under the lock and run
  // after it is released.
  struct Pending {
    std::vector<google::protobuf::Closure*> closures;
  };

  int64_t Now() const;
  // The master checks of a request; false with the error set on `c`.
  bool CheckMaster(google::protobuf::RpcController* c, int64_t incarnation_id);
  Session* CheckSession(google::protobuf::RpcController* c, const server::stub::SessionInfo& info);
  void Queue(Session* session, Notification n, Pending* pending);
  void AnswerHeld(Session* session, Pending* pending);
  void EndSession(int64_t session_id, Pending* pending);
  void NotifyKeyWatches(const std::string& name, const Key& key, Pending* pending);
  // Lock queue processing.
  void ProcessLock(const std::string& name, Pending* pending);
  void Grant(const std::string& name, Lock* lock, size_t index, Pending* pending);
  void NotifyLockWatches(const std::string& name, const Lock& lock, const LockRequest& req,
                         bool acquired, Pending* pending);
  void Yield(const std::string& name, const Lock& lock, Pending* pending);
  size_t Pick(const Lock& lock) const;
  bool WellPlaced(const LockRequest& req) const;
  void MaybeDiscardLock(const std::string& name);
  void NotifyNamespace(const std::string& ns, Namespace* space, int64_t constituent_id,
                       const Registration& reg, bool alive, Pending* pending);
  void SnapshotOpClocks();
  static void Run(Pending* pending);
  void HoldLoop();

  Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int64_t next_session_id_ = 1;
  std::map<int64_t, Session> sessions_;
  std::map<std::string, int64_t> registered_sessions_;
  std::map<std::string, Key> keys_;
  std::map<std::string, Lock> locks_;
  int64_t lock_sequencer_floor_ = -1;
  std::map<std::string, Namespace> namespaces_;
  bool has_opclocks_ = false;
  std::map<int64_t, OpClock> opclocks_;
  std::vector<std::pair<int64_t, std::vector<OpClock>>> opclock_snapshots_;  // (msecs, clocks)
  std::thread hold_thread_;

  struct Fault {
    ErrorProto::Type error;
    int count;
    std::string detail;
    bool apply;
  };
  std::mutex script_mu_;
  std::map<std::string, Fault> faults_;
  std::set<std::string> held_methods_;
  std::vector<google::protobuf::Closure*> held_replies_;
  std::function<void()> after_fault_;
  std::map<std::string, int> calls_;
  std::map<std::string, std::vector<std::string>> requests_;
  std::map<std::string, int64_t> bytes_received_;
  std::map<std::string, std::vector<int64_t>> data_sizes_;
};

}  // namespace velantra::tolvane::testing
