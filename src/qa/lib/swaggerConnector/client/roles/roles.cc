#include "qa/lib/swaggerConnector/client/roles/roles.h"

#include <vector>

namespace velantra::qa::swagger::client::roles {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "roles";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "CreateRole", .method = "CreateRole", .http = "POST", .path = "/public/roles",
       .params = {}, .body = BodyKind::kModel, .body_model = "RoleCreateParameters", .responses = {Created("Role")}},
      {.tag = kTag, .id = "DeleteRoles", .method = "DeleteRoles", .http = "DELETE", .path = "/public/roles",
       .params = {}, .body = BodyKind::kModel, .body_model = "RoleDeleteParameters", .responses = {NoContent()}},
      {.tag = kTag, .id = "GetRoles", .method = "GetRoles", .http = "GET", .path = "/public/roles",
       .params = {Opt("name", Kind::kText)}, .responses = {OkList("Role")}},
      {.tag = kTag, .id = "UpdateRole", .method = "UpdateRole", .http = "PUT", .path = "/public/roles/{name}",
       .params = {PathParam("name", Kind::kText)}, .body = BodyKind::kModel, .body_model = "RoleUpdateParameters", .responses = {Ok("Role")}},
  };
  return rows;
}

rest::Reply Client::CreateRole(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateRole"), p); }
rest::Reply Client::DeleteRoles(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteRoles"), p); }
rest::Reply Client::GetRoles(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetRoles"), p); }
rest::Reply Client::UpdateRole(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateRole"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::roles
