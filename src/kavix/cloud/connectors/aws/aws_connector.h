#pragma once

// The AWS connector behind the connector context factory: it checks the
// connection's credentials and makes its AwsConnectorContext.

#include <memory>
#include <string>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/aws/aws_connector_base.h"

namespace velantra::kavix::cloud::aws {

class AwsConnector : public AWSConnectorBase {
 public:
  // Why a context cannot be made from `credentials`; no error when it can.
  // The text names the missing field, never a value.
  static base::Error CheckCredentials(const AwsCredentials& credentials);

  // Answers on the caller's thread: making a context sends no request.
  void NewConnectorContext(NewConnectorContextParams params,
                           NewConnectorContextCallback done) override;
};

}  // namespace velantra::kavix::cloud::aws
