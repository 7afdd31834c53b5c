// The multiplexed port's SunRPC and HTTP sides authenticate nobody, so by
// default they serve only peers on this node: a loopback peer, or one that
// reached the node's own address from the node. Clients and peers elsewhere
// use the mutual-TLS gRPC port. Flags open either side to the network.
#pragma once

#include <memory>

#include <gflags/gflags_declare.h>

#include "open_util/net/connection_multiplexer.h"
#include "open_util/net/http_server.h"

DECLARE_bool(tolvane_sunrpc_serve_remote_peers);
DECLARE_bool(tolvane_http_serve_remote_peers);

namespace velantra::tolvane::server {

// Whether the peer of the connected TCP socket is on this node; false when
// either end cannot be read.
bool PeerIsOnThisNode(int sock);

// Hands `sunrpc` the connections of peers on this node, and those of every
// peer while --tolvane_sunrpc_serve_remote_peers is set; closes the others
// before a byte of theirs is read.
std::shared_ptr<net::ConnectionSink> LocalPeerSunRpcSink(
    std::shared_ptr<net::ConnectionSink> sunrpc);

// Refuses (403) every request from another node unless
// --tolvane_http_serve_remote_peers is set.
net::HttpServer::RequestFilter LocalPeerHttpFilter();

// A WARNING at start for each side the flags open to the network.
void WarnOfRemotePeerAccess();

}  // namespace velantra::tolvane::server
