// Test helpers: the registry's tables of an enumeration by registered name.
#pragma once

#include <string>

#include "util/base/schema_codec/registry.h"

namespace velantra::schema_enum_testing {

// The number of a name, kNoName when the table lacks it, kNoTable when the
// enumeration is not registered.
inline constexpr int kNoName = -1000;
inline constexpr int kNoTable = -2000;

inline int NumberOf(const std::string& joined, const std::string& name) {
  const auto* table = schema_codec::SchemaRegistry::Global().FindEnum(joined);
  if (table == nullptr) return kNoTable;
  const auto it = table->by_name.find(name);
  return it == table->by_name.end() ? kNoName : it->second;
}

// The name of a number as the text form prints it: digits when unnamed.
inline std::string NameOf(const std::string& joined, int number) {
  const auto* table = schema_codec::SchemaRegistry::Global().FindEnum(joined);
  if (table == nullptr) return "<unregistered>";
  const auto it = table->by_number.find(number);
  return it == table->by_number.end() ? std::to_string(number) : it->second;
}

}  // namespace velantra::schema_enum_testing
