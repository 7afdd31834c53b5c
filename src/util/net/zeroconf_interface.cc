/*
 * Chooses the process-wide zeroconf client by a flag read on each call; each implementation is a
 * function-local static, built once on first use even when several threads ask together.
 */
#include "util/net/zeroconf_interface.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/net/qa/in_memory_zeroconf.h"
#include "util/net/zeroconf.h"

DEFINE_bool(zeroconf_use_in_memory_impl, false,
            "Use the in-process zeroconf client instead of the one over the Avahi daemon "
            "(for tests).");

namespace velantra::net {

ZeroconfClientInterface* ZeroconfClientInterface::GetInstance() {
  if (FLAGS_zeroconf_use_in_memory_impl) {
    static qa::InMemoryZeroconfClient in_memory;
    return &in_memory;
  }
  static ZeroconfClient avahi;
  return &avahi;
}

}  // namespace velantra::net
