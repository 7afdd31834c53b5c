#pragma once

// An operation that exposes the GCP base operation's protected members and
// does no work of its own, and a request whose reply body a test chooses.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "kavix/cloud/connectors/gcp/ops/pumped_runner_testing.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::gcp::testing {

class ProbeOp : public GcpConnectorBaseOp {
 public:
  ProbeOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
          std::shared_ptr<ConnectorContext> connector_context,
          std::function<void(std::string)> reporter)
      : GcpConnectorBaseOp(std::move(op_context), std::move(connector_context),
                           std::move(reporter)) {}
  using GcpConnectorBaseOp::AutoRefresh;
  using GcpConnectorBaseOp::CreateRpc;
  using GcpConnectorBaseOp::GetURLPrefix;
  using GcpConnectorBaseOp::IsCheckAndSetParseResponseError;
  using GcpConnectorBaseOp::ScheduleRetry;
  using GcpConnectorBaseOp::SetCommonHeaders;
  using GcpConnectorBaseOp::ShouldRetryOp;

 protected:
  void StartImpl() override {}
};

// A request of `context`'s client that has `body` as its reply.
inline std::shared_ptr<util::net::CurlHttpRpc> RpcWithReply(const GcpConnectorContext& context,
                                                            const std::string& body) {
  auto rpc = context.http_client()->CreateCurlHttpRpc(nullptr);
  rpc->response()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  return rpc;
}

}  // namespace velantra::kavix::cloud::gcp::testing
