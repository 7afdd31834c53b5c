// A master advertisement from arbitrary bytes, read the way the directory
// zeroconf client reads another host's record file, then judged by the
// master lookup: nothing may crash, and what is picked keeps the
// advertisement's invariants.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tolvane/server/master_lookup.h"
#include "tolvane/server/zeroconf_directory.h"

namespace {

// One record file in a directory made for the run and removed at exit.
struct RecordDir {
  RecordDir() {
    char tmpl[] = "/tmp/zeroconf_fuzz.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) abort();
    path = made;
  }
  ~RecordDir() {
    unlink((path + "/tolvane_master_42-7").c_str());
    rmdir(path.c_str());
  }
  std::string path;
};

const std::string& Dir() {
  static RecordDir dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velantra::tolvane::server::DirectoryZeroconfClient;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  DirectoryZeroconfClient::WriteRawRecord(Dir(), "tolvane_master_42-7", bytes);
  DirectoryZeroconfClient client(Dir());
  const auto results = client.ResolveAll("tolvane_master_42", true);
  const auto picked = velantra::tolvane::server::PickNewestMasterRecord(results, 42);
  if (picked) {
    if (picked->node_id < 0 || picked->incarnation_id != 7 || !picked->endpoint) abort();
    if (picked->endpoint->ip().IsLinkLocalAddress()) abort();
    if (!velantra::tolvane::server::TXTRecordsMatchClusterId(std::get<3>(results[0]), 42)) abort();
  }
  return 0;
}
