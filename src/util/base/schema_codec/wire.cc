#include "util/base/schema_codec/wire.h"

#include <algorithm>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>

#include "util/base/schema_codec/field_values.h"
#include "util/base/schema_codec/json_form.h"

namespace velantra::schema_codec {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

constexpr int kMaxDepth = 100;
constexpr char kEof[] = "unexpected EOF";
constexpr char kMismatch[] = "proto: field/encoding mismatch: wrong type for field";

enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4,
                kFixed32 = 5 };

void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

void PutTag(int number, int wire_type, std::string* out) {
  PutVarint((static_cast<uint64_t>(number) << 3) | wire_type, out);
}

void PutFixed32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

void PutFixed64(uint64_t value, std::string* out) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

int WireTypeOf(const FieldDescriptor* field) {
  switch (field->type()) {
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return kFixed64;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return kFixed32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return kLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return kStartGroup;
    default:
      return kVarint;
  }
}

bool Packable(const FieldDescriptor* field) {
  return field->is_repeated() && WireTypeOf(field) != kLengthDelimited &&
         WireTypeOf(field) != kStartGroup;
}

// --- Encoding ---------------------------------------------------------------

bool ReachesExtensionRange(const Descriptor* root) {
  std::unordered_set<const Descriptor*> seen;
  std::vector<const Descriptor*> todo = {root};
  while (!todo.empty()) {
    const Descriptor* type = todo.back();
    todo.pop_back();
    if (!seen.insert(type).second) continue;
    if (type->extension_range_count() > 0) return true;
    for (int i = 0; i < type->field_count(); ++i) {
      if (type->field(i)->message_type() != nullptr) todo.push_back(type->field(i)->message_type());
    }
  }
  return false;
}

void WriteMessage(const Message& message, std::string* out);

void WriteScalar(const Message& m, const Reflection* r, const FieldDescriptor* f, int i,
                 std::string* out) {
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      const int32_t v = rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f);
      if (f->type() == FieldDescriptor::TYPE_SINT32) {
        PutVarint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31), out);
      } else if (f->type() == FieldDescriptor::TYPE_SFIXED32) {
        PutFixed32(static_cast<uint32_t>(v), out);
      } else {
        PutVarint(static_cast<uint64_t>(static_cast<int64_t>(v)), out);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      const int64_t v = rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f);
      if (f->type() == FieldDescriptor::TYPE_SINT64) {
        PutVarint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63), out);
      } else if (f->type() == FieldDescriptor::TYPE_SFIXED64) {
        PutFixed64(static_cast<uint64_t>(v), out);
      } else {
        PutVarint(static_cast<uint64_t>(v), out);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      const uint32_t v = rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f);
      if (f->type() == FieldDescriptor::TYPE_FIXED32) {
        PutFixed32(v, out);
      } else {
        PutVarint(v, out);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      const uint64_t v = rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f);
      if (f->type() == FieldDescriptor::TYPE_FIXED64) {
        PutFixed64(v, out);
      } else {
        PutVarint(v, out);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const float v = rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f);
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof(bits));
      PutFixed32(bits, out);
      break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      const double v = rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f);
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof(bits));
      PutFixed64(bits, out);
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      PutVarint((rep ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f)) ? 1 : 0, out);
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const int v = rep ? r->GetRepeatedEnumValue(m, f, i) : r->GetEnumValue(m, f);
      PutVarint(static_cast<uint64_t>(static_cast<int64_t>(v)), out);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& v =
          rep ? r->GetRepeatedStringReference(m, f, i, &scratch) : r->GetStringReference(m, f, &scratch);
      PutVarint(v.size(), out);
      out->append(v);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const Message& sub = rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f);
      if (f->type() == FieldDescriptor::TYPE_GROUP) {
        WriteMessage(sub, out);
      } else {
        std::string inner;
        WriteMessage(sub, &inner);
        PutVarint(inner.size(), out);
        out->append(inner);
      }
      break;
    }
  }
}

void WriteField(const Message& m, const Reflection* r, const FieldDescriptor* f, std::string* out) {
  const int wire_type = WireTypeOf(f);
  if (!f->is_repeated()) {
    PutTag(f->number(), wire_type, out);
    WriteScalar(m, r, f, -1, out);
    if (wire_type == kStartGroup) PutTag(f->number(), kEndGroup, out);
    return;
  }
  const int size = r->FieldSize(m, f);
  if (f->is_packed()) {
    std::string packed;
    for (int i = 0; i < size; ++i) WriteScalar(m, r, f, i, &packed);
    PutTag(f->number(), kLengthDelimited, out);
    PutVarint(packed.size(), out);
    out->append(packed);
    return;
  }
  for (int i = 0; i < size; ++i) {
    PutTag(f->number(), wire_type, out);
    WriteScalar(m, r, f, i, out);
    if (wire_type == kStartGroup) PutTag(f->number(), kEndGroup, out);
  }
}

void WriteUnknown(const UnknownField& field, std::string* out) {
  switch (field.type()) {
    case UnknownField::TYPE_VARINT:
      PutTag(field.number(), kVarint, out);
      PutVarint(field.varint(), out);
      break;
    case UnknownField::TYPE_FIXED32:
      PutTag(field.number(), kFixed32, out);
      PutFixed32(field.fixed32(), out);
      break;
    case UnknownField::TYPE_FIXED64:
      PutTag(field.number(), kFixed64, out);
      PutFixed64(field.fixed64(), out);
      break;
    case UnknownField::TYPE_LENGTH_DELIMITED:
      PutTag(field.number(), kLengthDelimited, out);
      PutVarint(field.length_delimited().size(), out);
      out->append(field.length_delimited());
      break;
    case UnknownField::TYPE_GROUP:
      PutTag(field.number(), kStartGroup, out);
      for (int i = 0; i < field.group().field_count(); ++i) WriteUnknown(field.group().field(i), out);
      PutTag(field.number(), kEndGroup, out);
      break;
  }
}

// Without extension data anywhere below, the generated serialisation writes
// the same bytes (declared fields ascending, then unrecognised fields).
bool HasExtensionDataBelow(const Message& message) {
  const Descriptor* type = message.GetDescriptor();
  if (!UsesOwnWriter(type)) return false;
  const Reflection* r = message.GetReflection();
  if (type->extension_range_count() > 0) {
    const UnknownFieldSet& unknown = r->GetUnknownFields(message);
    for (int i = 0; i < unknown.field_count(); ++i) {
      if (type->IsExtensionNumber(unknown.field(i).number())) return true;
    }
  }
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->is_extension()) return true;
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || !UsesOwnWriter(f->message_type())) {
      continue;
    }
    if (!f->is_repeated()) {
      if (HasExtensionDataBelow(r->GetMessage(message, f))) return true;
      continue;
    }
    for (int i = 0; i < r->FieldSize(message, f); ++i) {
      if (HasExtensionDataBelow(r->GetRepeatedMessage(message, f, i))) return true;
    }
  }
  return false;
}

void WriteMessage(const Message& message, std::string* out) {
  const Descriptor* type = message.GetDescriptor();
  if (!HasExtensionDataBelow(message)) {
    message.AppendPartialToString(out);
    return;
  }
  const Reflection* r = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  const UnknownFieldSet& unknown = r->GetUnknownFields(message);

  for (const auto& [number, item] : internal::ExtensionData(message)) {
    if (const auto* f = std::get_if<const FieldDescriptor*>(&item)) {
      WriteField(message, r, *f, out);
    } else {
      WriteUnknown(*std::get<const UnknownField*>(item), out);
    }
  }
  for (const FieldDescriptor* f : fields) {
    if (!f->is_extension()) WriteField(message, r, f, out);
  }
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (!type->IsExtensionNumber(unknown.field(i).number())) WriteUnknown(unknown.field(i), out);
  }
}

// "ExclusionRanges.StartTime" from "exclusion_ranges[0].start_time".
std::string CamelPath(const Descriptor* type, const std::string& path) {
  std::string out;
  size_t pos = 0;
  while (pos < path.size() && type != nullptr) {
    const FieldDescriptor* field = nullptr;
    size_t end;
    if (path[pos] == '(') {
      end = path.find(')', pos);
      if (end == std::string::npos) break;
      field = type->file()->pool()->FindExtensionByName(path.substr(pos + 1, end - pos - 1));
      ++end;
    } else {
      end = path.find_first_of(".[", pos);
      if (end == std::string::npos) end = path.size();
      field = type->FindFieldByName(path.substr(pos, end - pos));
    }
    if (field == nullptr) break;
    if (end < path.size() && path[end] == '[') end = path.find(']', end) + 1;
    std::string key = JsonKey(field);
    if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    if (!out.empty()) out += '.';
    out += key;
    type = field->message_type();
    pos = end == 0 || end >= path.size() ? path.size() : end + 1;
  }
  return out.empty() ? path : out;
}

std::string RequiredFieldError(const std::string& name) {
  return "proto: required field \"" + name + "\" not set";
}

// --- Pre-scan of wire input -------------------------------------------------

constexpr char kIllegalTag[] = "proto: illegal tag ";

// Walks the records as the schema declares them; errors are static texts
// (kIllegalTag takes the field number from illegal_number()).
class Scanner {
 public:
  Scanner(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  // Null when the input is well formed for `type`.
  const char* Scan(const Descriptor* type, int depth, int group_number) {
    if (depth > kMaxDepth) return "proto: exceeded maximum recursion depth";
    while (p_ < end_) {
      uint64_t tag;
      if (const char* error = ReadVarint(&tag)) return error;
      const uint64_t number = tag >> 3;
      const int wire_type = static_cast<int>(tag & 7);
      if (number == 0 || number > FieldDescriptor::kMaxNumber || wire_type > kFixed32 ||
          (wire_type == kEndGroup && static_cast<int64_t>(number) != group_number)) {
        illegal_number_ = number;
        return kIllegalTag;
      }
      if (wire_type == kEndGroup) return nullptr;
      const FieldDescriptor* field = nullptr;
      if (type != nullptr) {
        field = type->FindFieldByNumber(static_cast<int>(number));
        if (field == nullptr && type->IsExtensionNumber(static_cast<int>(number))) {
          field = type->file()->pool()->FindExtensionByNumber(type, static_cast<int>(number));
        }
      }
      if (field != nullptr && wire_type != WireTypeOf(field) &&
          !(wire_type == kLengthDelimited && Packable(field))) {
        return kMismatch;
      }
      if (const char* error = Skip(wire_type, field, static_cast<int>(number), depth)) return error;
    }
    return group_number >= 0 ? kEof : nullptr;
  }

  uint64_t illegal_number() const { return illegal_number_; }

 private:
  const char* ReadVarint(uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ >= end_) return kEof;
      const uint8_t byte = *p_++;
      *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return nullptr;
    }
    return "proto: integer overflow";
  }

  const char* Skip(int wire_type, const FieldDescriptor* field, int number, int depth) {
    uint64_t value;
    switch (wire_type) {
      case kVarint:
        return ReadVarint(&value);
      case kFixed64:
        return Advance(8);
      case kFixed32:
        return Advance(4);
      case kStartGroup:
        return Scan(field != nullptr ? field->message_type() : nullptr, depth + 1, number);
      default:
        break;
    }
    if (const char* error = ReadVarint(&value)) return error;
    if (value > static_cast<uint64_t>(end_ - p_)) return kEof;
    const uint8_t* const inner_end = p_ + value;
    const char* error = nullptr;
    if (field != nullptr && (field->type() == FieldDescriptor::TYPE_MESSAGE || Packable(field))) {
      Scanner inner(p_, inner_end);
      error = field->type() == FieldDescriptor::TYPE_MESSAGE
                  ? inner.Scan(field->message_type(), depth + 1, -1)
                  : inner.ScanPacked(WireTypeOf(field));
      illegal_number_ = inner.illegal_number_;
    }
    p_ = inner_end;
    return error;
  }

  const char* ScanPacked(int wire_type) {
    while (p_ < end_) {
      if (const char* error = Skip(wire_type, nullptr, 0, 0)) return error;
    }
    return nullptr;
  }

  const char* Advance(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) return kEof;
    p_ += n;
    return nullptr;
  }

  const uint8_t* p_;
  const uint8_t* const end_;
  uint64_t illegal_number_ = 0;
};

}  // namespace

bool UsesOwnWriter(const Descriptor* type) {
  static std::shared_mutex mu;
  static auto* const cache = new std::unordered_map<const Descriptor*, bool>;
  {
    std::shared_lock<std::shared_mutex> lock(mu);
    const auto it = cache->find(type);
    if (it != cache->end()) return it->second;
  }
  const bool own = ReachesExtensionRange(type);
  std::unique_lock<std::shared_mutex> lock(mu);
  cache->emplace(type, own);
  return own;
}

namespace internal {
void AppendFieldEncoding(const Message& message, const FieldDescriptor* field, std::string* out) {
  WriteField(message, message.GetReflection(), field, out);
}
}  // namespace internal

Status Encode(const Message& message, std::string* out) {
  out->clear();
  WriteMessage(message, out);
  if (message.IsInitialized()) return Status();
  std::vector<std::string> missing;
  message.FindInitializationErrors(&missing);
  return Status::Error(
      RequiredFieldError(missing.empty() ? "{Unknown}"
                                         : CamelPath(message.GetDescriptor(), missing.front())));
}

Status Decode(std::string_view bytes, Message* message) {
  message->Clear();
  return Merge(bytes, message);
}

Status Merge(std::string_view bytes, Message* message) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  Scanner scanner(data, data + bytes.size());
  if (const char* error = scanner.Scan(message->GetDescriptor(), 0, -1)) {
    return Status::Error(error == kIllegalTag ? error + std::to_string(scanner.illegal_number())
                                              : error);
  }
  google::protobuf::io::CodedInputStream in(data, static_cast<int>(bytes.size()));
  if (bytes.size() > static_cast<size_t>(INT32_MAX) || !message->MergePartialFromCodedStream(&in) ||
      !in.ConsumedEntireMessage()) {
    return Status::Error("proto: cannot parse invalid wire-format data");
  }
  if (!message->IsInitialized()) return Status::Error(RequiredFieldError("{Unknown}"));
  return Status();
}

}  // namespace velantra::schema_codec
