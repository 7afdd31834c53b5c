/*
 * Encodes and decodes protobuf messages, writing extension data ahead of the declared fields.
 * WriteMessage leaves a message without such data to the generated serialiser; otherwise
 * WriteReordered cuts the generated bytes into records and regroups them, or, where certain groups
 * are set, WriteField and WriteUnknown build the bytes field by field. Decode clears the message
 * and calls Merge, which runs Scanner over the input before the protobuf parser touches the
 * message. Encode and Merge check required fields last, when their result is already filled in.
 * FieldTable and UsesOwnWriter keep per-type caches shared between threads, each under its own
 * mutex.
 */
#include "util/base/schema_codec/wire.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format.h>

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

// The top-level message is depth 0, so 100 levels of nesting pass and the 101st is refused.
constexpr int kMaxDepth = 100;
constexpr char kEof[] = "unexpected EOF";
constexpr char kMismatch[] = "proto: field/encoding mismatch: wrong type for field";

// The values are the low three bits of a tag on the wire and must not be renumbered; Scan also
// relies on kFixed32 being the largest valid one.
enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4,
                kFixed32 = 5 };

// Writes seven bits per byte, lowest first, with the high bit set on all but the last byte. 300
// becomes AC 02: the low bits 2C with 80 added, then 300 >> 7 = 2. Zero still takes one byte.
void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Field 50 as a varint gives 50 * 8 + 0 = 400, written as 90 03.
void PutTag(int number, int wire_type, std::string* out) {
  PutVarint((static_cast<uint64_t>(number) << 3) | wire_type, out);
}

// Shifting out the low byte first gives little-endian output on a host of either byte order.
void PutFixed32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

void PutFixed64(uint64_t value, std::string* out) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Gives the wire type of a single element. For a packed field that is the type inside the record,
// not the length-delimited type of the record itself.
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

// Asks whether the type could be packed, not whether the schema declares it so, because a protobuf
// reader has to accept both forms.
bool Packable(const FieldDescriptor* field) {
  return field->is_repeated() && WireTypeOf(field) != kLengthDelimited &&
         WireTypeOf(field) != kStartGroup;
}

// Declared fields by number, for the record walks: a dense table up to the
// largest declared number below kDenseLimit, the pool's lookup above.
class FieldTable {
 public:
  // Bounds the table to 1024 pointers per type, so one field with a very large number cannot blow
  // it up.
  static constexpr int kDenseLimit = 1024;

  // Tables are neither replaced nor freed, and each sits behind its own unique_ptr, so a returned
  // reference stays valid when the map rehashes. The key is the descriptor's address, so
  // descriptors have to live as long as the cache.
  static const FieldTable& Of(const Descriptor* type) {
    static std::shared_mutex mu;
    static auto* const cache = new std::unordered_map<const Descriptor*, std::unique_ptr<FieldTable>>;
    {
      std::shared_lock<std::shared_mutex> lock(mu);
      const auto it = cache->find(type);
      if (it != cache->end()) return *it->second;
    }
    // Built without the lock held. Two threads may both build a table for the same type;
    // try_emplace keeps the first and the other is dropped.
    auto table = std::make_unique<FieldTable>(type);
    std::unique_lock<std::shared_mutex> lock(mu);
    return *cache->try_emplace(type, std::move(table)).first->second;
  }

  explicit FieldTable(const Descriptor* type) : type_(type) {
    for (int i = 0; i < type->field_count(); ++i) {
      const int number = type->field(i)->number();
      if (number >= kDenseLimit) continue;
      if (number >= static_cast<int>(by_number_.size())) by_number_.resize(number + 1);
      by_number_[number] = type->field(i);
    }
  }

  // The declared field, else the extension the pool knows, else null.
  const FieldDescriptor* Find(int number) const {
    // Gaps between declared numbers hold null and fall through to the extension lookup.
    if (number >= 0 && number < static_cast<int>(by_number_.size()) && by_number_[number]) {
      return by_number_[number];
    }
    // The table is complete below the limit, so a miss there that is no extension number needs no
    // lookup in the pool.
    if (number < kDenseLimit && !type_->IsExtensionNumber(number)) return nullptr;
    const FieldDescriptor* f = type_->FindFieldByNumber(number);
    if (f == nullptr && type_->IsExtensionNumber(number)) {
      f = type_->file()->pool()->FindExtensionByNumber(type_, number);
    }
    return f;
  }

 private:
  const Descriptor* const type_;
  std::vector<const FieldDescriptor*> by_number_;
};

// --- Encoding ---------------------------------------------------------------

bool ReachesExtensionRange(const Descriptor* root) {
  // Message types may contain themselves, directly or in a circle; the set of visited types makes
  // the walk end.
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

// Writes the value without its tag. A group's end tag is also left to WriteField.
void WriteScalar(const Message& m, const Reflection* r, const FieldDescriptor* f, int i,
                 std::string* out) {
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      const int32_t v = rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f);
      if (f->type() == FieldDescriptor::TYPE_SINT32) {
        // Zigzag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. For -1 the
        // shift gives FFFFFFFE and v >> 31 gives all ones, so the XOR leaves 1.
        PutVarint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31), out);
      } else if (f->type() == FieldDescriptor::TYPE_SFIXED32) {
        PutFixed32(static_cast<uint32_t>(v), out);
      } else {
        // Protobuf sign-extends a negative int32 to 64 bits, so -1 takes ten bytes; cutting it to
        // 32 bits would make a 64-bit reader see 4294967295.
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
      // Copies the bit pattern; a cast would convert the number instead.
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
        // The length goes before the content, so the sub-message is built in its own buffer first.
        // A group needs none, as its end tag closes it.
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
  // All elements share one tag and one length. An empty field would still get a record of length
  // zero, but ListFields, which supplies the fields in WriteMessage, leaves empty repeated fields
  // out.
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
      // Members of an unknown group keep their stored order, extension numbers included, since no
      // descriptor says which numbers are extensions.
      for (int i = 0; i < field.group().field_count(); ++i) WriteUnknown(field.group().field(i), out);
      PutTag(field.number(), kEndGroup, out);
      break;
  }
}

bool FieldHasExtensionDataBelow(const Message& m, const Reflection* r, const FieldDescriptor* f);

// Without extension data anywhere below, the generated serialisation writes
// the same bytes (declared fields ascending, then unrecognised fields).
bool HasExtensionDataBelow(const Message& message) {
  const Descriptor* type = message.GetDescriptor();
  // The type alone settles it when no extension range can be reached, which saves walking the
  // values.
  if (!UsesOwnWriter(type)) return false;
  const Reflection* r = message.GetReflection();
  // Extension numbers the parser did not know sit among the unknown fields and count as extension
  // data too.
  if (type->extension_range_count() > 0) {
    const UnknownFieldSet& unknown = r->GetUnknownFields(message);
    for (int i = 0; i < unknown.field_count(); ++i) {
      if (type->IsExtensionNumber(unknown.field(i).number())) return true;
    }
  }
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  for (const FieldDescriptor* f : fields) {
    // A set extension at this level is enough; otherwise the search goes down into the
    // sub-messages that are set.
    if (f->is_extension() || FieldHasExtensionDataBelow(message, r, f)) return true;
  }
  return false;
}

// Length of the record at data[pos] in well-formed input (as the generated
// serialisation writes it); sets its field number.
size_t RecordLength(std::string_view data, size_t pos, int* number) {
  const size_t start = pos;
  const auto varint = [&] {
    uint64_t value = 0;
    for (int shift = 0; pos < data.size(); shift += 7) {
      const auto byte = static_cast<uint8_t>(data[pos++]);
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    return value;
  };
  // For 12 01 6A the tag 12 gives field 2, length-delimited; the length 01 and one byte of content
  // follow, so the record is 3 bytes long.
  const uint64_t tag = varint();
  *number = static_cast<int>(tag >> 3);
  switch (tag & 7) {
    case kVarint: varint(); break;
    case kFixed64: pos += 8; break;
    case kFixed32: pos += 4; break;
    // Since C++17 the right side of += is evaluated first, so pos is already past the length bytes
    // when the length is added.
    case kLengthDelimited: pos += varint(); break;
    case kStartGroup: {
      int inner;
      while (pos < data.size()) {
        const size_t len = RecordLength(data, pos, &inner);
        // Both the end-group type and the number must match. Groups nested inside are consumed
        // whole by the recursive call, so their end tags do not show up here.
        const bool end = (static_cast<uint8_t>(data[pos]) & 7) == kEndGroup && inner == *number;
        pos += len;
        if (end) break;
      }
      break;
    }
    default: break;
  }
  // Clamped so that the record never reaches beyond data, which the caller's substr and position
  // depend on.
  return std::min(pos, data.size()) - start;
}

bool FieldHasExtensionDataBelow(const Message& m, const Reflection* r, const FieldDescriptor* f) {
  if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || !UsesOwnWriter(f->message_type())) {
    return false;
  }
  if (!f->is_repeated()) return HasExtensionDataBelow(r->GetMessage(m, f));
  for (int i = 0; i < r->FieldSize(m, f); ++i) {
    if (HasExtensionDataBelow(r->GetRepeatedMessage(m, f, i))) return true;
  }
  return false;
}

// The generated bytes, with the records of extension numbers moved to the
// front and the records of sub-messages with extension data rewritten.
void WriteReordered(const Message& message, std::string* out) {
  const Descriptor* type = message.GetDescriptor();
  const Reflection* r = message.GetReflection();
  // The string views collected below point into this string, so it has to live until the last
  // append.
  const std::string all = message.SerializePartialAsString();
  const size_t unknown_size =
      google::protobuf::internal::WireFormat::ComputeUnknownFieldsSize(r->GetUnknownFields(message));
  // Unknown fields are the tail of the generated bytes: with 20 bytes in total and 5 of them
  // unknown, the tail starts at 15. The min keeps the subtraction from wrapping below zero.
  const size_t unknown_start = all.size() - std::min(unknown_size, all.size());
  std::vector<std::pair<int, std::string_view>> extension_data;
  std::vector<std::string_view> declared;
  std::vector<std::string_view> unrecognised;
  // A deque does not move its elements when it grows at the end. In a vector, a reallocation would
  // leave earlier views to short strings dangling.
  std::deque<std::string> rewritten;
  std::unordered_map<int, int> seen;  // records so far per field number
  const FieldTable& fields = FieldTable::Of(type);
  const std::string_view data = all;
  for (size_t pos = 0; pos < data.size();) {
    int number;
    const size_t len = RecordLength(data, pos, &number);
    // A record of length zero would leave pos where it is and loop forever.
    if (len == 0) break;
    std::string_view record = data.substr(pos, len);
    // Position decides, not the number: an enum value without a name is kept as an unknown field
    // under its declared field's number and belongs with the unrecognised ones.
    const bool known = pos < unknown_start;
    pos += len;
    if (known) {
      const FieldDescriptor* f = fields.Find(number);
      if (f != nullptr && f->type() == FieldDescriptor::TYPE_MESSAGE &&
          UsesOwnWriter(f->message_type())) {
        // Counts earlier records of the same number, so the second one reads element 1; for a
        // singular field the index is not used.
        const int index = seen[number]++;
        const Message& sub = f->is_repeated() ? r->GetRepeatedMessage(message, f, index)
                                              : r->GetMessage(message, f);
        // Other sub-messages keep their generated bytes. A rewritten one gets a new tag and length
        // around what WriteMessage returns, so deeper levels are reordered as well.
        if (HasExtensionDataBelow(sub)) {
          std::string inner;
          WriteMessage(sub, &inner);
          std::string& framed = rewritten.emplace_back();
          PutTag(number, kLengthDelimited, &framed);
          PutVarint(inner.size(), &framed);
          framed += inner;
          record = framed;
        }
      }
    }
    if (type->IsExtensionNumber(number)) {
      extension_data.emplace_back(number, record);
    } else {
      (known ? declared : unrecognised).push_back(record);
    }
  }
  // Stable, so several records of one extension number keep their relative order, which matters
  // for repeated values and for last-one-wins.
  std::stable_sort(extension_data.begin(), extension_data.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [number, record] : extension_data) out->append(record);
  for (const std::string_view record : declared) out->append(record);
  for (const std::string_view record : unrecognised) out->append(record);
}

// WriteReordered rewrites nested records of TYPE_MESSAGE only, so a set group whose type can reach
// extension data needs the other writer.
bool HasOwnWrittenGroup(const std::vector<const FieldDescriptor*>& set) {
  return std::any_of(set.begin(), set.end(), [](const FieldDescriptor* f) {
    return f->type() == FieldDescriptor::TYPE_GROUP && UsesOwnWriter(f->message_type());
  });
}

void WriteMessage(const Message& message, std::string* out) {
  const Descriptor* type = message.GetDescriptor();
  if (!HasExtensionDataBelow(message)) {
    // The partial variant does not check required fields; Encode does that itself afterwards.
    message.AppendPartialToString(out);
    return;
  }
  const Reflection* r = message.GetReflection();
  std::vector<const FieldDescriptor*> set_fields;
  r->ListFields(message, &set_fields);
  // Groups (which these schemas do not use) take the field-by-field writer.
  if (!HasOwnWrittenGroup(set_fields)) {
    WriteReordered(message, out);
    return;
  }
  const UnknownFieldSet& unknown = r->GetUnknownFields(message);

  // Same layout as WriteReordered: extension data, declared fields, then unknown fields. The two
  // later loops skip extensions, which would otherwise be written twice.
  for (const auto& [number, item] : internal::ExtensionData(message)) {
    if (const auto* f = std::get_if<const FieldDescriptor*>(&item)) {
      WriteField(message, r, *f, out);
    } else {
      WriteUnknown(*std::get<const UnknownField*>(item), out);
    }
  }
  for (const FieldDescriptor* f : set_fields) {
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
    // Protobuf puts the full name of an extension in parentheses; the dots inside belong to the
    // name and must not split the path.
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
    // Steps over an index: in the example, [ is at 16 and ] at 18, so end becomes 19, the dot, and
    // the next name starts at 20. A missing ] makes npos + 1 = 0, which ends the walk below.
    if (end < path.size() && path[end] == '[') end = path.find(']', end) + 1;
    std::string key = JsonKey(field);
    if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    if (!out.empty()) out += '.';
    out += key;
    type = field->message_type();
    pos = end == 0 || end >= path.size() ? path.size() : end + 1;
  }
  // A part that cannot be resolved stops the walk. The parts found so far are returned, or the
  // original path if there are none.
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
  // Borrows the range from p up to but not including end; the bytes must outlive the scanner.
  Scanner(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  // Null when the input is well formed for `type`.
  const char* Scan(const Descriptor* type, int depth, int group_number) {
    if (depth > kMaxDepth) return "proto: exceeded maximum recursion depth";
    // The type is null inside a group the schema does not know. Its records are then checked for
    // framing only, not against declared types.
    const FieldTable* const fields = type == nullptr ? nullptr : &FieldTable::Of(type);
    while (p_ < end_) {
      uint64_t tag;
      if (const char* error = ReadVarint(&tag)) return error;
      const uint64_t number = tag >> 3;
      const int wire_type = static_cast<int>(tag & 7);
      // Refuses field 0, numbers above protobuf's maximum, wire types 6 and 7, and an end tag that
      // does not close the open group. Outside a group group_number is -1, which no field number
      // equals, so a stray end tag fails as well.
      if (number == 0 || number > FieldDescriptor::kMaxNumber || wire_type > kFixed32 ||
          (wire_type == kEndGroup && static_cast<int64_t>(number) != group_number)) {
        illegal_number_ = number;
        return kIllegalTag;
      }
      if (wire_type == kEndGroup) return nullptr;
      const FieldDescriptor* field =
          fields == nullptr ? nullptr : fields->Find(static_cast<int>(number));
      // Unknown fields may have any wire type. A known one must match, except that a packable
      // repeated field may also arrive as one length-delimited record.
      if (field != nullptr && wire_type != WireTypeOf(field) &&
          !(wire_type == kLengthDelimited && Packable(field))) {
        return kMismatch;
      }
      if (const char* error = Skip(wire_type, field, static_cast<int>(number), depth)) return error;
    }
    // Running out of input is the normal end of a message, but inside a group it means that the
    // end tag is absent.
    return group_number >= 0 ? kEof : nullptr;
  }

  uint64_t illegal_number() const { return illegal_number_; }

 private:
  const char* ReadVarint(uint64_t* value) {
    *value = 0;
    // Reads at most ten bytes, with shifts 0 to 63; if the tenth still has its high bit set, the
    // value is refused.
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
        // The group is scanned by this same object, so p_ ends up just past its end tag.
        return Scan(field != nullptr ? field->message_type() : nullptr, depth + 1, number);
      default:
        break;
    }
    if (const char* error = ReadVarint(&value)) return error;
    // Compared with the bytes left before any pointer is moved; adding a huge length to p_ first
    // could overflow.
    if (value > static_cast<uint64_t>(end_ - p_)) return kEof;
    const uint8_t* const inner_end = p_ + value;
    const char* error = nullptr;
    if (field != nullptr && (field->type() == FieldDescriptor::TYPE_MESSAGE || Packable(field))) {
      // Bounded by the record's own end, so nested content cannot read into the fields that follow
      // it.
      Scanner inner(p_, inner_end);
      error = field->type() == FieldDescriptor::TYPE_MESSAGE
                  ? inner.Scan(field->message_type(), depth + 1, -1)
                  : inner.ScanPacked(WireTypeOf(field));
      // Merge asks the outermost scanner for the number, so it is passed up at each level.
      illegal_number_ = inner.illegal_number_;
    }
    p_ = inner_end;
    return error;
  }

  // Elements have no tags. Packed fixed32 data of 6 bytes fails at the second element, where 2
  // bytes are left and 4 are needed.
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
  // Worked out without the lock. Threads that race here reach the same answer, and emplace keeps
  // the first.
  const bool own = ReachesExtensionRange(type);
  std::unique_lock<std::shared_mutex> lock(mu);
  cache->emplace(type, own);
  return own;
}

namespace internal {
// Appends tag and value without testing presence, so a singular field that is not set would be
// written with its default.
void AppendFieldEncoding(const Message& message, const FieldDescriptor* field, std::string* out) {
  WriteField(message, message.GetReflection(), field, out);
}
}  // namespace internal

Status Encode(const Message& message, std::string* out) {
  out->clear();
  WriteMessage(message, out);
  // The bytes are already in out, so on this error the caller still gets the encoding of the
  // incomplete message. The error names only the first missing field.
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
  // Nothing has been merged yet, so an error from the scan leaves the message as it was.
  if (const char* error = scanner.Scan(message->GetDescriptor(), 0, -1)) {
    // Compares addresses, not text: Scan returns this very array, and only then is there a number
    // to append.
    return Status::Error(error == kIllegalTag ? error + std::to_string(scanner.illegal_number())
                                              : error);
  }
  constexpr char kInvalid[] = "proto: cannot parse invalid wire-format data";
  // CodedInputStream takes its size as an int, which a longer input would overflow.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return Status::Error(kInvalid);
  google::protobuf::io::CodedInputStream in(data, static_cast<int>(bytes.size()));
  // The parser can stop early without an error, for instance at an end-group tag, so reaching the
  // end of the input is checked as well.
  if (!message->MergePartialFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
    return Status::Error(kInvalid);
  }
  // Tests the merged result, so a required field set before the call counts even if these bytes
  // lack it. The merged data stays in the message despite the error.
  if (!message->IsInitialized()) return Status::Error(RequiredFieldError("{Unknown}"));
  return Status();
}

}  // namespace velantra::schema_codec
