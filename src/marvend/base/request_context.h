#pragma once

// What the storage engine's base library asks of a request's context; the
// storage engine's request handling provides the implementation.

#include <optional>

#include "configs/service_auth_config.pb.h"

namespace velantra::marvend {

class RequestContext {
 public:
  virtual ~RequestContext() = default;

  // Set for the engine's own requests, which per-view service restrictions
  // do not apply to.
  virtual bool skip_view_authorization() const = 0;

  // Whether the request arrived over gRPC.
  virtual bool is_grpc_request() const = 0;

  // The client component named by the request's validated RPC token; empty
  // when the request carried no token.
  virtual std::optional<configs::ServiceAuthConfigProto_ClientComponent>
  token_client_component() const = 0;
};

}  // namespace velantra::marvend
