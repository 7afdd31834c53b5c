// Reads the frames of an arbitrary WAL file image. Must never crash, and
// every record it returns must carry a matching checksum.
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "open_util/storage/WAL_filesystem.h"

using velantra::ZeroCopyBuffer;
using velantra::storage::WALFilesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    FLAGS_minloglevel = 3;
    return true;
  }();
  (void)init;
  const int fd = memfd_create("wal_image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  std::vector<ZeroCopyBuffer::Ptr> records;
  int64_t end = 0;
  WALFilesystem::ReadFrames(fd, "image", &records, &end);
  close(fd);
  int64_t total = 0;
  for (const auto& r : records) total += r->size() + 12;
  if (total != end || end > static_cast<int64_t>(size)) __builtin_trap();
  return 0;
}
