#pragma once

// Removes one S3 object; a key already gone counts as removed. One attempt.

#include <memory>

#include "kavix/cloud/connectors/aws/aws_connector_interface.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class DeleteObjectOp : public AwsConnectorBaseOp {
 public:
  explicit DeleteObjectOp(AwsConnectorInterface::DeleteObjectParams params);
  ~DeleteObjectOp() override;

 protected:
  void StartImpl() override;

 private:
  void OnDelete(const Aws::S3::DeleteObjectOutcome& outcome);

  AwsConnectorInterface::DeleteObjectParams params_;
  std::shared_ptr<Aws::S3::S3Client> s3_client_;
};

}  // namespace velantra::kavix::cloud::aws
