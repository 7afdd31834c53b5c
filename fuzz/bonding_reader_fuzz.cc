// The bonding and interface readers on any text the kernel's files could
// hold: no crash and no fatal stop. The first byte picks the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/netutils/interface.h"
#include "util/utils/node_root.h"

namespace {

// Never destroyed: the exit handler still needs it.
const std::string& Root() {
  static const std::string* const root = [] {
    char templ[] = "/tmp/bonding_reader_fuzz.XXXXXX";
    if (::mkdtemp(templ) == nullptr) std::abort();
    auto* dir = new std::string(templ);
    // ofstream creates files but not directories, so each directory the target writes into must
    // exist first. The second call also creates bond0 itself, which holds mtu.
    std::filesystem::create_directories(*dir + "/proc/net/bonding");
    std::filesystem::create_directories(*dir + "/sys/class/net/bond0/bonding");
    // The readers take only an interface name, so the root is set here. Write() calls Root()
    // first, which puts this ahead of the first read.
    velantra::utils::SetNodeRootForTesting(*dir);
    // atexit takes a plain function pointer, so the lambda cannot capture dir and calls Root()
    // again. The error_code overload reports filesystem errors without throwing, as an exception
    // leaving an exit handler would terminate the process.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Root(), ec);
    });
    return dir;
  }();
  return *root;
}

// The temporary stream is flushed and closed at the end of the statement, so the reader called
// next sees the whole text. Truncation drops what a longer earlier input left.
void Write(const std::string& node_path, const std::string& text) {
  std::ofstream(Root() + node_path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  if (size == 0) return 0;
  // The size check above keeps size - 1 from wrapping; a one-byte input writes an empty file.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace nu = velantra::netutils;
  // For example, a first byte of 7 gives 2, xmit_hash_policy; 9 gives 4, the mtu default.
  switch (data[0] % 5) {
    case 0:
      Write("/proc/net/bonding/bond0", text);
      (void)nu::GetLocalNodeBondingActiveSlave("bond0");
      break;
    case 1:
      Write("/sys/class/net/bond0/bonding/mode", text);
      (void)nu::GetLocalNodeBondingMode("bond0");
      break;
    case 2:
      Write("/sys/class/net/bond0/bonding/xmit_hash_policy", text);
      (void)nu::GetLocalNodeBondingXmitHashPolicy("bond0");
      break;
    case 3:
      Write("/sys/class/net/bond0/bonding/lacp_rate", text);
      (void)nu::GetLocalNodeLacpRate("bond0");
      break;
    default:
      Write("/sys/class/net/bond0/mtu", text);
      (void)nu::GetLocalNodeMtu("bond0");
      break;
  }
  return 0;
}
