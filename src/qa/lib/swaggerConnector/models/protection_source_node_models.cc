// The node of the protection source tree, its registration and the NAS mount
// credentials of that registration.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Holds three member tables and hands them out as one static list of models. The tables are
// chained by model name: registrationInfo of the node names the second model, and
// nasMountCredentials of that one names the third, so renaming a model means changing both its
// entry and the member that refers to it. Value lists restrict the authentication status, the
// environments and the NAS protocol.
constexpr std::string_view kAuthenticationStatusValues[] = {"kPending", "kScheduled", "kFinished"};
constexpr EnumList kAuthenticationStatusList{"protectionSourceNodeRegistrationInfoAuthenticationStatusPropEnum",
                                             kAuthenticationStatusValues};
// Holds the same values as the protocol list of the NAS protection source but is separate from it,
// so a protocol added there is not accepted here.
constexpr std::string_view kNasProtocolValues[] = {"kNfs3", "kCifs1"};
constexpr EnumList kNasProtocolList{"protectionSourceNodeRegistrationInfoNasMountCredentialsNasProtocolPropEnum",
                                    kNasProtocolValues};

// Children are free JSON values: the node never validates below itself.
constexpr Member kProtectionSourceNodeMembers[] = {
    {.key = "applicationNodes", .type = TypeWord::kAny, .shape = Shape::kList},
    {.key = "logicalSize", .type = TypeWord::kInt64},
    {.key = "nodes", .type = TypeWord::kAny, .shape = Shape::kList},
    {.key = "protectedSourcesSummary", .type = TypeWord::kModel, .shape = Shape::kList, .model = "AggregatedSubtreeInfo"},
    {.key = "protectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceNodeProtectionSource"},
    {.key = "registrationInfo", .type = TypeWord::kModel, .model = "ProtectionSourceNodeRegistrationInfo"},
    {.key = "unprotectedSourcesSummary", .type = TypeWord::kModel, .shape = Shape::kList, .model = "AggregatedSubtreeInfo"},
};
// Error names are paths from the node, hence the leading registrationInfo. The environments are
// checked one by one and the index is appended, so a bad third value is reported as
// registrationInfo.environments.2. An empty list passes and is left out of the JSON.
constexpr Member kRegistrationInfoMembers[] = {
    {.key = "accessInfo", .type = TypeWord::kModel, .model = "ConnectorParams"},
    {.key = "authenticationErrorMessage"},
    {.key = "authenticationStatus", .allowed = &kAuthenticationStatusList, .error_name = "registrationInfo.authenticationStatus"},
    {.key = "environments", .shape = Shape::kList, .allowed = &kEnvironmentList, .error_name = "registrationInfo.environments"},
    {.key = "nasMountCredentials", .type = TypeWord::kModel, .model = "ProtectionSourceNodeRegistrationInfoNasMountCredentials"},
    {.key = "password", .flags = kSecret},
    {.key = "refreshErrorMessage"},
    {.key = "refreshTimeUsecs", .type = TypeWord::kInt64},
    {.key = "registrationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "throttlingPolicy", .type = TypeWord::kModel, .model = "ThrottlingPolicy"},
    {.key = "username"},
};
constexpr Member kNasMountCredentialsMembers[] = {
    {.key = "domain"},
    {.key = "nasProtocol", .allowed = &kNasProtocolList, .error_name = "registrationInfo.nasMountCredentials.nasProtocol"},
    {.key = "password", .flags = kSecret},
    {.key = "username"},
};

}  // namespace

std::span<const ModelDesc> ProtectionSourceNodeModels() {
  // The array must be static: the returned span only refers to it and would dangle if the array
  // ended with the call.
  static constexpr ModelDesc kModels[] = {
      {.name = "ProtectionSourceNode", .members = kProtectionSourceNodeMembers, .topic = "protection_source_node"},
      {.name = "ProtectionSourceNodeRegistrationInfo", .members = kRegistrationInfoMembers,
       .topic = "protection_source_node"},
      {.name = "ProtectionSourceNodeRegistrationInfoNasMountCredentials", .members = kNasMountCredentialsMembers,
       .topic = "protection_source_node"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
