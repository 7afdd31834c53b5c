/*
 * Reads messages through reflection for writers that don't know the type at compile time. Besides
 * plain values, it recovers what protobuf sets aside among the unknown fields: enum numbers
 * without a name and data in extension ranges. The functions keep no state and leave the message
 * as it is.
 */
#include "util/base/schema_codec/field_values.h"

#include <algorithm>

#include <google/protobuf/descriptor.h>

namespace velantra::schema_codec::internal {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// On false nothing has been appended, so a caller can try this first and handle the other types
// itself.
bool AppendIntegerOrBool(const Message& m, const FieldDescriptor* f, int i, std::string* out) {
  const auto* r = m.GetReflection();
  const bool rep = i >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      *out += std::to_string(rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_INT64:
      *out += std::to_string(rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_UINT32:
      *out += std::to_string(rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_UINT64:
      *out += std::to_string(rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f));
      return true;
    case FieldDescriptor::CPPTYPE_BOOL:
      *out += (rep ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f)) ? "true" : "false";
      return true;
    default:
      return false;
  }
}

std::vector<int32_t> UnnamedEnumValues(const Message& m, const FieldDescriptor* f) {
  std::vector<int32_t> values;
  // Only declared fields are served here; ExtensionData reports numbers in extension ranges.
  if (f->cpp_type() != FieldDescriptor::CPPTYPE_ENUM || f->is_extension()) return values;
  const auto& unknown = m.GetReflection()->GetUnknownFields(m);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const auto& u = unknown.field(i);
    // The type check must come before varint(), which is valid only for that wire type.
    if (u.number() == f->number() && u.type() == google::protobuf::UnknownField::TYPE_VARINT) {
      // Negative values travel as 64-bit varints; the cast turns sixteen f digits back into -1.
      values.push_back(static_cast<int32_t>(u.varint()));
    }
  }
  return values;
}

bool IsUnnamedEnumValue(const google::protobuf::Descriptor* type,
                        const google::protobuf::UnknownField& u) {
  const FieldDescriptor* f = type->FindFieldByNumber(u.number());
  return f != nullptr && f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM &&
         u.type() == google::protobuf::UnknownField::TYPE_VARINT;
}

std::vector<std::pair<int, ExtensionItem>> ExtensionData(const Message& message) {
  std::vector<std::pair<int, ExtensionItem>> items;
  const auto* type = message.GetDescriptor();
  if (type->extension_range_count() == 0) return items;
  const auto* r = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->is_extension()) items.emplace_back(f->number(), f);
  }
  const auto& unknown = r->GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (type->IsExtensionNumber(unknown.field(i).number())) {
      // Points into the message, so the items are usable only while it lives unchanged.
      items.emplace_back(unknown.field(i).number(), &unknown.field(i));
    }
  }
  // Stable, so items with the same number keep their order: a set extension first, then unknown
  // fields as they arrived.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return items;
}

}  // namespace velantra::schema_codec::internal
