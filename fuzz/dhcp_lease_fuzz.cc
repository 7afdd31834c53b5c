// dhclient lease files: any content gives leases or an error, never a crash,
// and no value read from a lease is empty or keeps a quote or a blank.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/net_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  using namespace velantra;
  static const std::string path = [] {
    static char dir[] = "/tmp/dhcp_lease_fuzz.XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(dir); });
    return std::string(dir) + "/dhclient--bond0.lease";
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto [leases, err] = utils::GetDhcpLeases(path);
  for (const auto& l : leases) {
    for (const auto* list : {&l.Routers, &l.DnsServers, &l.SubnetMask, &l.DomainNames}) {
      for (const auto& v : *list) {
        if (v.empty() || v.find_first_of("\" ") != std::string::npos) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
