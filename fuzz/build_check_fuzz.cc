// Parses arbitrary bytes as a generated message and re-serializes it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "build_check/echo.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velantra::build_check::EchoRequest request;
  if (request.ParseFromArray(data, static_cast<int>(size))) {
    std::string out;
    request.SerializeToString(&out);
  }
  return 0;
}
