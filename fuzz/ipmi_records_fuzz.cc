// BMC replies as ipmitool prints them: FRU, LAN, user-list, SDR, HPM, address
// and credential-reply parsers give
// records or errors on any text, never a crash or a fatal stop.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/ipmiutils/ipmitool_hpm.h"
#include "util/ipmiutils/ipmitool_local.h"
#include "util/ipmiutils/ipmitool_sdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)velantra::ipmiutils::ParseFruInfo(text);
  (void)velantra::ipmiutils::ParseLanInfo(text);
  auto [list, err] = velantra::ipmiutils::ParseUserList(text);
  for (const auto& u : list.UserList) {
    if (u.Id > list.MaxUserId) __builtin_trap();
  }
  auto [records, sdr_err] = velantra::ipmiutils::ParseIpmiSdrRecord(text);
  if (sdr_err && !records.empty()) __builtin_trap();
  (void)velantra::ipmiutils::ParseHpmComponents(text);
  (void)velantra::ipmiutils::ParseHpmUpgradeMarks(text);
  (void)velantra::ipmiutils::ParseIpmb0Address(text);
  for (size_t n : {5, 7, 8, 10}) {
    auto [part, perr] = velantra::ipmiutils::DecodeCredentialPart(text, n);
    if (!perr && part.size() != n) __builtin_trap();
  }
  return 0;
}
