// Thread identities: the pthread handle executors compare against, the
// kernel thread numbers and the process's thread group id.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace velantra::thread {

class ThreadId {
 public:
  ThreadId() = default;
  explicit ThreadId(pthread_t handle) : handle_(handle) {}

  static ThreadId Self() { return ThreadId(pthread_self()); }
  // The calling thread's kernel thread number.
  static int64_t KernelVal();
  // Kernel thread numbers of all threads of the process.
  static std::vector<int32_t> KernelValList();

  pthread_t handle() const { return handle_; }
  uint64_t value() const { return static_cast<uint64_t>(handle_); }

  bool operator==(const ThreadId& o) const { return pthread_equal(handle_, o.handle_); }

 private:
  pthread_t handle_{};
};

struct ThreadIdHash {
  size_t operator()(const ThreadId& id) const { return static_cast<size_t>(id.value()); }
};

class ThreadGroupId {
 public:
  // Read from /proc/self/status on every call.
  static int32_t Get();
  // The thread group id in the text of a status file; -1 when absent.
  static int32_t ParseStatus(std::string_view contents);
};

}  // namespace velantra::thread
