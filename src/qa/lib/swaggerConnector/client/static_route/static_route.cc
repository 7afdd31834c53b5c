/*
 * Lists, removes and updates static routes through three table rows, with one wrapper per row that
 * finds it by id and hands it to Call. The two rows that address a single route take the key `ip`
 * from the parameters and put it into the path template.
 */
#include "qa/lib/swaggerConnector/client/static_route/static_route.h"

#include <vector>

namespace velantra::qa::swagger::client::static_route {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "static_route";

std::span<const OpRow> Rows() {
  // The path key is a signed 32-bit integer, not dotted text: -7 is sent as
  // /public/staticRoutes/-7. Removal declares a reply without content, while the update both sends
  // and expects a StaticRoute.
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetStaticRoutes", .method = "GetStaticRoutes", .http = "GET", .path = "/public/staticRoutes",
       .params = {}, .responses = {OkList("StaticRoute")}},
      {.tag = kTag, .id = "RemoveStaticRoute", .method = "RemoveStaticRoute", .http = "DELETE", .path = "/public/staticRoutes/{ip}",
       .params = {PathParam("ip", Kind::kI32)}, .responses = {NoContent()}},
      {.tag = kTag, .id = "UpdateStaticRoute", .method = "UpdateStaticRoute", .http = "POST", .path = "/public/staticRoutes/{ip}",
       .params = {PathParam("ip", Kind::kI32)}, .body = BodyKind::kModel, .body_model = "StaticRoute", .responses = {Ok("StaticRoute")}},
  };
  return rows;
}

rest::Reply Client::GetStaticRoutes(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetStaticRoutes"), p); }
rest::Reply Client::RemoveStaticRoute(rest::Params* p) const { return Call(rest::RowById(Rows(), "RemoveStaticRoute"), p); }
rest::Reply Client::UpdateStaticRoute(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateStaticRoute"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::static_route
