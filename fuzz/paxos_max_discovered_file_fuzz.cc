// Loads arbitrary bytes as the catch-up puller's maximum-discovered file.
// Must never crash: a damaged file gives an error text, never a value.
#include <glog/logging.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tolvane/server/paxos/acceptor/acceptor.pb.h"
#include "util/storage/proto_file_util.h"

using velantra::ProtoFileUtil;
using velantra::tolvane::server_paxos::acceptor::MaxDiscoveredInstance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    return "/tmp/paxos_max_discovered_fuzz." + std::to_string(getpid());
  }();
  FILE* f = fopen(path.c_str(), "wb");
  CHECK(f);
  CHECK_EQ(fwrite(data, 1, size, f), size);
  fclose(f);
  std::string error;
  auto loaded = ProtoFileUtil::LoadProtoFromFile<MaxDiscoveredInstance>(path, false, &error);
  CHECK(loaded || !error.empty());
  unlink(path.c_str());
  return 0;
}
