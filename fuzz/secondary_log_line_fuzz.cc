// Lines of the secondary leveled logger routed into the leveled log.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/context-logger/context_logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  std::string line(reinterpret_cast<const char*>(data), size);
  // A FATAL line ends the program by design.
  if (line.size() >= velantra::utils::ctxlogger::SecondaryLogWriter::kHeaderBytes &&
      line[0] == 'F') {
    return 0;
  }
  velantra::utils::ctxlogger::SecondaryLogWriter w;
  if (w.Write(line) != line.size()) __builtin_trap();
  return 0;
}
