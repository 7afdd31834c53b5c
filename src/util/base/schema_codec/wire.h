// Wire form of the schema records.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "util/base/schema_codec/status.h"

namespace velantra::schema_codec {

// Writes the whole encoding even when a required field is unset, and then
// reports "proto: required field %q not set" naming the first one. A
// message with an extension range writes its extension data first, then
// its declared fields, then its other unrecognised fields.
Status Encode(const google::protobuf::Message& message, std::string* out);

// Resets `message` and decodes into it. A missing required field still
// leaves every decoded field in place and reports it; no caller may use a
// record after any error, that one included.
Status Decode(std::string_view bytes, google::protobuf::Message* message);
// Decodes into `message` without resetting it first.
Status Merge(std::string_view bytes, google::protobuf::Message* message);

// Whether Encode writes this type itself (it, or a message below it, has an
// extension range) instead of through the generated serialisation.
bool UsesOwnWriter(const google::protobuf::Descriptor* type);

namespace internal {
// The records of one set field of `message`.
void AppendFieldEncoding(const google::protobuf::Message& message,
                         const google::protobuf::FieldDescriptor* field, std::string* out);
}  // namespace internal

}  // namespace velantra::schema_codec
