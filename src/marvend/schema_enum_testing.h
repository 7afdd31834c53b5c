// Test helpers: the registry's tables of an enumeration by registered name.
#pragma once

#include <initializer_list>
#include <string>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "util/base/schema_codec/json_form.h"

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

// Tables of cases: the name of each number, the number of each name, and
// the JSON reading of each text (an empty error when it reads).
struct NameCase {
  const char* joined;
  int number;
  const char* name;
};
inline void ExpectNames(std::initializer_list<NameCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.joined) + " " + std::to_string(c.number));
    EXPECT_EQ(NameOf(c.joined, c.number), c.name);
  }
}

struct NumberCase {
  const char* joined;
  const char* name;
  int number;
};
inline void ExpectNumbers(std::initializer_list<NumberCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.joined) + " " + c.name);
    EXPECT_EQ(NumberOf(c.joined, c.name), c.number);
  }
}

struct JsonReadCase {
  const google::protobuf::EnumDescriptor* type;
  const char* json;
  int number;
  const char* error;
};
inline void ExpectJsonReads(std::initializer_list<JsonReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_NE(c.type, nullptr);
    int number = 0;
    const auto status = schema_codec::ReadEnumJson(c.json, c.type, &number);
    EXPECT_EQ(status.text(), c.error);
    if (status.ok()) EXPECT_EQ(number, c.number);
  }
}

}  // namespace velantra::schema_enum_testing
