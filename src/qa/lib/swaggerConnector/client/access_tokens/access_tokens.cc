#include "qa/lib/swaggerConnector/client/access_tokens/access_tokens.h"

#include <vector>

namespace velantra::qa::swagger::client::access_tokens {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "access_tokens";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GenerateAccessToken", .method = "GenerateAccessToken", .http = "POST", .path = "/public/accessTokens",
       .params = {}, .body = BodyKind::kModel, .body_model = "AccessTokenCredential", .responses = {Created("AccessToken")}},
  };
  return rows;
}

rest::Reply Client::GenerateAccessToken(rest::Params* p) const { return Call(rest::RowById(Rows(), "GenerateAccessToken"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::access_tokens
