#pragma once

// Whether a request on a resource passes the resource's per-component access
// masks (ServiceAuthConfigProto).

#include <cstdint>
#include <optional>

#include "configs/service_auth_config.pb.h"

namespace velantra::configs {

struct ServiceAuthRequest {
  // False when the request carries no request context at all.
  bool has_context = true;
  // The context marks the request as exempt from the check.
  bool exempt = false;
  bool over_grpc = false;
  // The component named by the request's authorization token; none: kUnknown.
  std::optional<int32_t> token_component;
  // Writes need kWrite, reads kRead.
  bool writes = false;
};

struct ServiceAuthOptions {
  // Reads pass without a look at the map.
  bool read_data_requests_skip_auth = false;
  // gRPC requests pass without a look at the map. Off, so that gRPC callers
  // are judged like every other caller (as kUnknown).
  bool requests_over_grpc_skip_auth = false;
};

// `config` null or with an empty map: allowed (resources without masks are
// open by design).
bool IsServiceRequestAuthorized(const ServiceAuthConfigProto* config,
                                const ServiceAuthRequest& request,
                                const ServiceAuthOptions& options = {});

}  // namespace velantra::configs
