// Tag client of `backup_sources` (root member `BackupSources`): the tag's rows and one
// thin wrapper per row.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::backup_sources {

// The rows in the tag table's order.
std::span<const rest::OpRow> Rows();

class Client : public rest::TagClient {
 public:
  using TagClient::TagClient;

  rest::Reply DeleteAppOwnerRegistration(rest::Params* params = nullptr) const;
  rest::Reply DeleteBackupSource(rest::Params* params = nullptr) const;
  rest::Reply GetBackupEntities(rest::Params* params = nullptr) const;
  rest::Reply GetBackupEntityByID(rest::Params* params = nullptr) const;
  rest::Reply GetDatastores(rest::Params* params = nullptr) const;
  rest::Reply GetNetworkEntities(rest::Params* params = nullptr) const;
  rest::Reply GetResourcePools(rest::Params* params = nullptr) const;
  rest::Reply GetVirtualMachines(rest::Params* params = nullptr) const;
  rest::Reply GetVmwareFolders(rest::Params* params = nullptr) const;
  rest::Reply ListAppEntities(rest::Params* params = nullptr) const;
  rest::Reply ListBackupSources(rest::Params* params = nullptr) const;
  rest::Reply ListEntitiesOfType(rest::Params* params = nullptr) const;
  rest::Reply ListRegisteredSourcesReport(rest::Params* params = nullptr) const;
  rest::Reply RegisterAppOwner(rest::Params* params = nullptr) const;
  rest::Reply RegisterBackupSource(rest::Params* params = nullptr) const;
  rest::Reply ResolveImportedBackupSources(rest::Params* params = nullptr) const;
  rest::Reply UpdateAppOwnerRegistration(rest::Params* params = nullptr) const;
  rest::Reply UpdateBackupSourceAccessInfo(rest::Params* params = nullptr) const;
};

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats);

}  // namespace velantra::qa::swagger::client::backup_sources
