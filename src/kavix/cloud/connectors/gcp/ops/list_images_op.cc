/*
 * Fetches images with GET requests, either page by page or as one lookup by exact name. StartImpl
 * calls ListImages, which sends a single request, and Replied decides what follows: a resend,
 * another ListImages for the next page, or the end of the op. Between these rounds page_token_
 * says which page is wanted and gathered_ holds the items read so far. result_ is set only as the
 * op finishes, so it stays null when a request fails for good.
 */
#include "kavix/cloud/connectors/gcp/ops/list_images_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/rpc_failure_text.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

ListImagesOp::ListImagesOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// The reply and retry lambdas capture a bare this. Callbacks are therefore muted first and then
// waited for, while the members they use still exist.
ListImagesOp::~ListImagesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// With the prefix "img-1" the query becomes "?filter=name%20eq%20img-1.%2A". A page token then
// follows with '&', or with '?' when there is no filter, which is what sep keeps track of.
std::string ListImagesOp::ListUrl(const std::string& url_prefix, const std::string& name_prefix,
                                  const std::string& page_token) {
  std::string url = url_prefix + "/global/images";
  char sep = '?';
  if (!name_prefix.empty()) {
    url += "?filter=" + EscapeForUrl(StringPrintf("name eq %s.*", name_prefix.c_str()));
    sep = '&';
  }
  if (!page_token.empty()) url += std::string(1, sep) + "pageToken=" + EscapeForUrl(page_token);
  return url;
}

void ListImagesOp::StartImpl() {
  VLOG(1) << "Listing images";
  ListImages();
}

void ListImagesOp::ListImages() {
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kGet);
  SetCommonHeaders(rpc);
  const std::string prefix = GetURLPrefix("");
  const std::string url =
      params_.image_name.empty()
          ? ListUrl(prefix, params_.name_prefix, page_token_)
          : prefix + "/global/images/" + EscapeForUrl(params_.image_name);
  VLOG(1) << "URL: " << url;
  rpc->request()->set_url(url);
  SendOnRunner(rpc, [this](const auto& r) { Replied(r); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void ListImagesOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  // Only a lookup by name turns "not found" into an empty success. For a listing the same answer
  // falls through to the error branch below.
  if (type == ErrorProto::kNonExistent && !params_.image_name.empty()) {
    // No image of that name: an empty list.
    result_ = std::make_shared<ListImagesResult>(gathered_);
    FinishOnRunner();
    return;
  }
  if (type != ErrorProto::kNoError) {
    SetError(type, StringPrintf("Listing images failed with error %s",
                                base::Error::ToString(type).c_str()));
    if (ShouldRetryOp(rpc, false)) {
      LOG(INFO) << "Retry attempt " << num_retries_;
      // page_token_ has not moved yet, so ListImages builds the same URL again on a new rpc.
      ScheduleRetry([this] { ListImages(); });
      return;
    }
    Fail(rpc, type);
    return;
  }
  // A good answer clears the count, so every page starts with its own retry budget.
  num_retries_ = 0;
  VLOG(1) << "JSON output is " << FetchResponseStr(rpc);
  if (!params_.image_name.empty()) {
    ListImagesResult::Resource image;
    // The answer to a lookup by name is a bare image, not a list, so it is parsed as one and
    // wrapped in gathered_. If parsing fails the error is set and the result stays empty, but not
    // null.
    if (!IsCheckAndSetParseResponseError(rpc, &image)) *gathered_.add_items() = std::move(image);
    result_ = std::make_shared<ListImagesResult>(gathered_);
    FinishOnRunner();
    return;
  }
  ListImagesResult page;
  // An unreadable page ends the listing with an error, yet result_ still gets the items of the
  // earlier pages.
  if (IsCheckAndSetParseResponseError(rpc, &page)) {
    result_ = std::make_shared<ListImagesResult>(gathered_);
    FinishOnRunner();
    return;
  }
  if (gathered_.id().empty()) gathered_.set_id(page.id());
  for (auto& item : *page.mutable_items()) *gathered_.add_items() = std::move(item);
  if (!page.next_page_token().empty()) {
    if (!tokens_seen_.insert(page.next_page_token()).second) {
      // A token handed out twice would list the same pages for ever.
      SetError(ErrorProto::kCloudInternalError,
               "Listing images failed: the page token " + page.next_page_token() +
                   " came back twice.");
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    // The token advances only after the page's items are in gathered_, so no page is added twice.
    page_token_ = page.next_page_token();
    ListImages();
    return;
  }
  result_ = std::make_shared<ListImagesResult>(std::move(gathered_));
  VLOG(1) << ReplyDebugString(*result_);
  FinishOnRunner();
}

void ListImagesOp::Fail(const std::shared_ptr<CurlHttpRpc>& rpc, int32_t type) {
  SetError(type, StringPrintf("Listing images failed with error %s",
                              base::Error::ToString(type).c_str()));
  TraceError(RpcFailureText("Listing images", rpc, type));
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
