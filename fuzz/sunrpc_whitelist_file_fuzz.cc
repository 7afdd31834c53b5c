// A whitelist file of any content: read, or refused as a whole, never a
// crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "open_util/net/protorpc_transport_sunrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/sunrpc_whitelist_fuzz." + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  auto list = velantra::net::NativeSunrpcWhitelist::LoadFromFile(path);
  list->ShouldForceSunRpcForPerformance("velantra.a.Svc", "M", 20000);
  unlink(path.c_str());
  return 0;
}
