/*
 * Answers the encryption questions from two files: the content of the kernel's FIPS switch and the
 * mere existence of a marker. Function-local statics keep the answers, so a later change to either
 * file is seen only after a restart.
 */
#include "open_util/base/security_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glog/logging.h>

namespace velantra {

bool SecurityUtil::ReadFipsEnabled(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A file that cannot be opened counts as FIPS off.
  if (fd < 0) {
    return false;
  }
  char c = '0';
  ssize_t n;
  do {
    n = read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  // Linux frees the descriptor even when close is interrupted; retrying
  // could close a descriptor another thread has just been given.
  const int rc = close(fd);
  PCHECK(rc == 0 || errno == EINTR) << "close " << path;
  // Only the first byte matters; an empty file gives n == 0 and so false.
  return n == 1 && c == '1';
}

bool SecurityUtil::PathExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool SecurityUtil::IsDodinModeEnabled() {
  static const bool enabled = ReadFipsEnabled(kFipsEnabledFilepath);
  return enabled;
}

bool SecurityUtil::IsInternodeEncryptionFeatureEnabled() {
  static const bool enabled = PathExists(kInternodeEncryptionEnabledFilepath);
  return enabled;
}

bool SecurityUtil::IsProtoRpcEncryptionEnabled() {
  return IsDodinModeEnabled() || IsInternodeEncryptionFeatureEnabled();
}

}  // namespace velantra
