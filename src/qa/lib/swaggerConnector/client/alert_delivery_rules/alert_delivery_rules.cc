#include "qa/lib/swaggerConnector/client/alert_delivery_rules/alert_delivery_rules.h"

#include <vector>

namespace velantra::qa::swagger::client::alert_delivery_rules {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "alert_delivery_rules";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "GetAlertDeliveryRules", .method = "GetAlertDeliveryRules", .http = "GET", .path = "/alertDeliveryRules",
       .params = {}, .responses = {OkList("AlertDeliveryRule")}},
      {.tag = kTag, .id = "UpdateAlertDeliveryRules", .method = "UpdateAlertDeliveryRules", .http = "PUT", .path = "/alertDeliveryRules",
       .params = {}, .responses = {Ok("AlertDeliveryRule")}},
  };
  return rows;
}

rest::Reply Client::GetAlertDeliveryRules(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetAlertDeliveryRules"), p); }
rest::Reply Client::UpdateAlertDeliveryRules(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateAlertDeliveryRules"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::alert_delivery_rules
