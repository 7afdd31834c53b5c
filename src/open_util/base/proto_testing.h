// Test helper for protocol buffer fixtures.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace velantra::proto_testing {

// Sets every missing required field at any depth, so a fixture names only
// what a case is about and still encodes.
inline void FillRequired(google::protobuf::Message* message) {
  // Descriptor and reflection give access to the fields at run time, so one function serves any
  // message type.
  const auto* descriptor = message->GetDescriptor();
  const auto* reflection = message->GetReflection();
  using google::protobuf::FieldDescriptor;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        // Only elements already present are filled; an empty repeated field is valid and stays
        // empty.
        for (int j = 0; j < reflection->FieldSize(*message, field); ++j) {
          FillRequired(reflection->MutableRepeatedMessage(message, field, j));
        }
      } else if (field->is_required() || reflection->HasField(*message, field)) {
        // MutableMessage creates a required submessage that is absent. An absent optional one is
        // skipped, which also ends the recursion for types that optionally contain themselves.
        FillRequired(reflection->MutableMessage(message, field));
      }
      continue;
    }
    // Values the fixture has set are kept. Repeated scalars are never required, so they leave here
    // before HasField, which does not accept repeated fields.
    if (!field->is_required() || reflection->HasField(*message, field)) continue;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(message, field, "x");
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        // The first declared value is used because a proto2 enum need not define 0.
        reflection->SetEnum(message, field, field->enum_type()->value(0));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        // Storing false still marks the field as present, which is what encoding needs.
        reflection->SetBool(message, field, false);
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(message, field, 1);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(message, field, 1);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        reflection->SetUInt32(message, field, 1);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        reflection->SetUInt64(message, field, 1);
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(message, field, 1);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        reflection->SetFloat(message, field, 1);
        break;
      default:
        break;
    }
  }
}

}  // namespace velantra::proto_testing
