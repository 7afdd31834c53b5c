// The address manager's state-updating operations. Each runs on the
// manager's runner and holds its update lock exclusively from start to
// finish, so configuration changes, master probes and bootstrap fetches
// never interleave; the peer probe of a configuration change runs as a
// child under its parent's hold.
#pragma once

#include <unordered_set>

#include <cstdint>
#include <functional>
#include <memory>

#include "open_util/misc/base_op.h"
#include "tolvane/server/address_manager/address_manager.h"

namespace velantra::tolvane::server {

class AddressManager::LocalStateUpdaterBaseOp : public misc::BaseOp {
 public:
  LocalStateUpdaterBaseOp(std::shared_ptr<const Context> context, AddressManager* owner);
  ~LocalStateUpdaterBaseOp() override;

 protected:
  // Takes the update lock, then runs StartWork.
  void StartImpl() override;
  virtual void StartWork() = 0;
  // Finishes this operation once; for the owner's steps.
  std::function<void()> FinishCb();

  AddressManager* const owner_;
};

class AddressManager::HandleClusterConfigChangeOp : public LocalStateUpdaterBaseOp {
 public:
  HandleClusterConfigChangeOp(std::shared_ptr<const Context> context, AddressManager* owner,
                              std::shared_ptr<const configs::ClusterConfig> cluster_config);
  ~HandleClusterConfigChangeOp() override;

 private:
  void StartWork() override;

  const std::shared_ptr<const configs::ClusterConfig> cluster_config_;
};

class AddressManager::ProbeForMasterOp : public LocalStateUpdaterBaseOp {
 public:
  using LocalStateUpdaterBaseOp::LocalStateUpdaterBaseOp;
  ~ProbeForMasterOp() override;

 private:
  void StartWork() override;
};

class AddressManager::FetchInfoFromAnotherNodeOp : public LocalStateUpdaterBaseOp {
 public:
  FetchInfoFromAnotherNodeOp(std::shared_ptr<const Context> context, AddressManager* owner,
                             net::TcpEndpoint::PtrConst endpoint);
  ~FetchInfoFromAnotherNodeOp() override;

 private:
  void StartWork() override;

  const net::TcpEndpoint::PtrConst endpoint_;
};

// Probes the old and the new endpoint of every changed peer and keeps the
// one at which that node answers. Error 255 when some peer answered at
// neither.
class AddressManager::HandlePeerAddressChangeNanoOp : public misc::BaseOp {
 public:
  static constexpr int32_t kUnresolvedError = 255;

  HandlePeerAddressChangeNanoOp(std::shared_ptr<const Context> context, AddressManager* owner,
                                PeerChanges changes);
  ~HandlePeerAddressChangeNanoOp() override;

 private:
  void StartImpl() override;
  void SendProbeRpc(int64_t node_id, net::TcpEndpoint::PtrConst endpoint, bool is_new);
  void ProbeDoneCb(int64_t node_id, net::TcpEndpoint::PtrConst endpoint, bool is_new,
                   ErrorProto::Type error, std::shared_ptr<std::string> detail,
                   std::shared_ptr<ProbeResult> result);
  // Commits `endpoint` for `node_id` and drops the change; true when that
  // was the last one and the operation finished.
  bool Settle(int64_t node_id, net::TcpEndpoint::PtrConst endpoint);

  AddressManager* const owner_;
  PeerChanges pending_changes_;
  int64_t num_pending_rpc_responses_ = 0;
  // Changes whose old endpoint answered while the new one had not yet:
  // the new one is preferred when it answers too.
  std::unordered_set<int64_t> old_confirmed_;
  // Changes whose new endpoint has answered (and failed).
  std::unordered_set<int64_t> new_failed_;
  bool finished_ = false;
};

}  // namespace velantra::tolvane::server
