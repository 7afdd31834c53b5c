#pragma once

// Blocking helpers over POSIX files. Fatal variants guard preconditions the
// caller must meet; the others log and report failure through the result.

#include <cstdint>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "util/storage/file_descriptor.h"

namespace velantra::storage {

class FileUtil {
 public:
  // Fatal when the file cannot be opened.
  static std::shared_ptr<FileDescriptor> OpenFile(const std::string& path,
                                                  int flags);
  static std::shared_ptr<FileDescriptor> CreateOrOpen(const std::string& path,
                                                      int flags, uint32_t mode);

  // Truncates to `new_size`, or with `allocate` allocates the region from
  // `current_size` to `new_size`.
  static bool ExtendFile(int fd, int64_t current_size, int64_t new_size,
                         bool allocate);

  // Writes the whole buffer (at `offset`, or the current position when
  // negative) and syncs the data.
  static bool WriteFile(int fd, const std::shared_ptr<const ZeroCopyBuffer>& buf,
                        int64_t offset);

  // Replaces `path` in one step through a 0600 temporary file beside it.
  // The directory is not synced: call DirUtil::SyncParentDir for that.
  static bool AtomicWriteFile(const std::string& path,
                              const std::shared_ptr<const ZeroCopyBuffer>& buf);

  // `count` bytes (negative: to the end) from `offset`. Fatal when the file
  // cannot be opened or read; prefer MaybeReadFile for paths from outside.
  static ZeroCopyBuffer::Ptr ReadFile(const std::string& path, int64_t count,
                                      int64_t offset);
  // Null (logged) when the file cannot be opened or holds fewer bytes.
  static ZeroCopyBuffer::Ptr MaybeReadFile(const std::string& path,
                                           int64_t count, int64_t offset);

  // A regular file (links followed) is at `path`.
  static bool Exists(const std::string& path);
  // Anything is at `path`.
  static bool AnyExists(const std::string& path);
  // Removes a file, link or empty directory.
  static bool Remove(const std::string& path);
  // Fatal unless `path` is a regular file.
  static uint64_t Size(const std::string& path);
  static bool CopyFile(const std::string& src, const std::string& dst,
                       bool overwrite);

  // Process-wide: whether the file system accepted fallocate (with zero
  // range). Only ever cleared.
  static bool kFallocateAvailable;
  static bool kFallocateZeroRangeAvailable;
};

}  // namespace velantra::storage
