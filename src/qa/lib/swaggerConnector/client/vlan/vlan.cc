#include "qa/lib/swaggerConnector/client/vlan/vlan.h"

#include <vector>

namespace velantra::qa::swagger::client::vlan {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "vlan";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetVlans", .method = "GetVlans", .http = "GET", .path = "/public/vlans",
       .params = {}, .responses = {OkList("Vlan")}},
      {.tag = kTag, .id = "RemoveVlan", .method = "RemoveVlan", .http = "DELETE", .path = "/public/vlans/{id}",
       .params = {PathParam("id", Kind::kI32)}, .responses = {NoContent()}},
      {.tag = kTag, .id = "UpdateVlan", .method = "UpdateVlan", .http = "POST", .path = "/public/vlans/{id}",
       .params = {PathParam("id", Kind::kI32)}, .body = BodyKind::kModel, .body_model = "Vlan", .responses = {Ok("Vlan")}},
  };
  return rows;
}

rest::Reply Client::GetVlans(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetVlans"), p); }
rest::Reply Client::RemoveVlan(rest::Params* p) const { return Call(rest::RowById(Rows(), "RemoveVlan"), p); }
rest::Reply Client::UpdateVlan(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateVlan"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::vlan
