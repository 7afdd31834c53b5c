/*
 * Puts two wrappers in front of jemalloc's extent hooks so that newly mapped heap is excluded from
 * core dumps. The installer copies each distinct hook table, swaps its own alloc and dalloc into
 * the copy, and points the arenas at it. When an arena later calls a wrapper, the table pointer it
 * passes leads back to the saved original, which does the real work. Installation is serialized by
 * a mutex, while the wrappers look tables up without a lock.
 */
#include "open_util/base/memory_alloc_hooks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <glog/logging.h>

#include "open_util/base/malloc_wrapper.h"

namespace velantra {

using AllocHook = void* (*)(MemoryAllocHooks::ExtentHooks*, void*, size_t,
                            size_t, bool*, bool*, unsigned);
using DallocHook = bool (*)(MemoryAllocHooks::ExtentHooks*, void*, size_t,
                            bool, unsigned);
using OtherHook = void (*)();

// The order of the fields must match the allocator's own table, since its pointers are read and
// written through this type. Only alloc and dalloc are called here and need real signatures; the
// other seven are merely copied.
struct MemoryAllocHooks::ExtentHooks {
  AllocHook alloc;
  DallocHook dalloc;
  OtherHook destroy;
  OtherHook commit;
  OtherHook decommit;
  OtherHook purge_lazy;
  OtherHook purge_forced;
  OtherHook split;
  OtherHook merge;
};

namespace {

// Arenas sharing one original table share one installed table; a process
// normally has exactly one (the allocator's default).
constexpr int kMaxTables = 8;

struct Installed {
  const MemoryAllocHooks::ExtentHooks* original;
  MemoryAllocHooks::ExtentHooks table;
};

// Written once per slot before its table is installed, then only read (by
// the hooks, on any thread). Lives as long as the process: the allocator
// keeps pointers into it.
Installed installed_tables[kMaxTables];
// Number of published slots. Readers load it with acquire, pairing with the release store in the
// installer, so each slot below the count is seen fully written.
std::atomic<int> num_installed{0};

const Installed* FindByTable(const MemoryAllocHooks::ExtentHooks* table) {
  const int n = num_installed.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (&installed_tables[i].table == table) return &installed_tables[i];
  }
  return nullptr;
}

const Installed* FindByOriginal(const MemoryAllocHooks::ExtentHooks* original) {
  const int n = num_installed.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (installed_tables[i].original == original) return &installed_tables[i];
  }
  return nullptr;
}

std::string ArenaHooksCtl(unsigned index) {
  return "arena." + std::to_string(index) + ".extent_hooks";
}

}  // namespace

void* MemoryAllocHooks::alloc(ExtentHooks* hooks, void* new_addr, size_t size,
                              size_t alignment, bool* zero, bool* commit,
                              unsigned arena_ind) {
  const Installed* installed = FindByTable(hooks);
  CHECK(installed != nullptr);
  // The original hook receives its own table, not ours, so it sees the same argument as before the
  // installation.
  auto* original = const_cast<ExtentHooks*>(installed->original);
  void* addr = original->alloc(original, new_addr, size, alignment, zero,
                               commit, arena_ind);
  // Advice that fails is only logged: the extent is still usable, it just stays in core dumps.
  if (addr != nullptr && madvise(addr, size, MADV_DONTDUMP) != 0) {
    VLOG(1) << "Unable to madvise(MADV_DONTDUMP): " << strerror(errno);
  }
  return addr;
}

bool MemoryAllocHooks::dalloc(ExtentHooks* hooks, void* addr, size_t size,
                              bool committed, unsigned arena_ind) {
  const Installed* installed = FindByTable(hooks);
  CHECK(installed != nullptr);
  auto* original = const_cast<ExtentHooks*>(installed->original);
  if (original->dalloc == nullptr) return true;  // the allocator keeps it
  const bool kept = original->dalloc(original, addr, size, committed, arena_ind);
  if (!kept && madvise(addr, size, MADV_DODUMP) != 0) {
    VLOG(1) << "Unable to madvise(MADV_DODUMP): " << strerror(errno);
  }
  return kept;
}

int MemoryAllocHooks::DisableHeapCoreDumpAllocDalloc() {
  if (!MallocWrapper::IsAvailable()) {
    LOG(INFO) << "jemalloc not available: heap stays in core dumps";
    return 0;
  }
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  // Large allocations come from an arena of their own that is made on first
  // use; make it now so that it is hooked too. Its first block is marked by
  // hand before it goes back to the allocator.
  size_t oversize_bytes = 0;
  // With mallctl the length is both input and output and must equal the size of the value's type,
  // so it is set again before each read.
  size_t len = sizeof(oversize_bytes);
  if (MallocWrapper::Mallctl("opt.oversize_threshold", &oversize_bytes, &len,
                             nullptr, 0) == 0 &&
      oversize_bytes > 0) {
    void* block = malloc(oversize_bytes);
    if (block != nullptr) {
      const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
      // The start is rounded up and the end down to whole pages, so that neighbouring data is not
      // marked. With 4096-byte pages, a block at 4100 of 10000 bytes gives start 8192 and end
      // 12288: one page.
      const uintptr_t start =
          (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
      const uintptr_t end =
          (reinterpret_cast<uintptr_t>(block) + oversize_bytes) & ~(page - 1);
      if (end > start) {
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
      }
      free(block);
    }
  }
  // Counted after the large allocation above, so that an arena it created is included.
  unsigned narenas = 0;
  len = sizeof(narenas);
  int rv = MallocWrapper::Mallctl("arenas.narenas", &narenas, &len, nullptr, 0);
  if (rv != 0) LOG(FATAL) << "Unable to extend arena: " << strerror(rv);
  int hooked = 0;
  for (unsigned i = 0; i < narenas; ++i) {
    const std::string ctl = ArenaHooksCtl(i);
    ExtentHooks* current = nullptr;
    len = sizeof(current);
    rv = MallocWrapper::Mallctl(ctl.c_str(), &current, &len, nullptr, 0);
    // EFAULT: an index not in use (e.g. a destroyed manual arena).
    if (rv == EFAULT) continue;
    if (rv != 0) LOG(FATAL) << "Unable to get the hooks: " << strerror(rv);
    if (FindByTable(current) != nullptr) {
      ++hooked;  // already ours
      continue;
    }
    // Arenas with the same original table reuse one slot, so kMaxTables limits distinct tables,
    // not arenas.
    const Installed* installed = FindByOriginal(current);
    if (installed == nullptr) {
      // Relaxed is enough here because the count is changed only under the mutex held by this
      // thread.
      const int n = num_installed.load(std::memory_order_relaxed);
      CHECK_LT(n, kMaxTables) << "too many distinct extent hook tables";
      Installed& slot = installed_tables[n];
      slot.original = current;
      slot.table = *current;
      slot.table.alloc = &MemoryAllocHooks::alloc;
      slot.table.dalloc = &MemoryAllocHooks::dalloc;
      // The slot must be published before an arena gets the table: another thread may enter a hook
      // at once, and its CHECK fails if the lookup finds nothing.
      num_installed.store(n + 1, std::memory_order_release);
      installed = &slot;
    }
    ExtentHooks* table = const_cast<ExtentHooks*>(&installed->table);
    // The new value is the pointer to the table, hence its address and the size of a pointer.
    rv = MallocWrapper::Mallctl(ctl.c_str(), nullptr, nullptr, &table,
                                sizeof(table));
    if (rv != 0) LOG(FATAL) << "Unable to set the hooks: " << strerror(rv);
    ++hooked;
  }
  LOG(INFO) << "Heap left out of core dumps on " << hooked << " arenas";
  return hooked;
}

}  // namespace velantra
