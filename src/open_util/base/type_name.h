// Readable names of C++ types, used as the short names of operations.
#pragma once

#include <string>
#include <typeinfo>

namespace velantra {

class TypeName {
 public:
  // Demangles a mangled type name; falls back to the raw name when the
  // demangler cannot read it.
  static std::string GetDemangled(const char* mangled);

  // `prefix` followed by one unqualified component of a demangled name
  // without its template arguments: the last component for levels == 0,
  // the one `levels` scopes further out otherwise (stopping at the
  // outermost).
  static std::string GetDemangledBase(const std::string& demangled,
                                      const std::string& prefix, int levels);

  // The short class name of T (e.g. "Inner" for ns::Outer<int>::Inner<a>).
  template <typename T>
  static std::string Of() {
    return GetDemangledBase(GetDemangled(typeid(T).name()), "", 0);
  }
};

}  // namespace velantra
