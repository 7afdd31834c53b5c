#pragma once

// Creates one resource group with its tags unless a group of that name
// exists already (then it succeeds without a PUT). Tags: "provider", then
// those of --kavix_cloud_azure_resource_group_tags, then the caller's; a
// later value wins under the same key. A PUT that Azure answers before the
// group is provisioned is followed by reading the group until it is.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

DECLARE_string(kavix_cloud_azure_resource_group_tags);
DECLARE_int32(kavix_cloud_azure_resource_group_wait_secs);

namespace velantra::kavix::cloud::azure {

class CreateCloudServiceOp : public NetworkOpBase {
 public:
  explicit CreateCloudServiceOp(AzureConnectorInterface::CreateResourceGroupParams params);
  ~CreateCloudServiceOp() override;

  const std::shared_ptr<ResourceGroupDetails>& result() const { return result_; }

  // The tags of the request body in key order; malformed flag entries are
  // skipped and appended to *bad.
  static std::map<std::string, std::string> MergeTags(const std::string& flag_value,
                                                      const std::vector<TagPair>& tags,
                                                      std::vector<std::string>* bad);

 protected:
  void StartImpl() override;

 private:
  void CheckResourceGroupExists();
  void CreateResourceGroup();
  void Poll();
  // The answer to the PUT or a read; a retry runs `again`.
  void Reply(const RpcPtr& rpc, void (CreateCloudServiceOp::*again)());
  // Judges a parsed group record: finished, or polled again.
  void JudgeState();
  void Report(const std::string& line);

  std::string location_;
  std::vector<TagPair> tags_;
  std::shared_ptr<ResourceGroupDetails> result_;
  int64_t wait_started_usecs_ = -1;
};

}  // namespace velantra::kavix::cloud::azure
