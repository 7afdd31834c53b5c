#include "tolvane/server/address_manager/address_manager.h"

#include <glog/logging.h>

#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server {

bool WriteEndpointFile(const TolvaneEndpointProto& proto, const std::string& path) {
  return ProtoFileUtil::TryWriteProtoToFile(proto, path, kEndpointFileTmpSuffix,
                                            /*text_format=*/false, /*checksum=*/false);
}

std::shared_ptr<const TolvaneEndpointProto> LoadEndpointFile(const std::string& path) {
  std::string error;
  auto proto =
      ProtoFileUtil::LoadProtoFromFile<TolvaneEndpointProto>(path, /*text_format=*/false, &error);
  if (!proto && !error.empty()) LOG(ERROR) << error;
  return proto;
}

std::string EndpointText(const net::IpTransportEndpoint& endpoint) { return endpoint.ToString(); }

net::TcpEndpoint::PtrConst EndpointOfNode(const TolvaneEndpointProto& proto, int64_t node_id) {
  const auto it = proto.endpoint_map().find(node_id);
  if (it == proto.endpoint_map().end()) return nullptr;
  auto endpoint = net::TcpEndpoint::Parse(it->second);
  if (!endpoint) {
    LOG(ERROR) << "Ignoring endpoint " << it->second << " of node " << node_id
               << ": not an endpoint text";
    return nullptr;
  }
  return std::make_shared<const net::TcpEndpoint>(*endpoint);
}

}  // namespace velantra::tolvane::server
