#include "util/hal/platform_onprem.h"

#include <glog/logging.h>

namespace velantra::hal {

utils::Err SetTarquelOnPremHostname() {
  if (auto e = SetDezozozIdizaveDefaultHostname("tarquel", "node-" + hal::GetNodeSlot())) {
    LOG(INFO) << "Failed to set the hostname: " << e.text();
    return e;
  }
  return {};
}

}  // namespace velantra::hal
