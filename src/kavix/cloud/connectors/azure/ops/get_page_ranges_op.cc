/*
 * Asks Azure for the page ranges of one blob and turns the XML reply into lists of start and end
 * offsets. StartImpl builds the request; Reply sorts out the errors and hands the body to a
 * streaming parser. libxml2 calls back into that parser's static handlers, which track their place
 * in the document through its fields, so the verdict is worth asking for only after the last piece
 * is fed. The ranges reach the op's result only when the whole body was read without fault.
 */
#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"
#include "util/misc/xml_library.h"

DEFINE_string(kavix_cloud_azure_page_range_api_version, "2019-04-04",
              "API version for page range api in azure.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

// One pass over the reply with the SAX interface: no tree, and nothing
// allocated per range beyond the result's pairs. What counts is what a tree
// walk would read: the direct PageRange and ClearRange children of a root
// PageList, each with exactly one direct Start and one direct End child,
// whose whole text (entities, character references and CDATA included) is
// one decimal int64, as std::from_chars reads it.
class PageListReader {
 public:
  // The handler table may be a local because libxml2 copies it into the context. `this` goes along
  // as user data and comes back as the ctx of the handlers.
  explicit PageListReader(AzureConnectorInterface::GetPageRangesResult* result)
      : result_(result) {
    xmlSAXHandler sax{};
    // Without the SAX2 magic number libxml2 would not call the namespace-aware element handlers.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &StartElement;
    sax.endElementNs = &EndElement;
    sax.characters = &Characters;
    // Blanks go to Characters as well, so that a blank inside a number spoils it instead of
    // vanishing.
    sax.ignorableWhitespace = &Characters;
    sax.cdataBlock = &Characters;
    sax.internalSubset = &InternalSubset;
    ::velantra::util::misc::XmlLibraryReady();
    ctxt_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, "noname.xml");
    if (ctxt_ != nullptr) {
      // XML_PARSE_HUGE lifts libxml2's built-in size limits, which a very long reply could
      // otherwise hit.
      xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                   XML_PARSE_HUGE);
    }
  }
  ~PageListReader() {
    if (ctxt_ != nullptr) xmlFreeParserCtxt(ctxt_);
  }
  // The context stores the address of this object and is freed by its destructor, so a copy would
  // call back into the wrong reader and free twice.
  PageListReader(const PageListReader&) = delete;
  PageListReader& operator=(const PageListReader&) = delete;

  // Feeds the next piece of the body; `last` ends the document.
  void Feed(const char* data, int64_t size, bool last) {
    if (ctxt_ == nullptr || stopped_) return;
    while (size > 0 || last) {
      // xmlParseChunk takes an int, so a large piece is cut: 2^30 + 5 bytes with `last` set go as
      // 2^30 bytes without the end mark, then 5 with it. An empty piece with `last` set still
      // makes one call, which closes the document.
      const int piece = static_cast<int>(std::min<int64_t>(size, 1 << 30));
      const bool end = last && piece == size;
      if (xmlParseChunk(ctxt_, data, piece, end ? 1 : 0) != 0 && !end) stopped_ = true;
      if (end || stopped_) return;
      data += piece;
      size -= piece;
    }
  }

  GetPageRangesOp::Parse Outcome() const {
    // Broken XML outranks bad ranges: a truncated body that also holds a malformed range is
    // kNotXml. A context that could not be created is reported the same way.
    if (ctxt_ == nullptr || !ctxt_->wellFormed || dtd_ || !saw_root_) {
      return GetPageRangesOp::Parse::kNotXml;
    }
    return bad_ ? GetPageRangesOp::Parse::kBadRanges : GetPageRangesOp::Parse::kRead;
  }

 private:
  enum Field { kNoField, kStartField, kEndField };

  static bool Is(const xmlChar* name, const char* want) {
    return xmlStrEqual(name, reinterpret_cast<const xmlChar*>(want)) != 0;
  }

  static void StartElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*,
                           int, const xmlChar**, int, int, const xmlChar**) {
    auto* r = static_cast<PageListReader*>(ctx);
    ++r->depth_;
    if (r->depth_ == 1) {
      r->saw_root_ = true;
      // A wrong root does not stop the parser, so Outcome can still tell broken XML from a
      // well-formed reply of another kind.
      if (!Is(localname, "PageList")) r->bad_ = true;
    } else if (r->depth_ == 2 && !r->bad_) {
      r->range_ = Is(localname, "PageRange")    ? &r->result_->page_ranges
                  : Is(localname, "ClearRange") ? &r->result_->clear_ranges
                                                : nullptr;
      // The counts start over for each child, so a second Start in one range cannot make up for
      // one missing in the next.
      r->starts_ = r->ends_ = 0;
    } else if (r->depth_ == 3 && r->range_ != nullptr) {
      r->field_ = Is(localname, "Start") ? kStartField
                  : Is(localname, "End") ? kEndField
                                         : kNoField;
      r->negative_ = false;
      r->digits_ = 0;
      r->magnitude_ = 0;
      r->number_ok_ = true;
    }
  }

  static void EndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* r = static_cast<PageListReader*>(ctx);
    // depth_ is lowered at the end of this handler, so here it is still the depth of the closing
    // element. Tags nested in a Start close at depth 4 or more and leave its number open:
    // 1<x>2</x> reads as 12.
    if (r->depth_ == 3 && r->field_ != kNoField) {
      int64_t value = 0;
      if (!r->TakeNumber(&value)) {
        r->bad_ = true;
        // With range_ gone, the rest of this range is skipped and nothing is appended when it
        // closes.
        r->range_ = nullptr;
      } else if (r->field_ == kStartField) {
        r->start_ = value;
        ++r->starts_;
      } else {
        r->end_ = value;
        ++r->ends_;
      }
      r->field_ = kNoField;
    } else if (r->depth_ == 2 && r->range_ != nullptr) {
      // A repeated Start, a missing End, a negative start or an end below the start spoils the
      // reply; a start equal to the end passes.
      if (r->starts_ != 1 || r->ends_ != 1 || r->start_ < 0 || r->end_ < r->start_) {
        r->bad_ = true;
      } else {
        r->range_->emplace_back(r->start_, r->end_);
      }
      r->range_ = nullptr;
    }
    --r->depth_;
  }

  // libxml2 may deliver one text in several calls, so the digits add up in the fields: "51"
  // followed by "2" gives 512.
  static void Characters(void* ctx, const xmlChar* text, int len) {
    auto* r = static_cast<PageListReader*>(ctx);
    if (r->field_ == kNoField || !r->number_ok_) return;
    for (int i = 0; i < len; ++i) r->AddChar(static_cast<char>(text[i]));
  }

  // Azure sends no document type; one with entity declarations could make
  // the reply expand without bound.
  static void InternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* r = static_cast<PageListReader*>(ctx);
    // dtd_ makes Outcome refuse the reply, stopped_ keeps Feed from sending more, and
    // xmlStopParser ends the chunk being parsed.
    r->dtd_ = true;
    r->stopped_ = true;
    xmlStopParser(r->ctxt_);
  }

  void AddChar(char c) {
    // A minus counts once and only before the first digit. In "--5", "5-" or "+5" the stray sign
    // falls through to the digit test and spoils the number.
    if (c == '-' && digits_ == 0 && !negative_) {
      negative_ = true;
      return;
    }
    if (c < '0' || c > '9') {
      number_ok_ = false;
      return;
    }
    // The limit is tested before multiplying, so magnitude_ cannot wrap. With 922337203685477580
    // read and 8 next, a positive number is refused, as (2^63 - 1 - 8) / 10 ends in 579; a
    // negative one passes, as its limit is one higher, and becomes the lowest int64.
    const uint64_t limit = negative_ ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude_ > (limit - digit) / 10) {
      number_ok_ = false;
      return;
    }
    magnitude_ = magnitude_ * 10 + digit;
    ++digits_;
  }

  // A lone minus has no digits and is refused. The negation is done unsigned, since 2^63 has no
  // positive int64 to negate.
  bool TakeNumber(int64_t* out) const {
    if (!number_ok_ || digits_ == 0) return false;
    *out = negative_ ? static_cast<int64_t>(0 - magnitude_) : static_cast<int64_t>(magnitude_);
    return true;
  }

  AzureConnectorInterface::GetPageRangesResult* const result_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  bool stopped_ = false;
  bool dtd_ = false;
  bool saw_root_ = false;
  bool bad_ = false;
  int depth_ = 0;
  // The list that the open range will join; null outside a PageRange or ClearRange and after a bad
  // number.
  std::vector<std::pair<int64_t, int64_t>>* range_ = nullptr;
  int starts_ = 0;
  int ends_ = 0;
  int64_t start_ = 0;
  int64_t end_ = 0;
  Field field_ = kNoField;
  bool negative_ = false;
  bool number_ok_ = true;
  int digits_ = 0;
  uint64_t magnitude_ = 0;
};

}  // namespace

GetPageRangesOp::Parse GetPageRangesOp::ParsePageList(
    const std::string& body, AzureConnectorInterface::GetPageRangesResult* result) {
  PageListReader reader(result);
  reader.Feed(body.data(), static_cast<int64_t>(body.size()), true);
  return reader.Outcome();
}

// Buckets may split the XML anywhere, even inside a number, as the push parser keeps its state
// between them. The empty last feed marks the end; without it a body cut short could pass as
// complete.
GetPageRangesOp::Parse GetPageRangesOp::ParsePageList(
    const ZeroCopyBuffer& body, AzureConnectorInterface::GetPageRangesResult* result) {
  PageListReader reader(result);
  for (const auto& bucket : body.bucket_list()) {
    reader.Feed(bucket.cbuf_region.first, bucket.cbuf_region.second, false);
  }
  reader.Feed(nullptr, 0, true);
  return reader.Outcome();
}

GetPageRangesOp::GetPageRangesOp(AzureConnectorInterface::GetPageRangesParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<AzureConnectorInterface::GetPageRangesResult>()) {
  // A SAS source has to bring its own URL: one built from account, container and blob names would
  // lack the signature.
  CHECK(!params_.src_url.empty() || !params_.is_sas_src);
  src_url_ = BlobUrlOrBuild(params_.src_url, params_.storage_account_name,
                            params_.storage_container_name, params_.blob_name, azure_context_);
}

// The callbacks hold a bare `this`, so they must be over before the members are destroyed.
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
        // The query already holds comp=pagelist, so further parameters can be joined with "&".
        if (!params_.snapshot.empty()) url += "&snapshot=" + params_.snapshot;
        if (!params_.prev_snapshot.empty()) url += "&prevsnapshot=" + params_.prev_snapshot;
        rpc->request()->set_url(url);
        std::string range = StringPrintf("bytes=%ld-", static_cast<long>(params_.range_start));
        // A range_end of 0 leaves the range open: start 512 gives "bytes=512-", and with end 1023
        // "bytes=512-1023".
        if (params_.range_end > 0) range += std::to_string(params_.range_end);
        // The query is cut from the trace because a SAS URL carries its signature there.
        Trace("Initiating get page ranges, sending URL: " + UrlWithoutQuery(url) +
              ", byte_range: " + range + ", blob: " + params_.blob_name);
        rpc->request()->SetHeaderField("x-ms-version", FLAGS_kavix_cloud_azure_page_range_api_version);
        rpc->request()->SetHeaderField("x-ms-range", range);
        if (!params_.prev_snapshot_url.empty()) {
          rpc->request()->SetHeaderField("x-ms-previous-snapshot-url", params_.prev_snapshot_url);
        }
        // Signing comes last because a shared key signature covers the x-ms- headers and the query
        // set above. A SAS URL brings its own authorization.
        if (!params_.is_sas_src) {
          Sign(rpc, params_.storage_account_name, params_.storage_access_key, false);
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
    // Replaces the error set by the check, so that callers can tell a missing earlier snapshot
    // from other refusals.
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
  if (VLOG_IS_ON(2)) {
    VLOG(2) << "Response xml: " << FetchResponseStr(rpc) << " for blob name: " << params_.blob_name;
  }
  // Ranges are appended while parsing, so a failed pass can leave some behind. They stay in this
  // local, and *result_ is assigned only after kRead.
  AzureConnectorInterface::GetPageRangesResult parsed;
  const Parse outcome = ParsePageList(*rpc->response()->body_zcbuf(), &parsed);
  if (outcome != Parse::kRead) {
    SetError(ErrorProto::kCloudInternalError,
             outcome == Parse::kNotXml ? "GetPageRanges: XML response parsing failed."
                                       : "GetPageRanges: malformed page ranges in the response.");
    LOG(ERROR) << error_detail_ << " response: " << FetchResponseStr(rpc).substr(0, 4096);
    if (mem_tracer_) mem_tracer_->Print(0, error_detail_);
    CleanupAndFinishOp();
    return;
  }
  *result_ = std::move(parsed);
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
