// "udevadm info --query=property" output: a property is found as the whole
// rest of its own line or reported missing, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/disk_info.h"
#include "util/utils/exec_utils.h"

namespace {

// Every command prints the fuzz input.
class Echo : public velantra::utils::ExecuteUtilServicer {
 public:
  std::string output;
  velantra::utils::ExecResult Execute(const std::string&, const std::vector<std::string>&,
                                      const velantra::utils::ExecOptions&) override {
    velantra::utils::ExecResult r;
    r.output = output;
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  using namespace velantra;
  static auto* echo = [] {
    auto e = std::make_shared<Echo>();
    utils::SetExUtilsForTesting(e);
    return e.get();
  }();
  echo->output.assign(reinterpret_cast<const char*>(data), size);
  for (const char* property : {"VENDOR", "ID_VENDOR", "ID_SCSI_SERIAL"}) {
    auto [value, err] = utils::GetDiskPropertyFromUdevadm("/dev/sda", property);
    if (value.find('\n') != std::string::npos) __builtin_trap();
    if (!err && echo->output.find(std::string(property) + "=" + value) == std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
