// Any bytes parsed partially as a cluster configuration record and run
// through the view's validate mode: no crash and no exit, whatever the
// record breaks; a record that validates cleanly also builds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "configs/cluster_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velantra::configs::ClusterConfig;
  using velantra::configs::ClusterConfigProto;
  auto proto = std::make_shared<ClusterConfigProto>();
  if (!proto->ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  // Keep the host out of it: the first node is the local one.
  proto->set_test_mode(true);
  std::shared_ptr<const ClusterConfigProto> record = proto;
  if (ClusterConfig::Validate(record, 1).empty()) {
    ClusterConfig config("cluster_config", record, 1);
  }
  return 0;
}
