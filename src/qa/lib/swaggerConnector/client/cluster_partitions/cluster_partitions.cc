#include "qa/lib/swaggerConnector/client/cluster_partitions/cluster_partitions.h"

#include <vector>

namespace velantra::qa::swagger::client::cluster_partitions {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "cluster_partitions";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "CreateClusterPartition", .method = "CreateClusterPartition", .http = "POST", .path = "/clusterPartitions",
       .params = {}, .body = BodyKind::kModel, .body_model = "CreateClusterPartitionRequest", .responses = {Created("ClusterPartition")}},
      {.tag = kTag, .id = "GetClusterPartitionById", .method = "GetClusterPartitionByID", .http = "GET", .path = "/public/clusterPartitions/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {Ok("ClusterPartition"), NotFoundError()}},
      {.tag = kTag, .id = "GetClusterPartitions", .method = "GetClusterPartitions", .http = "GET", .path = "/public/clusterPartitions",
       .params = {List("ids", Kind::kI64s), Opt("includeMarkedForRemoval", Kind::kBool), List("names", Kind::kTexts)}, .responses = {OkList("ClusterPartition")}},
      {.tag = kTag, .id = "MarkClusterPartitionForRemoval", .method = "MarkClusterPartitionForRemoval", .http = "DELETE", .path = "/clusterPartitions/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {AcceptedNone()}},
      {.tag = kTag, .id = "UpdateClusterPartition", .method = "UpdateClusterPartition", .http = "PUT", .path = "/clusterPartition/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "ClusterPartition", .responses = {Ok("ClusterPartition")}},
  };
  return rows;
}

rest::Reply Client::CreateClusterPartition(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateClusterPartition"), p); }
rest::Reply Client::GetClusterPartitionByID(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetClusterPartitionById"), p); }
rest::Reply Client::GetClusterPartitions(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetClusterPartitions"), p); }
rest::Reply Client::MarkClusterPartitionForRemoval(rest::Params* p) const { return Call(rest::RowById(Rows(), "MarkClusterPartitionForRemoval"), p); }
rest::Reply Client::UpdateClusterPartition(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateClusterPartition"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::cluster_partitions
