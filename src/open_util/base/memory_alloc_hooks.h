// Allocator extent hooks that keep heap memory out of core dumps: every
// extent the allocator maps is marked MADV_DONTDUMP, and marked dumpable
// again when it is handed back.
#pragma once

#include <cstddef>

namespace velantra {

class MemoryAllocHooks {
 public:
  // The allocator's extent-hooks table (nine hooks, allocator ABI).
  struct ExtentHooks;

  // Installs the hooks on every arena of the allocator, so that all heap
  // memory mapped from now on is left out of core dumps. Returns the number
  // of arenas hooked; 0 when the allocator has no control interface. Failed
  // installation on an existing arena is fatal. Idempotent.
  static int DisableHeapCoreDumpAllocDalloc();

  static void* alloc(ExtentHooks* hooks, void* new_addr, size_t size,
                     size_t alignment, bool* zero, bool* commit,
                     unsigned arena_ind);
  static bool dalloc(ExtentHooks* hooks, void* addr, size_t size,
                     bool committed, unsigned arena_ind);
};

}  // namespace velantra
