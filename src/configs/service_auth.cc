/*
 * Admits or refuses a request: early returns admit those that the configuration, the options or
 * the request's own flags exempt, and the rest need their read or write bit in the combined masks.
 */
#include "configs/service_auth.h"

namespace velantra::configs {

bool IsServiceRequestAuthorized(const ServiceAuthConfigProto* config,
                                const ServiceAuthRequest& request,
                                const ServiceAuthOptions& options) {
  if (config == nullptr || config->client_component_2_acl_mask_map().empty()) return true;
  if (!request.writes && options.read_data_requests_skip_auth) return true;
  if (!request.has_context || request.exempt) return true;

  int32_t component = ServiceAuthConfigProto::kUnknown;
  if (request.over_grpc) {
    if (options.requests_over_grpc_skip_auth) return true;
  } else if (request.token_component) {
    component = *request.token_component;
  }

  const auto& masks = config->client_component_2_acl_mask_map();
  const auto mask_of = [&masks](int32_t key) -> std::optional<int32_t> {
    const auto it = masks.find(key);
    if (it == masks.end()) return std::nullopt;
    return it->second;
  };
  // The kUnknown mask is a floor for each component: 1 here and 2 for the component give 3.
  int32_t mask = mask_of(ServiceAuthConfigProto::kUnknown).value_or(0);
  if (component != ServiceAuthConfigProto::kUnknown) {
    auto own = mask_of(component);
    // kOther steps in only when the component has no entry; an entry of 0 counts as found.
    if (!own) own = mask_of(ServiceAuthConfigProto::kOther);
    mask |= own.value_or(0);
  }
  const int32_t needed =
      request.writes ? ServiceAuthConfigProto::kWrite : ServiceAuthConfigProto::kRead;
  return (mask & needed) != 0;
}

}  // namespace velantra::configs
