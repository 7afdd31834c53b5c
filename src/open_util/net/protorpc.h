// One RPC of the RPC framework. For now: the request identity functions that
// key maps by ProtoRpcId.
#pragma once

#include <cstddef>
#include <cstdint>

#include "open_util/net/protorpc.pb.h"

namespace velantra::net {

class ProtoRpc {
 public:
  // incarnation ^ request ^ cluster (absent: 0); constituent_id is not used.
  struct ProtoRpcIdHasher {
    size_t operator()(const ProtoRpcId& id) const {
      return static_cast<size_t>(static_cast<uint64_t>(id.incarnation_id()) ^
                                 static_cast<uint64_t>(id.request_id()) ^
                                 static_cast<uint64_t>(id.cluster_id()));
    }
  };

  // Equal incarnation, request, presence of cluster_id and cluster_id value.
  struct ProtoRpcIdComparator {
    bool operator()(const ProtoRpcId& a, const ProtoRpcId& b) const {
      return a.incarnation_id() == b.incarnation_id() && a.request_id() == b.request_id() &&
             a.has_cluster_id() == b.has_cluster_id() && a.cluster_id() == b.cluster_id();
    }
  };
};

}  // namespace velantra::net
