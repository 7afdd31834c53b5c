#pragma once

// The "/portz" page of a node's HTTP server: links to every service's own
// HTTP address on this node.

#include <memory>
#include <string>

#include "configs/node_config.pb.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/http_server.h"
#include "open_util/net/ip6_address.h"
#include "open_util/thread/callback_muter.h"

namespace velantra::configs {

// Registers "/portz" on `http_server`; requests stop reaching the page once
// `cb_muter` is muted. Peers off this node get 403 unless
// --portz_allow_remote is set.
void ExportPortzHandler(const std::shared_ptr<net::HttpServer>& http_server,
                        thread::CallbackMuter* cb_muter, const net::Ip6Address& node_ip,
                        std::shared_ptr<const NodeConfigProto> node_config_proto);

void PortzHandler(const net::HttpRpc::Ptr& rpc,
                  const std::shared_ptr<const NodeConfigProto>& node_config_proto,
                  std::string node_ip);

// The page for a node address text (dotted IPv4 or bracketed IPv6).
std::string PortzPage(const NodeConfigProto& node_config_proto, const std::string& node_ip);

}  // namespace velantra::configs
