#include "qa/lib/swaggerConnector/models/model.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "qa/lib/swaggerConnector/models/registry.h"

DEFINE_int32(swagger_models_json_max_depth, 512,
             "Deepest nesting of objects and arrays that a model reply may have; deeper input fails the read.");

namespace velantra::qa::swagger::models {

std::unique_ptr<Record, void (*)(Record*)> CloneHeld(const Record& r) {
  return {new Record(r), &DeleteHeld};
}

std::unique_ptr<google::protobuf::Message, void (*)(google::protobuf::Message*)> CloneHeld(
    const google::protobuf::Message& m) {
  std::unique_ptr<google::protobuf::Message, void (*)(google::protobuf::Message*)> copy(m.New(), &DeleteHeld);
  copy->CopyFrom(m);
  return copy;
}

void DeleteHeld(Record* r) { delete r; }
void DeleteHeld(google::protobuf::Message* m) { delete m; }

namespace {

void Append(std::string& s, std::string_view v) { s += v; }
void Append(std::string& s, const char* v) { s += v; }
void Append(std::string& s, const std::string& v) { s += v; }
void Append(std::string& s, char v) { s += v; }
template <typename T>
  requires std::is_integral_v<T>
void Append(std::string& s, T v) { s += std::to_string(v); }
template <typename... A>
std::string Cat(const A&... a) {
  std::string s;
  (Append(s, a), ...);
  return s;
}

constexpr std::string_view kEnvironments[] = {
    "kVMware", "kSQL",        "kView",   "kTavrin", "kPhysical",
    "kPure",   "kNetapp", "kGenericNas", "kHyperV", "kAcropolis"};

bool IsUnsigned(TypeWord t) { return t == TypeWord::kUint32 || t == TypeWord::kUint64; }

const ModelDesc& HeldDesc(const Member& m) {
  if (m.held) return *m.held;
  const ModelDesc* d = FindModel(m.model);
  CHECK(d) << "held model not registered: " << m.model;
  return *d;
}

// ---- reading -------------------------------------------------------------

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool Fail(std::string_view what) {
    if (err_.empty()) err_ = Cat("at offset ", pos_, ": ", what);
    return false;
  }
  void Ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  char Peek() {
    Ws();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  bool Expect(char c) {
    if (Peek() != c) return Fail(Cat("expected '", c, "'"));
    ++pos_;
    return true;
  }
  bool AtEnd() { Ws(); return pos_ == s_.size(); }
  size_t pos() const { return pos_; }
  std::string_view Slice(size_t from) const { return s_.substr(from, pos_ - from); }
  const std::string& err() const { return err_; }

  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Fail("bad literal");
    pos_ += word.size();
    return true;
  }
  bool Null() {  // consumes null when it stands next
    if (Peek() == 'n') return Literal("null");
    return false;
  }

  bool String(std::string* out) {
    if (!Expect('"')) return false;
    out->clear();
    while (true) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      unsigned char c = s_[pos_];
      if (c == '"') { ++pos_; return true; }
      if (c < 0x20) return Fail("control character in string");
      if (c == '\\') {
        if (++pos_ >= s_.size()) return Fail("unterminated string");
        char e = s_[pos_++];
        switch (e) {
          case '"': out->push_back('"'); break;
          case '\\': out->push_back('\\'); break;
          case '/': out->push_back('/'); break;
          case 'b': out->push_back('\b'); break;
          case 'f': out->push_back('\f'); break;
          case 'n': out->push_back('\n'); break;
          case 'r': out->push_back('\r'); break;
          case 't': out->push_back('\t'); break;
          case 'u': {
            uint32_t cp;
            if (!Hex4(&cp)) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
              uint32_t lo;
              if (s_.substr(pos_, 2) != "\\u") return Fail("lone surrogate");
              pos_ += 2;
              if (!Hex4(&lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return Fail("lone surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return Fail("lone surrogate");
            }
            PutUtf8(cp, out);
            break;
          }
          default: return Fail("bad escape");
        }
        continue;
      }
      size_t n = Utf8Length(s_.substr(pos_));
      if (n == 0) return Fail("invalid UTF-8");
      out->append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  // The lexeme of a JSON number, checked against the JSON grammar.
  bool Number(std::string_view* lexeme) {
    Ws();
    size_t b = pos_;
    auto digits = [&] {
      size_t d = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - d;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Fail("expected a number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return Fail("bad number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Fail("bad number");
    }
    *lexeme = s_.substr(b, pos_ - b);
    return true;
  }

  bool Any(AnyValue* v, int depth) {
    if (depth > JsonNestingLimit()) return Fail("nesting too deep");
    char c = Peek();
    *v = AnyValue{};
    switch (c) {
      case 'n': v->kind = AnyValue::Kind::kNull; return Literal("null");
      case 't': v->kind = AnyValue::Kind::kTrue; return Literal("true");
      case 'f': v->kind = AnyValue::Kind::kFalse; return Literal("false");
      case '"': v->kind = AnyValue::Kind::kString; return String(&v->text);
      case '[': {
        v->kind = AnyValue::Kind::kArray;
        ++pos_;
        if (Peek() == ']') { ++pos_; return true; }
        do {
          v->items.emplace_back();
          if (!Any(&v->items.back(), depth + 1)) return false;
        } while (Comma());
        return Expect(']');
      }
      case '{': {
        v->kind = AnyValue::Kind::kObject;
        ++pos_;
        std::vector<std::pair<std::string, AnyValue>> fields;
        if (Peek() != '}') {
          do {
            std::pair<std::string, AnyValue> f;
            if (!String(&f.first) || !Expect(':') || !Any(&f.second, depth + 1)) return false;
            fields.push_back(std::move(f));
          } while (Comma());
        }
        if (!Expect('}')) return false;
        // Byte order; a repeated key keeps its last value.
        std::stable_sort(fields.begin(), fields.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& f : fields) {
          if (!v->keys.empty() && v->keys.back() == f.first) {
            v->items.back() = std::move(f.second);
            continue;
          }
          v->keys.push_back(std::move(f.first));
          v->items.push_back(std::move(f.second));
        }
        return true;
      }
      default: {
        v->kind = AnyValue::Kind::kNumber;
        std::string_view lex;
        if (!Number(&lex)) return false;
        v->text = lex;
        return true;
      }
    }
  }

  bool Skip(int depth) {
    AnyValue ignored;
    return Any(&ignored, depth);
  }

  // After an element: true when a comma followed.
  bool Comma() {
    if (Peek() == ',') { ++pos_; return true; }
    return false;
  }

 private:
  bool Hex4(uint32_t* cp) {
    if (pos_ + 4 > s_.size()) return Fail("bad \\u escape");
    auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, *cp, 16);
    if (r.ptr != s_.data() + pos_ + 4) return Fail("bad \\u escape");
    pos_ += 4;
    return true;
  }
  static void PutUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | (cp >> 6)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(char(0xE0 | (cp >> 12)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (cp >> 18)));
      out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  // Length of one well-formed UTF-8 sequence, 0 when ill-formed.
  static size_t Utf8Length(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string err_;
};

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
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= uint32_t(uint8_t(in[i + 2]));
    out->push_back(kAlphabet[(n >> 18) & 63]);
    out->push_back(kAlphabet[(n >> 12) & 63]);
    out->push_back(i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out->push_back(i + 2 < in.size() ? kAlphabet[n & 63] : '=');
  }
}

bool ReadRecord(Cursor& c, const ModelDesc& d, std::span<Value> slots, int depth);

bool ReadInteger(Cursor& c, const Member& m, Value* out) {
  std::string_view lex;
  if (!c.Number(&lex)) return false;
  if (lex.find_first_of(".eE") != std::string_view::npos) return c.Fail(Cat(m.key, ": not an integer"));
  if (IsUnsigned(m.type)) {
    uint64_t u;
    auto r = std::from_chars(lex.data(), lex.data() + lex.size(), u);
    if (lex.front() == '-' || r.ec != std::errc() || (m.type == TypeWord::kUint32 && u > UINT32_MAX))
      return c.Fail(Cat(m.key, ": out of range"));
    out->v = u;
    return true;
  }
  int64_t i;
  auto r = std::from_chars(lex.data(), lex.data() + lex.size(), i);
  if (r.ec != std::errc() || (m.type != TypeWord::kInt64 && (i < INT32_MIN || i > INT32_MAX)))
    return c.Fail(Cat(m.key, ": out of range"));
  out->v = i;
  return true;
}

bool ReadScalar(Cursor& c, const Member& m, Value* out, int depth) {
  switch (m.type) {
    case TypeWord::kString: {
      std::string s;
      if (!c.String(&s)) return false;
      out->v = std::move(s);
      return true;
    }
    case TypeWord::kBytes: {
      std::string s, raw;
      if (!c.String(&s)) return false;
      if (!DecodeBase64(s, &raw)) return c.Fail(Cat(m.key, ": not standard Base64"));
      out->v = std::move(raw);
      return true;
    }
    case TypeWord::kInt32: case TypeWord::kInt64: case TypeWord::kUint32: case TypeWord::kUint64:
      return ReadInteger(c, m, out);
    case TypeWord::kFloat: case TypeWord::kDouble: {
      std::string_view lex;
      if (!c.Number(&lex)) return false;
      double d;
      auto r = std::from_chars(lex.data(), lex.data() + lex.size(), d);
      if (r.ec != std::errc()) return c.Fail(Cat(m.key, ": out of range"));
      if (m.type == TypeWord::kFloat) {
        float f;
        r = std::from_chars(lex.data(), lex.data() + lex.size(), f);
        if (r.ec != std::errc()) return c.Fail(Cat(m.key, ": out of range"));
        d = f;
      }
      out->v = d;
      return true;
    }
    case TypeWord::kBool: {
      char p = c.Peek();
      if (p == 't') { out->v = true; return c.Literal("true"); }
      if (p == 'f') { out->v = false; return c.Literal("false"); }
      return c.Fail(Cat(m.key, ": expected true or false"));
    }
    case TypeWord::kAny: {
      AnyValue a;
      if (!c.Any(&a, depth)) return false;
      out->v = std::move(a);
      return true;
    }
    case TypeWord::kModel: {
      if (c.Peek() != '{') return c.Fail(Cat(m.key, ": expected an object"));
      const ModelDesc& held = HeldDesc(m);
      auto r = std::make_unique<Record>(held);
      if (!ReadRecord(c, held, r->slots(), depth)) return false;
      out->v = Box<Record>(std::move(r));
      return true;
    }
    case TypeWord::kMessage: case TypeWord::kMessageValue: {
      if (c.Peek() != '{') return c.Fail(Cat(m.key, ": expected an object"));
      size_t from = c.pos();
      if (!c.Skip(depth)) return false;
      std::unique_ptr<google::protobuf::Message> msg(m.message->prototype().New());
      google::protobuf::util::JsonParseOptions opts;
      opts.ignore_unknown_fields = true;
      auto st = google::protobuf::util::JsonStringToMessage(std::string(c.Slice(from)), msg.get(), opts);
      if (!st.ok()) return c.Fail(Cat(m.key, ": ", std::string(st.message())));
      out->v = Box<google::protobuf::Message>(std::move(msg));
      return true;
    }
    case TypeWord::kEnvType: {
      if (c.Peek() == '"') {
        std::string name;
        if (!c.String(&name)) return false;
        const auto* v = m.enum_type()->FindValueByName(name);
        if (!v) return c.Fail(Cat(m.key, ": no value named ", name));
        out->v = int64_t{v->number()};
        return true;
      }
      return ReadInteger(c, m, out);
    }
  }
  return false;
}

bool HoldsRecords(const Member& m) {
  return m.type == TypeWord::kModel || m.type == TypeWord::kMessage || m.type == TypeWord::kMessageValue;
}

bool ReadList(Cursor& c, const Member& m, Value* out, int depth, bool inner) {
  if (depth > JsonNestingLimit()) return c.Fail("nesting too deep");
  if (c.Peek() != '[') return c.Fail(Cat(m.key, ": expected an array"));
  c.Expect('[');
  ValueList list;
  if (c.Peek() != ']') {
    do {
      Value e;
      if (m.shape == Shape::kListOfLists && !inner) {
        if (!ReadList(c, m, &e, depth + 1, true)) return false;
      } else if (HoldsRecords(m) && c.Peek() == 'n') {
        if (!c.Literal("null")) return false;  // an unset element
      } else if (!ReadScalar(c, m, &e, depth + 1)) {
        return false;
      }
      list.push_back(std::move(e));
    } while (c.Comma());
  }
  if (!c.Expect(']')) return false;
  out->v = std::move(list);
  return true;
}

bool ReadMember(Cursor& c, const Member& m, Value* out, int depth) {
  if (c.Peek() == 'n') {
    if (!c.Literal("null")) return false;
    bool clears = m.shape != Shape::kScalar || m.presence != Presence::kPlain || m.type == TypeWord::kModel ||
                  m.type == TypeWord::kMessage || m.type == TypeWord::kBytes || m.type == TypeWord::kEnvType;
    if (m.type == TypeWord::kMessageValue && m.shape == Shape::kScalar) clears = false;
    if (clears) out->v = std::monostate{};
    return true;
  }
  if (m.shape != Shape::kScalar) return ReadList(c, m, out, depth, false);
  return ReadScalar(c, m, out, depth);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ReadRecord(Cursor& c, const ModelDesc& d, std::span<Value> slots, int depth) {
  if (depth > JsonNestingLimit()) return c.Fail("nesting too deep");
  if (!c.Expect('{')) return false;
  if (c.Peek() == '}') return c.Expect('}');
  std::string key;
  do {
    if (!c.String(&key) || !c.Expect(':')) return false;
    int found = -1;
    for (size_t i = 0; i < d.members.size() && found < 0; ++i)
      if (d.members[i].key == key && !(d.members[i].flags & kNoJson)) found = int(i);
    for (size_t i = 0; i < d.members.size() && found < 0; ++i)
      if (EqualIgnoringCase(d.members[i].key, key) && !(d.members[i].flags & kNoJson)) found = int(i);
    if (found < 0) {
      if (!c.Skip(depth + 1)) return false;
    } else if (!ReadMember(c, d.members[found], &slots[found], depth + 1)) {
      return false;
    }
  } while (c.Comma());
  return c.Expect('}');
}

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
  if (!std::isfinite(d)) return false;
  char buf[64];
  auto sci = std::chars_format::scientific;
  auto r = is_float ? std::to_chars(buf, buf + sizeof buf, float(d), sci) : std::to_chars(buf, buf + sizeof buf, d, sci);
  std::string s(buf, r.ptr);  // "-d.ddde+XX", the shortest digits
  size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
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
      if (!v.IsSet() && m.type == TypeWord::kMessage) { *out += "null"; return true; }
      return WriteMessage(m, v.IsSet() ? std::get<Box<google::protobuf::Message>>(v.v).get() : nullptr, out, err);
  }
  return false;
}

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

bool WriteRecord(const Record& r, std::string* out, std::string* err) {
  out->push_back('{');
  bool first = true;
  const auto& members = r.desc().members;
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    const Value& v = r.slot(i);
    if (m.flags & kNoJson) continue;
    bool required = m.presence == Presence::kRequired || m.presence == Presence::kRequiredNonZero;
    bool always = required || (m.type == TypeWord::kMessageValue && m.shape == Shape::kScalar);
    if (!always && IsEmpty(m, v)) continue;
    if (!first) out->push_back(',');
    first = false;
    WriteString(m.key, out);
    out->push_back(':');
    if (m.shape != Shape::kScalar) {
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

std::optional<ValidationError> EnumTest(std::string_view name, size_t index, std::string_view value,
                                        const EnumList& l) {
  if (std::find(l.values.begin(), l.values.end(), value) != l.values.end()) return std::nullopt;
  ValidationError e{.code = kEnumCode,
                    .name = index == kNoIndex ? std::string(name) : Cat(name, ".", index), .in = "body", .value = std::string(value)};
  e.values.assign(l.values.begin(), l.values.end());
  e.message = Cat(e.name, " in body should be one of ", ValuesText(l));
  return e;
}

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

std::optional<ValidationError> CheckMember(const Member& m, const Value& v, const Formats& f) {
  std::string_view name = m.error_name.empty() ? m.key : m.error_name;
  if (m.presence == Presence::kRequired && !v.IsSet()) return RequiredError(name);
  if (m.presence == Presence::kRequiredNonZero && m.shape == Shape::kScalar && IsZero(v)) return RequiredError(name);
  if (m.presence == Presence::kRequiredNonZero && !v.IsSet()) return RequiredError(name);
  if (m.flags & kNotValidated) return std::nullopt;
  if (m.allowed && m.type == TypeWord::kString) {
    if (m.shape == Shape::kList) {
      if (!v.IsSet()) return std::nullopt;
      const auto& list = std::get<ValueList>(v.v);
      for (size_t i = 0; i < list.size(); ++i) {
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
  if (m.shape == Shape::kScalar) return std::get<Box<Record>>(v.v)->Validate(f);
  if (m.shape == Shape::kList) {
    for (const Value& e : std::get<ValueList>(v.v))
      if (e.IsSet())
        if (auto err = std::get<Box<Record>>(e.v)->Validate(f)) return err;
  }
  return std::nullopt;
}

// ---- rendering -----------------------------------------------------------

std::string FieldName(const Member& m) {
  if (!m.field.empty()) return std::string(m.field);
  std::string s(m.key);
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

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
            for (size_t i = 0; i < x.size(); ++i) *out += Cat(i ? " " : "", unsigned(uint8_t(x[i])));
            *out += ']';
          } else {
            *out += x;
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          *out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          std::string s;
          WriteFloat(x, m.type == TypeWord::kFloat, &s) ? void(*out += s) : void(*out += std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf"));
        } else if constexpr (std::is_arithmetic_v<T>) {
          *out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, AnyValue>) {
          WriteAny(x, out);
        }
      },
      v.v);
}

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

int JsonNestingLimit() { return FLAGS_swagger_models_json_max_depth; }

std::string ValidationError::Text() const {
  if (code != kCompositeCode) return message;
  std::string s = message + ":";
  for (const auto& e : errors) s += "\n" + e.Text();
  return s;
}

Record::Record(const ModelDesc& desc) : desc_(&desc), slots_(desc.members.size()) {}

Value* Record::Find(std::string_view key) {
  for (size_t i = 0; i < desc_->members.size(); ++i)
    if (desc_->members[i].key == key) return &slots_[i];
  return nullptr;
}

const Value* Record::Find(std::string_view key) const { return const_cast<Record*>(this)->Find(key); }

void Record::Set(std::string_view key, Value v) {
  Value* slot = Find(key);
  CHECK(slot) << desc_->name << " has no member " << key;
  *slot = std::move(v);
}

void Record::Reset() { slots_.assign(desc_->members.size(), Value{}); }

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
  Cursor c(json);
  std::vector<Value> slots(desc_->members.size());
  if (!ReadRecord(c, *desc_, slots, 1) || !c.AtEnd()) {
    if (c.err().empty()) c.Fail("trailing characters");
    return Failure{Cat(desc_->name, ": ", c.err())};
  }
  slots_ = std::move(slots);
  return {};
}

Result<std::vector<Record>> ReadRecords(const ModelDesc& desc, std::string_view json) {
  Cursor c(json);
  std::vector<Record> out;
  bool ok = c.Expect('[');
  if (ok && c.Peek() == ']') {
    c.Expect(']');
  } else if (ok) {
    do {
      if (!(ok = ReadRecord(c, desc, out.emplace_back(desc).slots(), 2))) break;
    } while (c.Comma());
    ok = ok && c.Expect(']');
  }
  if (!ok || !c.AtEnd()) {
    if (c.err().empty()) c.Fail("trailing characters");
    return Failure{Cat("[", desc.name, "]: ", c.err())};
  }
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
  Cursor c(json);
  AnyValue v;
  if (!c.Any(&v, 1) || !c.AtEnd()) {
    if (c.err().empty()) c.Fail("trailing characters");
    return Failure{c.err()};
  }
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
