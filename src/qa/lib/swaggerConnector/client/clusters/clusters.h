// Tag client of `clusters` (root member `Clusters`): the tag's rows and one
// thin wrapper per row.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::clusters {

// The rows in the tag table's order.
std::span<const rest::OpRow> Rows();

class Client : public rest::TagClient {
 public:
  using TagClient::TagClient;

  rest::Reply ClusterListMasters(rest::Params* params = nullptr) const;
  rest::Reply DownloadSnmpMibs(rest::Params* params = nullptr) const;
  rest::Reply GetClientSubnetWhitelist(rest::Params* params = nullptr) const;
  rest::Reply GetClusterPublicKey(rest::Params* params = nullptr) const;
  rest::Reply GetClusterStats(rest::Params* params = nullptr) const;
  rest::Reply GetClusterSubnet(rest::Params* params = nullptr) const;
  rest::Reply GetClusterUpgradeStatus(rest::Params* params = nullptr) const;
  rest::Reply GetIoPreferentialTier(rest::Params* params = nullptr) const;
  rest::Reply GetNFSExportPaths(rest::Params* params = nullptr) const;
  rest::Reply GetNtpServers(rest::Params* params = nullptr) const;
  rest::Reply GetProxyServers(rest::Params* params = nullptr) const;
  rest::Reply RemoveProxyServer(rest::Params* params = nullptr) const;
  rest::Reply UpdateClientSubnetWhitelist(rest::Params* params = nullptr) const;
  rest::Reply UpdateCluster(rest::Params* params = nullptr) const;
  rest::Reply UpdateClusterSubnet(rest::Params* params = nullptr) const;
  rest::Reply UpdateIoPreferentialTier(rest::Params* params = nullptr) const;
  rest::Reply UpdateNtpServers(rest::Params* params = nullptr) const;
  rest::Reply UpdateProxyServer(rest::Params* params = nullptr) const;
  rest::Reply UpdateServiceFlag(rest::Params* params = nullptr) const;
};

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats);

}  // namespace velantra::qa::swagger::client::clusters
