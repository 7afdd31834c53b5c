// The node's status page. Every text shown comes from the network or from
// clients in the end (master addresses, error details, record names), so it
// is HTML-escaped, and link targets are quoted.

#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/w3/html_common.h"
#include "open_util/w3/html_page.h"
#include "open_util/w3/html_table.h"
#include "open_util/w3/http_uri.h"
#include "tolvane/base/error.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/http_handler.h"

namespace velantra::tolvane::server {

using net::HttpRpc;
using w3::HtmlCommon;

namespace {

std::string Escape(const std::string& text) { return HtmlCommon::EscapeString(text); }

// <a href="http://target">text</a>, both escaped.
std::string Link(const std::string& target, const std::string& text) {
  // The scheme is fixed here, so target holds only host, port, path and query. Escaping covers
  // quotes too, which keeps the target inside the attribute.
  return StringPrintf("<a href=\"http://%s\">%s</a>", Escape(target).c_str(),
                      Escape(text).c_str());
}

// Falls back to ::1 both for an empty address and for one that does not parse, but logs only the
// empty case. An IPv6 address comes out in brackets, as in [::1]:22222.
std::string LocalEndpointText(const std::string& ip, int32_t port) {
  std::optional<net::Ip6Address> addr;
  if (ip.empty()) {
    LOG(ERROR) << "Unable to find local ip address, using loopback ip instead.";
  } else {
    addr = net::Ip6Address::Parse(ip);
  }
  if (!addr) addr = net::Ip6Address::Parse("::1");
  return net::IpTransportEndpoint(*addr, static_cast<uint16_t>(port)).ToString();
}

// The master's address comes from the network: one that does not parse is
// shown as it came.
std::string MasterEndpointText(const stub::GetMasterResult& master) {
  const auto addr = net::Ip6Address::Parse(master.ip_address());
  // The range is checked before the cast below, which would otherwise wrap: 70000 would turn into
  // 4464. The text returned here is not escaped; the caller does that through Link.
  if (!addr || master.port() < 0 || master.port() > 65535) {
    return StringPrintf("%s:%d", master.ip_address().c_str(), master.port());
  }
  return net::IpTransportEndpoint(*addr, static_cast<uint16_t>(master.port())).ToString();
}

}  // namespace

// Fills one summary table for every node, then adds the record tables the query asks for if this
// node is master. master may be null, and the lookup's outcome is shown only when this node is not
// master itself.
void HttpHandler::DefaultHandlerAfterMasterLocated(
    const HttpRpc::Ptr& rpc, std::shared_ptr<const stub::GetMasterResult> master,
    ErrorProto::Type error, std::shared_ptr<std::string> detail) {
  const std::string title = StringPrintf("Tolvane Node Id: %ld", host_->node_id());
  auto page = std::make_shared<w3::HtmlPage>(title);
  page->AddBanner(title, "", "");

  auto table = std::make_shared<w3::HtmlTable>(std::string());
  table->SetColumnAttribute(0, "align", "right");
  table->SetColumnAttribute(1, "align", "left");
  table->num_header_rows_ = 0;
  table->display_length_ = -1;
  table->enable_filter_ = false;
  int row = 1;
  // Rows appear in the order of the calls, since each call moves row on. Values go in as markup,
  // which the links need, so a caller must escape text from outside first.
  auto add_row = [&](const char* label, std::string value) {
    table->SetCell(row, 0, label);
    table->SetCell(row, 1, std::move(value));
    ++row;
  };
  add_row("Process Id", StringPrintf("%d", static_cast<int>(getpid())));
  add_row("Constituent Uptime",
          WallTime::UsecsToReadableString(host_->WallNowUsecs() - host_->start_time_usecs(),
                                          true, false, false, INT_MIN, false));

  const std::string local = LocalEndpointText(host_->NonVipIpAddress(), host_->tolvane_port());
  add_row("Tracez page", Link(local + "/tracez", local + "/tracez"));
  add_row("Flagz page", Link(local + "/flagz", local + "/flagz"));
  // Read once, so that the Mastership row and the sections below agree even if mastership changes
  // while the page is built.
  const bool is_master = host_->IsMaster();
  add_row("Mastership", is_master ? "Yes" : "No");
  if (is_master) {
    add_row("Master Incarnation Id", StringPrintf("%ld", host_->master_incarnation_id()));
  } else if (error != ErrorProto::kNoError || !master) {
    // Also taken when the lookup reports no error but brings no result, which keeps the
    // dereference below from meeting a null.
    add_row("Master Location", Escape(Error::ToString(error, detail)));
  } else {
    const std::string endpoint = MasterEndpointText(*master);
    add_row("Master Location", Link(endpoint, endpoint));
  }

  // This copy of the pointer keeps the database alive until the page is done. With a null db the
  // page still says "Yes" for mastership but shows no counts or tables.
  const std::shared_ptr<Db> db = host_->db();
  if (is_master && db) {
    page->AddBanner("Tolvane Master", "", "");
    add_row("Total Records", StringPrintf("%lu", static_cast<unsigned long>(db->num_entries())));
    // The opclock state sits under a single key, so its count is 1 if the record is committed and
    // 0 if not.
    const int64_t num_opclock_records =
        db->LookupCommitted(DbUtils::GetDbKeyForOpClockRecord()) ? 1 : 0;
    const std::pair<const char*, int64_t> counts[] = {
        {"sessions", db->num_session_records()},
        {"locks", db->num_lock_records()},
        {"keys", db->num_key_records()},
        {"namespaces", db->num_namespace_records()},
        {"opclocks", num_opclock_records},
        {"opclockcache", db->num_opclock_bucket_cache_records()},
    };
    // Matched to counts by index, so both arrays must keep the same order and length.
    const char* const labels[] = {"Session Records", "Lock Records", "Key Records",
                                  "Namespace Records", "Opclock Records",
                                  "Opclock Cache Records"};
    for (size_t i = 0; i < std::size(counts); ++i) {
      add_row(labels[i], Link(StringPrintf("%s?%s=1", local.c_str(), counts[i].first),
                              StringPrintf("%ld", counts[i].second)));
    }
    if (auto view = host_->PaxosViewLine()) add_row("Paxos View", Escape(*view));
  }
  page->AddComponent(table);

  if (is_master && db) {
    w3::HttpUri uri;
    uri.Reset(rpc->request()->uri());
    const auto& params = uri.query_params;
    // Tells an absent parameter (null) from one without a value, so "?locks" works like
    // "?locks=1". The pointer refers into uri and is valid only as long as uri is.
    auto value = [&params](const char* name) -> const std::string* {
      const auto it = params.find(name);
      return it == params.end() ? nullptr : &it->second;
    };
    const std::string base = "http://" + local;
    if (value("sessions")) db->AddSessionRecordsHtml(page.get());
    if (value("locks")) db->AddLockRecordsHtml(page.get(), base + "?lock_name");
    if (const auto* name = value("lock_name")) db->AddOneLockRecordHtml(page.get(), *name);
    if (value("keys")) db->AddKeyRecordsHtml(page.get(), base + "?key_name");
    if (const auto* name = value("key_name")) db->AddOneKeyRecordHtml(page.get(), *name);
    if (value("namespaces")) db->AddNamespaceRecordsHtml(page.get(), base + "?ns_name");
    if (const auto* name = value("ns_name")) db->AddOneNamespaceRecordHtml(page.get(), *name);
    if (value("opclocks")) db->AddOpclockRecordsHtml(page.get());
    if (value("opclockcache")) db->AddOpclockCacheRecordsHtml(page.get());
  }

  rpc->response()->SetHeaderField("Content-Type", "text/html; charset=utf-8");
  rpc->SendResponse(ZeroCopyBuffer::FromString(page->ToString()));
}

}  // namespace velantra::tolvane::server
