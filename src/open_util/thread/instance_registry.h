// A process-wide set of live objects of one kind (event drivers, thread
// pools), listed by the diagnostic pages.
#pragma once

#include <glog/logging.h>

#include <functional>
#include <unordered_set>

#include "open_util/thread/spin_lock.h"

namespace velantra::thread {

template <typename T>
class InstanceRegistry {
 public:
  // Made on first use and never destroyed.
  static InstanceRegistry* Singleton() {
    static InstanceRegistry* const registry = new InstanceRegistry;
    return registry;
  }

  // Fatal when the object is already registered.
  void Add(const T* object) {
    ScopedSpinLocker sl(&lock_);
    CHECK(set_.emplace(object).second) << "registered twice";
  }
  // Fatal when the object is not registered.
  void Remove(const T* object) {
    ScopedSpinLocker sl(&lock_);
    CHECK(set_.erase(object)) << "not registered";
  }
  // The visitor runs under the registry lock: it must not add or remove.
  void Visit(const std::function<void(const T*)>& visitor) const {
    ScopedSpinLocker sl(&lock_, false);
    for (const T* object : set_) visitor(object);
  }

 private:
  mutable SpinLock lock_;
  std::unordered_set<const T*> set_;
};

}  // namespace velantra::thread
