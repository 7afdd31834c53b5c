#include "qa/lib/swaggerConnector/client/privileges/privileges.h"

#include <vector>

namespace velantra::qa::swagger::client::privileges {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "privileges";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetPrivileges", .method = "GetPrivileges", .http = "GET", .path = "/public/privileges",
       .params = {Opt("name", Kind::kText)}, .responses = {OkList("PrivilegeInfo")}},
  };
  return rows;
}

rest::Reply Client::GetPrivileges(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetPrivileges"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::privileges
