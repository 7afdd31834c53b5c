#include "qa/lib/swaggerConnector/client/s_m_b_file_opens/s_m_b_file_opens.h"

#include <vector>

namespace velantra::qa::swagger::client::s_m_b_file_opens {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "s_m_b_file_opens";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "CloseSmbFileOpen", .method = "CloseSmbFileOpen", .http = "POST", .path = "/public/smbFileOpens",
       .params = {}, .body = BodyKind::kModel, .body_model = "CloseSmbFileOpenParameters", .responses = {NoContent()}},
      {.tag = kTag, .id = "GetSmbFileOpens", .method = "GetSmbFileOpens", .http = "GET", .path = "/public/smbFileOpens",
       .params = {Opt("cookie", Kind::kText), Opt("filePath", Kind::kText), Opt("pageCount", Kind::kI32), Opt("viewName", Kind::kText)}, .responses = {Ok("SmbActiveFileOpensResponse")}},
  };
  return rows;
}

rest::Reply Client::CloseSmbFileOpen(rest::Params* p) const { return Call(rest::RowById(Rows(), "CloseSmbFileOpen"), p); }
rest::Reply Client::GetSmbFileOpens(rest::Params* p) const { return Call(rest::RowById(Rows(), "GetSmbFileOpens"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::s_m_b_file_opens
