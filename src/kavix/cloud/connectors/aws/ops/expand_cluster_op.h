#pragma once

// Adds nodes to a cluster running as one CloudFormation stack: checks that
// every node of the stack runs the described instance type, regenerates
// the template from the description and the stack's own, and updates the
// stack with it (inline, or through an S3 object removed afterwards), then
// waits for the update and the instances.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <json/json.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class ExpandClusterOp : public AwsConnectorBaseOp {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    // Not owned; must be set, with its AWS part, and outlive the operation.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  explicit ExpandClusterOp(Params params);
  ~ExpandClusterOp() override;

 protected:
  void StartImpl() override;

 private:
  void CheckInstanceType(std::shared_ptr<const Json::Value> existing_template);
  // Starts lookups while fewer than the client's connections run.
  void StartNodeLookups();
  void DescribeClusterNode(const std::string& address);
  void NodeLookupDone();
  void GenerateCloudFormationTemplate();
  void UploadTemplateToS3Bucket(const std::string& body);
  void UpdateCloudFormationStack();
  void ValidateAndUpdateStack(const std::string& body_or_url);
  void WaitForInstancesToBeRunning();
  void FinishOp();
  void DeleteTemplateFromS3Bucket();
  void Fail(base::ErrorProto::Type type, const std::string& detail);
  void Report(const std::string& text);
  void Trace(const char* step);
  const AWSCloudClusterInfo& Aws() const;

  Params params_;
  std::string cf_template_file_path_;
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client_;
  bool use_s3_template_ = false;
  std::string cf_template_url_;
  std::string s3_object_key_;
  std::string s3_bucket_name_;
  bool node_check_failed_ = false;
  std::shared_ptr<const Json::Value> existing_template_;
  std::deque<std::string> addresses_to_check_;
  int lookups_running_ = 0;
};

}  // namespace velantra::kavix::cloud::aws
