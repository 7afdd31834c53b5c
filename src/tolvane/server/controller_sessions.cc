// The controller's session side: the checks and answers the task pipeline
// asks of its host, session expiry, and local session registration.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <string>
#include <utility>

#include "configs/cluster_config.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/front_door.h"

DECLARE_string(tolvane_master_ip);

namespace velantra::tolvane::server {

// The request's incarnation is compared against this node's current state by a shared function. It
// is also told whether a fixed master address is configured, as opposed to one found through
// zeroconf.
bool Controller::CheckMastershipAndSetAppError(int64_t incarnation_id, net::ProtoRpc* rpc) {
  return server::CheckMastershipAndSetAppError(IsMaster(), master_incarnation_id(), incarnation_id,
                                               !FLAGS_tolvane_master_ip.empty(), rpc);
}

void Controller::RespondToKeepAliveIfNotificationsPresent(int64_t session_id) {
  if (components_.respond_to_keep_alive) {
    components_.respond_to_keep_alive(this, session_id);
  } else {
    VLOG(1) << "No keep-alive answer task; session " << session_id << " waits for its hold time.";
  }
}

void Controller::ForceSendKeepAliveResponse(int64_t session_id) {
  if (components_.force_keep_alive_response) {
    components_.force_keep_alive_response(this, session_id);
  } else {
    LOG(WARNING) << "No keep-alive answer task; the held keep-alive of session " << session_id
                 << " stays held.";
  }
}

void Controller::ExpireSession(int64_t session_id) {
  if (components_.expire_session) {
    components_.expire_session(this, session_id);
  } else {
    LOG(ERROR) << "No session expiry task; session " << session_id << " is not expired.";
  }
}

void Controller::QueueDataFormatTask() {
  if (components_.queue_data_format_task) components_.queue_data_format_task(this);
}

// Off the runner, the call queues itself again and returns at once, so the map is changed on the
// runner's thread and needs no lock here. `done` is moved along and runs after the map has been
// updated.
void Controller::RegisterSession(const std::string& exec_name, int64_t session_id,
                                 std::function<void()> done) {
  if (!encapsulated_component_->IsWorkerThread(thread::ThreadId::Self())) {
    AddMuted([this, exec_name, session_id, done = std::move(done)]() mutable {
      RegisterSession(exec_name, session_id, std::move(done));
    });
    return;
  }
  LOG(INFO) << exec_name << " on the local node registered its session " << session_id;
  // A new entry starts at 0 and can only grow. If session 9 is registered and a delayed
  // registration for 5 follows, 9 stays.
  int64_t& registered = program_session_ids_[exec_name];
  registered = std::max(registered, session_id);
  if (done) done();
}

// An empty result means no cluster configuration is known yet, which callers have to tell apart
// from a known "no upgrade".
std::optional<bool> Controller::ClusterUpgradeInProgress() const {
  const auto config = LatestClusterConfig();
  if (!config) return std::nullopt;
  return config->ClusterUpgradeInProgress();
}

// Returns 0 for a program that never registered. The map is read without a lock or a hop, so the
// call belongs on the runner, where RegisterSession() writes.
int64_t Controller::RegisteredSessionId(const std::string& exec_name) const {
  auto it = program_session_ids_.find(exec_name);
  return it == program_session_ids_.end() ? 0 : it->second;
}

}  // namespace velantra::tolvane::server
