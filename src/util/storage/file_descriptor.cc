/*
 * Ties a descriptor's lifetime to its object, whether the object opened it or adopted it through
 * Create.
 */
#include "util/storage/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <glog/logging.h>

namespace velantra::storage {

FileDescriptor::FileDescriptor(const char* path, int flags)
    : fd_(::open(path, flags)) {}

FileDescriptor::FileDescriptor(const char* path, int flags, int mode)
    : fd_(::open(path, flags, mode)) {}

FileDescriptor::~FileDescriptor() {
  // A failed open stored -1, so there is nothing to close; a close that fails is fatal.
  if (fd_ != -1) PCHECK(::close(fd_) >= 0);
}

std::shared_ptr<FileDescriptor> FileDescriptor::Create(int fd) {
  return std::shared_ptr<FileDescriptor>(new FileDescriptor(fd));
}

}  // namespace velantra::storage
