/*
 * Clears away temporary files whose writer died before the rename. A writer keeps a TempFileLock
 * on its file; the cleanup scans the target's directory, picks entries by name and tries the same
 * kind of lock on them, so a file that is still being written fails the attempt and stays.
 */
#include "open_util/base/temp_file_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <glog/logging.h>

namespace velantra {

bool IsTempFileLeftoverName(const std::string& target_name,
                            const std::string& infix,
                            const std::string& entry) {
  const std::string prefix = target_name + infix;
  if (target_name.empty() || infix.empty() || entry.size() != prefix.size() + 6 ||
      entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  // isalnum is undefined for negative char values, hence the cast.
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  }
  return true;
}

// An flock belongs to the open file description, which the duplicate shares, so it stays held
// after the caller closes fd.
TempFileLock::TempFileLock(int fd) : lock_fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
  if (lock_fd_ >= 0 && flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

TempFileLock::~TempFileLock() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

void RemoveTempFileLeftovers(const std::string& target_path,
                             const std::string& infix) {
  const size_t slash = target_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : target_path.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? target_path : target_path.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = readdir(d)) {
    const std::string entry_name = entry->d_name;
    if (!IsTempFileLeftoverName(name, infix, entry_name)) continue;
    const std::string full = dir + "/" + entry_name;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from blocking
    // the scan.
    const int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // A writer that is still alive holds the lock.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      LOG(INFO) << "Removing leftover temporary file " << full;
      // The name may have vanished since it was read, which is as good as removing it.
      if (unlink(full.c_str()) != 0 && errno != ENOENT) {
        PLOG(ERROR) << "Cannot remove " << full;
      }
    }
    close(fd);
  }
  closedir(d);
}

}  // namespace velantra
