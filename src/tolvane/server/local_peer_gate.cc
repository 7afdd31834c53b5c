/*
 * Decides from socket addresses whether a caller sits on this node, and turns others away at two
 * different points. SunRPC is judged once per connection: LocalPeerSink wraps the real sink and
 * either forwards the descriptor or closes it. HTTP is judged per request, by a filter that
 * returns a refusal with a text. Both consult their flag at each decision rather than when they
 * are built.
 */
#include "tolvane/server/local_peer_gate.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/net/http_rpc.h"
#include "open_util/net/ip6_address.h"

DEFINE_bool(tolvane_sunrpc_serve_remote_peers, false,
            "Serve SunRPC, which authenticates no caller, to clients and peers on other nodes "
            "too. Off: only this node's own callers reach SunRPC; others use mutual-TLS gRPC.");
DEFINE_bool(tolvane_http_serve_remote_peers, false,
            "Serve the HTTP pages (status, master lookup, initializedz) to other nodes too. "
            "Off: requests from other nodes get 403.");

namespace velantra::tolvane::server {

namespace {

// IPv4 and IPv6 both become an Ip6Address so that two ends can be compared; another family, such
// as AF_UNIX, gives nullopt.
std::optional<net::Ip6Address> AddressOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    return net::Ip6Address(
        static_cast<uint32_t>(reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr));
  }
  if (ss.ss_family == AF_INET6) {
    return net::Ip6Address(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr);
  }
  return std::nullopt;
}

// Reads the far end when `peer` is true, else the near end. A failure, such as getpeername on a
// socket no longer connected, gives nullopt, which PeerIsOnThisNode counts as not local.
std::optional<net::Ip6Address> End(int sock, bool peer) {
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof(ss));
  socklen_t len = sizeof(ss);
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? getpeername(sock, sa, &len) : getsockname(sock, sa, &len)) != 0) {
    return std::nullopt;
  }
  return AddressOf(ss);
}

class LocalPeerSink : public net::ConnectionSink {
 public:
  explicit LocalPeerSink(std::shared_ptr<net::ConnectionSink> inner) : inner_(std::move(inner)) {}

  void AddConnection(int sock) override {
    // The descriptor goes one of two ways: to the inner sink, or to the close below.
    if (FLAGS_tolvane_sunrpc_serve_remote_peers || PeerIsOnThisNode(sock)) {
      inner_->AddConnection(sock);
      return;
    }
    const auto peer = End(sock, true);
    // One refusal in 100 is logged, starting with the first, so a client that keeps reconnecting
    // does not flood the log.
    LOG_EVERY_N(WARNING, 100) << "Closed a SunRPC connection from "
                              << (peer ? peer->ToString() : std::string("an unknown peer"))
                              << ": SunRPC serves only this node; other nodes use gRPC with TLS "
                                 "(--tolvane_sunrpc_serve_remote_peers opens it)";
    close(sock);
  }
  // The TLS override table keys on the server behind the sink.
  const void* target() const override { return inner_->target(); }

 private:
  const std::shared_ptr<net::ConnectionSink> inner_;
};

}  // namespace

bool PeerIsOnThisNode(int sock) {
  const auto peer = End(sock, true);
  if (!peer) return false;
  if (peer->IsLoopbackAddress()) return true;
  // The node calling its own address: the kernel never routes that off it.
  const auto local = End(sock, false);
  return local && local->IsEqual(*peer);
}

std::shared_ptr<net::ConnectionSink> LocalPeerSunRpcSink(
    std::shared_ptr<net::ConnectionSink> sunrpc) {
  CHECK(sunrpc);
  return std::make_shared<LocalPeerSink>(std::move(sunrpc));
}

net::HttpServer::RequestFilter LocalPeerHttpFilter() {
  return [](const net::HttpRpc& rpc) -> std::pair<bool, std::string> {
    // In the returned pair, true means refuse and the string is the reason; false lets the request
    // through.
    if (FLAGS_tolvane_http_serve_remote_peers || rpc.request()->IsLocal()) return {false, ""};
    return {true, "This node serves its pages to other nodes only with "
                  "--tolvane_http_serve_remote_peers."};
  };
}

void WarnOfRemotePeerAccess() {
  if (FLAGS_tolvane_sunrpc_serve_remote_peers) {
    LOG(WARNING) << "--tolvane_sunrpc_serve_remote_peers is set: SunRPC, which authenticates no "
                    "caller, is served to every host that reaches the port";
  }
  if (FLAGS_tolvane_http_serve_remote_peers) {
    LOG(WARNING) << "--tolvane_http_serve_remote_peers is set: the status pages are served to "
                    "every host that reaches the port";
  }
}

}  // namespace velantra::tolvane::server
