#include "kavix/cloud/connectors/connector_context_factory.h"

#include <glog/logging.h>

#include "kavix/cloud/base/proto_redaction.h"
#include "kavix/cloud/connectors/aws/aws_connector_base.h"
#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_interface.h"
#include "open_util/base/walltime.h"

namespace velantra::kavix::cloud {
namespace {

constexpr char kComponentName[] = "KavixCloudConnector";

// Fills the proxy fields of a cloud's request record: the user and password
// travel only together with a host and a user.
template <typename Record>
void FillProxy(ConnectorContextFactory::ProxyConfig* proxy, Record* record) {
  if (proxy == nullptr || proxy->host.empty()) return;
  record->proxy_host = std::move(proxy->host);
  proxy->host.clear();
  record->proxy_port = static_cast<decltype(record->proxy_port)>(proxy->port);
  if (proxy->userid.empty()) return;
  record->proxy_userid = std::move(proxy->userid);
  record->proxy_password = std::move(proxy->password);
  proxy->userid.clear();
  proxy->password.clear();
}

template <typename Getter>
bool MissingGetter(const Getter& getter, const char* cloud,
                   const ConnectorContextFactory::DoneCallback& done) {
  if (getter) return false;
  // A program that never set the getter cannot reach that cloud; say so
  // instead of throwing out of the call.
  LOG(ERROR) << "No connector is registered for " << cloud;
  done(nullptr, base::Error(base::ErrorProto::kInvalidRequest,
                            std::string("No connector is registered for ") + cloud));
  return true;
}

}  // namespace

ConnectorContextFactory::ConnectorContextFactory(
    std::shared_ptr<ComponentContext> component_context)
    : component_context_(std::move(component_context)),
      op_id_issuer_([] { return WallTime::NowUsecs(); }, [] { return 60; }) {}

ConnectorContextFactory::~ConnectorContextFactory() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
}

std::shared_ptr<misc::BaseOp::Context> ConnectorContextFactory::NewBaseOpContext() {
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->active_op_set_mutator = active_op_set_.FetchMutator();
  context->now_usecs_getter = [] { return WallTime::NowUsecs(); };
  context->mem_tracer_component = kComponentName;
  context->op_id_func = misc::BaseOp::CreateOperationIdFunc(&op_id_issuer_, &op_id_lock_);
  callback_muter_.Wrap(&context->op_id_func);
  return context;
}

void ConnectorContextFactory::NewConnectorContext(
    const Credentials& credentials, std::shared_ptr<thread::ClosureRunner> runner,
    std::shared_ptr<ProxyConfig> proxy_config, DoneCallback done, bool drevan_mode,
    bool use_pooled_executor) {
  if (credentials.has_azure_credentials()) {
    azure::AzureConnectorInterface::NewConnectorContextParams params;
    params.azure_credentials =
        std::make_shared<const AzureCredentials>(credentials.azure_credentials());
    params.op_context = NewBaseOpContext();
    params.runner = std::move(runner);
    FillProxy(proxy_config.get(), &params);
    if (MissingGetter(component_context_->azure_connector_getter, "Azure", done)) return;
    component_context_->azure_connector_getter()->NewConnectorContext(std::move(params),
                                                                      std::move(done));
  } else if (credentials.has_aws_credentials()) {
    AWSConnectorBase::NewConnectorContextParams params;
    params.aws_credentials =
        std::make_shared<const AwsCredentials>(credentials.aws_credentials());
    params.op_context = NewBaseOpContext();
    params.runner = std::move(runner);
    params.drevan_mode = drevan_mode;
    params.use_pooled_executor = use_pooled_executor;
    FillProxy(proxy_config.get(), &params);
    if (MissingGetter(component_context_->aws_connector_getter, "AWS", done)) return;
    component_context_->aws_connector_getter()->NewConnectorContext(std::move(params),
                                                                    std::move(done));
  } else if (credentials.has_gcp_credentials()) {
    GcpConnectorInterface::NewConnectorContextParams params;
    params.gcp_credentials =
        std::make_shared<const GcpCredentials>(credentials.gcp_credentials());
    params.op_context = NewBaseOpContext();
    params.runner = std::move(runner);
    FillProxy(proxy_config.get(), &params);
    if (MissingGetter(component_context_->gcp_connector_getter, "GCP", done)) return;
    component_context_->gcp_connector_getter()->NewConnectorContext(std::move(params),
                                                                    std::move(done));
  } else {
    LOG(FATAL) << "Unsupported environment type: " << RedactedDebugString(credentials);
  }
}

}  // namespace velantra::kavix::cloud
