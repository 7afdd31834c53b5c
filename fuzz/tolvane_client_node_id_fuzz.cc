// The node-id file read when a session is checked against the cluster
// configuration: any text gives an id of 0 or more, or -1.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tolvane_client_file_fuzz_util.h"
#include "util/base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = tolvane_client_fuzz::ScratchPath("node_id.json");
  tolvane_client_fuzz::WriteScratch(path, data, size);
  const int64_t id = velantra::JsonUtil::LoadIdFromJsonFile(path);
  if (id < -1) abort();
  return 0;
}
