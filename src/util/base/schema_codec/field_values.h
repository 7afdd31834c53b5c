// Reflection helpers the codec's writers share.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

namespace velantra::schema_codec::internal {

// Appends an integer or bool value (element `index` of a repeated field, or
// the singular value when index < 0) in decimal or as true/false; false for
// other types.
bool AppendIntegerOrBool(const google::protobuf::Message& message,
                         const google::protobuf::FieldDescriptor* field, int index, std::string* out);

// Values of an enumeration field that name no value: proto2 keeps them
// among the unrecognised fields, in arrival order.
std::vector<int32_t> UnnamedEnumValues(const google::protobuf::Message& message,
                                       const google::protobuf::FieldDescriptor* field);
// Whether the unrecognised field is such a value of a declared field.
bool IsUnnamedEnumValue(const google::protobuf::Descriptor* type,
                        const google::protobuf::UnknownField& field);

// A message's extension data, ascending by number: its set extensions and
// its unrecognised fields whose numbers lie in an extension range.
using ExtensionItem =
    std::variant<const google::protobuf::FieldDescriptor*, const google::protobuf::UnknownField*>;
std::vector<std::pair<int, ExtensionItem>> ExtensionData(const google::protobuf::Message& message);

}  // namespace velantra::schema_codec::internal
