// What the task pipeline (database wrapper, tasks, executor) needs of the
// server that owns it. The server's controller implements it; tests use a
// fake.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <memory>

#include "open_util/base/walltime.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/base/async_locker.h"
#include "tolvane/server/db/db.h"

DECLARE_int64(tolvane_server_max_client_session_timeout_msecs);

namespace velantra::net {
class ProtoRpc;
}  // namespace velantra::net

namespace velantra::tolvane::server {

namespace stub {
class SessionInfo;
}  // namespace stub

class DbWrapper;
class OpClockCache;
class SessionTracker;
class SessionRecord;

class TaskHost {
 public:
  virtual ~TaskHost() = default;

  virtual const std::shared_ptr<Db>& db() const = 0;
  // The one server-wide lock held by every batch.
  virtual const std::shared_ptr<AsyncLocker>& global_lock() const = 0;
  // Muted when the server shuts down: wrapped callbacks then do nothing.
  virtual thread::CallbackMuter* callback_muter() = 0;
  // The serial component all task work runs on.
  virtual const std::shared_ptr<thread::ClosureRunner>& encapsulated_component() const = 0;

  // Called after a flush for every session whose record the batch changed.
  virtual void RespondToKeepAliveIfNotificationsPresent(int64_t session_id) = 0;

  // Queue the expiry task of the session (as the session tracker does).
  virtual void ExpireSession(int64_t session_id) {}

  // False (with the reply's error set) when this server is not the master
  // or the caller's incarnation id is not the master's.
  virtual bool CheckMastershipAndSetAppError(int64_t incarnation_id, net::ProtoRpc* rpc) = 0;

  // False, with kClientSessionNotFound on the reply, when the batch sees no
  // record of the session.
  virtual bool CheckSessionIdAndSetAppError(const std::shared_ptr<DbWrapper>& db_wrapper,
                                            int64_t session_id, net::ProtoRpc* rpc);

  // Both checks above for a caller's session, mastership first; false with
  // the failing check's error on the reply.
  bool CheckSessionAndMastershipState(const std::shared_ptr<DbWrapper>& db_wrapper,
                                      const stub::SessionInfo& session_info, net::ProtoRpc* rpc);

  // Wall-clock microseconds; tests inject their own.
  virtual int64_t WallNowUsecs() const { return WallTime::NowUsecs(); }

  // The session tracker of the master; null where there is none.
  virtual SessionTracker* session_tracker() { return nullptr; }
  // Whether this server currently is the master.
  virtual bool IsMaster() const { return false; }
  // A server whose log lives in memory (tests, single-process tools): it
  // records no client addresses and probes no clients.
  virtual bool is_in_memory() const { return false; }
  // Whether the server's gRPC service runs in secure mode; clients that
  // must prove who they are are then sent there.
  virtual bool using_secure_grpc() const { return false; }
  // 1.25 times the record's own timeout, or tolvane_session_timeout_ms's,
  // bounded so that no client value overflows an expiry time.
  virtual int64_t GetScaledSessionTimeout(const SessionRecord& record) const;
  // A client's session timeout cut into [0, tolvane_server_max_client_session_timeout_msecs].
  static int64_t ClampClientSessionTimeoutMsecs(int64_t timeout_msecs);

  // The master's op clock history; null until the master state is first
  // initialised. A task keeps its own reference while it runs, so a new
  // master state may replace the cache at any time.
  std::shared_ptr<OpClockCache> op_clock_cache() const { return op_clock_cache_; }
  // Drops the current cache and loads a new one from the batch's view, on
  // the host's wall clock. Called by the master-state initialisation with
  // the global lock held.
  void InitializeOpClockCache(const std::shared_ptr<DbWrapper>& db_wrapper);

 private:
  std::shared_ptr<OpClockCache> op_clock_cache_;
};

}  // namespace velantra::tolvane::server
