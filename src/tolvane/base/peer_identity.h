// Checks of who a peer proved to be over TLS: a coordination server calling
// another one must present the certificate its address is known by, and a
// tenant's client names its tenant in its certificate.
#pragma once

#include <gflags/gflags_declare.h>

#include <string>
#include <vector>

#include "open_util/net/connection_handle.h"
#include "open_util/net/ip6_address.h"

namespace velantra::net {
class ProtoRpc;
}  // namespace velantra::net

DECLARE_string(tolvane_node_ip_cn_map_json_file_name);

namespace velantra::tolvane {

// A tenant's client certificate carries one URI name of this form, followed
// by the tenant id.
inline constexpr char kTenantUriPrefix[] = "urn:tolvane:tenant:";

class PeerIdentityUtil {
 public:
  PeerIdentityUtil() = delete;

  // Whether the identity answers to `name` as a TLS client would check a
  // server: against its DNS names when it has any (a leading "*" label
  // stands for one label), else against its common name; letter case is
  // ignored.
  static bool IdentityHasName(const net::PeerIdentity& identity, const std::string& name);

  // The common name in the certificate of the node at `address`: its entry
  // in the IP-to-common-name file (a loopback address not listed there is
  // looked up under this node's own address), else grpc_server_default_cn.
  static std::string ExpectedNodeCommonName(const net::Ip6Address& address);

  // True when `rpc` may come from a coordination server: it carries no
  // certificate identity (it did not come over TLS; the transport rules
  // decide), or the one it carries answers to the expected common name of
  // the sender's address; from 127.0.0.1 or ::1 (where unbound sockets of
  // this host come from), to any node's name.
  // Otherwise false, with the refusal text.
  static bool CheckNodePeer(const net::ProtoRpc& rpc, std::string* detail);

  // True when `rpc` may come from node `sender_node_id`, known at
  // `sender_addresses` (none: not known, then only CheckNodePeer holds): it
  // carries no certificate identity, or the one it carries answers to the
  // expected common name of one of those addresses. Otherwise false, with
  // the refusal text.
  static bool CheckNodeSender(const net::ProtoRpc& rpc, int64_t sender_node_id,
                              const std::vector<net::Ip6Address>& sender_addresses,
                              std::string* detail);

  // The tenant a certificate names, empty for none. False when it names
  // more than one.
  static bool TenantOfIdentity(const net::PeerIdentity& identity, std::string* tenant_id);

  // The identity's names for log lines.
  static std::string Describe(const net::PeerIdentity& identity);
};

}  // namespace velantra::tolvane
