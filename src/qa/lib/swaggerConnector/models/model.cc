/*
 * Reads, validates, writes and renders records whose layout is a table of members instead of C++
 * fields. A record keeps one slot per table entry at the same index, and the reader, the writers,
 * the checks and the renderer walk that table in parallel with the slots. Reading tests only JSON
 * form and number ranges; required members and enum lists wait for Validate. Failures inside
 * travel as false plus a text, and the public functions turn them into a Failure. The parser and
 * its text buffer are kept per thread between reads.
 */
#include "qa/lib/swaggerConnector/models/model.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "qa/lib/swaggerConnector/models/registry.h"

// The root counts as level 1 and the test is depth > limit, so a limit of 0 refuses even an empty
// object.
DEFINE_int32(swagger_models_json_max_depth, 512,
             "Deepest nesting of objects and arrays that a model reply may have; deeper input fails the read.");

namespace velantra::qa::swagger::models {

// The deleter is a plain function, so code that holds the pointer can destroy the copy without
// seeing the complete type. The caller owns the result.
std::unique_ptr<Record, void (*)(Record*)> CloneHeld(const Record& r) {
  return {new Record(r), &DeleteHeld};
}

std::unique_ptr<google::protobuf::Message, void (*)(google::protobuf::Message*)> CloneHeld(
    const google::protobuf::Message& m) {
  // New() makes an empty message of the same concrete type as m, which is what lets CopyFrom work
  // through the base class.
  std::unique_ptr<google::protobuf::Message, void (*)(google::protobuf::Message*)> copy(m.New(), &DeleteHeld);
  copy->CopyFrom(m);
  return copy;
}

void DeleteHeld(Record* r) { delete r; }
void DeleteHeld(google::protobuf::Message* m) { delete m; }

namespace {

// The plain overloads beat the template, so a char is appended as a character and not as its code.
// The const char* overload is needed because a literal would otherwise convert equally well to
// string_view and std::string.
void Append(std::string& s, std::string_view v) { s += v; }
void Append(std::string& s, const char* v) { s += v; }
void Append(std::string& s, const std::string& v) { s += v; }
void Append(std::string& s, char v) { s += v; }
template <typename T>
  requires std::is_integral_v<T>
void Append(std::string& s, T v) { s += std::to_string(v); }
// Joins its arguments from left to right, so Cat("list", ".", 2) gives "list.2".
template <typename... A>
std::string Cat(const A&... a) {
  std::string s;
  (Append(s, a), ...);
  return s;
}

// These spellings are compared exactly, including case, and are printed in this order in enum
// error messages.
constexpr std::string_view kEnvironments[] = {
    "kVMware", "kSQL",        "kView",   "kTavrin", "kPhysical",
    "kPure",   "kNetapp", "kGenericNas", "kHyperV", "kAcropolis"};

constexpr std::string_view kVmwareObjectTypes[] = {
    "kVCenter",     "kFolder",          "kDatacenter",     "kComputeResource", "kClusterComputeResource", "kResourcePool",
    "kDatastore",   "kHostSystem",      "kVirtualMachine", "kVirtualApp",      "kStandaloneHost",         "kStoragePod",
    "kNetwork",     "kDistributedVirtualPortgroup",        "kTagCategory",     "kTag"};
constexpr std::string_view kRestoreTaskTypes[] = {"kRecoverVMs", "kCloneVMs", "kCloneView", "kMountVolumes",
                                                  "kRestoreFiles"};
constexpr std::string_view kWeekdays[] = {"kSunday",   "kMonday", "kTuesday", "kWednesday",
                                          "kThursday", "kFriday", "kSaturday"};

// Decides which alternative a slot holds: uint64_t for these types and int64_t for the other
// integers. Reader::Integer and WriteScalar have to agree on this.
bool IsUnsigned(TypeWord t) { return t == TypeWord::kUint32 || t == TypeWord::kUint64; }

// A direct pointer wins; otherwise the name is looked up in the registry at the time of reading. A
// name that is not registered ends the process instead of failing the read.
const ModelDesc& HeldDesc(const Member& m) {
  if (m.held) return *m.held;
  const ModelDesc* d = FindModel(m.model);
  CHECK(d) << "held model not registered: " << m.model;
  return *d;
}

// List elements of these types may be null; they then stay unset and are written as null again.
bool HoldsRecords(const Member& m) {
  return m.type == TypeWord::kModel || m.type == TypeWord::kMessage || m.type == TypeWord::kMessageValue;
}

// The casts are needed because tolower is undefined for negative char values, which bytes from
// 0x80 up can be.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Accepts only whole groups of four from the standard alphabet, without line breaks, and with
// padding only in the last group. "TWE=" has pad 1 and n = 0x4D6100, which yields the two bytes
// "Ma". Empty input succeeds with empty output; on failure, out may already hold earlier groups.
bool DecodeBase64(std::string_view in, std::string* out) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out->clear();
  if (in.size() % 4 != 0) return false;
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int pad = 0;
    if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (int j = 0; j < 4; ++j) {
      // A padded place counts as zero bits so that the real digits keep their position in the
      // 24-bit group. An '=' elsewhere has no value and fails, as in "TQ=A".
      int d = j >= 4 - pad ? 0 : val(in[i + j]);
      if (d < 0) return false;
      n = (n << 6) | uint32_t(d);
    }
    out->push_back(char(n >> 16));
    if (pad < 2) out->push_back(char(n >> 8));
    if (pad < 1) out->push_back(char(n));
  }
  return true;
}

void EncodeBase64(std::string_view in, std::string* out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < in.size(); i += 3) {
    // Going through uint8_t stops a byte from 0x80 up from being sign-extended over the upper
    // bits. Missing bytes stay zero and become '=', so "Ma" gives "TWE=".
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= uint32_t(uint8_t(in[i + 2]));
    out->push_back(kAlphabet[(n >> 18) & 63]);
    out->push_back(kAlphabet[(n >> 12) & 63]);
    out->push_back(i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out->push_back(i + 2 < in.size() ? kAlphabet[n & 63] : '=');
  }
}

// ---- reading -------------------------------------------------------------

namespace od = simdjson::ondemand;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// simdjson's raw token can include the white space that follows it, and IsJsonNumber would refuse
// that.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsJsonSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsJsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The whole lexeme is one JSON number.
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - d;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // Nothing more is consumed after a leading zero, so "01" stops at i = 1 and fails the final
  // length test. A lone "-" fails because digits() finds none.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

bool DecodeBase64(std::string_view in, std::string* out);

// Walks a parsed document along the model tables; the first failure is kept
// with the path of keys and element numbers that led to it.
class Reader {
 public:
  // Returns false so that callers can return the call itself. The path is turned into text at
  // once, so this must run while the Step objects of the failing place still exist. A failure at
  // element 2 under "servers" begins with "servers.2: "; one at the root has no prefix.
  bool Fail(std::string_view what) {
    if (!err_.empty()) return false;
    for (const auto& s : path_) {
      if (!err_.empty()) err_ += '.';
      if (s.index == kKey) err_ += s.key; else err_ += std::to_string(s.index);
    }
    err_ += err_.empty() ? "" : ": ";
    err_ += what;
    return false;
  }
  // simdjson's own text, or what was expected where the type was wrong.
  bool Fail(simdjson::error_code e, std::string_view expected = {}) {
    if (e == simdjson::INCORRECT_TYPE && !expected.empty()) return Fail(expected);
    return Fail(simdjson::error_message(e));
  }
  const std::string& err() const { return err_; }
  // The body checked the whole text itself (a number standing alone).
  void WholeTextRead() { whole_text_read_ = true; }

  // Parses json and hands its document to body; a document must end where
  // body stops reading.
  template <typename F>
  bool Document(std::string_view json, F&& body) {
    // 16 MiB. Inputs above this size give their buffers back after the read.
    static constexpr size_t kKeepBytes = size_t{16} << 20;
    struct Scratch {
      od::parser parser;
      std::string text;
    };
    // Shared by the reads on this thread, so body must not start another Document: that would
    // overwrite the text and parser it is still walking. Strings viewed through the parser must be
    // copied if they are to outlive the read.
    thread_local Scratch scratch;
    Scratch& s = scratch;
    // The 8 spare levels let the depth checks in this class fail first, with their own message and
    // path. A negative flag is raised to 0, since it would otherwise become a huge size_t.
    size_t depth = size_t(std::max(JsonNestingLimit(), 0)) + 8;
    if (s.parser.max_depth() < depth) {
      // Capacity is passed along so that asking for more depth does not shrink the buffers already
      // held.
      if (auto e = s.parser.allocate(std::max<size_t>({json.size(), s.parser.capacity(), 64}), depth)) return Fail(e);
    }
    // simdjson may load bytes beyond the end of the JSON, so the text is copied into a buffer with
    // the extra room it requires.
    s.text.assign(json);
    s.text.resize(json.size() + simdjson::SIMDJSON_PADDING);  // zeroed padding
    od::document doc;
    bool ok;
    if (auto e = s.parser.iterate(simdjson::padded_string_view(s.text.data(), json.size(), s.text.size())).get(doc)) {
      ok = Fail(e);
    } else {
      ok = body(doc);
      const char* rest;
      // current_location() succeeds only while something is left to read, so success here means
      // leftover text, as in "{} x".
      if (ok && !whole_text_read_ && !doc.current_location().get(rest)) ok = Fail("trailing characters");
    }
    if (json.size() > kKeepBytes) {  // keep no huge buffers per thread
      // This has to wait until body has returned, because document values point into these
      // buffers.
      s.parser = od::parser();
      std::string().swap(s.text);
    }
    return ok;
  }

  // slots must run parallel to d.members. Slots whose keys do not occur are left alone, and a
  // repeated key is read into the same slot again, so a later value replaces the earlier one.
  bool Object(od::object o, const ModelDesc& d, std::span<Value> slots, int depth) {
    if (depth > JsonNestingLimit()) return Fail("nesting too deep");
    for (auto f : o) {
      od::field field;
      std::string_view key;
      if (auto e = std::move(f).get(field)) return Fail(e);
      if (auto e = field.unescaped_key().get(key)) return Fail(e);
      int found = -1;
      // An exact match is sought over the whole table before case is ignored. With members "id"
      // and "ID", the key "ID" therefore reaches the second one, and "Id" falls to the first. A
      // kNoJson member cannot match, so its key is treated as unknown.
      for (size_t i = 0; i < d.members.size() && found < 0; ++i)
        if (d.members[i].key == key && !(d.members[i].flags & kNoJson)) found = int(i);
      for (size_t i = 0; i < d.members.size() && found < 0; ++i)
        if (EqualIgnoringCase(d.members[i].key, key) && !(d.members[i].flags & kNoJson)) found = int(i);
      // Error paths use the table's spelling for a known key, whatever the input wrote.
      Step step(this, found < 0 ? key : d.members[found].key);
      if (found < 0) {
        AnyValue ignored;  // still checked: a malformed reply fails wherever it is
        if (!Any(field.value(), &ignored, depth + 1)) return false;
      } else if (!ReadSlot(field.value(), d.members[found], &slots[found], depth + 1)) {
        return false;
      }
    }
    return true;
  }

  bool Records(od::array a, const ModelDesc& d, std::vector<Record>* out) {
    size_t i = 0;
    for (auto el : a) {
      Step step(this, i++);
      od::value v;
      od::object o;
      if (auto e = el.get(v)) return Fail(e);
      if (auto e = v.get_object().get(o)) return Fail(e, "expected an object");
      // The array itself is level 1, so its objects start at 2. A null element fails here, unlike
      // in a member list. The new record is filled in place, and out does not grow again until
      // Object returns.
      if (!Object(o, d, out->emplace_back(d).slots(), 2)) return false;
    }
    return true;
  }

  // Keeps a value of whatever kind it is. Numbers stay as their source text, so 1.50 or an integer
  // beyond 64 bits is written back unchanged.
  bool Any(od::value v, AnyValue* out, int depth) {
    if (depth > JsonNestingLimit()) return Fail("nesting too deep");
    *out = AnyValue{};
    od::json_type t;
    if (auto e = v.type().get(t)) return Fail(e);
    switch (t) {
      case od::json_type::array: {
        out->kind = AnyValue::Kind::kArray;
        od::array a;
        if (auto e = v.get_array().get(a)) return Fail(e);
        size_t i = 0;
        for (auto el : a) {
          Step step(this, i++);
          od::value ev;
          if (auto e = el.get(ev)) return Fail(e);
          if (!Any(ev, &out->items.emplace_back(), depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::object: {
        out->kind = AnyValue::Kind::kObject;
        od::object o;
        if (auto e = v.get_object().get(o)) return Fail(e);
        // Pairs are gathered first because the result keeps keys and items in two parallel
        // vectors, which could not be sorted together directly.
        std::vector<std::pair<std::string, AnyValue>> fields;
        for (auto f : o) {
          od::field field;
          std::string_view key;
          if (auto e = std::move(f).get(field)) return Fail(e);
          if (auto e = field.unescaped_key().get(key)) return Fail(e);
          Step step(this, key);
          auto& kv = fields.emplace_back(std::string(key), AnyValue{});
          if (!Any(field.value(), &kv.second, depth + 1)) return false;
        }
        // Byte order; a repeated key keeps its last value.
        std::stable_sort(fields.begin(), fields.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // The stable sort leaves equal keys in input order, so overwriting the last item keeps the
        // latest one: {"b":1,"a":2,"b":3} ends with keys a, b and items 2, 3.
        for (auto& f : fields) {
          if (!out->keys.empty() && out->keys.back() == f.first) {
            out->items.back() = std::move(f.second);
            continue;
          }
          out->keys.push_back(std::move(f.first));
          out->items.push_back(std::move(f.second));
        }
        return true;
      }
      case od::json_type::number: {
        std::string_view lex = TrimSpace(v.raw_json_token());
        if (!IsJsonNumber(lex)) return Fail("bad number");
        out->kind = AnyValue::Kind::kNumber;
        out->text = lex;
        return true;
      }
      default:
        return Atom(v, out);
    }
  }

  // A string, true, false or null, at the root or inside.
  template <typename V>
  bool Atom(V& v, AnyValue* out) {
    // A template because a scalar at the root must be read from the document itself, while nested
    // ones come as values.
    od::json_type t;
    if (auto e = v.type().get(t)) return Fail(e);
    if (t == od::json_type::string) {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return Fail(e);
      out->kind = AnyValue::Kind::kString;
      out->text = s;
      return true;
    }
    if (t == od::json_type::boolean) {
      bool b;
      if (auto e = v.get_bool().get(b)) return Fail(e);
      out->kind = b ? AnyValue::Kind::kTrue : AnyValue::Kind::kFalse;
      return true;
    }
    // Strings and booleans have been dealt with and callers handle the other kinds, so what
    // remains must be null or a malformed literal.
    bool null = false;
    if (auto e = v.is_null().get(null)) return Fail(e);
    if (!null) return Fail("bad literal");
    out->kind = AnyValue::Kind::kNull;
    return true;
  }

 private:
  // Marks a step that is a key; other values of index are element numbers.
  static constexpr size_t kKey = SIZE_MAX;
  struct PathStep {
    std::string_view key;
    size_t index = kKey;
  };
  // Keeps path_ in step with the walk on every return path. Copying is deleted because the copy's
  // destructor would remove a second entry. The key is only viewed, so its text must outlive the
  // step.
  class Step {
   public:
    Step(Reader* r, std::string_view key) : r_(r) { r_->path_.push_back({key, kKey}); }
    Step(Reader* r, size_t index) : r_(r) { r_->path_.push_back({{}, index}); }
    ~Step() { r_->path_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    Reader* r_;
  };

  bool ReadSlot(od::value v, const Member& m, Value* out, int depth) {
    bool null = false;
    if (auto e = v.is_null().get(null)) return Fail(e);
    if (null) {
      // For the other types null is accepted but leaves the slot as it was: for a plain integer,
      // {"port":5,"port":null} keeps 5. Lists, nullable members, models, messages, bytes and
      // environment types become unset instead.
      bool clears = m.shape != Shape::kScalar || m.presence != Presence::kPlain || m.type == TypeWord::kModel ||
                    m.type == TypeWord::kMessage || m.type == TypeWord::kBytes || m.type == TypeWord::kEnvType;
      // A single message held by value is not cleared by null, even when its presence is not
      // plain.
      if (m.type == TypeWord::kMessageValue && m.shape == Shape::kScalar) clears = false;
      if (clears) out->v = std::monostate{};
      return true;
    }
    if (m.shape != Shape::kScalar) return List(v, m, out, depth, false);
    return Scalar(v, m, out, depth);
  }

  // inner tells the two levels of a list of lists apart. For [[1],[2,3]] the first call has inner
  // false and calls itself with true for each element, and those calls read the numbers. The list
  // is built aside and then moved in, so a repeated key replaces the list and does not extend it.
  bool List(od::value v, const Member& m, Value* out, int depth, bool inner) {
    if (depth > JsonNestingLimit()) return Fail("nesting too deep");
    od::array a;
    if (auto e = v.get_array().get(a)) return Fail(e, "expected an array");
    ValueList list;
    size_t i = 0;
    for (auto el : a) {
      Step step(this, i++);
      od::value ev;
      if (auto e = el.get(ev)) return Fail(e);
      Value& item = list.emplace_back();
      if (m.shape == Shape::kListOfLists && !inner) {
        if (!List(ev, m, &item, depth + 1, true)) return false;
        continue;
      }
      if (HoldsRecords(m)) {
        // Other element types get no such pass: a null in a list of strings goes on to Scalar and
        // fails with "expected a string".
        bool null = false;
        if (auto e = ev.is_null().get(null)) return Fail(e);
        if (null) continue;  // an unset element
      }
      if (!Scalar(ev, m, &item, depth + 1)) return false;
    }
    out->v = std::move(list);
    return true;
  }

  bool Integer(od::value v, const Member& m, Value* out) {
    od::json_type t;
    if (auto e = v.type().get(t)) return Fail(e);
    if (t != od::json_type::number) return Fail("expected an integer");
    std::string_view lex = TrimSpace(v.raw_json_token());
    // Works out the reason from the text and not from simdjson's code: "01" is a bad number, "1.0"
    // and "1e3" are not integers, and -1 for an unsigned member is out of range.
    auto bad = [&](simdjson::error_code) {
      if (!IsJsonNumber(lex)) return Fail("bad number");
      if (lex.find_first_of(".eE") != std::string_view::npos) return Fail("not an integer");
      return Fail("out of range");
    };
    if (IsUnsigned(m.type)) {
      uint64_t u;
      if (auto e = v.get_uint64().get(u)) return bad(e);
      // simdjson delivers 64 bits, so the narrower range is tested here: 4294967296 fails for a
      // uint32.
      if (m.type == TypeWord::kUint32 && u > UINT32_MAX) return Fail("out of range");
      out->v = u;
      return true;
    }
    int64_t i;
    if (auto e = v.get_int64().get(i)) return bad(e);
    // Environment types given as numbers also come through here and get the 32-bit range.
    if (m.type != TypeWord::kInt64 && (i < INT32_MIN || i > INT32_MAX)) return Fail("out of range");
    out->v = i;
    return true;
  }

  bool Scalar(od::value v, const Member& m, Value* out, int depth) {
    switch (m.type) {
      case TypeWord::kString: {
        std::string_view s;
        if (auto e = v.get_string().get(s)) return Fail(e, "expected a string");
        out->v = std::string(s);
        return true;
      }
      case TypeWord::kBytes: {
        std::string_view s;
        std::string raw;
        if (auto e = v.get_string().get(s)) return Fail(e, "expected a string");
        if (!DecodeBase64(s, &raw)) return Fail("not standard Base64");
        out->v = std::move(raw);
        return true;
      }
      case TypeWord::kInt32: case TypeWord::kInt64: case TypeWord::kUint32: case TypeWord::kUint64:
        return Integer(v, m, out);
      case TypeWord::kFloat: case TypeWord::kDouble: {
        od::json_type t;
        if (auto e = v.type().get(t)) return Fail(e);
        if (t != od::json_type::number) return Fail("expected a number");
        // Parsed from the text: a float rounds once, and underflow fails.
        std::string_view lex = TrimSpace(v.raw_json_token());
        if (!IsJsonNumber(lex)) return Fail("bad number");
        double d;
        auto r = std::from_chars(lex.data(), lex.data() + lex.size(), d);
        if (r.ec != std::errc()) return Fail("out of range");
        // A value such as 1e39 fits a double but fails here. Storing the float in a double is
        // exact, so WriteFloat can narrow it again without changing it.
        if (m.type == TypeWord::kFloat) {
          float f;
          r = std::from_chars(lex.data(), lex.data() + lex.size(), f);
          if (r.ec != std::errc()) return Fail("out of range");
          d = f;
        }
        out->v = d;
        return true;
      }
      case TypeWord::kBool: {
        bool b;
        if (auto e = v.get_bool().get(b)) return Fail(e, "expected true or false");
        out->v = b;
        return true;
      }
      case TypeWord::kAny: {
        AnyValue a;
        if (!Any(v, &a, depth)) return false;
        out->v = std::move(a);
        return true;
      }
      case TypeWord::kModel: {
        od::object o;
        if (auto e = v.get_object().get(o)) return Fail(e, "expected an object");
        const ModelDesc& held = HeldDesc(m);
        // Filled aside and moved into the slot only on success. The depth already counts this
        // object: a model directly in the root object arrives with 2, and one in a list there with
        // 3.
        auto r = std::make_unique<Record>(held);
        if (!Object(o, held, r->slots(), depth)) return false;
        out->v = Box<Record>(std::move(r));
        return true;
      }
      case TypeWord::kMessage: case TypeWord::kMessageValue: {
        od::object o;
        std::string_view text;
        if (auto e = v.get_object().get(o)) return Fail(e, "expected an object");
        // protobuf does its own parsing, so the object's source text is handed over whole. Its
        // fields are not walked here, and an error from it carries the path of this member
        // followed by protobuf's message.
        if (auto e = o.raw_json().get(text)) return Fail(e);
        std::unique_ptr<google::protobuf::Message> msg(m.message->prototype().New());
        google::protobuf::util::JsonParseOptions opts;
        opts.ignore_unknown_fields = true;
        auto st = google::protobuf::util::JsonStringToMessage(std::string(TrimSpace(text)), msg.get(), opts);
        if (!st.ok()) return Fail(std::string(st.message()));
        out->v = Box<google::protobuf::Message>(std::move(msg));
        return true;
      }
      case TypeWord::kEnvType: {
        od::json_type t;
        if (auto e = v.type().get(t)) return Fail(e);
        // A number is taken without asking whether the enum has it, while an unknown name fails.
        // Either way the slot holds the number, and that is what gets written, so a name does not
        // come back as a name.
        if (t != od::json_type::string) return Integer(v, m, out);
        std::string_view name;
        if (auto e = v.get_string().get(name)) return Fail(e);
        const auto* ev = m.enum_type()->FindValueByName(std::string(name));
        if (!ev) return Fail(Cat("no value named ", name));
        out->v = int64_t{ev->number()};
        return true;
      }
    }
    return Fail("unknown type word");
  }

  std::vector<PathStep> path_;
  std::string err_;
  bool whole_text_read_ = false;
};

// ---- writing -------------------------------------------------------------

void WriteString(std::string_view s, std::string* out) {
  out->push_back('"');
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      default:
        if (ch < 0x20) {
          { char hex[8]; std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(ch)); *out += hex; }
        } else {
          out->push_back(char(ch));
        }
    }
  }
  out->push_back('"');
}

// Shortest text that reads back; exponent form only below 1e-6 or from 1e21.
bool WriteFloat(double d, bool is_float, std::string* out) {
  // JSON has no text for these values; out is left untouched so that the caller can choose what to
  // do.
  if (!std::isfinite(d)) return false;
  char buf[64];
  auto sci = std::chars_format::scientific;
  // A float must be formatted as a float: 0.1f gives the digit 1 this way, but as a double it
  // would give 0.10000000149011612.
  auto r = is_float ? std::to_chars(buf, buf + sizeof buf, float(d), sci) : std::to_chars(buf, buf + sizeof buf, d, sci);
  std::string s(buf, r.ptr);  // "-d.ddde+XX", the shortest digits
  size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // to_chars writes at least two exponent digits, so at most one leading zero needs removing.
    if (s[e + 2] == '0') s.erase(e + 2, 1);  // "1e-07" -> "1e-7"
    *out += s;
    return true;
  }
  // Spread the same digits out without an exponent.
  bool neg = s[0] == '-';
  std::string digits;
  for (size_t i = neg; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  std::string f;
  // exp is the decimal place of the first digit. 0.00125 is "1.25e-03", giving digits 125 and two
  // zeros after "0."; 1500 is "1.5e+03", giving 15 padded with two zeros; 12.5 is "1.25e+01",
  // giving 125 split after two digits. Zero has the digit 0 and exponent 0 and comes out as "0".
  if (exp < 0) {
    f = "0." + std::string(size_t(-exp - 1), '0') + digits;
  } else if (size_t(exp) + 1 >= digits.size()) {
    f = digits + std::string(exp + 1 - digits.size(), '0');
  } else {
    f = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  if (neg) *out += '-';
  *out += f;
  return true;
}

// A value built by hand must have one key per item when it is an object, because keys are read by
// the item's index. Number text is copied without being checked.
void WriteAny(const AnyValue& a, std::string* out) {
  using K = AnyValue::Kind;
  switch (a.kind) {
    case K::kNull: *out += "null"; break;
    case K::kTrue: *out += "true"; break;
    case K::kFalse: *out += "false"; break;
    case K::kNumber: *out += a.text; break;
    case K::kString: WriteString(a.text, out); break;
    case K::kArray:
      out->push_back('[');
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (i) out->push_back(',');
        WriteAny(a.items[i], out);
      }
      out->push_back(']');
      break;
    case K::kObject:
      out->push_back('{');
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (i) out->push_back(',');
        WriteString(a.keys[i], out);
        out->push_back(':');
        WriteAny(a.items[i], out);
      }
      out->push_back('}');
      break;
  }
}

bool WriteRecord(const Record& r, std::string* out, std::string* err);

// A null msg writes the type's default message. The text goes to out only once the conversion has
// succeeded.
bool WriteMessage(const Member& m, const google::protobuf::Message* msg, std::string* out, std::string* err) {
  std::string json;
  auto st = google::protobuf::util::MessageToJsonString(msg ? *msg : m.message->prototype(), &json);
  if (!st.ok()) {
    *err = Cat(m.key, ": ", std::string(st.message()));
    return false;
  }
  *out += json;
  return true;
}

// A value of the member's element type; an unset one as the type's zero.
bool WriteScalar(const Member& m, const Value& v, std::string* out, std::string* err) {
  // The alternative in the slot has to match the type word as the reader stores it: int64_t for
  // signed integers and environment types, uint64_t for unsigned ones, double for both float
  // types. After a Set with another alternative, std::get throws.
  switch (m.type) {
    case TypeWord::kString: WriteString(v.IsSet() ? std::get<std::string>(v.v) : "", out); return true;
    case TypeWord::kBytes: {
      std::string b64;
      if (v.IsSet()) EncodeBase64(std::get<std::string>(v.v), &b64);
      WriteString(b64, out);
      return true;
    }
    case TypeWord::kInt32: case TypeWord::kInt64: case TypeWord::kEnvType:
      *out += std::to_string(v.IsSet() ? std::get<int64_t>(v.v) : 0);
      return true;
    case TypeWord::kUint32: case TypeWord::kUint64:
      *out += std::to_string(v.IsSet() ? std::get<uint64_t>(v.v) : 0);
      return true;
    case TypeWord::kFloat: case TypeWord::kDouble:
      if (!WriteFloat(v.IsSet() ? std::get<double>(v.v) : 0.0, m.type == TypeWord::kFloat, out)) {
        *err = Cat(m.key, ": NaN or infinity cannot be written");
        return false;
      }
      return true;
    case TypeWord::kBool: *out += v.IsSet() && std::get<bool>(v.v) ? "true" : "false"; return true;
    case TypeWord::kAny: WriteAny(v.IsSet() ? std::get<AnyValue>(v.v) : AnyValue{}, out); return true;
    case TypeWord::kModel:
      if (!v.IsSet()) { *out += "null"; return true; }
      return WriteRecord(*std::get<Box<Record>>(v.v), out, err);
    case TypeWord::kMessage: case TypeWord::kMessageValue:
      // This is where the two message types differ: an unset kMessage is null, while an unset
      // kMessageValue is written as an empty message.
      if (!v.IsSet() && m.type == TypeWord::kMessage) { *out += "null"; return true; }
      return WriteMessage(m, v.IsSet() ? std::get<Box<google::protobuf::Message>>(v.v).get() : nullptr, out, err);
  }
  return false;
}

// Follows the same two levels as Reader::List. An unset inner list is written as [], while an
// unset model or message element is written as null.
bool WriteList(const Member& m, const ValueList& list, bool inner, std::string* out, std::string* err) {
  out->push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out->push_back(',');
    const Value& e = list[i];
    if (m.shape == Shape::kListOfLists && !inner) {
      if (!WriteList(m, e.IsSet() ? std::get<ValueList>(e.v) : ValueList{}, true, out, err)) return false;
    } else if (HoldsRecords(m) && !e.IsSet()) {
      *out += "null";
    } else if (!WriteScalar(m, e, out, err)) {
      return false;
    }
  }
  out->push_back(']');
  return true;
}

// Decides which optional members are left out. A plain 0, false or "" is dropped, but a nullable
// member that is set to 0 is kept, so that it differs from one that is unset. Lists go by length,
// whatever their presence.
bool IsEmpty(const Member& m, const Value& v) {
  if (!v.IsSet()) return true;
  if (m.shape != Shape::kScalar) return std::get<ValueList>(v.v).empty();
  if (m.presence != Presence::kPlain || m.type == TypeWord::kModel || m.type == TypeWord::kMessage ||
      m.type == TypeWord::kEnvType)
    return false;
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return x.empty();
        else if constexpr (std::is_arithmetic_v<T>) return x == T{};
        else return false;
      },
      v.v);
}

// Members come out in table order, not in the order they were read. After a failure out holds a
// partial object, which the callers discard.
bool WriteRecord(const Record& r, std::string* out, std::string* err) {
  out->push_back('{');
  bool first = true;
  const auto& members = r.desc().members;
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    const Value& v = r.slot(i);
    if (m.flags & kNoJson) continue;
    bool required = m.presence == Presence::kRequired || m.presence == Presence::kRequiredNonZero;
    // These are written even when unset; the remaining members are skipped when IsEmpty says so.
    bool always = required || (m.type == TypeWord::kMessageValue && m.shape == Shape::kScalar);
    if (!always && IsEmpty(m, v)) continue;
    if (!first) out->push_back(',');
    first = false;
    WriteString(m.key, out);
    out->push_back(':');
    if (m.shape != Shape::kScalar) {
      // Only a required list can get here unset, and null keeps it distinct from [] for a list
      // that is set but empty.
      if (!v.IsSet()) { *out += "null"; continue; }
      if (!WriteList(m, std::get<ValueList>(v.v), false, out, err)) return false;
    } else if (!v.IsSet() && m.presence != Presence::kRequiredNonZero &&
               (m.presence == Presence::kRequired || m.type == TypeWord::kModel)) {
      *out += "null";  // an unset required nullable or model
    } else if (!WriteScalar(m, v, out, err)) {
      return false;
    }
  }
  out->push_back('}');
  return true;
}

// ---- validation ----------------------------------------------------------

std::string ValuesText(const EnumList& l) {
  std::string s = "[";
  for (size_t i = 0; i < l.values.size(); ++i) {
    if (i) s += ' ';
    s += l.values[i];
  }
  return s + "]";
}

constexpr size_t kNoIndex = SIZE_MAX;

ValidationError RequiredError(std::string_view name) {
  ValidationError e{.code = kRequiredCode, .name = std::string(name), .in = "body"};
  e.message = Cat(name, " in body is required");
  return e;
}

// The comparison is exact, unlike key matching in the reader. An element's position is added to
// the name, so index 2 of "days" is reported as "days.2", and kNoIndex leaves the name alone.
std::optional<ValidationError> EnumTest(std::string_view name, size_t index, std::string_view value,
                                        const EnumList& l) {
  if (std::find(l.values.begin(), l.values.end(), value) != l.values.end()) return std::nullopt;
  ValidationError e{.code = kEnumCode,
                    .name = index == kNoIndex ? std::string(name) : Cat(name, ".", index), .in = "body", .value = std::string(value)};
  e.values.assign(l.values.begin(), l.values.end());
  e.message = Cat(e.name, " in body should be one of ", ValuesText(l));
  return e;
}

// Unset counts as zero, and so do false and empty strings or bytes. A model, message, list or
// AnyValue that is set does not, whatever it contains.
bool IsZero(const Value& v) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return true;
        else if constexpr (std::is_same_v<T, std::string>) return x.empty();
        else if constexpr (std::is_arithmetic_v<T>) return x == T{};
        else return false;
      },
      v.v);
}

// Returns at most one error per member. The tests for presence come before the one for
// kNotValidated, so that flag turns off enum and nested checks but not the required ones.
std::optional<ValidationError> CheckMember(const Member& m, const Value& v, const Formats& f) {
  std::string_view name = m.error_name.empty() ? m.key : m.error_name;
  if (m.presence == Presence::kRequired && !v.IsSet()) return RequiredError(name);
  if (m.presence == Presence::kRequiredNonZero && m.shape == Shape::kScalar && IsZero(v)) return RequiredError(name);
  // Matters for lists, as an unset scalar has already failed above. A list that is set but empty
  // passes.
  if (m.presence == Presence::kRequiredNonZero && !v.IsSet()) return RequiredError(name);
  if (m.flags & kNotValidated) return std::nullopt;
  if (m.allowed && m.type == TypeWord::kString) {
    if (m.shape == Shape::kList) {
      if (!v.IsSet()) return std::nullopt;
      const auto& list = std::get<ValueList>(v.v);
      for (size_t i = 0; i < list.size(); ++i) {
        // An unset element is tested as "", so it fails unless the list allows the empty string. A
        // plain scalar is treated differently: there, empty means not given.
        std::string_view s = list[i].IsSet() ? std::string_view(std::get<std::string>(list[i].v)) : "";
        if (auto e = EnumTest(name, i, s, *m.allowed)) return e;
      }
      return std::nullopt;
    }
    if (!v.IsSet()) return std::nullopt;
    const auto& s = std::get<std::string>(v.v);
    if (s.empty() && m.presence == Presence::kPlain) return std::nullopt;
    return EnumTest(name, kNoIndex, s, *m.allowed);
  }
  if (m.type != TypeWord::kModel || !v.IsSet()) return std::nullopt;
  // The held record's error list is returned as it is, so its names are relative to that record
  // and do not mention this member.
  if (m.shape == Shape::kScalar) return std::get<Box<Record>>(v.v)->Validate(f);
  if (m.shape == Shape::kList) {
    // Stops at the first element that fails; later ones are not looked at.
    for (const Value& e : std::get<ValueList>(v.v))
      if (e.IsSet())
        if (auto err = std::get<Box<Record>>(e.v)->Validate(f)) return err;
  }
  return std::nullopt;
}

// ---- rendering -----------------------------------------------------------

std::string FieldName(const Member& m) {
  // Without an explicit name the key's first letter is raised, so "agentIds" becomes "AgentIds".
  if (!m.field.empty()) return std::string(m.field);
  std::string s(m.key);
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Nullable members, models and messages are shown as the address of their slot or as <nil>, so
// such text can differ between runs. Presence describes the member and not its elements, so plain
// elements of a nullable list still show their values.
void RenderScalar(const Member& m, const Value& v, bool element, std::string* out) {
  bool pointer = !element && (m.presence != Presence::kPlain);
  if (m.type == TypeWord::kModel || m.type == TypeWord::kMessage || m.type == TypeWord::kMessageValue || pointer) {
    if (!v.IsSet()) { *out += "<nil>"; return; }
    const void* addr = &v;
    { char p[32]; std::snprintf(p, sizeof p, "%p", addr); *out += p; }
    return;
  }
  if (!v.IsSet()) {
    *out += (m.type == TypeWord::kString || m.type == TypeWord::kBytes) ? "" : (m.type == TypeWord::kBool ? "false" : "0");
    if (m.type == TypeWord::kBytes) *out += "[]";
    return;
  }
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (m.type == TypeWord::kBytes) {
            *out += '[';
            // Bytes are shown as decimal numbers, so "Ma" gives [77 97]. Without the casts, bytes
            // from 0x80 up could turn into huge values.
            for (size_t i = 0; i < x.size(); ++i) *out += Cat(i ? " " : "", unsigned(uint8_t(x[i])));
            *out += ']';
          } else {
            *out += x;
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          *out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          std::string s;
          // WriteFloat refuses exactly the values that JSON cannot hold, and here they get a name
          // instead of failing.
          WriteFloat(x, m.type == TypeWord::kFloat, &s) ? void(*out += s) : void(*out += std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf"));
        } else if constexpr (std::is_arithmetic_v<T>) {
          *out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, AnyValue>) {
          WriteAny(x, out);
        }
      },
      v.v);
}

// Elements are separated by spaces, and an unset inner list shows as [].
void RenderList(const Member& m, const ValueList& l, bool inner, std::string* out) {
  *out += '[';
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) *out += ' ';
    if (m.shape == Shape::kListOfLists && !inner) {
      RenderList(m, l[i].IsSet() ? std::get<ValueList>(l[i].v) : ValueList{}, true, out);
    } else {
      RenderScalar(m, l[i], true, out);
    }
  }
  *out += ']';
}

}  // namespace

const EnumList kEnvironmentList{"environment", kEnvironments};
const EnumList kVmwareObjectTypeList{"vmwareObjectType", kVmwareObjectTypes};
const EnumList kRestoreTaskTypeList{"restoreTaskType", kRestoreTaskTypes};
const EnumList kWeekdayList{"weekday", kWeekdays};

int JsonNestingLimit() { return FLAGS_swagger_models_json_max_depth; }

// Nested lists add their own heading line, so an error inside a held record appears below a second
// "validation failure list:" line.
std::string ValidationError::Text() const {
  if (code != kCompositeCode) return message;
  std::string s = message + ":";
  for (const auto& e : errors) s += "\n" + e.Text();
  return s;
}

// Only the pointer is kept, so desc must outlive the record and its table must not change size.
Record::Record(const ModelDesc& desc) : desc_(&desc), slots_(desc.members.size()) {}

// Matches the key exactly, unlike the reader, and also finds kNoJson members. The pointer must not
// be kept across FromJson, which replaces the slots.
Value* Record::Find(std::string_view key) {
  for (size_t i = 0; i < desc_->members.size(); ++i)
    if (desc_->members[i].key == key) return &slots_[i];
  return nullptr;
}

const Value* Record::Find(std::string_view key) const { return const_cast<Record*>(this)->Find(key); }

// An unknown key ends the process. The value's type is not compared with the member's, so a
// mismatch shows up later, when the slot is written, validated or rendered.
void Record::Set(std::string_view key, Value v) {
  Value* slot = Find(key);
  CHECK(slot) << desc_->name << " has no member " << key;
  *slot = std::move(v);
}

void Record::Reset() { slots_.assign(desc_->members.size(), Value{}); }

// Goes on after a failure, so the result has one entry per failing member in table order. Even a
// single error comes wrapped in the composite.
std::optional<ValidationError> Record::Validate(const Formats& formats) const {
  std::optional<ValidationError> composite;
  for (size_t i = 0; i < desc_->members.size(); ++i) {
    auto e = CheckMember(desc_->members[i], slots_[i], formats);
    if (!e) continue;
    if (!composite) composite = ValidationError{.code = kCompositeCode, .message = "validation failure list"};
    composite->errors.push_back(std::move(*e));
  }
  return composite;
}

Result<std::string> Record::ToJson() const {
  std::string out, err;
  if (!WriteRecord(*this, &out, &err)) return Failure{Cat(desc_->name, ": ", err)};
  return out;
}

Result<void> Record::FromJson(std::string_view json) {
  Reader r;
  // Read into fresh slots, so a failure leaves the record as it was, and a success unsets members
  // that the JSON does not mention.
  std::vector<Value> slots(desc_->members.size());
  bool ok = r.Document(json, [&](od::document& doc) {
    od::object o;
    if (auto e = doc.get_object().get(o)) return r.Fail(e, "expected an object");
    return r.Object(o, *desc_, slots, 1);
  });
  if (!ok) return Failure{Cat(desc_->name, ": ", r.err())};
  slots_ = std::move(slots);
  return {};
}

// Either the whole array is returned or none of it. The failure text names the element, as in
// "[Name]: 2.port: out of range".
Result<std::vector<Record>> ReadRecords(const ModelDesc& desc, std::string_view json) {
  Reader r;
  std::vector<Record> out;
  bool ok = r.Document(json, [&](od::document& doc) {
    od::array a;
    if (auto e = doc.get_array().get(a)) return r.Fail(e, "expected an array");
    return r.Records(a, desc, &out);
  });
  if (!ok) return Failure{Cat("[", desc.name, "]: ", r.err())};
  return out;
}

Result<std::string> WriteRecords(std::span<const Record> records) {
  std::string out = "[", err;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    if (!WriteRecord(records[i], &out, &err)) return Failure{Cat(records[i].desc().name, ": ", err)};
  }
  return out + "]";
}

Result<AnyValue> ReadAnyValue(std::string_view json) {
  Reader r;
  AnyValue v;
  bool ok = r.Document(json, [&](od::document& doc) {
    od::json_type t;
    if (auto e = doc.type().get(t)) return r.Fail(e);
    // simdjson hands out a root as a value only if it is an array or object, so root scalars are
    // read from the document.
    if (t == od::json_type::array || t == od::json_type::object) {
      od::value root;
      if (auto e = doc.get_value().get(root)) return r.Fail(e);
      return r.Any(root, &v, 1);
    }
    if (t != od::json_type::number) return r.Atom(doc, &v);
    // A number alone: the whole text is the lexeme.
    std::string_view lex = TrimSpace(json);
    if (!IsJsonNumber(lex)) return r.Fail("bad number");
    v.kind = AnyValue::Kind::kNumber;
    v.text = lex;
    // The number was checked from json and not taken from the document, so the test for leftover
    // text would report the number itself. IsJsonNumber has already refused input such as "1 2".
    r.WholeTextRead();
    return true;
  });
  if (!ok) return Failure{r.err()};
  return v;
}

std::string WriteAnyValue(const AnyValue& v) {
  std::string out;
  WriteAny(v, &out);
  return out;
}

std::string Record::Render() const {
  std::string out = "&{";
  for (size_t i = 0; i < desc_->members.size(); ++i) {
    const Member& m = desc_->members[i];
    if (i) out += ' ';
    out += FieldName(m) + ":";
    // The name and colon stay while the value is left out, even for a list, so secrets do not
    // reach the text.
    if (m.flags & kSecret) continue;
    if (m.shape != Shape::kScalar) {
      RenderList(m, slots_[i].IsSet() ? std::get<ValueList>(slots_[i].v) : ValueList{}, false, &out);
    } else {
      RenderScalar(m, slots_[i], false, &out);
    }
  }
  return out + "}";
}

}  // namespace velantra::qa::swagger::models
