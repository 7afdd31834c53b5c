#pragma once

// The IAM identity behind a connection's credentials: from its role ARN,
// from its C2S login, or else as IAM's GetUser answers for the signer.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class FetchIAMUserInfoOp : public AwsConnectorBaseOp {
 public:
  using Params = AwsConnectorInterface::FetchIAMUserInfoParams;

  explicit FetchIAMUserInfoOp(Params params);
  ~FetchIAMUserInfoOp() override;

  // The name later IAM requests name the user by; set on success only.
  const std::string& user_name() const { return user_name_; }

  // "<account>/<resource from its first '/'>" of a resource ARN (a
  // seven-field "type:name" ARN gives "<account>/<name>"); false when the
  // ARN has fewer than six fields.
  static bool GetUserName(const std::string& arn, std::string* name);
  // The account field of an ARN; false when it has fewer than five.
  static bool GetAccountId(const std::string& arn, std::string* account_id);

 protected:
  void StartImpl() override;

 private:
  std::string GetC2SUserName() const;
  void OnUser(const Aws::IAM::IamOutcome& outcome);
  void Refuse(base::ErrorProto::Type type, const std::string& detail);

  Params params_;
  std::shared_ptr<Aws::IAM::IAMClient> iam_client_;
  std::string user_name_;
};

}  // namespace velantra::kavix::cloud::aws
