// Arbitrary bytes through the GCP connector core's readers of cloud data:
// the first byte picks the reader, the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "kavix/cloud/connectors/gcp/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace gcp = velantra::kavix::cloud::gcp;
  switch (data[0] % 5) {
    case 0: {
      std::string token = "x", description = "y";
      gcp::LoginOp::ReadTokenReply(input, &token, &description);
      if (token.size() > input.size() || description.size() > input.size()) abort();
      break;
    }
    case 1: {
      const auto verdict = gcp::GetOperationStatusOp::JudgeReply(input);
      using V = gcp::GetOperationStatusOp::Verdict;
      if ((verdict.kind == V::kDone || verdict.kind == V::kPoll) != (verdict.type == 0)) abort();
      break;
    }
    case 2:
      // A usage limit reads "error.errors", an expiry "error.details": both
      // may hold, neither may crash.
      (void)gcp::GcpConnectorBaseOp::IsTokenExpiryError(input);
      (void)gcp::GcpConnectorBaseOp::IsUsageLimitError(input);
      break;
    case 3: {
      std::string error;
      const std::string mask = gcp::ConvertIpv4RangeToSubnetMask(input, &error);
      if (mask.empty() == error.empty()) abort();
      break;
    }
    default: {
      const std::string base = gcp::GcpConnectorBaseOp::GetBaseName(input, "/");
      if (base.find('/') != std::string::npos || base.size() > input.size()) abort();
      break;
    }
  }
  return 0;
}
