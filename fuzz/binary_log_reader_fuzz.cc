// Reads arbitrary bytes as a binary log file. Must never crash, and every
// record's elements must cover its payload exactly.
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "open_util/storage/binary_log.h"

using velantra::storage::BinaryLog;

// Copies the input into an in-memory file, reads it back through BinaryLog::Reader until Read()
// yields nothing, and traps when a record's element sizes do not add up to its payload size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    FLAGS_minloglevel = 3;
    return true;
  }();
  (void)init;
  const int fd = memfd_create("binlog_image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  BinaryLog::Reader::Params params;
  // Opening this path gives a new file description at offset 0, so the write above needs no
  // rewind. The number is only valid while fd stays open, hence the close after the reader's
  // scope.
  params.log_file_path = "/proc/self/fd/" + std::to_string(fd);
  params.descriptor_pool = google::protobuf::DescriptorPool::generated_pool();
  params.protobuf_name_regex = (size & 1) ? "velantra\\..*" : "";
  {
    BinaryLog::Reader reader(params);
    while (auto record = reader.Read()) {
      int64_t sum = 0;
      for (const auto& e : record->elements) sum += e.size;
      if (sum != record->payload->size()) __builtin_trap();
    }
  }
  close(fd);
  return 0;
}
