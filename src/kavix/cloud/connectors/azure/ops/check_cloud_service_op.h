#pragma once

// Reads one resource group and tells whether its existence is what the
// caller wants: free to create (must not exist) or present to deploy into
// (must exist). The answer is the operation's error; retryable failures
// are retried at operation level.

#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class CheckCloudServiceOp : public NetworkOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::string resource_group_name;
    bool use_existing_resource_group = false;
    std::function<void(std::string)> progress_reporter;
  };

  explicit CheckCloudServiceOp(Params params);
  ~CheckCloudServiceOp() override;

  // The group's URL; creation PUTs to the same one.
  static std::string ResourceGroupUrl(const std::string& endpoint, const std::string& subscription,
                                      const std::string& name);

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  const bool use_existing_resource_group_;
};

}  // namespace velantra::kavix::cloud::azure
