// Tag client of `cluster_partitions` (root member `ClusterPartitions`): the tag's rows and one
// thin wrapper per row.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::cluster_partitions {

// The rows in the tag table's order.
std::span<const rest::OpRow> Rows();

class Client : public rest::TagClient {
 public:
  using TagClient::TagClient;

  rest::Reply CreateClusterPartition(rest::Params* params = nullptr) const;
  rest::Reply GetClusterPartitionByID(rest::Params* params = nullptr) const;
  rest::Reply GetClusterPartitions(rest::Params* params = nullptr) const;
  rest::Reply MarkClusterPartitionForRemoval(rest::Params* params = nullptr) const;
  rest::Reply UpdateClusterPartition(rest::Params* params = nullptr) const;
};

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats);

}  // namespace velantra::qa::swagger::client::cluster_partitions
