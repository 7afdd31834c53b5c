/*
 * Renders a protobuf message as one line of name and value pairs by walking it through reflection.
 * TextForm starts with an empty string and PrintMessage appends to it: declared fields in
 * declaration order, then unrecognised fields, then extension data. PrintField repeats the name
 * for each element and leaves the value to PrintValue, which calls PrintMessage again for
 * sub-messages, so nested records follow the same rules. Secret fields are skipped by their
 * descriptor, before a value is printed. Each pair ends in a space, so non-empty output has a
 * trailing one.
 */
#include "util/base/schema_codec/text_form.h"

#include <algorithm>
#include <variant>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include "configs/redact.h"
#include "util/base/schema_codec/field_values.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/quoting.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::schema_codec {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

void PrintMessage(const Message& message, std::string* out);

void PrintQuoted(const std::string& bytes, std::string* out) {
  *out += '"';
  AppendCEscaped(bytes, out);
  *out += '"';
}

// A number the enum has no name for prints as digits; the lookup returns null for it.
void PrintEnumNumber(const FieldDescriptor* f, int number, std::string* out) {
  const auto* value = f->enum_type()->FindValueByNumber(number);
  *out += value != nullptr ? value->name() : std::to_string(number);
}

void PrintValue(const Message& m, const Reflection* r, const FieldDescriptor* f, int i,
                std::string* out) {
  const bool rep = f->is_repeated();
  // Integers and bools are finished here, with -1 as the index of a singular field, so the switch
  // handles just the remaining types.
  if (internal::AppendIntegerOrBool(m, f, rep ? i : -1, out)) return;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_FLOAT:
      *out += FormatFloat(rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      *out += FormatDouble(rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      PrintEnumNumber(f, rep ? r->GetRepeatedEnumValue(m, f, i) : r->GetEnumValue(m, f), out);
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      PrintQuoted(rep ? r->GetRepeatedStringReference(m, f, i, &scratch)
                      : r->GetStringReference(m, f, &scratch),
                  out);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      *out += '<';
      PrintMessage(rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f), out);
      *out += '>';
      break;
    default:
      break;
  }
}

void PrintUnknownSet(const UnknownFieldSet& set, std::string* out);

void PrintUnknown(const UnknownField& u, std::string* out) {
  *out += std::to_string(u.number());
  *out += ": ";
  switch (u.type()) {
    case UnknownField::TYPE_VARINT:
      *out += std::to_string(u.varint());
      break;
    case UnknownField::TYPE_FIXED32:
      *out += std::to_string(u.fixed32());
      break;
    case UnknownField::TYPE_FIXED64:
      *out += std::to_string(u.fixed64());
      break;
    case UnknownField::TYPE_LENGTH_DELIMITED:
      PrintQuoted(u.length_delimited(), out);
      break;
    case UnknownField::TYPE_GROUP:
      *out += '<';
      PrintUnknownSet(u.group(), out);
      *out += '>';
      break;
  }
  *out += ' ';
}

void PrintUnknownSet(const UnknownFieldSet& set, std::string* out) {
  for (int i = 0; i < set.field_count(); ++i) PrintUnknown(set.field(i), out);
}

void PrintField(const Message& m, const Reflection* r, const FieldDescriptor* f,
                const std::string& name, std::string* out) {
  // A singular field counts as one without a presence check, so the caller must already know that
  // it is set.
  const int count = f->is_repeated() ? r->FieldSize(m, f) : 1;
  for (int i = 0; i < count; ++i) {
    *out += name;
    *out += ": ";
    PrintValue(m, r, f, i, out);
    *out += ' ';
  }
}

void PrintMessage(const Message& m, std::string* out) {
  const Descriptor* type = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  const UnknownFieldSet& unknown = r->GetUnknownFields(m);
  for (int k = 0; k < type->field_count(); ++k) {
    const FieldDescriptor* f = type->field(k);
    if (configs::IsSecretField(f)) continue;
    // Reflection's HasField is for singular fields; a repeated one counts as set once it holds an
    // element.
    if (f->is_repeated() ? r->FieldSize(m, f) > 0 : r->HasField(m, f)) {
      PrintField(m, r, f, f->name(), out);
    }
    // Unnamed values of an enumeration field print in its place; a singular
    // field that holds a named value reads as that.
    const std::vector<int32_t> unnamed = internal::UnnamedEnumValues(m, f);
    // Unnamed values of a repeated field follow its named ones, whatever their order on the wire.
    // A singular field takes the last one, as a later value on the wire wins.
    if (f->is_repeated()) {
      for (const int32_t value : unnamed) *out += f->name() + ": " + std::to_string(value) + " ";
    } else if (!unnamed.empty() && !r->HasField(m, f)) {
      *out += f->name() + ": " + std::to_string(unnamed.back()) + " ";
    }
  }
  // Leaves out what is dealt with elsewhere: extension numbers come from ExtensionData below, and
  // unnamed enum values were handled at their field. Keeping them here would print them twice.
  UnknownFieldSet kept;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const UnknownField& u = unknown.field(i);
    if (!type->IsExtensionNumber(u.number()) && !internal::IsUnnamedEnumValue(type, u)) {
      kept.AddField(u);
    }
  }
  // The count is of encoded bytes, tags included: field 50 as varint 9 is 90 03 09, so the note
  // says 3. The fields themselves still follow it.
  if (!kept.empty() && DialectOf(type->file()) != JsonDialect::kBrevast) {
    std::string bytes;
    kept.SerializeToString(&bytes);
    *out += "/* " + std::to_string(bytes.size()) + " unknown bytes */ ";
  }
  PrintUnknownSet(kept, out);

  // An item is either an unknown field with an extension number or the descriptor of a parsed
  // extension, whose value is read from m.
  for (const auto& [number, item] : internal::ExtensionData(m)) {
    if (const auto* u = std::get_if<const UnknownField*>(&item)) {
      PrintUnknown(**u, out);
      continue;
    }
    const FieldDescriptor* f = std::get<const FieldDescriptor*>(item);
    if (configs::IsSecretField(f)) continue;
    const std::string* name = SchemaRegistry::Global().FindExtension(type->full_name(), number);
    if (name != nullptr) {
      PrintField(m, r, f, "[" + *name + "]", out);
      continue;
    }
    // Not registered: shown as the unrecognised field it would be.
    std::string bytes;
    // Encoding the field and parsing the bytes back yields plain numbers and wire values, so an
    // unregistered varint extension 200 holding 7 prints as 200: 7.
    internal::AppendFieldEncoding(m, f, &bytes);
    UnknownFieldSet as_unknown;
    as_unknown.ParseFromString(bytes);
    PrintUnknownSet(as_unknown, out);
  }
}

}  // namespace

std::string TextForm(const Message* message) {
  return message == nullptr ? "<nil>" : TextForm(*message);
}

std::string TextForm(const Message& message) {
  std::string out;
  PrintMessage(message, &out);
  return out;
}

}  // namespace velantra::schema_codec
