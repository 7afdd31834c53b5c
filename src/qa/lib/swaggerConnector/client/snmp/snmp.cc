/*
 * Describes the GET and PUT on /snmp/config as two table rows and sends each through a wrapper
 * that looks its row up by id. Path, body model and declared responses live in the table alone, so
 * a wrapper's id string must match its row's exactly.
 */
#include "qa/lib/swaggerConnector/client/snmp/snmp.h"

#include <vector>

namespace velantra::qa::swagger::client::snmp {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "snmp";

std::span<const OpRow> Rows() {
  // Built on the first call and never destroyed before exit, so the span and pointers into it, as
  // AllOperations() keeps, stay valid.
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetSnmpConfig", .method = "GetSnmpConfig", .http = "GET", .path = "/snmp/config",
       .params = {}, .responses = {Ok("SnmpConfig")}},
      {.tag = kTag, .id = "UpdateSnmpConfig", .method = "UpdateSnmpConfig", .http = "PUT", .path = "/snmp/config",
       .params = {}, .body = BodyKind::kModel, .body_model = "SnmpConfig", .responses = {Ok("SnmpConfig")}},
  };
  return rows;
}

rest::Reply Client::GetSnmpConfig(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetSnmpConfig"), p); }
rest::Reply Client::UpdateSnmpConfig(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateSnmpConfig"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::snmp
