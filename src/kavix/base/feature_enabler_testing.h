/*
 * Lets a test write the cluster configuration, feature list and approval state as serialized
 * protobufs and read the last two back. FakeCluster keeps no copy of the records: its put methods
 * write to the store, and its readers fetch and parse again on every call. Enablers made here run
 * over that same store, so a reader polled through WaitUntil sees changes as they land.
 */
#pragma once

// A cluster for feature enabler tests: one in-memory coordination store,
// cluster configurations from the record generator, and enablers with
// sessions of their own over the store.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include <gflags/gflags.h>

#include "configs/cluster_record_generator_testing.h"
#include "kavix/base/feature_enabler.h"
#include "tolvane/client/store_client_testing.h"

namespace velantra::kavix::testing {

using tolvane::client::testing::SessionView;
using tolvane::client::testing::StoreClient;

inline constexpr char kFeatureListKey[] = "feature_list";
inline constexpr char kClusterConfigKey[] = "cluster_config";
inline constexpr char kApprovalKey[] = "feature_flag_state_key";

// Polls `done` every millisecond for up to `timeout_ms`.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the clock, so a timeout of 0 still checks once and a change
  // during the last sleep still counts. `done` runs on the calling thread, and a call that blocks
  // is not cut short.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FakeCluster {
 public:
  FakeCluster() : store_(std::make_shared<StoreClient>()) {}

  const std::shared_ptr<StoreClient>& store() const { return store_; }

  // Stores a generated configuration of `num_nodes`; `upgrading` gives one
  // node another software version.
  void PutClusterConfig(int num_nodes, bool upgrading = false,
                        const std::string& target_software_version = "") {
    configs::testing::RecordShape shape;
    shape.num_nodes = num_nodes;
    shape.disks_per_node = 1;
    auto proto = configs::testing::GenerateRecord(shape);
    for (auto& node : *proto.mutable_node_vec()) node.set_software_version("7.1");
    // Needs at least one node. Three nodes end up as 7.2, 7.1, 7.1; a single node is simply on
    // 7.2, with no mix of versions.
    if (upgrading) proto.mutable_node_vec(0)->set_software_version("7.2");
    if (!target_software_version.empty()) {
      proto.mutable_bulletin_board()->set_cluster_target_software_version(target_software_version);
    }
    store_->Put(kClusterConfigKey, ZeroCopyBuffer::FromString(proto.SerializeAsString()));
  }
  void PutFeatureList(const FeatureListProto& list) {
    store_->Put(kFeatureListKey, ZeroCopyBuffer::FromString(list.SerializeAsString()));
  }
  void PutApprovalState(const FeatureApprovalState& state) {
    store_->Put(kApprovalKey, ZeroCopyBuffer::FromString(state.SerializeAsString()));
  }
  // The stored feature list; empty when the key holds none.
  FeatureListProto FeatureList() const {
    FeatureListProto list;
    const auto entry = store_->Get(kFeatureListKey);
    if (entry.value) list.ParseFromString(entry.value->ToString());
    return list;
  }
  // A separate read from FeatureList(), so a write between the two calls can pair a list with
  // another list's version.
  int64_t FeatureListVersion() const { return store_->Get(kFeatureListKey).version; }
  FeatureApprovalState ApprovalState() const {
    FeatureApprovalState state;
    const auto entry = store_->Get(kApprovalKey);
    if (entry.value) state.ParseFromString(entry.value->ToString());
    return state;
  }

  // A client of its own session over the store.
  std::shared_ptr<SessionView> NewSession(int64_t session_id) {
    return std::make_shared<SessionView>(store_, session_id);
  }
  std::unique_ptr<FeatureEnabler> NewEnabler(int64_t session_id, int64_t constituent_id,
                                             std::unordered_set<std::string> features,
                                             std::function<void()> transition_cb = nullptr,
                                             bool read_only = false) {
    return std::make_unique<FeatureEnabler>(NewSession(session_id), constituent_id,
                                            std::move(features), std::move(transition_cb), read_only);
  }
  // Needs the id alone, so a test can end a session while the enabler using it is still alive.
  void CloseSession(int64_t session_id) { store_->CloseSession(session_id, nullptr); }

 private:
  std::shared_ptr<StoreClient> store_;
};

// Whether the stored list has the feature on.
inline bool FeatureOn(const FeatureListProto& list, const std::string& name) {
  // The name must be a bool field of the schema, since an unknown one yields a null descriptor. An
  // unset field reads as its default, so absent and stored false look alike.
  const auto* field = FeatureListProto::descriptor()->FindFieldByName(name);
  return FeatureListProto::GetReflection()->GetBool(list, field);
}

// Gives the protobuf field number, such as 21 for `marvend_enable_zstd_compression_algorithm`. The
// name must exist, as the lookup result is dereferenced at once.
inline int Tag(const std::string& name) {
  return FeatureListProto::descriptor()->FindFieldByName(name)->number();
}

}  // namespace velantra::kavix::testing
