// Parses arbitrary text as a binary log file name. Must never crash; a name
// that parses must name its parts again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "open_util/storage/binary_log.h"

using velantra::storage::BinaryLog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  BinaryLog::PathComponents pc;
  if (!BinaryLog::ParseComponents(name, &pc)) return 0;
  if (pc.base_name.empty() || pc.host_name.empty() || pc.user_name.empty() || pc.pid < 0) {
    __builtin_trap();
  }
  if (name.find(pc.base_name + "." + pc.host_name + "." + pc.user_name + ".log.BINARY.") ==
      std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
