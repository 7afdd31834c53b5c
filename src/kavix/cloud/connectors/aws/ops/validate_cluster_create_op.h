#pragma once

// Before a cluster is created: the IAM identity behind the credentials (the
// role when they name one, else the user) holds every action of the
// required-permissions file.

#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

DECLARE_string(iam_permissions_file_path);

namespace velantra::kavix::cloud::aws {

class ValidateClusterCreateOp : public AwsConnectorBaseOp {
 public:
  using Params = BaseParams;

  static constexpr char kSuccessText[] =
      "IAM permissions match the permissions needed to create a cluster.";

  explicit ValidateClusterCreateOp(Params params);
  ~ValidateClusterCreateOp() override;

  // Judges `documents` against the file at `permissions_path`: an action
  // is granted when an Allow statement names it (wildcards "*" and "?",
  // letter case ignored) and no Deny statement does. kNoError or
  // kInvalidRequest; the reasons are logged.
  static base::ErrorProto::Type Judge(const std::vector<std::string>& documents,
                                      const std::string& permissions_path, bool role);
  // IAM's match of an action against a policy's pattern.
  static bool ActionMatches(const std::string& pattern, const std::string& action);

 protected:
  void StartImpl() override;

 private:
  void ValidateIAMRolePermissions();
  void ValidateIAMUserPermissions();
  void Check(int32_t query_error, const std::vector<std::string>& documents, bool full_access,
             bool role);

  Params params_;
};

}  // namespace velantra::kavix::cloud::aws
