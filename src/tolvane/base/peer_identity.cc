/*
 * Decides whether the certificate identity on an RPC names the node it should come from, and reads
 * the tenant out of a client certificate. CheckNodePeer and CheckNodeSender turn addresses into
 * names through ExpectedNodeCommonName, compare them with IdentityHasName, and build the refusal
 * text with Describe. The expected names come from a process-wide cache of the IP-to-name file,
 * guarded by its own mutex, with a flag as the fallback. An RPC without an identity passes both
 * checks.
 */
#include "tolvane/base/peer_identity.h"

#include <sys/stat.h>

#include <glog/logging.h>

#include <memory>
#include <mutex>
#include <strings.h>
#include <tuple>

#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/base/utils.h"

namespace velantra::tolvane {

namespace {

bool DnsNameMatches(const std::string& pattern, const std::string& name) {
  if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
    // One label only: "*.a.b" matches "x.a.b", not "a.b" or "y.x.a.b".
    const std::string suffix = pattern.substr(1);
    // The suffix keeps its leading dot, so it is compared with the name from its first dot on. A
    // dot at position 0 would mean an empty label and is refused.
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    return strcasecmp(name.c_str() + dot, suffix.c_str()) == 0;
  }
  return strcasecmp(pattern.c_str(), name.c_str()) == 0;
}

// The IP-to-common-name file, parsed again only when it changes: the check
// runs on every Paxos RPC.
class CommonNameMapCache {
 public:
  // Returns null when the file cannot be examined or parsed. The map is const and shared, so a
  // caller may go on reading it after another thread has replaced the cached one.
  std::shared_ptr<const Utils::StringMap> Get(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return nullptr;
    // The key is taken before the file is read: if the file changes in between, the stored key is
    // already out of date and the next call parses again.
    const Key key{path, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    std::lock_guard<std::mutex> l(mu_);
    // A failed parse leaves map_ null, so it is not remembered and the next call tries the file
    // again.
    if (map_ && key == key_) return map_;
    auto map = std::make_shared<Utils::StringMap>();
    map_ = Utils::ReadIpToServerCommonNameMap(path, map) ? map : nullptr;
    key_ = key;
    return map_;
  }

 private:
  using Key = std::tuple<std::string, ino_t, off_t, time_t, long>;
  std::mutex mu_;
  Key key_;
  std::shared_ptr<const Utils::StringMap> map_;
};

CommonNameMapCache& MapCache() {
  // Allocated once and not destroyed, so it stays usable while static objects are torn down at
  // exit.
  static auto* cache = new CommonNameMapCache();
  return *cache;
}

bool IsDefaultLoopbackSource(const net::Ip6Address& address) {
  const std::string text = address.IpAddrStr(false);
  return text == "127.0.0.1" || text == "::1";
}

// Whether the identity answers to the name of any node: the default one or
// any in the IP-to-common-name file.
bool HasAnyNodeName(const net::PeerIdentity& identity) {
  if (PeerIdentityUtil::IdentityHasName(identity, FLAGS_grpc_server_default_cn)) return true;
  auto map = MapCache().Get(FLAGS_tolvane_node_ip_cn_map_json_file_name);
  if (!map) return false;
  for (const auto& [ip, name] : *map) {
    if (PeerIdentityUtil::IdentityHasName(identity, name)) return true;
  }
  return false;
}

}  // namespace

bool PeerIdentityUtil::IdentityHasName(const net::PeerIdentity& identity,
                                       const std::string& name) {
  // Without this, an empty DNS entry would equal an empty expected name.
  if (name.empty()) return false;
  if (!identity.dns_names.empty()) {
    for (const std::string& dns : identity.dns_names) {
      if (DnsNameMatches(dns, name)) return true;
    }
    return false;
  }
  return !identity.common_name.empty() &&
         strcasecmp(identity.common_name.c_str(), name.c_str()) == 0;
}

std::string PeerIdentityUtil::ExpectedNodeCommonName(const net::Ip6Address& address) {
  auto map = MapCache().Get(FLAGS_tolvane_node_ip_cn_map_json_file_name);
  if (map) {
    auto it = map->find(address.IpAddrStr(false));
    if (it == map->end() && address.IsLoopbackAddress()) {
      it = map->find(Utils::GetNonVipIpAddress());
    }
    if (it != map->end()) return it->second;
  }
  return FLAGS_grpc_server_default_cn;
}

bool PeerIdentityUtil::CheckNodePeer(const net::ProtoRpc& rpc, std::string* detail) {
  const std::shared_ptr<const net::PeerIdentity> identity = rpc.peer_identity();
  if (!identity) return true;
  const auto& connection = rpc.connection_handle();
  // Without a remote endpoint, expected stays empty and the call falls through to the refusal: an
  // identity that cannot be tied to an address is not accepted.
  const auto remote = connection ? connection->remote_endpoint() : nullptr;
  std::string expected;
  if (remote) {
    expected = ExpectedNodeCommonName(remote->ip());
    if (IdentityHasName(*identity, expected)) return true;
    // A peer on this host that did not bind its socket comes from the
    // loopback address the kernel picks for any loopback destination,
    // which says nothing about the node: any node's name will do.
    if (IsDefaultLoopbackSource(remote->ip()) && HasAnyNodeName(*identity)) return true;
  }
  if (detail) {
    *detail = "Received RPC from a peer whose certificate does not name the node at its address. "
              "Expected common name: " +
              expected + ". Certificate: " + Describe(*identity) +
              ". TCP endpoint of the sender: " + (remote ? remote->ToString() : std::string());
  }
  return false;
}

bool PeerIdentityUtil::CheckNodeSender(const net::ProtoRpc& rpc, int64_t sender_node_id,
                                       const std::vector<net::Ip6Address>& sender_addresses,
                                       std::string* detail) {
  const std::shared_ptr<const net::PeerIdentity> identity = rpc.peer_identity();
  if (!identity) return true;
  if (sender_addresses.empty()) return CheckNodePeer(rpc, detail);
  std::string expected;
  // One match among the addresses is enough. The remote endpoint plays no part in this decision
  // and just appears in the refusal text.
  for (const net::Ip6Address& address : sender_addresses) {
    const std::string name = ExpectedNodeCommonName(address);
    if (IdentityHasName(*identity, name)) return true;
    if (!expected.empty()) expected += " or ";
    expected += name + " (node " + std::to_string(sender_node_id) + " at " +
                address.IpAddrStr(false) + ")";
  }
  if (detail) {
    const auto& connection = rpc.connection_handle();
    const auto remote = connection ? connection->remote_endpoint() : nullptr;
    *detail = "Received RPC whose sender node id " + std::to_string(sender_node_id) +
              " is not the node its certificate names. Expected common name: " + expected +
              ". Certificate: " + Describe(*identity) +
              ". TCP endpoint of the sender: " + (remote ? remote->ToString() : std::string());
  }
  return false;
}

bool PeerIdentityUtil::TenantOfIdentity(const net::PeerIdentity& identity,
                                        std::string* tenant_id) {
  CHECK(tenant_id);
  tenant_id->clear();
  const std::string prefix = kTenantUriPrefix;
  for (const std::string& uri : identity.uris) {
    // A URI that is just the prefix holds no tenant id and is skipped like a foreign one.
    if (uri.size() <= prefix.size() || uri.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string tenant = uri.substr(prefix.size());
    // The same tenant twice is accepted. Two different ones, such as t1 and t2, clear the output,
    // so a caller does not go on with the first.
    if (!tenant_id->empty() && *tenant_id != tenant) {
      tenant_id->clear();
      return false;
    }
    *tenant_id = tenant;
  }
  return true;
}

std::string PeerIdentityUtil::Describe(const net::PeerIdentity& identity) {
  std::string text = "CN=" + identity.common_name;
  for (const std::string& dns : identity.dns_names) text += " DNS:" + dns;
  for (const std::string& uri : identity.uris) text += " URI:" + uri;
  return text;
}

}  // namespace velantra::tolvane
