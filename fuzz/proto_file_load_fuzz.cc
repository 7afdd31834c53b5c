// Loads arbitrary file contents as a message file. Byte 0 picks the text or
// binary form and whether the checksum header is required; the rest is the
// file. Damaged files must give null with a message, never a crash.
#include <google/protobuf/wrappers.pb.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/storage/proto_file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string path = [] {
    char tmpl[] = "/tmp/proto_file_load_fuzz_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    static std::string made = tmpl;
    std::atexit([] { unlink(made.c_str()); });
    return made;
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  std::string error;
  velantra::ProtoFileUtil::LoadProtoFromFile<google::protobuf::StringValue>(
      path, /*text_format=*/data[0] & 1, &error,
      /*require_checksum=*/data[0] & 2);
  return 0;
}
