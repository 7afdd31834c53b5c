/*
 * Declares an operation that uploads through the S3 client: StartImpl enters CreateObject, and
 * OnPut receives the outcome of the asynchronous call.
 */
#pragma once

// Stores a text as one S3 object; one attempt.

#include <memory>

#include "kavix/cloud/connectors/aws/aws_connector_interface.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class CreateObjectOp : public AwsConnectorBaseOp {
 public:
  explicit CreateObjectOp(AwsConnectorInterface::CreateObjectParams params);
  ~CreateObjectOp() override;

 protected:
  void StartImpl() override;

 private:
  void CreateObject();
  void OnPut(const Aws::S3::PutObjectOutcome& outcome);

  AwsConnectorInterface::CreateObjectParams params_;
  // Stays null when CreateObject refuses the inputs, as the client is fetched only after those
  // checks.
  std::shared_ptr<Aws::S3::S3Client> s3_client_;
};

}  // namespace velantra::kavix::cloud::aws
