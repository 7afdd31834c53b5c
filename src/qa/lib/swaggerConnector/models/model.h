// Management REST models: one descriptor per model, one entry per member,
// and one generic engine that writes, reads, validates and renders records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace google::protobuf {
class EnumDescriptor;
class Message;
}

namespace velantra::qa::swagger::models {

enum class TypeWord : uint8_t {
  kString, kInt32, kInt64, kUint32, kUint64, kFloat, kDouble, kBool, kBytes,
  kAny,           // any JSON value, numbers kept as their text
  kModel,         // held model, resolved by name through the registry
  kMessage,       // held protobuf message, unset when absent
  kMessageValue,  // held protobuf message, always present
  kEnvType,       // velantra.brevast.Environment.Type
};
enum class Shape : uint8_t { kScalar, kList, kListOfLists };
enum class Presence : uint8_t { kPlain, kNullable, kRequired, kRequiredNonZero };

enum MemberFlag : uint8_t {
  kNotValidated = 1,  // a held model or list the holder does not check
  kNoJson = 2,        // never written, never read
  kSecret = 4,        // its value reaches no rendered text
};

// A constant allowed-value list, built once, shared by every member using it.
struct EnumList {
  std::string_view name;
  std::span<const std::string_view> values;
};

struct MessageType {
  std::string_view full_name;
  const google::protobuf::Message& (*prototype)();
};

struct ModelDesc;

struct Member {
  std::string_view key;
  TypeWord type = TypeWord::kString;
  Shape shape = Shape::kScalar;
  Presence presence = Presence::kPlain;
  const EnumList* allowed = nullptr;
  std::string_view model;      // kModel: the held model's name
  const ModelDesc* held = nullptr;  // kModel: the descriptor, when at hand
  std::string_view error_name; // a dotted name the error uses instead of key
  uint8_t flags = 0;
  const MessageType* message = nullptr;
  // kEnvType: the protobuf enum that names the values.
  const google::protobuf::EnumDescriptor* (*enum_type)() = nullptr;
  // The record's own name for the member (the renderer's field name).
  std::string_view field;
};

struct ModelDesc {
  std::string_view name;
  std::span<const Member> members;
  std::string_view topic;
};

class Record;

// A value, or the one-line text of what failed (std::expected is not usable
// with every compiler the tree builds with).
struct Failure {
  std::string text;
};

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure f) : error_(std::move(f.text)) {}  // NOLINT
  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T other) const { return value_ ? *value_ : std::move(other); }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure f) : ok_(false), error_(std::move(f.text)) {}  // NOLINT
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

// A JSON value of type any: numbers keep the text that stood in the input.
struct AnyValue {
  enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;                // number lexeme or string content
  std::vector<std::string> keys;   // object keys, in byte order
  std::vector<AnyValue> items;     // array elements or object values
  bool operator==(const AnyValue&) const = default;
};

// Copies and frees what a Box holds; defined beside the engine, where both
// types are complete.
std::unique_ptr<Record, void (*)(Record*)> CloneHeld(const Record& r);
std::unique_ptr<google::protobuf::Message, void (*)(google::protobuf::Message*)> CloneHeld(
    const google::protobuf::Message& m);
void DeleteHeld(Record* r);
void DeleteHeld(google::protobuf::Message* m);

// Deep-copying owner of one held record or message.
template <typename T>
class Box {
 public:
  Box() = default;
  explicit Box(std::unique_ptr<T> p) : p_(p.release(), &Delete) {}
  Box(const Box& o) : p_(o.p_ ? CloneHeld(*o.p_).release() : nullptr, &Delete) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) *this = Box(o);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  static void Delete(T* p) { DeleteHeld(p); }
  std::unique_ptr<T, void (*)(T*)> p_{nullptr, &Delete};
};

struct Value;
using ValueList = std::vector<Value>;

// One member's content; monostate is unset (and empty for plain members).
struct Value {
  std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool, AnyValue,
               Box<Record>, Box<google::protobuf::Message>, ValueList>
      v;
  bool IsSet() const { return v.index() != 0; }
};

// The member and composite errors of Validate.
struct ValidationError {
  int32_t code = 0;            // 602 required, 606 enum, 422 composite
  std::string name;            // member errors
  std::string in;              // "body"
  std::string value;           // enum errors: the rejected string
  std::vector<std::string> values;
  std::string message;
  std::vector<ValidationError> errors;  // composite: in member order
  // The message; a composite adds a line per held error.
  std::string Text() const;
};

// The formats registry Validate hands down; no member here reads it.
struct Formats {};

class Record {
 public:
  explicit Record(const ModelDesc& desc);
  Record(const Record&) = default;
  Record(Record&&) noexcept = default;
  Record& operator=(const Record&) = default;
  Record& operator=(Record&&) noexcept = default;

  const ModelDesc& desc() const { return *desc_; }
  // Member by JSON key; nullptr when the model has no such member.
  Value* Find(std::string_view key);
  const Value* Find(std::string_view key) const;
  Value& slot(size_t i) { return slots_[i]; }
  const Value& slot(size_t i) const { return slots_[i]; }
  std::span<Value> slots() { return slots_; }

  // Typed setters for callers and tests; the key must exist.
  void Set(std::string_view key, Value v);
  void Reset();

  std::optional<ValidationError> Validate(const Formats& formats = {}) const;
  Result<std::string> ToJson() const;
  // Replaces the record with what the text holds; on failure the record is
  // left as it was.
  Result<void> FromJson(std::string_view json);
  // "&{...}" with fields by their record names; secrets as the name only.
  std::string Render() const;

 private:
  const ModelDesc* desc_;
  std::vector<Value> slots_;
};

inline constexpr int32_t kRequiredCode = 602;
inline constexpr int32_t kEnumCode = 606;
inline constexpr int32_t kCompositeCode = 422;

// The one list of environments of every environment member.
extern const EnumList kEnvironmentList;
// The other lists that models of several topics share, one object each.
extern const EnumList kVmwareObjectTypeList;
extern const EnumList kRestoreTaskTypeList;
extern const EnumList kWeekdayList;

// A body that is a JSON array of one model's records (null elements are not
// records and fail the read).
Result<std::vector<Record>> ReadRecords(const ModelDesc& desc, std::string_view json);
Result<std::string> WriteRecords(std::span<const Record> records);

// A value of type any alone, read and written by the record's rules.
Result<AnyValue> ReadAnyValue(std::string_view json);
std::string WriteAnyValue(const AnyValue& v);

// Reading nests at most this deep (--swagger_models_json_max_depth); deeper
// input fails the read.
int JsonNestingLimit();

}  // namespace velantra::qa::swagger::models
