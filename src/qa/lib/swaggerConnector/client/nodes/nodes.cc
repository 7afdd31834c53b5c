#include "qa/lib/swaggerConnector/client/nodes/nodes.h"

#include <vector>

namespace velantra::qa::swagger::client::nodes {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "nodes";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetNodeById", .method = "GetNodeByID", .http = "GET", .path = "/public/nodes/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {OkList("Node")}},
      {.tag = kTag, .id = "GetNodeStats", .method = "GetNodeStats", .http = "GET", .path = "/nodeStats",
       .params = {}, .responses = {OkList("NodeStats")}},
      {.tag = kTag, .id = "GetNodes", .method = "GetNodes", .http = "GET", .path = "/public/nodes",
       .params = {}, .responses = {OkList("Node")}},
      {.tag = kTag, .id = "MarkNodeForRemoval", .method = "MarkNodeForRemoval", .http = "DELETE", .path = "/nodes/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {AcceptedNone()}},
      {.tag = kTag, .id = "UpdateNode", .method = "UpdateNode", .http = "PUT", .path = "/nodes/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "Node", .responses = {Ok("Node")}},
  };
  return rows;
}

rest::Reply Client::GetNodeByID(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetNodeById"), p); }
rest::Reply Client::GetNodeStats(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetNodeStats"), p); }
rest::Reply Client::GetNodes(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetNodes"), p); }
rest::Reply Client::MarkNodeForRemoval(rest::Params* p) const { return Call(rest::RowById(Rows(), "MarkNodeForRemoval"), p); }
rest::Reply Client::UpdateNode(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateNode"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::nodes
