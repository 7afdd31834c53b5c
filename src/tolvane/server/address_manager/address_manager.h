// The address manager's endpoint map on disk and its endpoint texts.
//
// The map (node id to "a.b.c.d:port" or "[v6]:port") lives in the endpoint
// file as the bare wire form of one TolvaneEndpointProto: an empty map is a
// zero-byte file, any other starts with 0x12. The file is only ever
// replaced whole (temporary file "_tmp", fsync, rename, directory fsync).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "open_util/net/transport_endpoint.h"
#include "tolvane/server/address_manager/address_manager.pb.h"

namespace velantra::tolvane::server {

inline constexpr char kEndpointFileName[] = "endpoint_info.protobin";
inline constexpr char kEndpointFileTmpSuffix[] = "_tmp";

// Replaces the file at `path` with `proto`. False, with the failed step
// logged, when the new content was not committed; the old file then stays
// as it was (unless only the directory sync failed).
bool WriteEndpointFile(const TolvaneEndpointProto& proto, const std::string& path);

// The map stored at `path`, or null: silently when there is no file, with
// the reason logged at ERROR when it cannot be opened, read, checked (an
// optional checksum header is accepted) or parsed. Never fatal.
std::shared_ptr<const TolvaneEndpointProto> LoadEndpointFile(const std::string& path);

// The endpoint text of `endpoint`, as stored in the map.
std::string EndpointText(const net::IpTransportEndpoint& endpoint);

// The endpoint stored for `node_id`, or null when there is none or its text
// is not an endpoint text (it may come from a peer or a damaged file; such
// an entry is logged and ignored).
net::TcpEndpoint::PtrConst EndpointOfNode(const TolvaneEndpointProto& proto, int64_t node_id);

}  // namespace velantra::tolvane::server
