#include "qa/lib/swaggerConnector/client/clusters/clusters.h"

#include <vector>

namespace velantra::qa::swagger::client::clusters {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "clusters";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "ClusterListMasters", .method = "ClusterListMasters", .http = "GET", .path = "/tolvane/listMasters",
       .params = {}, .responses = {Ok("ClusterListMasterResp")}},
      {.tag = kTag, .id = "DownloadSnmpMibs", .method = "DownloadSnmpMibs", .http = "GET", .path = "/snmp/mibsFile",
       .params = {}, .responses = {OkBytes()}},
      {.tag = kTag, .id = "GetClientSubnetWhitelist", .method = "GetClientSubnetWhitelist", .http = "GET", .path = "/clientSubnetWhitelist",
       .params = {}, .responses = {Ok("ClientSubnetWhitelist")}},
      {.tag = kTag, .id = "GetClusterPublicKey", .method = "GetClusterPublicKey", .http = "GET", .path = "/clusterPublicKey",
       .params = {}, .responses = {OkBytes()}},
      {.tag = kTag, .id = "GetClusterStats", .method = "GetClusterStats", .http = "GET", .path = "/clusterStats",
       .params = {}, .responses = {Ok("ClusterStats")}},
      {.tag = kTag, .id = "GetClusterSubnet", .method = "GetClusterSubnet", .http = "GET", .path = "/clusterSubnet",
       .params = {}, .responses = {Ok("Subnet")}},
      {.tag = kTag, .id = "GetClusterUpgradeStatus", .method = "GetClusterUpgradeStatus", .http = "GET", .path = "/clusterUpgradeStatus",
       .params = {}, .responses = {Ok("ClusterUpgradeStatus")}},
      {.tag = kTag, .id = "GetIoPreferentialTier", .method = "GetIoPreferentialTier", .http = "GET", .path = "/ioPreferentialTier",
       .params = {}, .responses = {Ok("IoPreferentialTier")}},
      {.tag = kTag, .id = "GetNFSExportPaths", .method = "GetNFSExportPaths", .http = "GET", .path = "/nfsExportPaths",
       .params = {}, .responses = {Ok("NFSExportPaths")}},
      {.tag = kTag, .id = "GetNtpServers", .method = "GetNtpServers", .http = "GET", .path = "/ntpServers",
       .params = {}, .responses = {Ok("NtpServers")}},
      {.tag = kTag, .id = "GetProxyServers", .method = "GetProxyServers", .http = "GET", .path = "/proxyServers",
       .params = {}, .responses = {OkList("ProxyServer")}},
      {.tag = kTag, .id = "RemoveProxyServer", .method = "RemoveProxyServer", .http = "DELETE", .path = "/proxyServers/{name}",
       .params = {PathParam("name", Kind::kText)}, .responses = {NoContent()}},
      {.tag = kTag, .id = "UpdateClientSubnetWhitelist", .method = "UpdateClientSubnetWhitelist", .http = "PUT", .path = "/clientSubnetWhitelist",
       .params = {}, .body = BodyKind::kModel, .body_model = "ClientSubnetWhitelist", .responses = {Ok("ClientSubnetWhitelist")}},
      {.tag = kTag, .id = "UpdateCluster", .method = "UpdateCluster", .http = "PUT", .path = "/cluster",
       .params = {}, .responses = {Ok("Cluster")}},
      {.tag = kTag, .id = "UpdateClusterSubnet", .method = "UpdateClusterSubnet", .http = "PUT", .path = "/clusterSubnet",
       .params = {}, .body = BodyKind::kModel, .body_model = "Subnet", .responses = {Ok("Subnet")}},
      {.tag = kTag, .id = "UpdateIoPreferentialTier", .method = "UpdateIoPreferentialTier", .http = "PUT", .path = "/ioPreferentialTier",
       .params = {}, .body = BodyKind::kModel, .body_model = "IoPreferentialTier", .responses = {Ok("IoPreferentialTier")}},
      {.tag = kTag, .id = "UpdateNtpServers", .method = "UpdateNtpServers", .http = "PUT", .path = "/ntpServers",
       .params = {}, .body = BodyKind::kModel, .body_model = "NtpServers", .responses = {Ok("NtpServers")}},
      {.tag = kTag, .id = "UpdateProxyServer", .method = "UpdateProxyServer", .http = "POST", .path = "/proxyServers/{name}",
       .params = {PathParam("name", Kind::kText)}, .body = BodyKind::kModel, .body_model = "ProxyServer", .responses = {Ok("ProxyServer")}},
      {.tag = kTag, .id = "UpdateServiceFlag", .method = "UpdateServiceFlag", .http = "POST", .path = "/flagz",
       .params = {}, .body = BodyKind::kModel, .body_model = "ServiceFlagRequest", .responses = {{200, Payload::Kind::kTexts, {}}}},
  };
  return rows;
}

rest::Reply Client::ClusterListMasters(rest::Params* p) const { return Call(rest::RowById(Rows(), "ClusterListMasters"), p); }
rest::Reply Client::DownloadSnmpMibs(rest::Params* p) const { return Call(rest::RowById(Rows(), "DownloadSnmpMibs"), p); }
rest::Reply Client::GetClientSubnetWhitelist(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetClientSubnetWhitelist"), p); }
rest::Reply Client::GetClusterPublicKey(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetClusterPublicKey"), p); }
rest::Reply Client::GetClusterStats(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetClusterStats"), p); }
rest::Reply Client::GetClusterSubnet(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetClusterSubnet"), p); }
rest::Reply Client::GetClusterUpgradeStatus(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetClusterUpgradeStatus"), p); }
rest::Reply Client::GetIoPreferentialTier(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetIoPreferentialTier"), p); }
rest::Reply Client::GetNFSExportPaths(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetNFSExportPaths"), p); }
rest::Reply Client::GetNtpServers(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetNtpServers"), p); }
rest::Reply Client::GetProxyServers(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetProxyServers"), p); }
rest::Reply Client::RemoveProxyServer(rest::Params* p) const { return Call(rest::RowById(Rows(), "RemoveProxyServer"), p); }
rest::Reply Client::UpdateClientSubnetWhitelist(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateClientSubnetWhitelist"), p); }
rest::Reply Client::UpdateCluster(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateCluster"), p); }
rest::Reply Client::UpdateClusterSubnet(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateClusterSubnet"), p); }
rest::Reply Client::UpdateIoPreferentialTier(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateIoPreferentialTier"), p); }
rest::Reply Client::UpdateNtpServers(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateNtpServers"), p); }
rest::Reply Client::UpdateProxyServer(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateProxyServer"), p); }
rest::Reply Client::UpdateServiceFlag(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateServiceFlag"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::clusters
