#include "qa/lib/swaggerConnector/client/backup_sources/backup_sources.h"

#include <vector>

namespace velantra::qa::swagger::client::backup_sources {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "backup_sources";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "DeleteAppOwnerRegistration", .method = "DeleteAppOwnerRegistration", .http = "DELETE", .path = "/applicationSourceRegistration",
       .params = {}, .body = BodyKind::kModel, .body_model = "RegisterOrUpdateAppOwnerArg", .responses = {OkNone()}},
      {.tag = kTag, .id = "DeleteBackupSource", .method = "DeleteBackupSource", .http = "DELETE", .path = "/backupsources/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {OkNone()}},
      {.tag = kTag, .id = "GetBackupEntities", .method = "GetBackupEntities", .http = "GET", .path = "/backupEntities",
       .params = {}, .responses = {OkList("EntityProto")}},
      {.tag = kTag, .id = "GetBackupEntityById", .method = "GetBackupEntityByID", .http = "GET", .path = "/backupEntities/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {Ok("EntityProto")}},
      {.tag = kTag, .id = "GetDatastores", .method = "GetDatastores", .http = "GET", .path = "/datastores",
       .params = {Opt("resourcePoolId", Kind::kI64), Opt("vCenterId", Kind::kI64)}, .responses = {OkList("EntityProto")}},
      {.tag = kTag, .id = "GetNetworkEntities", .method = "GetNetworkEntities", .http = "GET", .path = "/networkEntities",
       .params = {Opt("resourcePoolId", Kind::kI64), Opt("vCenterId", Kind::kI64)}, .responses = {OkList("EntityProto")}},
      {.tag = kTag, .id = "GetResourcePools", .method = "GetResourcePools", .http = "GET", .path = "/resourcePools",
       .params = {Opt("vCenterId", Kind::kI64)}, .responses = {OkList("ResourcePoolResult")}},
      {.tag = kTag, .id = "GetVirtualMachines", .method = "GetVirtualMachines", .http = "GET", .path = "/virtualMachines",
       .params = {List("names", Kind::kTexts), Opt("protected", Kind::kBool), List("uuids", Kind::kTexts), Opt("vCenterId", Kind::kI64)}, .responses = {OkList("EntityProto")}},
      {.tag = kTag, .id = "GetVmwareFolders", .method = "GetVmwareFolders", .http = "GET", .path = "/vmwareFolders",
       .params = {Opt("resourcePoolId", Kind::kI64), Opt("vCenterId", Kind::kI64)}, .responses = {Ok("VmwareFoldersResult")}},
      {.tag = kTag, .id = "ListAppEntities", .method = "ListAppEntities", .http = "GET", .path = "/appEntities",
       .params = {Opt("appEnvType", Kind::kI32), Opt("envType", Kind::kI32), Opt("rootEntityId", Kind::kI64)}, .responses = {OkList("ListAppEntitiesResult")}},
      {.tag = kTag, .id = "ListBackupSources", .method = "ListBackupSources", .http = "GET", .path = "/backupsources",
       .params = {Opt("appEnvironmentType", Kind::kI64), Opt("entityId", Kind::kI64), List("envTypes", Kind::kI64s), List("excludeTypes", Kind::kI32s), Opt("includeDatastores", Kind::kBool), Opt("includeNetworkEntities", Kind::kBool), Opt("includeVMFolders", Kind::kBool), Opt("onlyReturnOneLevel", Kind::kBool), Opt("refreshEntityHierarchy", Kind::kBool)}, .responses = {Ok("EntityHierarchyWrapper")}},
      {.tag = kTag, .id = "ListEntitiesOfType", .method = "ListEntitiesOfType", .http = "GET", .path = "/entitiesOfType",
       .params = {List("acropolisEntityTypes", Kind::kTexts), List("awsEntityTypes", Kind::kTexts), List("azureEntityTypes", Kind::kTexts), List("environmentTypes", Kind::kTexts), List("genericNasEntityTypes", Kind::kTexts), List("hypervEntityTypes", Kind::kTexts), Opt("isProtected", Kind::kBool), List("netappEntityTypes", Kind::kTexts), Opt("parentEntityId", Kind::kI64), List("physicalEntityTypes", Kind::kTexts), List("pureEntityTypes", Kind::kTexts), Opt("rootEntityId", Kind::kI64), List("viewEntityTypes", Kind::kTexts), List("vmwareEntityTypes", Kind::kTexts)}, .responses = {OkList("EntityProto")}},
      {.tag = kTag, .id = "ListRegisteredSourcesReport", .method = "ListRegisteredSourcesReport", .http = "GET", .path = "/reports/backupsources",
       .params = {Opt("refreshDateEndUsecs", Kind::kI64), Opt("refreshDateStartUsecs", Kind::kI64), Opt("registrationDateEndUsecs", Kind::kI64), Opt("registrationDateStartUsecs", Kind::kI64), List("sourceIds", Kind::kI64s)}, .responses = {Ok("RegisteredEntityReport")}},
      {.tag = kTag, .id = "RegisterAppOwner", .method = "RegisterAppOwner", .http = "POST", .path = "/applicationSourceRegistration",
       .params = {}, .body = BodyKind::kModel, .body_model = "RegisterOrUpdateAppOwnerArg", .responses = {OkNone()}},
      {.tag = kTag, .id = "RegisterBackupSource", .method = "RegisterBackupSource", .http = "POST", .path = "/backupsources",
       .params = {}, .body = BodyKind::kModel, .body_model = "EntityArgWrapper", .responses = {OkNone()}},
      {.tag = kTag, .id = "ResolveImportedBackupSources", .method = "ResolveImportedBackupSources", .http = "POST", .path = "/backupsources/reconcileImportedBackupSources",
       .params = {}, .body = BodyKind::kModel, .body_model = "ImportedBackupSourcesParameters", .responses = {Ok("ResolvedImportedSources")}},
      {.tag = kTag, .id = "UpdateAppOwnerRegistration", .method = "UpdateAppOwnerRegistration", .http = "PUT", .path = "/applicationSourceRegistration",
       .params = {}, .body = BodyKind::kModel, .body_model = "RegisterOrUpdateAppOwnerArg", .responses = {OkNone()}},
      {.tag = kTag, .id = "UpdateBackupSourceAccessInfo", .method = "UpdateBackupSourceAccessInfo", .http = "PUT", .path = "/backupsources/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "EntityArgWrapper", .responses = {OkNone()}},
  };
  return rows;
}

rest::Reply Client::DeleteAppOwnerRegistration(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteAppOwnerRegistration"), p); }
rest::Reply Client::DeleteBackupSource(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteBackupSource"), p); }
rest::Reply Client::GetBackupEntities(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupEntities"), p); }
rest::Reply Client::GetBackupEntityByID(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBackupEntityById"), p); }
rest::Reply Client::GetDatastores(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetDatastores"), p); }
rest::Reply Client::GetNetworkEntities(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetNetworkEntities"), p); }
rest::Reply Client::GetResourcePools(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetResourcePools"), p); }
rest::Reply Client::GetVirtualMachines(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetVirtualMachines"), p); }
rest::Reply Client::GetVmwareFolders(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetVmwareFolders"), p); }
rest::Reply Client::ListAppEntities(rest::Params* p) const { return Call(rest::RowById(Rows(), "ListAppEntities"), p); }
rest::Reply Client::ListBackupSources(rest::Params* p) const { return Call(rest::RowById(Rows(), "ListBackupSources"), p); }
rest::Reply Client::ListEntitiesOfType(rest::Params* p) const { return Call(rest::RowById(Rows(), "ListEntitiesOfType"), p); }
rest::Reply Client::ListRegisteredSourcesReport(rest::Params* p) const { return Call(rest::RowById(Rows(), "ListRegisteredSourcesReport"), p); }
rest::Reply Client::RegisterAppOwner(rest::Params* p) const { return Call(rest::RowById(Rows(), "RegisterAppOwner"), p); }
rest::Reply Client::RegisterBackupSource(rest::Params* p) const { return Call(rest::RowById(Rows(), "RegisterBackupSource"), p); }
rest::Reply Client::ResolveImportedBackupSources(rest::Params* p) const { return Call(rest::RowById(Rows(), "ResolveImportedBackupSources"), p); }
rest::Reply Client::UpdateAppOwnerRegistration(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateAppOwnerRegistration"), p); }
rest::Reply Client::UpdateBackupSourceAccessInfo(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateBackupSourceAccessInfo"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::backup_sources
