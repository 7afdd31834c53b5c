// Tag client of `nodes` (root member `Nodes`): the tag's rows and one
// thin wrapper per row.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::nodes {

// The rows in the tag table's order.
std::span<const rest::OpRow> Rows();

class Client : public rest::TagClient {
 public:
  using TagClient::TagClient;

  rest::Reply GetNodeByID(rest::Params* params = nullptr) const;
  rest::Reply GetNodeStats(rest::Params* params = nullptr) const;
  rest::Reply GetNodes(rest::Params* params = nullptr) const;
  rest::Reply MarkNodeForRemoval(rest::Params* params = nullptr) const;
  rest::Reply UpdateNode(rest::Params* params = nullptr) const;
};

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats);

}  // namespace velantra::qa::swagger::client::nodes
