#include "qa/lib/swaggerConnector/client/active_directory/active_directory.h"

#include <vector>

namespace velantra::qa::swagger::client::active_directory {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "active_directory";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "AddActiveDirectoryPrincipals", .method = "AddActiveDirectoryPrincipals", .http = "POST", .path = "/public/activeDirectory/principals",
       .params = {}, .body = BodyKind::kModelList, .body_model = "ActiveDirectoryPrincipalsAddParameters", .responses = {CreatedList("AddedActiveDirectoryPrincipal")}},
      {.tag = kTag, .id = "CreateActiveDirectoryEntry", .method = "CreateActiveDirectoryEntry", .http = "POST", .path = "/public/activeDirectory",
       .params = {}, .body = BodyKind::kModel, .body_model = "ActiveDirectoryEntry", .responses = {Created("ActiveDirectoryEntry")}},
      {.tag = kTag, .id = "DeleteActiveDirectoryEntry", .method = "DeleteActiveDirectoryEntry", .http = "DELETE", .path = "/public/activeDirectory",
       .params = {}, .body = BodyKind::kModel, .body_model = "ActiveDirectoryEntry", .responses = {NoContent()}},
      {.tag = kTag, .id = "GetActiveDirectoryEntry", .method = "GetActiveDirectoryEntry", .http = "GET", .path = "/public/activeDirectory",
       .params = {}, .responses = {OkList("ActiveDirectoryEntry")}},
      {.tag = kTag, .id = "SearchActiveDirectoryPrincipals", .method = "SearchActiveDirectoryPrincipals", .http = "GET", .path = "/public/activeDirectory/principals",
       .params = {Opt("domain", Kind::kText), Opt("objectClass", Kind::kText), Opt("search", Kind::kText), List("sids", Kind::kTexts)}, .responses = {OkList("ActiveDirectoryPrincipal")}},
  };
  return rows;
}

rest::Reply Client::AddActiveDirectoryPrincipals(rest::Params* p) const { return Call(rest::RowById(Rows(), "AddActiveDirectoryPrincipals"), p); }
rest::Reply Client::CreateActiveDirectoryEntry(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateActiveDirectoryEntry"), p); }
rest::Reply Client::DeleteActiveDirectoryEntry(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteActiveDirectoryEntry"), p); }
rest::Reply Client::GetActiveDirectoryEntry(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetActiveDirectoryEntry"), p); }
rest::Reply Client::SearchActiveDirectoryPrincipals(rest::Params* p) const { return Call(rest::RowById(Rows(), "SearchActiveDirectoryPrincipals"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::active_directory
