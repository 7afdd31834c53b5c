#pragma once

// Text forms shared by the error types built on protobuf records.

#include <string>

#include <google/protobuf/descriptor.h>

namespace velantra::util {

// The name of value `number` of the enumeration; empty when none has it.
const std::string& EnumValueName(const google::protobuf::EnumDescriptor* enum_type,
                                 int number);

// "kNoError" when `type_number` is 0, else "[<type name>]: <detail>".
std::string ErrorText(const google::protobuf::EnumDescriptor* enum_type,
                      int type_number, const std::string& detail);

}  // namespace velantra::util
