#pragma once

#include <memory>

namespace velantra::storage {

// Owns one open POSIX descriptor and closes it with the last owner.
class FileDescriptor {
 public:
  // A failed open leaves fd() at -1.
  FileDescriptor(const char* path, int flags);
  FileDescriptor(const char* path, int flags, int mode);
  ~FileDescriptor();

  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // Adopts `fd`.
  static std::shared_ptr<FileDescriptor> Create(int fd);

  int fd() const { return fd_; }

 private:
  explicit FileDescriptor(int fd) : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace velantra::storage
