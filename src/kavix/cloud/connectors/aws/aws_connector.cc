#include "kavix/cloud/connectors/aws/aws_connector.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/aws_connector_context.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

base::Error AwsConnector::CheckCredentials(const AwsCredentials& credentials) {
  const auto invalid = [](const std::string& text) {
    return base::Error(ErrorProto::kInvalidInput, "AWS credentials: " + text);
  };
  switch (credentials.subscription_type()) {
    case kAWSCommercial:
    case kAWSGovCloud:
      break;
    case kAWSC2S:
      // Its temporary credentials come from the access portal, which this
      // build does not reach: the requests would go out unsigned.
      return base::Error(ErrorProto::kNotSupported,
                         "AWS C2S connections are not supported: the access portal's "
                         "temporary credentials cannot be fetched");
    default:
      return invalid("unknown subscription type " +
                     std::to_string(static_cast<int32_t>(credentials.subscription_type())));
  }
  if (credentials.access_key_id().empty()) {
    if (credentials.iam_role_arn().empty()) {
      return invalid("neither access_key_id nor iam_role_arn is set");
    }
  } else if (credentials.secret_access_key().empty()) {
    return invalid("access_key_id is set without secret_access_key");
  }
  return base::Error();
}

void AwsConnector::NewConnectorContext(NewConnectorContextParams params,
                                       NewConnectorContextCallback done) {
  if (!params.aws_credentials) {
    done(nullptr, base::Error(ErrorProto::kInvalidInput, "AWS credentials are missing"));
    return;
  }
  base::Error error = CheckCredentials(*params.aws_credentials);
  if (error.type() != ErrorProto::kNoError) {
    LOG(ERROR) << "Refusing an AWS connector context: " << error.error_detail();
    done(nullptr, std::move(error));
    return;
  }
  // AWS needs no endpoint of its own: every client knows its service's
  // host. The version is unused.
  auto context = std::make_shared<AwsConnectorContext>(
      "", -1, params.instance_id, std::move(params.runner), std::move(params.aws_credentials),
      std::move(params.proxy_host), params.proxy_port, std::move(params.proxy_userid),
      std::move(params.proxy_password), params.drevan_mode, params.use_pooled_executor);
  done(std::move(context), base::Error());
}

}  // namespace velantra::kavix::cloud::aws
