/*
 * Lets a test run code that takes a ComponentContext without the real services. The getters return
 * what the constructor and setters stored; until then the feature enabler, endpoint and cluster
 * configuration are null, the node id is -1 and the node configuration is an empty record.
 * NewTestEnabler makes an enabler that can be passed to the constructor.
 */
#pragma once

// A component context for tests: it holds what a test gives it.

#include <memory>
#include <utility>

#include "marvend/base/component_context.h"
#include "tolvane/client/store_client_testing.h"

namespace velantra::marvend {

// An enabler over an empty in-memory store: nothing is enabled until a test
// hands it a feature list.
inline std::shared_ptr<kavix::FeatureEnabler> NewTestEnabler(bool read_only) {
  return std::make_shared<kavix::FeatureEnabler>(
      std::make_shared<tolvane::client::testing::StoreClient>(), 1,
      std::unordered_set<std::string>{}, nullptr, read_only);
}

// Set the fields before handing the context to code on other threads: neither they nor the call
// counter are synchronised.
class FakeComponentContext : public ComponentContext {
 public:
  explicit FakeComponentContext(std::shared_ptr<kavix::FeatureEnabler> enabler = nullptr)
      : enabler_(std::move(enabler)) {}

  std::shared_ptr<kavix::FeatureEnabler> feature_enabler() const override {
    return enabler_;
  }
  int64_t node_id() const override { return node_id_; }
  std::shared_ptr<const net::TcpEndpoint> tcp_endpoint() const override {
    return tcp_endpoint_;
  }
  std::shared_ptr<const configs::ClusterConfig> cluster_config() const override {
    // Counted even when the result is null, so a test can tell whether and how often the code
    // asked.
    ++cluster_config_calls_;
    return cluster_config_;
  }
  std::shared_ptr<const configs::NodeConfigProto> node_config_proto() const override {
    return node_config_proto_;
  }

  void set_node_id(int64_t node_id) { node_id_ = node_id; }
  void set_tcp_endpoint(std::shared_ptr<const net::TcpEndpoint> endpoint) {
    tcp_endpoint_ = std::move(endpoint);
  }
  void set_cluster_config(std::shared_ptr<const configs::ClusterConfig> config) {
    cluster_config_ = std::move(config);
  }
  void set_node_config_proto(std::shared_ptr<const configs::NodeConfigProto> proto) {
    node_config_proto_ = std::move(proto);
  }
  // How often the cluster configuration was asked for.
  int cluster_config_calls() const { return cluster_config_calls_; }

 private:
  std::shared_ptr<kavix::FeatureEnabler> enabler_;
  int64_t node_id_ = -1;
  std::shared_ptr<const net::TcpEndpoint> tcp_endpoint_;
  std::shared_ptr<const configs::ClusterConfig> cluster_config_;
  // Starts non-null, which GetLivenessProto requires when set_pelvane_port is on.
  std::shared_ptr<const configs::NodeConfigProto> node_config_proto_ =
      std::make_shared<const configs::NodeConfigProto>();
  mutable int cluster_config_calls_ = 0;
};

}  // namespace velantra::marvend
