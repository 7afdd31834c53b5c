// Interface files and the network card report as read from a node: no
// crash and no fatal stop on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/netutils/bonds.h"
#include "util/utils/nic_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string text(reinterpret_cast<const char*>(data), size);
  velantra::netutils::IfCfgParams p = velantra::netutils::ParseIfCfgText(text, "/f");
  for (const auto& [key, value] : p.KvMap) {
    // A value that passes the check holds nothing the scripts would run.
    if (!velantra::netutils::CheckIfCfgValue(key, value) &&
        value.find_first_of("$`;\n\\'") != std::string::npos) {
      __builtin_trap();
    }
  }
  (void)velantra::utils::ParseLshwNetwork(text);
  return 0;
}
