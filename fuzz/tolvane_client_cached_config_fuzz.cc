// The cached cluster configuration as master discovery reads it: any file
// either loads or is refused with a reason, and every node's address either
// parses or is passed over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "configs/cluster_config.pb.h"
#include "open_util/net/ip6_address.h"
#include "tolvane_client_file_fuzz_util.h"
#include "util/storage/proto_file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = tolvane_client_fuzz::ScratchPath("cached_cluster_config.protobin");
  tolvane_client_fuzz::WriteScratch(path, data, size);
  std::string error;
  auto config = velantra::ProtoFileUtil::LoadProtoFromFile<velantra::configs::ClusterConfigProto>(path, false, &error);
  if (!config) {
    // A present file that does not load must say why.
    if (error.empty()) abort();
    return 0;
  }
  const int n = config->node_vec_size();
  for (int32_t retries : {0, 1, 7, 2147483647}) {
    if (n <= 1) break;
    const auto& node = config->node_vec(retries % n);
    if (node.has_ip()) (void)velantra::net::Ip6Address::Parse(node.ip());
  }
  return 0;
}
