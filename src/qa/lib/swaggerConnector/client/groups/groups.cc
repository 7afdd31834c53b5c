#include "qa/lib/swaggerConnector/client/groups/groups.h"

#include <vector>

namespace velantra::qa::swagger::client::groups {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "groups";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "CreateGroup", .method = "CreateGroup", .http = "POST", .path = "/public/groups",
       .params = {}, .body = BodyKind::kModel, .body_model = "GroupParameters", .responses = {Created("Group")}},
      {.tag = kTag, .id = "DeleteGroups", .method = "DeleteGroups", .http = "DELETE", .path = "/public/groups",
       .params = {}, .body = BodyKind::kModel, .body_model = "GroupDeleteParameters", .responses = {NoContent()}},
      {.tag = kTag, .id = "GetGroups", .method = "GetGroups", .http = "GET", .path = "/public/groups",
       .params = {Opt("domain", Kind::kText), Opt("name", Kind::kText)}, .responses = {OkList("Group")}},
      {.tag = kTag, .id = "UpdateGroup", .method = "UpdateGroup", .http = "PUT", .path = "/public/groups",
       .params = {}, .body = BodyKind::kModel, .body_model = "GroupParameters", .responses = {Ok("Group")}},
  };
  return rows;
}

rest::Reply Client::CreateGroup(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateGroup"), p); }
rest::Reply Client::DeleteGroups(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteGroups"), p); }
rest::Reply Client::GetGroups(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetGroups"), p); }
rest::Reply Client::UpdateGroup(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateGroup"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::groups
