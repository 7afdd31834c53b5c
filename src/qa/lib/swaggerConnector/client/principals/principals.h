// Tag client of `principals` (root member `Principals`): the tag's rows and one
// thin wrapper per row.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::principals {

// The rows in the tag table's order.
std::span<const rest::OpRow> Rows();

class Client : public rest::TagClient {
 public:
  using TagClient::TagClient;

  rest::Reply CreateUser(rest::Params* params = nullptr) const;
  rest::Reply DeleteUsers(rest::Params* params = nullptr) const;
  rest::Reply GetUsers(rest::Params* params = nullptr) const;
  rest::Reply ListSourcesForPrincipals(rest::Params* params = nullptr) const;
  rest::Reply ResetS3SecretKey(rest::Params* params = nullptr) const;
  rest::Reply SearchPrincipals(rest::Params* params = nullptr) const;
  rest::Reply UpdateSourcesForPrincipals(rest::Params* params = nullptr) const;
  rest::Reply UpdateUser(rest::Params* params = nullptr) const;
};

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats);

}  // namespace velantra::qa::swagger::client::principals
