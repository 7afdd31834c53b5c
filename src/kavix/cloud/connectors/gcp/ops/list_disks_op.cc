#include "kavix/cloud/connectors/gcp/ops/list_disks_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

ListDisksOp::ListDisksOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

ListDisksOp::~ListDisksOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string ListDisksOp::ListUrl(const std::string& prefix, const std::string& zone,
                                 const std::string& region, const std::string& disk_name_prefix,
                                 const std::string& page_token) {
  std::string url;
  std::string query;
  if (!region.empty()) {
    url = StringPrintf("%s/regions/%s/disks", prefix.c_str(), Segment(region).c_str());
  } else {
    url = StringPrintf("%s/zones/%s/disks", prefix.c_str(), Segment(zone).c_str());
    if (!disk_name_prefix.empty()) {
      query = "filter=" + EscapeForUrl(StringPrintf("name eq %s.*", disk_name_prefix.c_str()));
    }
  }
  if (!page_token.empty()) {
    query += (query.empty() ? "" : "&") + std::string("pageToken=") + EscapeForUrl(page_token);
  }
  return query.empty() ? url : url + "?" + query;
}

std::string ListDisksOp::AddPage(std::shared_ptr<ListDisksResult> page,
                                 std::shared_ptr<ListDisksResult>* result, SizeMap* sizes) {
  if (sizes != nullptr) {
    for (const auto& disk : page->items()) sizes->emplace(disk.name(), disk.size_gb());
  }
  const std::string next = page->next_page_token();
  if (!*result) {
    *result = std::move(page);
  } else {
    for (auto& disk : *page->mutable_items()) *(*result)->add_items() = std::move(disk);
    (*result)->set_next_page_token(next);
  }
  return next;
}

void ListDisksOp::StartImpl() {
  VLOG(1) << "Listing disks";
  AutoRefresh("Listing disks");
  disk_size_map_ = std::make_shared<SizeMap>();
  ListDisks();
}

void ListDisksOp::ListDisks() {
  const std::string text = "Listing disks in zone: " + params_.zone;
  VLOG(1) << text;
  params_.progress_reporter(text);
  Send(false);
}

void ListDisksOp::ListRegionalDisks() {
  const std::string text = "Listing disks in region: " + params_.region;
  VLOG(1) << text;
  params_.progress_reporter(text);
  Send(true);
}

void ListDisksOp::Send(bool regional) {
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kGet);
  SetCommonHeaders(rpc);
  if (!page_token_.empty()) {
    VLOG(1) << (regional ? "Fetching next set of regional disks." : "Fetching next set of disks");
  }
  const std::string url =
      ListUrl(GetURLPrefix(Segment(params_.project_id)), params_.zone,
              regional ? params_.region : "", params_.disk_name_prefix, page_token_);
  VLOG(1) << "URL: " << url;
  rpc->request()->set_url(url);
  gcp::SendOnRunner(this, rpc, [this, rpc, regional] { Replied(rpc, regional); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void ListDisksOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc, bool regional) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    SetError(type, StringPrintf("Listing disks failed with error %s", Error::ToString(type).c_str()));
    if (ShouldRetryOp(rpc, false)) {
      LOG(INFO) << "Retry attempt " << num_retries_;
      if (mem_tracer_) mem_tracer_->Print(0, "Retry attempt: " + std::to_string(num_retries_));
      ScheduleRetry([this, regional] { regional ? ListRegionalDisks() : ListDisks(); });
      return;
    }
    TraceError("Listing disks failed. Curl rpc: " + std::to_string(rpc->rpc_id()) +
               ", error: " + Error::ToString(type) + ", error detail: " + FetchResponseStr(rpc));
    FinishOnRunner();
    return;
  }
  num_retries_ = 0;
  VLOG(1) << "JSON output is " << MaskDiskKeys(FetchResponseStr(rpc));
  auto page = std::make_shared<ListDisksResult>();
  // A page that does not parse leaves its error set and adds nothing.
  IsCheckAndSetParseResponseError(rpc, page.get());
  VLOG(1) << ReplyDebugString(*page);
  // The page has been read: only now is its token spent.
  page_token_ =
      AddPage(std::move(page), &result_, params_.collect_disk_sizes ? disk_size_map_.get() : nullptr);
  if (!page_token_.empty()) {
    if (!tokens_followed_.insert(page_token_).second) {
      SetError(ErrorProto::kCloudInternalError,
               "Listing disks failed: the service gave a page token it had given before");
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    regional ? ListRegionalDisks() : ListDisks();
    return;
  }
  if (!regional && !params_.region.empty()) {
    tokens_followed_.clear();
    ListRegionalDisks();
    return;
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
