#pragma once

// Removes nodes, named by their private addresses, from a cluster deployed
// as one CloudFormation stack: the stack's template loses every resource of
// those VMs and its instance-id output is rebuilt, the edited template is
// kept in a file, validated, and the stack updated with it.

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <gflags/gflags_declare.h>
#include <json/json.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

DECLARE_bool(velantra_aws_tool_allow_deleting_multiple_vms);
DECLARE_string(velantra_aws_cloud_formation_templates_dir);

namespace velantra::kavix::cloud::aws {

class RemoveNodesOp : public AwsConnectorBaseOp {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    // Not owned; must be set and outlive the operation.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  static constexpr char kAllVmsText[] = "Deleting all the VMs is not supported. Try cluster destroy.";

  explicit RemoveNodesOp(Params params);
  ~RemoveNodesOp() override;

  // Drops from `in` every resource of the VMs whose interfaces hold one of
  // `ips` and rebuilds Outputs.InstanceId's list from the interfaces left.
  // kNoError with `out` filled, else kInvalidRequest with `why` set (no
  // Resources, an address no VM holds, no VM left).
  static base::ErrorProto::Type EditTemplate(const Json::Value& in,
                                             const std::unordered_set<std::string>& ips,
                                             Json::Value* out, std::string* why);

 protected:
  void StartImpl() override;

 private:
  void DeleteVMsFromTemplate(const std::shared_ptr<const Json::Value>& stack_template);
  void UpdateCloudFormationStack();
  // Above the inline limit the template goes through the cluster's S3
  // bucket; `location` is the body or, then, its URL.
  void UploadTemplate(const std::string& body);
  // Validates, updates and waits for the update.
  void Validate(const std::string& location);
  // Finish, removing an uploaded template object first.
  void Done();
  void Fail(base::ErrorProto::Type type, const std::string& detail);
  void Report(const std::string& text);
  void Trace(const char* step);

  Params params_;
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client_;
  std::vector<std::string> vm_ip_vec_;
  std::string cf_template_file_path_;
  std::string s3_object_key_;  // set once the template is uploaded
};

}  // namespace velantra::kavix::cloud::aws
