#include "qa/lib/swaggerConnector/client/certificates/certificates.h"

#include <vector>

namespace velantra::qa::swagger::client::certificates {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "certificates";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "DeleteWebServerCertificate", .method = "DeleteWebServerCertificate", .http = "DELETE", .path = "/public/certificates/webServer",
       .params = {}, .responses = {NoContent()}},
      {.tag = kTag, .id = "GetWebServerCertificate", .method = "GetWebServerCertificate", .http = "GET", .path = "/public/certificates/webServer",
       .params = {}, .responses = {Ok("SslCertificateConfig")}},
      {.tag = kTag, .id = "UpdateWebServerCertificate", .method = "UpdateWebServerCertificate", .http = "PUT", .path = "/public/certificates/webServer",
       .params = {}, .body = BodyKind::kModel, .body_model = "SslCertificateConfig", .responses = {Ok("SslCertificateConfig")}},
  };
  return rows;
}

rest::Reply Client::DeleteWebServerCertificate(rest::Params* p) const { return Call(rest::RowById(Rows(), "DeleteWebServerCertificate"), p); }
rest::Reply Client::GetWebServerCertificate(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetWebServerCertificate"), p); }
rest::Reply Client::UpdateWebServerCertificate(rest::Params* p) const { return Call(rest::RowById(Rows(), "UpdateWebServerCertificate"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::certificates
