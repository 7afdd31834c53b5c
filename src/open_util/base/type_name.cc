/*
 * Turns mangled type names into short ones: the demangled text is reduced from its right end,
 * template arguments first and then one scope per level, until the wanted component is last.
 */
#include "open_util/base/type_name.h"

#include <cxxabi.h>

#include <cstdlib>

#include <glog/logging.h>

namespace velantra {

std::string TypeName::GetDemangled(const char* mangled) {
  int status = 0;
  // The demangler allocates its result with malloc, so it is copied and then released with free.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) {
    std::free(demangled);
    return mangled ? std::string(mangled) : std::string();
  }
  std::string out(demangled);
  std::free(demangled);
  return out;
}

std::string TypeName::GetDemangledBase(const std::string& demangled,
                                       const std::string& prefix, int levels) {
  std::string text = demangled;
  while (true) {
    const size_t gt = text.rfind('>');
    size_t colons = text.rfind("::");
    // In Inner<a::b> the last :: is inside the arguments, so the list goes first and the scope is
    // searched again.
    if (gt != std::string::npos &&
        (colons == std::string::npos || colons < gt)) {
      // Cut the trailing template argument list at its matching '<'.
      int depth = 0;
      size_t trim_index = std::string::npos;
      for (size_t i = gt + 1; i-- > 0;) {
        if (text[i] == '>') {
          ++depth;
        } else if (text[i] == '<' && --depth == 0) {
          trim_index = i;
          break;
        }
      }
      CHECK(trim_index != std::string::npos) << demangled;
      text.resize(trim_index);
      colons = text.rfind("::");
    }
    if (colons == std::string::npos) return prefix + text;
    if (levels <= 0) return prefix + text.substr(colons + 2);
    // A<int>::B with levels 1 becomes A<int> here, and the next round cuts that to A.
    text.resize(colons);
    --levels;
  }
}

}  // namespace velantra
