// The SSH server configuration reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/net/cluster_ssh_util.h"

// Any text, empty included, has to give a port of zero or more; a negative answer traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  std::string text(reinterpret_cast<const char*>(data), size);
  int32_t port = velantra::utils::net::SshPortFromConfig(text);
  if (port < 0) __builtin_trap();
  return 0;
}
