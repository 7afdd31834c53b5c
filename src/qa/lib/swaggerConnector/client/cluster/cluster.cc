#include "qa/lib/swaggerConnector/client/cluster/cluster.h"

#include <vector>

namespace velantra::qa::swagger::client::cluster {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "cluster";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetBasicClusterInfo", .method = "GetBasicClusterInfo", .http = "GET", .path = "/public/basicClusterInfo",
       .params = {}, .responses = {Ok("BasicClusterInfo")}},
      {.tag = kTag, .id = "GetCluster", .method = "GetCluster", .http = "GET", .path = "/public/cluster",
       .params = {Opt("fetchStats", Kind::kBool)}, .responses = {Ok("Cluster")}},
      {.tag = kTag, .id = "UpdateClusterParams", .method = "UpdateClusterParams", .http = "PUT", .path = "/public/cluster",
       .params = {}, .body = BodyKind::kModel, .body_model = "UpdateClusterParams", .responses = {Ok("Cluster")}},
  };
  return rows;
}

rest::Reply Client::GetBasicClusterInfo(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetBasicClusterInfo"), p); }
rest::Reply Client::GetCluster(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetCluster"), p); }
rest::Reply Client::UpdateClusterParams(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateClusterParams"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::cluster
