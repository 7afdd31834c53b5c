#pragma once

// Forms the storage cluster on a new stack's instances: runs the AWS
// cluster-creator program with the cluster's parameters as its argument
// words, logs what it prints, reports progress while it runs, and turns
// its end into the operation's error.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"

DECLARE_string(velantra_aws_cloud_cluster_creator_bin_path);

namespace velantra::kavix::cloud::aws {

class IssueClusterCreateRequestOp : public AwsConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Read only; kept alive by the caller until the op has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    std::string subnet_ip;  // carried, not read
    std::string subnet_mask;
    std::string subnet_gateway;
  };

  explicit IssueClusterCreateRequestOp(Params params);
  ~IssueClusterCreateRequestOp() override;

  // The creator's argument words, the program first; `password` in the
  // password's place.
  static std::vector<std::string> CommandLine(const Params& params, const std::string& program,
                                              const std::string& password);
  // `program` as a path: a name without a slash is looked up in PATH (the
  // program is run directly, not through a shell). Empty when not found.
  static std::string ResolveProgram(const std::string& program);

 protected:
  void StartImpl() override;

 private:
  void Tick();
  void Completed(const std::shared_ptr<misc::BaseOp>& child);
  void Fail(base::ErrorProto::Type type, const std::string& detail, bool support_text);

  Params params_;
  const int64_t created_usecs_;
};

}  // namespace velantra::kavix::cloud::aws
