#pragma once

// Uses up the process's descriptor table for a test, leaving `spare` free,
// under a soft limit of at most 4096; all is given back at destruction.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace velantra::testing {

class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int spare) {
    ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    if (ok_) {
      struct rlimit low = saved_;
      low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 4096);
      ok_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  ~DescriptorsUsedUp() {
    for (int fd : held_) ::close(fd);
    if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  struct rlimit saved_ = {};
  bool ok_ = false;
  std::vector<int> held_;
};

}  // namespace velantra::testing
