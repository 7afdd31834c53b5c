#pragma once

// libxml2 sets up its global state lazily and without a lock: two threads
// parsing their first documents at once race on it. Every parse in this
// code base starts with this call; its consumers link libxml2 themselves.

#include <mutex>

#include <libxml/parser.h>

namespace velantra::util::misc {

inline void XmlLibraryReady() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace velantra::util::misc
