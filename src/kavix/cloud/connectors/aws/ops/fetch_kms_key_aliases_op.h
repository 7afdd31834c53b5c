#pragma once

// The KMS aliases of a region (or of one key), page by page, as a map from
// the key an alias names to the alias.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class FetchKMSKeyAliasesOp : public AwsConnectorBaseOp {
 public:
  using Params = AwsConnectorInterface::FetchKMSKeyAliasesParams;

  explicit FetchKMSKeyAliasesOp(Params params);
  ~FetchKMSKeyAliasesOp() override;

 protected:
  void StartImpl() override;

 private:
  void FetchKMSKeyAliases();
  void OnPage(const Aws::KMS::ListAliasesOutcome& outcome);

  Params params_;
  std::shared_ptr<Aws::KMS::KMSClient> kms_client_;
  std::string marker_;
};

}  // namespace velantra::kavix::cloud::aws
