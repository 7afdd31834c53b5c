// "lsblk -P" listings: the line reader gives entries with every column or an
// error, never a crash or a fatal stop, and the tier classification of a VM's
// disks takes whatever the reader accepted.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/hal/disk_kinds.h"
#include "util/utils/disk_info.h"
#include "util/utils/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  using namespace velantra;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto [entries, err] = utils::ParseLsBlkPairs(text);
  if (err) {
    if (!entries.empty()) __builtin_trap();
    return 0;
  }
  for (const auto& e : entries) {
    for (const auto& col : utils::Split(utils::kLsBlkColumns, ",", true, true)) {
      (void)e.GetValue(col);
    }
  }
  (void)hal::getDevNamesWithMountpoints(entries, {"/", "/mnt/resource"});
  auto [smallest, serr] = hal::getDevNamesOfSmallestSizeDisks(entries, {});
  if (!serr) {
    for (const auto& name : smallest) {
      bool listed = false;
      for (const auto& e : entries) listed = listed || e.GetValue("NAME") == name;
      if (!listed) __builtin_trap();
    }
  }
  return 0;
}
