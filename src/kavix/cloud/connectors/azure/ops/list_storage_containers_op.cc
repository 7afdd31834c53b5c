#include "kavix/cloud/connectors/azure/ops/list_storage_containers_op.h"

#include <libxml/parser.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"
#include "util/misc/xml_library.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

constexpr char kNextMarkerXPath[] =
    "/*[local-name()='EnumerationResults']/*[local-name()='NextMarker']";

std::string NodeText(xmlDocPtr doc, xmlNodePtr node) {
  xmlChar* text = xmlNodeListGetString(doc, node->xmlChildrenNode, 1);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// Evaluates without the "nothing matches" log: an empty page is normal.
xmlXPathObjectPtr Select(xmlDocPtr doc, const std::string& expression) {
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (ctx == nullptr) return nullptr;
  xmlXPathObjectPtr result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), ctx);
  xmlXPathFreeContext(ctx);
  if (result != nullptr && (result->nodesetval == nullptr || result->nodesetval->nodeNr == 0)) {
    xmlXPathFreeObject(result);
    return nullptr;
  }
  return result;
}

}  // namespace

StorageXmlListingOp::PageParse StorageXmlListingOp::ParsePage(const std::string& body,
                                                              const std::string& name_xpath,
                                                              std::vector<std::string>* names,
                                                              std::string* next_marker) {
  next_marker->clear();
  ::velantra::util::misc::XmlLibraryReady();
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "noname.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return PageParse::kNotXml;
  if (xmlXPathObjectPtr found = Select(doc, name_xpath)) {
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
      names->push_back(NodeText(doc, found->nodesetval->nodeTab[i]));
    }
    xmlXPathFreeObject(found);
  }
  if (xmlXPathObjectPtr marker = Select(doc, kNextMarkerXPath)) {
    *next_marker = NodeText(doc, marker->nodesetval->nodeTab[0]);
    xmlXPathFreeObject(marker);
  }
  xmlFreeDoc(doc);
  return PageParse::kRead;
}

StorageXmlListingOp::StorageXmlListingOp(
    const AzureConnectorInterface::BaseParams& base, std::string account, std::string key,
    std::shared_ptr<AzureConnectorInterface::ListEntityResults> result,
    bool ignore_refused_account)
    : StorageOpBase(base.op_context, base.connector_context, base.progress_reporter, ""),
      account_(std::move(account)),
      key_(std::move(key)),
      result_(std::move(result)),
      ignore_refused_account_(ignore_refused_account) {
  CHECK(result_);
}

StorageXmlListingOp::~StorageXmlListingOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void StorageXmlListingOp::ListPage() {
  SendWithRetries(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kGet);
        std::string url = PageUrl();
        VLOG(2) << (IsContainerListing() ? "Listing storage containers, sending URL: "
                                         : "Listing storage blobs, sending URL: ")
                << url;
        // Markers are opaque: they may hold characters that end a query value.
        if (!marker_.empty()) url += "&marker=" + googleapis::client::EscapeForUrl(marker_);
        rpc->request()->set_url(url);
        VLOG(2) << "storage account: " << account_;
        if (IsContainerListing() && mem_tracer_) {
          mem_tracer_->Print(0, StringPrintf("Listing contents of storage account: %s.",
                                             account_.c_str()));
        }
        Sign(rpc, account_, key_, true);
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { PageReply(rpc); });
}

void StorageXmlListingOp::PageReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  RefreshOperationId();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    // Only an account that refuses us outright is skipped, and only where
    // the caller asked for that; anything else (a time-out above all) must
    // not pass for an empty listing.
    if (ignore_refused_account_ && HttpStatus(rpc) == 403) {
      SetError(ErrorProto::kNoError, "");
      const std::string text = StringPrintf(
          "Insufficient permission or blocked access. Ignoring storage account: %s.",
          account_.c_str());
      LOG(INFO) << text;
      if (mem_tracer_) mem_tracer_->Print(0, text);
    }
    CleanupAndFinishOp();
    return;
  }
  if (IsCheckAndSetEmptyResponseError(rpc)) {
    CleanupAndFinishOp();
    return;
  }
  const std::string body = FetchResponseStr(rpc);
  VLOG(2) << "Response from Azure is: " << body;
  std::vector<std::string> names;
  std::string next_marker;
  if (ParsePage(body, NameXPath(), &names, &next_marker) == PageParse::kNotXml) {
    SetError(ErrorProto::kRetry, IsContainerListing() ? "Fetch storage containers list failed."
                                                      : "Fetch storage blob list failed.");
    LOG(ERROR) << error_detail_;
    if (mem_tracer_) mem_tracer_->Print(0, error_detail_ + " response: " + body);
    CleanupAndFinishOp();
    return;
  }
  if (names.empty()) {
    const char* text =
        IsContainerListing() ? "No storage container found" : "No storage blob found";
    LOG(INFO) << text;
    if (mem_tracer_) mem_tracer_->Print(0, std::string(text) + ", response: " + body);
  }
  for (const auto& name : names) result_->push_back(Entry(name));
  // A page may be empty and still not the last one.
  if (!next_marker.empty()) {
    marker_ = std::move(next_marker);
    ListPage();
    return;
  }
  CleanupAndFinishOp();
}

ListStorageContainersOp::ListStorageContainersOp(
    AzureConnectorInterface::ListStorageContainersParams params)
    : StorageXmlListingOp(params, params.storage_account_name, params.storage_access_key,
                          params.result, params.ignore_refused_account) {}

ListStorageContainersOp::~ListStorageContainersOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string ListStorageContainersOp::PageUrl() const {
  return "https://" + account_ + ".blob." + GetStorageServiceUrlSuffix(azure_context_) +
         "/?comp=list";
}

AzureConnectorInterface::ListEntityResult ListStorageContainersOp::Entry(
    const std::string& name) const {
  AzureConnectorInterface::ListEntityResult entry;
  entry.name = name;
  entry.id = account_ + "/c/" + name;
  return entry;
}

}  // namespace velantra::kavix::cloud::azure
