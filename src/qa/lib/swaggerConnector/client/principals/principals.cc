#include "qa/lib/swaggerConnector/client/principals/principals.h"

#include <vector>

namespace velantra::qa::swagger::client::principals {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "principals";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "CreateUser", .method = "CreateUser", .http = "POST", .path = "/public/users",
       .params = {}, .body = BodyKind::kModel, .body_model = "UserParameters", .responses = {Created("User")}},
      {.tag = kTag, .id = "DeleteUsers", .method = "DeleteUsers", .http = "DELETE", .path = "/public/users",
       .params = {}, .body = BodyKind::kModel, .body_model = "UserDeleteParameters", .responses = {NoContent()}},
      {.tag = kTag, .id = "GetUsers", .method = "GetUsers", .http = "GET", .path = "/public/users",
       .params = {Opt("domain", Kind::kText), List("emailAddresses", Kind::kTexts), List("usernames", Kind::kTexts)}, .responses = {OkList("User")}},
      {.tag = kTag, .id = "ListSourcesForPrincipals", .method = "ListSourcesForPrincipals", .http = "GET", .path = "/public/principals/protectionSources",
       .params = {List("sids", Kind::kTexts)}, .responses = {OkList("SourcesForSid")}},
      {.tag = kTag, .id = "ResetS3SecretKey", .method = "ResetS3SecretKey", .http = "POST", .path = "/public/users/s3SecretKey",
       .params = {}, .body = BodyKind::kModel, .body_model = "ResetS3SecretKeyParameters", .responses = {Ok("NewS3SecretAccessKey")}},
      {.tag = kTag, .id = "SearchPrincipals", .method = "SearchPrincipals", .http = "GET", .path = "/public/principals/searchPrincipals",
       .params = {Opt("domain", Kind::kText), Opt("objectClass", Kind::kText), Opt("search", Kind::kText), List("sids", Kind::kTexts)}, .responses = {OkList("Principal")}},
      {.tag = kTag, .id = "UpdateSourcesForPrincipals", .method = "UpdateSourcesForPrincipals", .http = "PUT", .path = "/public/principals/protectionSources",
       .params = {}, .body = BodyKind::kModel, .body_model = "UpdateSourcesForPrincipalsParams", .responses = {NoContent()}},
      {.tag = kTag, .id = "UpdateUser", .method = "UpdateUser", .http = "PUT", .path = "/public/users",
       .params = {}, .body = BodyKind::kModel, .body_model = "UserParameters", .responses = {Ok("User")}},
  };
  return rows;
}

rest::Reply Client::CreateUser(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateUser"), p); }
rest::Reply Client::DeleteUsers(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteUsers"), p); }
rest::Reply Client::GetUsers(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetUsers"), p); }
rest::Reply Client::ListSourcesForPrincipals(rest::Params* p) const { return Call(rest::RowById(Rows(), "ListSourcesForPrincipals"), p); }
rest::Reply Client::ResetS3SecretKey(rest::Params* p) const { return Call(rest::RowById(Rows(), "ResetS3SecretKey"), p); }
rest::Reply Client::SearchPrincipals(rest::Params* p) const { return Call(rest::RowById(Rows(), "SearchPrincipals"), p); }
rest::Reply Client::UpdateSourcesForPrincipals(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateSourcesForPrincipals"), p); }
rest::Reply Client::UpdateUser(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateUser"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::principals
