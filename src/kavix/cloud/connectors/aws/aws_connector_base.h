#pragma once

// The AWS connector interface as the connector context factory calls it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/misc/base_op.h"

namespace velantra::kavix::cloud {

class AWSConnectorBase {
 public:
  struct NewConnectorContextParams {
    std::shared_ptr<const AwsCredentials> aws_credentials;
    int32_t instance_id = 0;
    std::shared_ptr<thread::ClosureRunner> runner;
    std::shared_ptr<misc::BaseOp::Context> op_context;
    std::string proxy_host;
    int32_t proxy_port = -1;
    std::string proxy_userid;
    std::string proxy_password;
    bool drevan_mode = false;
    bool use_pooled_executor = false;
    std::function<void()> op_id_refresh_listener;
  };
  using NewConnectorContextCallback =
      std::function<void(std::shared_ptr<ConnectorContext>, base::Error)>;

  virtual ~AWSConnectorBase() = default;
  virtual void NewConnectorContext(NewConnectorContextParams params,
                                   NewConnectorContextCallback done) = 0;
};

}  // namespace velantra::kavix::cloud
