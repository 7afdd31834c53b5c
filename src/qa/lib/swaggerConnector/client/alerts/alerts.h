// Tag client of `alerts` (root member `Alerts`): the tag's rows and one
// thin wrapper per row.
#pragma once

#include <memory>
#include <span>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::swagger::client::alerts {

// The rows in the tag table's order.
std::span<const rest::OpRow> Rows();

class Client : public rest::TagClient {
 public:
  using TagClient::TagClient;

  rest::Reply CreateResolution(rest::Params* params = nullptr) const;
  rest::Reply GetAlertByID(rest::Params* params = nullptr) const;
  rest::Reply GetAlerts(rest::Params* params = nullptr) const;
  rest::Reply GetResolutionByID(rest::Params* params = nullptr) const;
  rest::Reply GetResolutions(rest::Params* params = nullptr) const;
  rest::Reply UpdateResolution(rest::Params* params = nullptr) const;
};

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats);

}  // namespace velantra::qa::swagger::client::alerts
