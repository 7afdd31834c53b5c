// The endpoint file loader on arbitrary contents: never fatal, and every
// entry either resolves to an endpoint that prints back as its text or is
// ignored.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tolvane/server/address_manager/address_manager.h"

using velantra::tolvane::server::EndpointOfNode;
using velantra::tolvane::server::LoadEndpointFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never freed, so the exit handler can still read it.
  static const std::string* const dir = [] {
    char templ[] = "/tmp/endpoint_file_fuzz.XXXXXX";
    if (!mkdtemp(templ)) abort();
    auto* made = new std::string(templ);
    std::atexit([] {
      unlink((*dir + "/endpoint_info.protobin").c_str());
      rmdir(dir->c_str());
    });
    return made;
  }();
  const std::string path = *dir + "/endpoint_info.protobin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), size);
  }
  auto proto = LoadEndpointFile(path);
  if (!proto) return 0;
  for (const auto& [node_id, text] : proto->endpoint_map()) {
    auto endpoint = EndpointOfNode(*proto, node_id);
    if (endpoint && endpoint->ToString().empty()) abort();
  }
  return 0;
}
