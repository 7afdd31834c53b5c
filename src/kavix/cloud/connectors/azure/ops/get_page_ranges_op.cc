#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <charconv>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

DEFINE_string(kavix_cloud_azure_page_range_api_version, "2019-04-04",
              "API version for page range api in azure.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

bool ToInt64(const xmlChar* text, int64_t* out) {
  if (text == nullptr) return false;
  const char* s = reinterpret_cast<const char*>(text);
  const char* end = s + strlen(s);
  auto [ptr, ec] = std::from_chars(s, end, *out);
  return ec == std::errc() && ptr == end && ptr != s;
}

// The (Start, End) pairs of every `element` under the root PageList.
bool ReadRanges(xmlDocPtr doc, const char* element, std::vector<std::pair<int64_t, int64_t>>* out) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST element) != 0) continue;
    int starts = 0, ends = 0;
    int64_t start = 0, end = 0;
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const bool is_start = xmlStrcmp(c->name, BAD_CAST "Start") == 0;
      const bool is_end = xmlStrcmp(c->name, BAD_CAST "End") == 0;
      if (!is_start && !is_end) continue;
      xmlChar* text = xmlNodeGetContent(c);
      const bool ok = ToInt64(text, is_start ? &start : &end);
      xmlFree(text);
      if (!ok) return false;
      (is_start ? starts : ends) += 1;
    }
    if (starts != 1 || ends != 1 || start < 0 || end < start) return false;
    out->emplace_back(start, end);
  }
  return true;
}

}  // namespace

GetPageRangesOp::Parse GetPageRangesOp::ParsePageList(
    const std::string& body, AzureConnectorInterface::GetPageRangesResult* result) {
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "noname.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (doc == nullptr) return Parse::kNotXml;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  Parse outcome = Parse::kRead;
  if (root == nullptr || xmlStrcmp(root->name, BAD_CAST "PageList") != 0) {
    outcome = Parse::kBadRanges;
  } else if (!ReadRanges(doc, "PageRange", &result->page_ranges) ||
             !ReadRanges(doc, "ClearRange", &result->clear_ranges)) {
    outcome = Parse::kBadRanges;
  }
  xmlFreeDoc(doc);
  return outcome;
}

GetPageRangesOp::GetPageRangesOp(AzureConnectorInterface::GetPageRangesParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<AzureConnectorInterface::GetPageRangesResult>()) {
  CHECK(!params_.src_url.empty() || !params_.is_sas_src);
  src_url_ = BlobUrlOrBuild(params_.src_url, params_.storage_account_name,
                            params_.storage_container_name, params_.blob_name, azure_context_);
}

GetPageRangesOp::~GetPageRangesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetPageRangesOp::StartImpl() {
  CHECK(!params_.storage_access_key.empty() || params_.is_sas_src);
  CHECK(!src_url_.empty());
  SendWithRetries(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kGet);
        std::string url = AppendQuery(src_url_, "comp=pagelist");
        if (!params_.snapshot.empty()) url += "&snapshot=" + params_.snapshot;
        if (!params_.prev_snapshot.empty()) url += "&prevsnapshot=" + params_.prev_snapshot;
        rpc->request()->set_url(url);
        std::string range = StringPrintf("bytes=%ld-", static_cast<long>(params_.range_start));
        if (params_.range_end > 0) range += std::to_string(params_.range_end);
        Trace("Initiating get page ranges, sending URL: " + UrlWithoutQuery(url) +
              ", byte_range: " + range + ", blob: " + params_.blob_name);
        rpc->request()->SetHeaderField("x-ms-version", FLAGS_kavix_cloud_azure_page_range_api_version);
        rpc->request()->SetHeaderField("x-ms-range", range);
        if (!params_.prev_snapshot_url.empty()) {
          rpc->request()->SetHeaderField("x-ms-previous-snapshot-url", params_.prev_snapshot_url);
        }
        if (!params_.is_sas_src) {
          SignWithAccountKey(rpc, params_.storage_account_name, params_.storage_access_key, false);
        }
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { Reply(rpc); });
}

void GetPageRangesOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  error_ = base::Error::FromCurlHttpRpc(rpc);
  // Like the other operations: what the retry helper gave up on may be
  // tried again later; a refusal is final.
  if (RetryLater([this] { StartImpl(); })) return;
  if (IsCheckAndSetPermissionError(rpc, false)) {
    const std::string body = FetchResponseStr(rpc);
    if (body.find("<Code>PreviousSnapshotNotFound</Code>") != std::string::npos) {
      error_ = ErrorProto::kNonExistent;
    }
    CleanupAndFinishOp();
    return;
  }
  if (IsCheckAndSetEmptyResponseError(rpc)) {
    CleanupAndFinishOp();
    return;
  }
  const std::string body = FetchResponseStr(rpc);
  VLOG(2) << "Response xml: " << body << " for blob name: " << params_.blob_name;
  AzureConnectorInterface::GetPageRangesResult parsed;
  const Parse outcome = ParsePageList(body, &parsed);
  if (outcome != Parse::kRead) {
    SetError(ErrorProto::kCloudInternalError,
             outcome == Parse::kNotXml ? "GetPageRanges: XML response parsing failed."
                                       : "GetPageRanges: malformed page ranges in the response.");
    LOG(ERROR) << error_detail_ << " response: " << body.substr(0, 4096);
    if (mem_tracer_) mem_tracer_->Print(0, error_detail_);
    CleanupAndFinishOp();
    return;
  }
  *result_ = std::move(parsed);
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
