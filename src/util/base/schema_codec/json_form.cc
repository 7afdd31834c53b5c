/*
 * Turns protobuf messages into JSON and back through reflection, with key spelling and enum form
 * chosen per schema file. Writing recurses between WriteObject and WriteValue; reading parses the
 * whole text with jsoncpp first and then walks the tree with Reader. Both directions take their
 * keys from KeysOf, which caches them per message type, so a file's rules must be set before its
 * records are first used. The first error stops the walk: the write functions then clear their
 * output, while a failed read can leave the fields set so far.
 */
#include "util/base/schema_codec/json_form.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <json/json.h>

#include "util/base/schema_codec/field_values.h"
#include "util/base/schema_codec/quoting.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::schema_codec {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// Created on first call, so rules can be registered before main whatever the initialization order,
// and never freed, so the map stays usable during exit.
std::map<std::string, JsonFileRules, std::less<>>& FileRules() {
  static auto* const kRules = new std::map<std::string, JsonFileRules, std::less<>>;
  return *kRules;
}

const JsonFileRules* RulesFor(const FileDescriptor* file) {
  const auto& rules = FileRules();
  const auto it = rules.find(file->name());
  return it == rules.end() ? nullptr : &it->second;
}

// Enums are written as numbers unless their file's rules list the full name.
bool WrittenByName(const EnumDescriptor* type) {
  const JsonFileRules* rules = RulesFor(type->file());
  return rules != nullptr && rules->enums_by_name.contains(type->full_name());
}

// tolower is undefined for negative values, which a plain char can hold for bytes above 7f.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Keys of a message's declared fields, for both directions.
struct MessageKeys {
  std::vector<std::string> keys;  // by field index
  // Key to field index, the reader's first lookup.
  std::unordered_map<std::string, int> exact;
  // Lower-cased key to field index, tried only when the exact key is absent.
  std::unordered_map<std::string, int> folded;
};

// Files whose keys have been worked out; their rules can no longer change.
std::set<std::string, std::less<>>& FilesInUse() {
  static auto* const kFiles = new std::set<std::string, std::less<>>;
  return *kFiles;
}

// Looks up under a shared lock and builds missing keys outside any lock. Two threads may build the
// same entry; try_emplace keeps the first. The returned reference stays valid after the lock is
// gone, because entries are held by pointer and never removed.
const MessageKeys& KeysOf(const Descriptor* type) {
  static std::shared_mutex mu;
  static auto* const cache = new std::unordered_map<const Descriptor*, std::unique_ptr<MessageKeys>>;
  {
    std::shared_lock<std::shared_mutex> lock(mu);
    const auto it = cache->find(type);
    if (it != cache->end()) return *it->second;
  }
  auto keys = std::make_unique<MessageKeys>();
  for (int i = 0; i < type->field_count(); ++i) {
    keys->keys.push_back(JsonKey(type->field(i)));
    keys->exact.emplace(keys->keys.back(), i);
    // emplace keeps the first entry, so when two keys differ only in case the earlier field wins
    // the case-blind lookup.
    keys->folded.emplace(LowerAscii(keys->keys.back()), i);
  }
  std::unique_lock<std::shared_mutex> lock(mu);
  // Recorded before the keys are handed out, so SetJsonFileRules can refuse rules that would come
  // too late.
  FilesInUse().insert(type->file()->name());
  return *cache->try_emplace(type, std::move(keys)).first->second;
}

// --- Writing ----------------------------------------------------------------

void AppendJsonString(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': *out += "\\\""; continue;
      case '\\': *out += "\\\\"; continue;
      case '\b': *out += "\\b"; continue;
      case '\f': *out += "\\f"; continue;
      case '\n': *out += "\\n"; continue;
      case '\r': *out += "\\r"; continue;
      case '\t': *out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      *out += "\\u00";
      *out += kHex[c >> 4];
      *out += kHex[c & 0xF];
      continue;
    }
    if (c < 0x80) {
      *out += static_cast<char>(c);
      continue;
    }
    // JSON text is UTF-8: a byte that starts no valid sequence becomes U+FFFD.
    char32_t code;
    // Valid sequences are copied as they are, not escaped. A result of 0 replaces one byte and
    // moves on by one, so two stray bytes give two replacement characters.
    const int len = Utf8Length(text, i, &code);
    if (len == 0) {
      *out += "\xef\xbf\xbd";
      continue;
    }
    out->append(text.substr(i, len));
    // The loop's own increment adds the last step.
    i += len - 1;
  }
  *out += '"';
}

// Standard alphabet with padding, the form DecodeBase64 requires. The single byte 01 gives v =
// 010000 in hex, whose top two groups of six bits are 0 and 16, so the result is "AQ==".
void AppendBase64(std::string_view bytes, std::string* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    *out += kAlphabet[v >> 18];
    *out += kAlphabet[(v >> 12) & 63];
    *out += kAlphabet[(v >> 6) & 63];
    *out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    *out += kAlphabet[v >> 18];
    *out += kAlphabet[(v >> 12) & 63];
    *out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    *out += kAlphabet[v >> 18];
    *out += kAlphabet[(v >> 12) & 63];
    *out += kAlphabet[(v >> 6) & 63];
    *out += '=';
  }
}

Status WriteEnum(const EnumDescriptor* type, int number, std::string* out) {
  if (!WrittenByName(type)) {
    *out += std::to_string(number);
    return Status();
  }
  const auto* value = type->FindValueByNumber(number);
  // Only enums written by name fail here; as a number, an unnamed value is written like any other.
  if (value == nullptr) {
    return Status::Error("Unknown " + ShortJoinedName(type) + " Type " + std::to_string(number));
  }
  AppendJsonString(value->name(), out);
  return Status();
}

Status WriteFloating(double value, std::string* out) {
  // JSON has no spelling for infinities or NaN.
  if (!std::isfinite(value)) return Status::Error("json: unsupported value: " + FormatDouble(value));
  *out += FormatDouble(value);
  return Status();
}

// Declared ahead because WriteValue and WriteObject call each other for nested messages.
Status WriteObject(const Message& m, std::string* out);

// The index i matters only for repeated fields; singular callers pass -1.
Status WriteValue(const Message& m, const Reflection* r, const FieldDescriptor* f, int i,
                  std::string* out) {
  const bool rep = f->is_repeated();
  if (internal::AppendIntegerOrBool(m, f, rep ? i : -1, out)) return Status();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const float v = rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f);
      // Finite floats are formatted as floats: widening first would turn 0.1f into
      // 0.10000000149011612.
      if (!std::isfinite(v)) return WriteFloating(v, out);
      *out += FormatFloat(v);
      break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return WriteFloating(rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f), out);
    case FieldDescriptor::CPPTYPE_ENUM:
      return WriteEnum(f->enum_type(), rep ? r->GetRepeatedEnumValue(m, f, i) : r->GetEnumValue(m, f),
                       out);
    case FieldDescriptor::CPPTYPE_STRING: {
      // The reference below may point into scratch, so scratch has to live as long as v.
      std::string scratch;
      const std::string& v =
          rep ? r->GetRepeatedStringReference(m, f, i, &scratch) : r->GetStringReference(m, f, &scratch);
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        *out += '"';
        AppendBase64(v, out);
        *out += '"';
      } else {
        AppendJsonString(v, out);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return WriteObject(rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f), out);
    default:
      break;
  }
  return Status();
}

Status WriteObject(const Message& m, std::string* out) {
  const Descriptor* type = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  const MessageKeys& keys = KeysOf(type);
  *out += '{';
  bool first = true;
  // Writes the comma and the key. Call it only once the field is certain to be written, or a
  // skipped field would leave a key without a value.
  const auto key = [&](int index) {
    if (!first) *out += ',';
    first = false;
    AppendJsonString(keys.keys[index], out);
    *out += ':';
  };
  // Declared fields only, in declaration order; extensions and undeclared numbers don't appear in
  // the JSON.
  for (int k = 0; k < type->field_count(); ++k) {
    const FieldDescriptor* f = type->field(k);
    // Unnamed values of an enumeration field are written in its place.
    const std::vector<int32_t> unnamed = internal::UnnamedEnumValues(m, f);
    if (f->is_repeated()) {
      const int size = r->FieldSize(m, f);
      // An empty repeated field is left out, but one that holds only unnamed enum values still
      // gets its array.
      if (size == 0 && unnamed.empty()) continue;
      key(k);
      *out += '[';
      for (int i = 0; i < size; ++i) {
        if (i > 0) *out += ',';
        if (Status s = WriteValue(m, r, f, i, out); !s.ok()) return s;
      }
      // Unnamed values follow the named ones whatever their arrival order: 7 then 2 on the wire,
      // with only 2 named, gives the array 2, 7.
      for (size_t i = 0; i < unnamed.size(); ++i) {
        if (size > 0 || i > 0) *out += ',';
        if (Status s = WriteEnum(f->enum_type(), unnamed[i], out); !s.ok()) return s;
      }
      *out += ']';
      continue;
    }
    if (r->HasField(m, f)) {
      // Bytes that are set but empty are left out; an empty string field that is set is still
      // written.
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        std::string scratch;
        if (r->GetStringReference(m, f, &scratch).empty()) continue;
      }
      key(k);
      // On failure the text is left half written; WriteJson clears it.
      if (Status s = WriteValue(m, r, f, -1, out); !s.ok()) return s;
    } else if (!unnamed.empty()) {
      key(k);
      // With several unnamed values for a singular field the last to arrive counts, and a named
      // value, checked above, goes before any of them.
      if (Status s = WriteEnum(f->enum_type(), unnamed.back(), out); !s.ok()) return s;
    }
  }
  *out += '}';
  return Status();
}

// --- Reading ----------------------------------------------------------------

class Reader {
 public:
  // Keeps a view, not a copy. The text must outlive the reader and be the very text that was
  // parsed, since offsets from the parse index into it.
  explicit Reader(std::string_view text) : text_(text) {}

  Status ReadObject(const Json::Value& value, Message* m) {
    const Descriptor* type = m->GetDescriptor();
    if (!value.isObject()) return Refuse(value, type->name());
    const MessageKeys& keys = KeysOf(type);
    const Reflection* r = m->GetReflection();
    // jsoncpp iterates in sorted key order, not text order, which decides which of several errors
    // is reported.
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string name = it.name();
      auto found = keys.exact.find(name);
      if (found == keys.exact.end()) {
        // Case is ignored as a second choice, so "JobID" finds "jobId"; a key that matches neither
        // way is skipped without an error.
        found = keys.folded.find(LowerAscii(name));
        if (found == keys.folded.end()) continue;
      }
      const FieldDescriptor* f = type->field(found->second);
      const Json::Value& v = *it;
      // null counts as absent, whatever the field's type.
      if (v.isNull()) continue;
      if (!f->is_repeated()) {
        if (Status s = Set(v, m, r, f); !s.ok()) return s;
        continue;
      }
      if (!v.isArray()) return Refuse(v, "array field " + keys.keys[found->second]);
      for (const Json::Value& element : v) {
        // Null elements are dropped, so [1, null, 2] adds two values.
        if (element.isNull()) continue;
        if (Status s = Set(element, m, r, f); !s.ok()) return s;
      }
    }
    return Status();
  }

 // Numbers are taken in every dialect and need not name a value; names are refused for proto3
 // files. The number is written only on success.
 Status ReadEnum(const Json::Value& v, const EnumDescriptor* type, int* number) const {
    const std::string name = ShortJoinedName(type);
    const bool names_read = DialectOf(type->file()) != JsonDialect::kProto3;
    if (v.isString() && names_read) {
      const auto* value = type->FindValueByName(v.asString());
      if (value == nullptr) {
        return Status::Error("unrecognized enum " + name + " value " + Quote(v.asString()));
      }
      *number = value->number();
    } else if (IsInteger(v) && v.isInt()) {
      *number = v.asInt();
    } else {
      return Status::Error("cannot unmarshal " + Raw(v) + " into enum " + name);
    }
    return Status();
  }

 private:
  // A number as its text reads: the parser takes "-0" for the integer 0
  // and would drop the sign.
  double Floating(const Json::Value& value) const {
    // The offsets mark the value's place in the text. A missing or out-of-range span falls back to
    // jsoncpp's own value.
    const auto start = static_cast<size_t>(value.getOffsetStart());
    const auto limit = static_cast<size_t>(value.getOffsetLimit());
    if (limit > start && limit <= text_.size()) {
      const std::string_view token = text_.substr(start, limit - start);
      double parsed = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), parsed);
      // The whole token has to be consumed; for "-0" this gives negative zero.
      if (error == std::errc() && end == token.data() + token.size()) return parsed;
    }
    return value.asDouble();
  }

  Status Refuse(const Json::Value& value, const std::string& into) const {
    return Status::Error("cannot unmarshal " + Raw(value) + " into " + into);
  }

  std::string Raw(const Json::Value& value) const {
    const auto start = static_cast<size_t>(value.getOffsetStart());
    const auto limit = static_cast<size_t>(value.getOffsetLimit());
    // Errors quote the caller's own spelling where the span is known, and a compact rewrite
    // otherwise.
    if (limit > start && limit <= text_.size()) return RawQuote(text_.substr(start, limit - start));
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return RawQuote(Json::writeString(builder, value));
  }

  // jsoncpp's isInt also accepts a real with a whole value; checking the stored type refuses 2.0
  // and 1e3 for integer fields.
  static bool IsInteger(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
  }

  // Adds one element to a repeated field or sets a singular one, after checking the JSON type.
  // Nothing is converted between types: a quoted number is refused for a numeric field.
  Status Set(const Json::Value& v, Message* m, const Reflection* r, const FieldDescriptor* f) {
    const bool rep = f->is_repeated();
    const auto refuse = [&](const char* type_name) {
      return Refuse(v, std::string(type_name) + " field " + JsonKey(f));
    };
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        // isInt also checks the range, so 2147483648 is refused instead of wrapping round.
        if (!IsInteger(v) || !v.isInt()) return refuse("int32");
        rep ? r->AddInt32(m, f, v.asInt()) : r->SetInt32(m, f, v.asInt());
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        if (!IsInteger(v) || !v.isInt64()) return refuse("int64");
        rep ? r->AddInt64(m, f, v.asInt64()) : r->SetInt64(m, f, v.asInt64());
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        if (!IsInteger(v) || !v.isUInt()) return refuse("uint32");
        rep ? r->AddUInt32(m, f, v.asUInt()) : r->SetUInt32(m, f, v.asUInt());
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        if (!IsInteger(v) || !v.isUInt64()) return refuse("uint64");
        rep ? r->AddUInt64(m, f, v.asUInt64()) : r->SetUInt64(m, f, v.asUInt64());
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        if (!v.isNumeric() || v.isBool()) return refuse("float");
        rep ? r->AddFloat(m, f, static_cast<float>(Floating(v))) : r->SetFloat(m, f, static_cast<float>(Floating(v)));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        if (!v.isNumeric() || v.isBool()) return refuse("double");
        rep ? r->AddDouble(m, f, Floating(v)) : r->SetDouble(m, f, Floating(v));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        if (!v.isBool()) return refuse("bool");
        rep ? r->AddBool(m, f, v.asBool()) : r->SetBool(m, f, v.asBool());
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        int number;
        if (Status s = ReadEnum(v, f->enum_type(), &number); !s.ok()) return s;
        // For a proto2 enum, reflection keeps an unnamed number among the unknown fields, where
        // UnnamedEnumValues finds it again when writing.
        rep ? r->AddEnumValue(m, f, number) : r->SetEnumValue(m, f, number);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        if (!v.isString()) return refuse(f->type() == FieldDescriptor::TYPE_BYTES ? "bytes" : "string");
        const char* begin;
        const char* end;
        // Taken as a range because the string may contain NUL characters.
        v.getString(&begin, &end);
        std::string text(begin, end);
        if (f->type() == FieldDescriptor::TYPE_BYTES) {
          std::string decoded;
          if (Status s = DecodeBase64(text, &decoded); !s.ok()) return s;
          text = std::move(decoded);
        }
        rep ? r->AddString(m, f, std::move(text)) : r->SetString(m, f, std::move(text));
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // The sub-message is created before its content is read, so an empty object still makes
        // the field present.
        return ReadObject(v, rep ? r->AddMessage(m, f) : r->MutableMessage(m, f));
    }
    return Status();
  }

  // Accepts only padded text in the standard alphabet, with no blanks or line breaks, and reports
  // the position of the first bad character.
  static Status DecodeBase64(std::string_view text, std::string* out) {
    const auto illegal = [](size_t at) {
      return Status::Error("illegal base64 data at input byte " + std::to_string(at));
    };
    const auto digit = [](char c) -> int {
      if (c >= 'A' && c <= 'Z') return c - 'A';
      if (c >= 'a' && c <= 'z') return c - 'a' + 26;
      if (c >= '0' && c <= '9') return c - '0' + 52;
      if (c == '+') return 62;
      if (c == '/') return 63;
      return -1;
    };
    // Names the start of the incomplete group: a length of 6 reports byte 4.
    if (text.size() % 4 != 0) return illegal(text.size() - text.size() % 4);
    for (size_t i = 0; i < text.size(); i += 4) {
      const bool last = i + 4 == text.size();
      int d[4];
      int pad = 0;
      for (int k = 0; k < 4; ++k) {
        const char c = text[i + k];
        // Padding may fill only the last place, or the last two together, of the final group.
        if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
          d[k] = 0;
          ++pad;
          continue;
        }
        d[k] = digit(c);
        if (d[k] < 0 || pad > 0) return illegal(i + k);
      }
      const uint32_t v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
      // "AQ==" gives digits 0, 16, 0, 0 and v = 010000 in hex; with two pads only the top byte,
      // 01, is kept.
      out->push_back(static_cast<char>(v >> 16));
      if (pad < 2) out->push_back(static_cast<char>(v >> 8));
      if (pad < 1) out->push_back(static_cast<char>(v));
    }
    return Status();
  }

  std::string_view text_;
};

}  // namespace

void SetJsonFileRules(const std::string& file_name, JsonFileRules rules) {
  // Keys already worked out would keep the old rules.
  if (FilesInUse().contains(file_name)) {
    LOG(FATAL) << "JSON rules for " << file_name << " set after its records were used";
  }
  // Replaces earlier rules for the file entirely; nothing is merged.
  FileRules()[file_name] = std::move(rules);
}

// Drops an underscore before a lower-case letter and raises that letter, also raises a lower-case
// letter after a digit, and lowers the first character. "job_id" gives "jobId", "md5sum" gives
// "md5Sum", and "part_1" keeps its underscore.
std::string LowerCamelKey(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' && i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[++i])));
    } else if (i > 0 && std::islower(static_cast<unsigned char>(c)) &&
               std::isdigit(static_cast<unsigned char>(name[i - 1]))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  if (!out.empty()) out[0] = Lower(out[0]);
  return out;
}

// Differs from LowerCamelKey in two ways: a leading underscore becomes x, so "_id" gives "xId",
// and a letter after a digit stays as it is, so "md5sum" is unchanged.
std::string ServicesKey(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  size_t i = 0;
  if (!name.empty() && name[0] == '_') {
    out += 'x';
    if (name.size() > 1) out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
    i = 2;
  }
  for (; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' && i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[++i])));
    } else {
      out += c;
    }
  }
  if (!out.empty()) out[0] = Lower(out[0]);
  return out;
}

JsonDialect DialectOf(const FileDescriptor* file) {
  // Once a file has rules, their dialect applies even if they were set only for keys or enums; the
  // syntax then no longer counts.
  if (const JsonFileRules* rules = RulesFor(file); rules != nullptr) return rules->dialect;
  return file->syntax() == FileDescriptor::SYNTAX_PROTO3 ? JsonDialect::kProto3
                                                         : JsonDialect::kBrevast;
}

std::string JsonKey(const FieldDescriptor* field) {
  const JsonFileRules* rules = RulesFor(field->file());
  if (rules != nullptr) {
    // A key given for the field's full name goes before any dialect's spelling.
    const auto it = rules->keys.find(field->full_name());
    if (it != rules->keys.end()) return it->second;
  }
  switch (DialectOf(field->file())) {
    case JsonDialect::kServices:
      return ServicesKey(field->name());
    case JsonDialect::kProto3:
      return field->name();
    case JsonDialect::kBrevast:
      break;
  }
  return LowerCamelKey(field->name());
}

Status WriteJson(const Message& message, std::string* json) {
  json->clear();
  Status status = WriteObject(message, json);
  // The caller gets the complete text or none.
  if (!status.ok()) json->clear();
  return status;
}

namespace {

Status ParseJson(std::string_view json, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Without this, text after the first complete value would be ignored.
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), root, &errors)) {
    // jsoncpp's report spans lines; the first names the place.
    std::string line = errors.substr(0, errors.find('\n'));
    return Status::Error("invalid JSON: " + line);
  }
  return Status();
}

}  // namespace

Status ReadJson(std::string_view json, Message* message) {
  // Cleared before parsing, so text that doesn't parse leaves an empty message, not the old
  // contents.
  message->Clear();
  Json::Value root;
  if (Status s = ParseJson(json, &root); !s.ok()) return s;
  return Reader(json).ReadObject(root, message);
}

// For a single enum value outside a record, under the same number-or-name rule as fields.
Status WriteEnumJson(const EnumDescriptor* type, int number, std::string* json) {
  json->clear();
  Status status = WriteEnum(type, number, json);
  if (!status.ok()) json->clear();
  return status;
}

Status ReadEnumJson(std::string_view json, const EnumDescriptor* type, int* number) {
  Json::Value root;
  if (Status s = ParseJson(json, &root); !s.ok()) return s;
  // The reader gets the same text that was parsed, so error messages can quote from it.
  return Reader(json).ReadEnum(root, type, number);
}

}  // namespace velantra::schema_codec
