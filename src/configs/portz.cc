/*
 * Builds the ports page from a table of labels and port getters and answers requests for it.
 * ExportPortzHandler binds the node's config and address text into a handler, wraps it with the
 * muter and registers it; each request then passes PortzHandler's locality gate before PortzPage
 * renders the table. The page is rebuilt per request from the shared config record, so nothing
 * rendered is cached here.
 */
#include "configs/portz.h"

#include <functional>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/w3/html_common.h"
#include "open_util/w3/html_page.h"
#include "open_util/w3/html_table.h"

// Read on each request, not at registration.
DEFINE_bool(portz_allow_remote, false,
            "Whether the ports page is served to peers off this node; it lists every "
            "service's port.");

namespace velantra::configs {
namespace {

// `port` points to a NodeConfigProto getter, so a row says which port to read and does not hold
// its value.
struct PortRow {
  const char* label;
  int32_t (NodeConfigProto::*port)() const;
};

// Order matters: PortzPage numbers the rows from 1 in this order and gives row 31, the last one,
// the https scheme, so inserting, removing or moving a row means adjusting that number. Labels are
// display text and need not match the getter's name.
constexpr PortRow kPortRows[] = {
    {"Tolvane", &NodeConfigProto::tolvane_port},
    {"NewVendrel", &NodeConfigProto::newvendrel_port},
    {"Marvend", &NodeConfigProto::marvend_port},
    {"Marvend Proxy", &NodeConfigProto::marvend_proxy_port},
    {"Brevast", &NodeConfigProto::brevast_port},
    {"Zolt", &NodeConfigProto::zolt_port},
    {"Dravik", &NodeConfigProto::dravik_port},
    {"Stats", &NodeConfigProto::stats_port},
    {"Wistrel grpc", &NodeConfigProto::dranix_grpc_port},
    {"Alerts", &NodeConfigProto::alerts_port},
    {"Kavix", &NodeConfigProto::kavix_port},
    {"Tezmar", &NodeConfigProto::tezmar_port},
    {"Ivra Proxy", &NodeConfigProto::ivra_proxy_port},
    {"OldVendrel", &NodeConfigProto::vendrel_port},
    {"Storage Proxy", &NodeConfigProto::storage_proxy_port},
    {"SMB2 Proxy", &NodeConfigProto::smb2_proxy_http_port},
    {"Tamble", &NodeConfigProto::tamble_port},
    {"Bextor", &NodeConfigProto::bextor_port},
    {"Pexor", &NodeConfigProto::pexor_port},
    {"Throttler", &NodeConfigProto::throttler_port},
    {"Sollex", &NodeConfigProto::pravik_port},
    {"Varsil", &NodeConfigProto::varsil_port},
    {"Ostravin", &NodeConfigProto::ostravin_port},
    {"Kolvern", &NodeConfigProto::kolvern_port},
    {"Morwick", &NodeConfigProto::feltric_port},
    {"Riruvidure", &NodeConfigProto::riruvidure_port},
    {"Node Exporter", &NodeConfigProto::node_exporter_port},
    {"Calvix", &NodeConfigProto::calvix_port},
    {"Patch", &NodeConfigProto::patch_exec_port},
    {"Thessil", &NodeConfigProto::yelmar_port},
    {"Ivra HTTPS", &NodeConfigProto::ivra_https_port},
};

}  // namespace

void ExportPortzHandler(const std::shared_ptr<net::HttpServer>& http_server,
                        thread::CallbackMuter* cb_muter, const net::Ip6Address& node_ip,
                        std::shared_ptr<const NodeConfigProto> node_config_proto) {
  CHECK(cb_muter);
  CHECK(node_config_proto);
  const std::string ip = node_ip.IpAddrStr(true);
  // The handler outlives this call, so it holds its own share of the config and a copy of the
  // address text.
  net::HttpServer::Handler handler = [node_config_proto, ip](net::HttpRpc::Ptr rpc) {
    PortzHandler(rpc, node_config_proto, ip);
  };
  // Wrapping must come before the move below, or the registered handler would not be tied to the
  // muter.
  cb_muter->Wrap(&handler);
  http_server->RegisterHandler("/portz", std::move(handler),
                               "HTML page with links to all Velantra services", false);
}

std::string PortzPage(const NodeConfigProto& node_config_proto, const std::string& node_ip) {
  w3::HtmlPage page("Portz");
  page.AddBanner("Portz", "", "");
  auto table = std::make_shared<w3::HtmlTable>("");
  table->num_header_rows_ = 1;
  table->display_length_ = -1;
  table->enable_filter_ = false;
  table->width_px_ = 800;
  table->SetColumnAttribute(0, "align", "left");
  table->SetColumnAttribute(1, "align", "center");
  // Sorting is done by the page's script in the browser; the HTML itself keeps the order of
  // kPortRows.
  table->SetSortColumn(0, w3::HtmlTable::kAscending);
  table->SetCell(0, 0, "Service");
  table->SetCell(0, 1, "URI");
  const std::string host = net::GetFormattedHost(node_ip);
  int row = 1;
  for (const PortRow& port_row : kPortRows) {
    // Ports are printed as stored, without a range check: -5 gives "host:-5".
    const std::string address =
        host + ":" + std::to_string((node_config_proto.*port_row.port)());
    // The address goes into both the link target and its text, so it is escaped once for the two.
    const std::string escaped = w3::HtmlCommon::EscapeString(address);
    const char* scheme = row == 31 ? "https" : "http";
    table->SetCell(row, 0, w3::HtmlCommon::EscapeString(port_row.label));
    table->SetCell(row, 1,
                   std::string("<a href=") + scheme + "://" + escaped + ">" + escaped + "</a>");
    ++row;
  }
  page.AddComponent(table);
  return page.ToString();
}

void PortzHandler(const net::HttpRpc::Ptr& rpc,
                  const std::shared_ptr<const NodeConfigProto>& node_config_proto,
                  std::string node_ip) {
  CHECK(node_config_proto);
  // The gate comes before the page is built, so a refused peer gets the 403 text and no port list.
  if (!FLAGS_portz_allow_remote && !rpc->request()->IsLocal()) {
    rpc->response()->Send(net::HttpRpc::Response::kForbidden,
                          "This page is served only to peers on this node.");
    return;
  }
  auto body = std::make_shared<ZeroCopyBuffer>();
  body->Append(PortzPage(*node_config_proto, node_ip));
  rpc->SendResponse(body);
}

}  // namespace velantra::configs
