/*
 * Collects initializer functions during static initialisation and calls them later in one pass.
 * Register fills a process-wide map, RunAllInitializers walks it and then sets the flag that
 * HaveAllInitializersRun returns.
 */
#include "open_util/thread/module.h"

#include <glog/logging.h>

#include <unordered_map>
#include <utility>

#include "open_util/thread/spin_lock.h"

namespace velantra::thread {
namespace {

struct ModuleRegistryImpl {
  SpinLock lock;
  bool initializers_run_ = false;
  // Keyed by the name pointer, not the text.
  std::unordered_map<const char*, void (*)()> module_initializer_map_;

  static ModuleRegistryImpl* GetInstance() {
    // Built on the first call, so Register works whichever translation unit is initialised first.
    static ModuleRegistryImpl* instance = new ModuleRegistryImpl;
    return instance;
  }
};

}  // namespace

bool ModuleRegistry::Register(const char* module_name, void (*func)()) {
  ModuleRegistryImpl* impl = ModuleRegistryImpl::GetInstance();
  ScopedSpinLocker sl(&impl->lock);
  CHECK(impl->module_initializer_map_.insert(std::make_pair(module_name, func)).second)
      << "Module " << module_name << " already registered";
  return true;
}

void ModuleRegistry::RunAllInitializers() {
  ModuleRegistryImpl* impl = ModuleRegistryImpl::GetInstance();
  CHECK(!impl->initializers_run_);
  // Map order is unspecified: an initializer that needs another one must call it directly. The
  // flag still reads false in here.
  for (const auto& [name, func] : impl->module_initializer_map_) func();
  impl->initializers_run_ = true;
}

bool ModuleRegistry::HaveAllInitializersRun() {
  return ModuleRegistryImpl::GetInstance()->initializers_run_;
}

}  // namespace velantra::thread
