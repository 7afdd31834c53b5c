// Where a call came from, captured as a default argument at the call site.
#pragma once

namespace velantra::utils {

struct CallSite {
  const char* file;
  unsigned line;
  const char* function;

  static constexpr CallSite Here(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE(),
                                 const char* function = __builtin_FUNCTION()) {
    return {file, line, function};
  }
  const char* file_name() const { return file; }
  unsigned line_number() const { return line; }
  const char* function_name() const { return function; }
};

}  // namespace velantra::utils
