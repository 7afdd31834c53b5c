/*
 * Opens, extends, reads, writes, copies and queries files by path or descriptor. Opening goes
 * through one fatal helper, while MaybeReadFile opens for itself so that it can give null instead.
 * Both read methods turn a negative count into a real one before reading. AtomicWriteFile builds
 * on WriteFile: it fills and syncs a temporary file, closes it and only then renames it over the
 * target. ExtendFile remembers in two process-wide flags which fallocate modes were refused.
 */
#include "util/storage/file_util.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem.hpp>
#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/base/temp_file_leftovers.h"

namespace velantra::storage {

namespace fs = boost::filesystem;

bool FileUtil::kFallocateAvailable = true;
bool FileUtil::kFallocateZeroRangeAvailable = true;

namespace {

std::shared_ptr<FileDescriptor> OpenOrDie(const std::string& path, int flags,
                                          bool create, uint32_t mode) {
  // The mode is passed only together with O_CREAT, the case in which open reads it here. The macro
  // repeats a call interrupted by a signal (EINTR).
  const int fd = create ? TEMP_FAILURE_RETRY(open(path.c_str(), flags | O_CREAT, mode))
                        : TEMP_FAILURE_RETRY(open(path.c_str(), flags));
  PCHECK(fd >= 0) << "Unable to open file: " << path;
  return FileDescriptor::Create(fd);
}

// A negative count becomes the size of the file past `offset`.
int64_t ResolveCount(int fd, int64_t count, int64_t offset) {
  if (count >= 0) return count;
  // Seeking to the end yields the size: a 10-byte file with offset 2 resolves to 8. The position
  // then goes back to 0, so a read from the current position starts at the first byte.
  const off_t size = lseek(fd, 0, SEEK_END);
  const int64_t resolved = static_cast<int64_t>(size) - offset;
  lseek(fd, 0, SEEK_SET);
  return resolved;
}

}  // namespace

std::shared_ptr<FileDescriptor> FileUtil::OpenFile(const std::string& path,
                                                   int flags) {
  return OpenOrDie(path, flags, false, 0);
}

std::shared_ptr<FileDescriptor> FileUtil::CreateOrOpen(const std::string& path,
                                                       int flags,
                                                       uint32_t mode) {
  return OpenOrDie(path, flags, true, mode);
}

bool FileUtil::ExtendFile(int fd, int64_t current_size, int64_t new_size,
                          bool allocate) {
  if (!allocate) return TEMP_FAILURE_RETRY(ftruncate(fd, new_size)) == 0;
  const int64_t length = new_size - current_size;
  // Tries zero range first, then plain allocation. Each EOPNOTSUPP clears one flag and loops, so
  // the loop ends after two refusals at most, and later calls skip the refused modes. Any other
  // error is final.
  while (kFallocateAvailable) {
    const int mode = kFallocateZeroRangeAvailable ? FALLOC_FL_ZERO_RANGE : 0;
    if (TEMP_FAILURE_RETRY(fallocate(fd, mode, current_size, length)) == 0) {
      return true;
    }
    if (errno != EOPNOTSUPP) return false;
    if (mode == FALLOC_FL_ZERO_RANGE) {
      kFallocateZeroRangeAvailable = false;
    } else {
      kFallocateAvailable = false;
    }
  }
  // The kernel rejects a length of zero or less in the loop above; this keeps the same answer once
  // both flags are cleared.
  if (length <= 0) return false;
  // posix_fallocate returns the error number itself and does not set errno, so success is 0.
  return posix_fallocate(fd, current_size, length) == 0;
}

bool FileUtil::WriteFile(int fd, const std::shared_ptr<const ZeroCopyBuffer>& buf,
                         int64_t offset) {
  const auto [ok, written] = buf->WriteToDescriptor(fd, offset);
  // A short write counts as a failure even when the call itself reported success.
  if (!ok || written < buf->size()) {
    PLOG(ERROR) << "Write to fd " << fd << " failed";
    return false;
  }
  if (fdatasync(fd) != 0) {
    PLOG(ERROR) << "Unable to sync data in fd " << fd;
    return false;
  }
  return true;
}

bool FileUtil::AtomicWriteFile(const std::string& path,
                               const std::shared_ptr<const ZeroCopyBuffer>& buf) {
  // A writer killed before its rename leaves its temporary file behind.
  RemoveTempFileLeftovers(path, kTempFileInfix);
  // mkstemp overwrites the six X's in place, so from then on tmp holds the real name for unlink
  // and rename. The file sits beside the target because rename cannot cross file systems.
  std::string tmp = StringPrintf("%s%sXXXXXX", path.c_str(), kTempFileInfix);
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    PLOG(ERROR) << "Unable to open file " << tmp << " with error "
                << strerror(errno);
    return false;
  }
  // While the lock is held, another writer's removal of leftovers passes over this file.
  const TempFileLock lock(fd);
  // Offset -1 writes at the current position, which is 0 in a new file. WriteFile also syncs, so
  // the data is on its way to disk before the name can point to it.
  if (!WriteFile(fd, buf, -1)) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  // close can report a late write error, so it is checked before the old file is replaced.
  if (close(fd) != 0) {
    PLOG(ERROR) << "Unable to close file " << tmp;
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    PLOG(ERROR) << "Unable to rename " << tmp << " to " << path;
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

ZeroCopyBuffer::Ptr FileUtil::ReadFile(const std::string& path, int64_t count,
                                       int64_t offset) {
  auto desc = OpenFile(path, O_RDONLY);
  count = ResolveCount(desc->fd(), count, offset);
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  if (count == 0) return zcbuf;
  // Only a failed read is fatal. A short one is accepted: asking for 20 bytes of a 10-byte file
  // gives 10.
  PCHECK(zcbuf->ReadFromDescriptor(desc->fd(), count, offset));
  return zcbuf;
}

ZeroCopyBuffer::Ptr FileUtil::MaybeReadFile(const std::string& path,
                                            int64_t count, int64_t offset) {
  const int fd = TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    LOG(INFO) << "Unable to open file: " << path;
    return nullptr;
  }
  count = ResolveCount(fd, count, offset);
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  bool ok = true;
  // Zero bytes, or an offset past the end with a negative count, skips the read and gives an empty
  // buffer, not null. A 10-byte file with offset 12 resolves to -2.
  if (count > 0) {
    if (!zcbuf->ReadFromDescriptor(fd, count, offset)) {
      ok = false;
    } else if (zcbuf->size() != count) {
      LOG(ERROR) << "Error while reading from file: " << path
                 << "\nExpected read size: " << count
                 << "\nActual read size: " << zcbuf->size();
      ok = false;
    }
  }
  PCHECK(TEMP_FAILURE_RETRY(close(fd)) == 0);
  return ok ? zcbuf : nullptr;
}

bool FileUtil::Exists(const std::string& path) {
  boost::system::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

bool FileUtil::AnyExists(const std::string& path) {
  boost::system::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // Links are followed, so a dangling link counts as nothing there, as does a status that cannot
  // be determined.
  return fs::status_known(st) && fs::exists(st);
}

bool FileUtil::Remove(const std::string& path) {
  boost::system::error_code ec;
  return fs::remove(path, ec) && !ec;
}

uint64_t FileUtil::Size(const std::string& path) {
  boost::system::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  CHECK_EQ(ec.value(), boost::system::errc::success)
      << "File size determination of file: " << path
      << " failed with error: " << ec.message();
  return size;
}

bool FileUtil::CopyFile(const std::string& src, const std::string& dst,
                        bool overwrite) {
  try {
    if (!Exists(src)) {
      LOG(ERROR) << "src_file " << src << " doesn't exist";
      return false;
    }
    // This overload throws, also when dst exists and overwrite is false; the handler below turns
    // that into false.
    fs::copy_file(src, dst,
                  overwrite ? fs::copy_options::overwrite_existing
                            : fs::copy_options::none);
  } catch (const fs::filesystem_error& e) {
    LOG(ERROR) << "Caught a filesystem exception: " << e.what();
    return false;
  }
  VLOG(2) << "Copied file from " << src << " to " << dst;
  return true;
}

}  // namespace velantra::storage
