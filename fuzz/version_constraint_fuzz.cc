// Version constraints from outside: any text is a result or an error,
// never a crash or a fatal stop.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/version_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('\n');
  const std::string version = cut == std::string::npos ? "6.5.1" : text.substr(0, cut);
  const std::string constraint = cut == std::string::npos ? text : text.substr(cut + 1);
  auto [ok, err] = velantra::utils::TryCheckSemVersionConstraints(version, constraint);
  if (err && ok) __builtin_trap();
  if (constraint.empty() && !ok) __builtin_trap();
  if (ok && !constraint.empty() && !velantra::utils::IsReleaseVersion(version)) __builtin_trap();
  return 0;
}
