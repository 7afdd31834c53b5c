// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view activeDirectoryPrincipalObjectClassPropEnumValues[] = {"kUser", "kGroup"};
constexpr EnumList activeDirectoryPrincipalObjectClassPropEnum{"activeDirectoryPrincipalObjectClassPropEnum", activeDirectoryPrincipalObjectClassPropEnumValues};
constexpr std::string_view activeDirectoryPrincipalsAddParametersObjectClassPropEnumValues[] = {"kUser", "kGroup"};
constexpr EnumList activeDirectoryPrincipalsAddParametersObjectClassPropEnum{"activeDirectoryPrincipalsAddParametersObjectClassPropEnum", activeDirectoryPrincipalsAddParametersObjectClassPropEnumValues};
constexpr std::string_view addedActiveDirectoryPrincipalObjectClassPropEnumValues[] = {"kUser", "kGroup"};
constexpr EnumList addedActiveDirectoryPrincipalObjectClassPropEnum{"addedActiveDirectoryPrincipalObjectClassPropEnum", addedActiveDirectoryPrincipalObjectClassPropEnumValues};
constexpr std::string_view alertAlertCategoryPropEnumValues[] = {"kDisk", "kNode", "kCluster", "kNodeHealth", "kClusterHealth", "kBackupRestore", "kEncryption", "kArchivalRestore"};
constexpr EnumList alertAlertCategoryPropEnum{"alertAlertCategoryPropEnum", alertAlertCategoryPropEnumValues};
constexpr std::string_view alertAlertStatePropEnumValues[] = {"kOpen", "kResolved"};
constexpr EnumList alertAlertStatePropEnum{"alertAlertStatePropEnum", alertAlertStatePropEnumValues};
constexpr std::string_view alertSeverityPropEnumValues[] = {"kCritical", "kWarning", "kInfo"};
constexpr EnumList alertSeverityPropEnum{"alertSeverityPropEnum", alertSeverityPropEnumValues};

constexpr Member kAccessTokenMembers[] = {
    {.key = "accessToken", .flags = kSecret},
    {.key = "tokenType"},
};
constexpr Member kAccessTokenCredentialMembers[] = {
    {.key = "domain"},
    {.key = "password", .presence = Presence::kRequired, .flags = kSecret},
    {.key = "username", .presence = Presence::kRequired},
};
constexpr Member kActiveDirectoryEntryMembers[] = {
    {.key = "domainName"},
    {.key = "machineAccounts", .shape = Shape::kList},
    {.key = "ouName"},
    {.key = "password", .flags = kSecret},
    {.key = "trustedDomains", .shape = Shape::kList},
    {.key = "userName"},
    {.key = "workgroup"},
};
constexpr Member kActiveDirectoryPrincipalMembers[] = {
    {.key = "domain"},
    {.key = "fullName"},
    {.key = "objectClass", .allowed = &activeDirectoryPrincipalObjectClassPropEnum},
    {.key = "principalName"},
    {.key = "sid"},
};
constexpr Member kActiveDirectoryPrincipalsAddParametersMembers[] = {
    {.key = "description"},
    {.key = "domain"},
    {.key = "objectClass", .allowed = &activeDirectoryPrincipalsAddParametersObjectClassPropEnum},
    {.key = "principalName"},
    {.key = "restricted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "roles", .shape = Shape::kList},
};
constexpr Member kAddedActiveDirectoryPrincipalMembers[] = {
    {.key = "createdTimeMsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "domain"},
    {.key = "lastUpdatedTimeMsecs", .type = TypeWord::kInt64},
    {.key = "objectClass", .allowed = &addedActiveDirectoryPrincipalObjectClassPropEnum},
    {.key = "principalName"},
    {.key = "restricted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "roles", .shape = Shape::kList},
    {.key = "sid"},
};
constexpr Member kAlertMembers[] = {
    {.key = "alertCategory", .allowed = &alertAlertCategoryPropEnum},
    {.key = "alertCode"},
    {.key = "alertDocument", .type = TypeWord::kModel, .model = "AlertDocument"},
    {.key = "alertState", .allowed = &alertAlertStatePropEnum},
    {.key = "alertType", .type = TypeWord::kInt32},
    {.key = "dedupCount", .type = TypeWord::kInt32},
    {.key = "dedupTimestamps", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "firstTimestampUsecs", .type = TypeWord::kInt64},
    {.key = "id"},
    {.key = "latestTimestampUsecs", .type = TypeWord::kInt64},
    {.key = "propertyList", .type = TypeWord::kModel, .shape = Shape::kList, .model = "AlertProperty"},
    {.key = "resolutionDetails", .type = TypeWord::kModel, .model = "AlertResolutionDetails"},
    {.key = "severity", .allowed = &alertSeverityPropEnum},
    {.key = "suppressionId", .type = TypeWord::kInt64},
};
constexpr Member kAlertDeliveryRuleMembers[] = {
    {.key = "emailAddresses", .shape = Shape::kList},
};
constexpr Member kAlertDocumentMembers[] = {
    {.key = "alertCause"},
    {.key = "alertDescription"},
    {.key = "alertHelpText"},
    {.key = "alertName"},
};
constexpr Member kAlertPropertyMembers[] = {
    {.key = "key"},
    {.key = "value"},
};
constexpr Member kAlertResolutionMembers[] = {
    {.key = "alertIdList", .shape = Shape::kList},
    {.key = "resolutionDetails", .type = TypeWord::kModel, .model = "AlertResolutionDetails"},
};
constexpr Member kAlertResolutionDetailsMembers[] = {
    {.key = "resolutionDetails"},
    {.key = "resolutionId", .type = TypeWord::kInt64},
    {.key = "resolutionSummary"},
    {.key = "timestampUsecs", .type = TypeWord::kInt64},
    {.key = "userName"},
};
constexpr Member kAlertResolutionInfoMembers[] = {
    {.key = "resolutionDetails"},
    {.key = "resolutionSummary"},
};
constexpr Member kAlertResolutionRequestMembers[] = {
    {.key = "alertIdList", .shape = Shape::kList},
    {.key = "resolutionDetails", .type = TypeWord::kModel, .model = "AlertResolutionInfo"},
};

}  // namespace

std::span<const ModelDesc> AccessAndAlertModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "AccessToken", .members = kAccessTokenMembers, .topic = "access_and_alert"},
      {.name = "AccessTokenCredential", .members = kAccessTokenCredentialMembers, .topic = "access_and_alert"},
      {.name = "ActiveDirectoryEntry", .members = kActiveDirectoryEntryMembers, .topic = "access_and_alert"},
      {.name = "ActiveDirectoryPrincipal", .members = kActiveDirectoryPrincipalMembers, .topic = "access_and_alert"},
      {.name = "ActiveDirectoryPrincipalsAddParameters", .members = kActiveDirectoryPrincipalsAddParametersMembers, .topic = "access_and_alert"},
      {.name = "AddedActiveDirectoryPrincipal", .members = kAddedActiveDirectoryPrincipalMembers, .topic = "access_and_alert"},
      {.name = "Alert", .members = kAlertMembers, .topic = "access_and_alert"},
      {.name = "AlertDeliveryRule", .members = kAlertDeliveryRuleMembers, .topic = "access_and_alert"},
      {.name = "AlertDocument", .members = kAlertDocumentMembers, .topic = "access_and_alert"},
      {.name = "AlertProperty", .members = kAlertPropertyMembers, .topic = "access_and_alert"},
      {.name = "AlertResolution", .members = kAlertResolutionMembers, .topic = "access_and_alert"},
      {.name = "AlertResolutionDetails", .members = kAlertResolutionDetailsMembers, .topic = "access_and_alert"},
      {.name = "AlertResolutionInfo", .members = kAlertResolutionInfoMembers, .topic = "access_and_alert"},
      {.name = "AlertResolutionRequest", .members = kAlertResolutionRequestMembers, .topic = "access_and_alert"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
