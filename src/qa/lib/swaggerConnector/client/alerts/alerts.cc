#include "qa/lib/swaggerConnector/client/alerts/alerts.h"

#include <vector>

namespace velantra::qa::swagger::client::alerts {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "alerts";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "CreateResolution", .method = "CreateResolution", .http = "POST", .path = "/public/alertResolutions",
       .params = {}, .body = BodyKind::kModel, .body_model = "AlertResolutionRequest", .responses = {Created("AlertResolution")}},
      {.tag = kTag, .id = "GetAlertById", .method = "GetAlertByID", .http = "GET", .path = "/public/alerts/{id}",
       .params = {PathParam("id", Kind::kText)}, .responses = {Ok("Alert")}},
      {.tag = kTag, .id = "GetAlerts", .method = "GetAlerts", .http = "GET", .path = "/public/alerts",
       .params = {List("alertCategoryList", Kind::kTexts), List("alertIdList", Kind::kTexts), List("alertSeverityList", Kind::kTexts), List("alertStateList", Kind::kTexts), List("alertTypeList", Kind::kI32s), Opt("endDateUsecs", Kind::kI64), Req("maxAlerts", Kind::kI32), List("resolutionIdList", Kind::kI64s), Opt("startDateUsecs", Kind::kI64)}, .responses = {OkList("Alert")}},
      {.tag = kTag, .id = "GetResolutionById", .method = "GetResolutionByID", .http = "GET", .path = "/public/alertResolutions/{id}",
       .params = {PathParam("id", Kind::kI64)}, .responses = {Ok("AlertResolution")}},
      {.tag = kTag, .id = "GetResolutions", .method = "GetResolutions", .http = "GET", .path = "/public/alertResolutions",
       .params = {List("alertIdList", Kind::kTexts), Opt("endDateUsecs", Kind::kI64), Req("maxResolutions", Kind::kI32), List("resolutionIdList", Kind::kI64s), Opt("startDateUsecs", Kind::kI64)}, .responses = {OkList("AlertResolution")}},
      {.tag = kTag, .id = "UpdateResolution", .method = "UpdateResolution", .http = "PUT", .path = "/public/alertResolutions/{id}",
       .params = {PathParam("id", Kind::kI64)}, .body = BodyKind::kModel, .body_model = "UpdateResolutionParams", .responses = {Ok("AlertResolution")}},
  };
  return rows;
}

rest::Reply Client::CreateResolution(rest::Params* p) const { return Call(rest::RowById(Rows(), "CreateResolution"), p); }
rest::Reply Client::GetAlertByID(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetAlertById"), p); }
rest::Reply Client::GetAlerts(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetAlerts"), p); }
rest::Reply Client::GetResolutionByID(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetResolutionById"), p); }
rest::Reply Client::GetResolutions(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetResolutions"), p); }
rest::Reply Client::UpdateResolution(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateResolution"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::alerts
