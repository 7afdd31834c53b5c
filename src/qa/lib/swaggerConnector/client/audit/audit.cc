#include "qa/lib/swaggerConnector/client/audit/audit.h"

#include <vector>

namespace velantra::qa::swagger::client::audit {

using namespace rest;  // the row helpers

constexpr std::string_view kTag = "audit";

std::span<const OpRow> Rows() {
  static const std::vector<OpRow> rows = {
      {.tag = kTag, .id = "SearchClusterAuditLogs", .method = "SearchClusterAuditLogs", .http = "GET", .path = "/public/auditLogs/cluster",
       .params = {List("actions", Kind::kTexts), List("domains", Kind::kTexts), Opt("endTimeUsecs", Kind::kI64), List("entityTypes", Kind::kTexts), Opt("outputFormat", Kind::kText), Opt("pageCount", Kind::kI64), Opt("search", Kind::kText), Opt("startIndex", Kind::kI64), Opt("startTimeUsecs", Kind::kI64), List("userNames", Kind::kTexts)}, .responses = {Ok("ClusterAuditLogsSearchResult")}},
  };
  return rows;
}

rest::Reply Client::SearchClusterAuditLogs(rest::Params* p) const { return Call(rest::RowById(Rows(), "SearchClusterAuditLogs"), p); }

std::unique_ptr<Client> New(std::shared_ptr<rest::Transport> transport,
                            std::shared_ptr<const models::Formats> formats) {
  return std::make_unique<Client>(std::move(transport), std::move(formats));
}

}  // namespace velantra::qa::swagger::client::audit
