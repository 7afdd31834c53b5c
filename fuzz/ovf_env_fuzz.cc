// The OVF environment document of ESX VMs: any text parses into a record or
// an error, never a crash, and the network properties taken from a record are
// always the six known keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/hal/platform_esx.h"
#include "util/utils/lan_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  using namespace velantra;
  auto [env, err] =
      utils::ovf::ParseOvfEnv(std::string(reinterpret_cast<const char*>(data), size));
  if (err) return 0;
  const auto props = hal::CollectOvfNetworkProperties(env);
  if (props.size() != 6) __builtin_trap();
  for (const auto& [key, value] : props) {
    if (value.empty()) continue;
    bool given = false;
    for (const auto& p : env.PropertySection.Properties) given = given || p.Value == value;
    if (!given) __builtin_trap();
  }
  return 0;
}
