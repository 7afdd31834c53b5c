// JSON records driven by one descriptor table per record: each row names
// the key, the member and when the member is left out; the same table
// drives the writer and the reader.
//
// Reading: keys match exactly, else without regard to case; unknown keys
// are ignored; a missing key or null leaves the member at its zero value
// (an optional absent); a value of the wrong JSON type is an error naming
// the record and key. Writing: every member, except those left out when
// empty (absent, false, zero, empty text or list) or, for optionals marked
// so, when absent; an absent optional not so marked is written as null.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <json/value.h>

#include "util/utils/err.h"

namespace velantra::utils::json_record {

enum class Omit {
  kNever,        // always written (an absent optional as null)
  kWhenEmpty,    // left out when absent, false, zero or empty
};

// How one C++ type reads and writes; specialise for enumerations and
// records with their own forms. Records with a `JsonTable()` are handled
// below.
template <typename T, typename = void>
struct Codec;

// Parses `text` as one JSON value (nothing but white space after it).
bool ParseJsonText(const std::string& text, Json::Value* value, std::string* error);
// One line, no trailing line feed.
std::string CompactJson(const Json::Value& value);

std::string JsonTypeName(const Json::Value& v);
Err WrongType(const std::string& where, const Json::Value& v, const char* want);
// The member of `object` under `key`: exact match, else case-folded.
const Json::Value* FindMember(const Json::Value& object, const char* key);

template <typename R>
struct Field {
  const char* key;
  Omit omit;
  bool reads_null;  // null goes to the codec instead of leaving the zero value
  std::function<Err(const Json::Value&, R*, const std::string& where)> read;
  std::function<Err(const R&, Json::Value*)> write;
  std::function<bool(const R&)> empty;
};

template <typename R, typename T>
Field<R> Member(const char* key, T R::*member, Omit omit = Omit::kNever) {
  return Field<R>{
      key, omit, requires { Codec<T>::kReadsNull; },
      [member](const Json::Value& v, R* r, const std::string& where) {
        return Codec<T>::Read(v, &(r->*member), where);
      },
      [member](const R& r, Json::Value* out) { return Codec<T>::Write(r.*member, out); },
      [member](const R& r) { return Codec<T>::Empty(r.*member); }};
}

template <typename R>
Err ReadRecord(const Json::Value& v, const char* name, R* out) {
  *out = R();
  if (v.isNull()) return {};
  if (!v.isObject()) return WrongType(name, v, "object");
  for (const Field<R>& f : R::JsonTable()) {
    const Json::Value* m = FindMember(v, f.key);
    if (m == nullptr || (m->isNull() && !f.reads_null)) continue;
    if (Err err = f.read(*m, out, std::string(name) + "." + f.key)) return err;
  }
  return {};
}

template <typename R>
Err WriteRecord(const R& r, Json::Value* out) {
  *out = Json::Value(Json::objectValue);
  for (const Field<R>& f : R::JsonTable()) {
    if (f.omit == Omit::kWhenEmpty && f.empty(r)) continue;
    if (Err err = f.write(r, &(*out)[f.key])) return err;
  }
  return {};
}

template <>
struct Codec<std::string> {
  static Err Read(const Json::Value& v, std::string* out, const std::string& where) {
    if (!v.isString()) return WrongType(where, v, "string");
    *out = v.asString();
    return {};
  }
  static Err Write(const std::string& s, Json::Value* out) {
    *out = s;
    return {};
  }
  static bool Empty(const std::string& s) { return s.empty(); }
};

template <>
struct Codec<bool> {
  static Err Read(const Json::Value& v, bool* out, const std::string& where) {
    if (!v.isBool()) return WrongType(where, v, "bool");
    *out = v.asBool();
    return {};
  }
  static Err Write(bool b, Json::Value* out) {
    *out = b;
    return {};
  }
  static bool Empty(bool b) { return !b; }
};

template <typename Int>
struct Codec<Int, std::enable_if_t<std::is_integral_v<Int> && std::is_signed_v<Int>>> {
  static Err Read(const Json::Value& v, Int* out, const std::string& where) {
    if (!v.isIntegral() || !v.isInt64() || v.asInt64() < std::numeric_limits<Int>::min() ||
        v.asInt64() > std::numeric_limits<Int>::max()) {
      return WrongType(where, v, sizeof(Int) == 8 ? "int64" : "int32");
    }
    *out = static_cast<Int>(v.asInt64());
    return {};
  }
  static Err Write(Int i, Json::Value* out) {
    *out = Json::Int64(i);
    return {};
  }
  static bool Empty(Int i) { return i == 0; }
};

// Kept as it came, for members read only when needed.
template <>
struct Codec<Json::Value> {
  static Err Read(const Json::Value& v, Json::Value* out, const std::string&) {
    *out = v;
    return {};
  }
  static Err Write(const Json::Value& v, Json::Value* out) {
    *out = v;
    return {};
  }
  static bool Empty(const Json::Value& v) { return v.isNull(); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static Err Read(const Json::Value& v, std::optional<T>* out, const std::string& where) {
    T value{};
    if (Err err = Codec<T>::Read(v, &value, where)) return err;
    *out = std::move(value);
    return {};
  }
  static Err Write(const std::optional<T>& o, Json::Value* out) {
    if (!o) {
      *out = Json::Value();
      return {};
    }
    return Codec<T>::Write(*o, out);
  }
  static bool Empty(const std::optional<T>& o) { return !o.has_value(); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static Err Read(const Json::Value& v, std::vector<T>* out, const std::string& where) {
    out->clear();
    if (!v.isArray()) return WrongType(where, v, "array");
    for (const Json::Value& e : v) {
      T item{};
      if (e.isNull()) {
        out->push_back(std::move(item));
        continue;
      }
      if (Err err = Codec<T>::Read(e, &item, where)) return err;
      out->push_back(std::move(item));
    }
    return {};
  }
  static Err Write(const std::vector<T>& list, Json::Value* out) {
    *out = Json::Value(Json::arrayValue);
    for (const T& item : list) {
      if (Err err = Codec<T>::Write(item, &out->append(Json::Value()))) return err;
    }
    return {};
  }
  static bool Empty(const std::vector<T>& list) { return list.empty(); }
};

// Records: a nested record never counts as empty.
template <typename R>
struct Codec<R, std::void_t<decltype(R::JsonTable())>> {
  static Err Read(const Json::Value& v, R* out, const std::string& where) {
    return ReadRecord(v, where.c_str(), out);
  }
  static Err Write(const R& r, Json::Value* out) { return WriteRecord(r, out); }
  static bool Empty(const R&) { return false; }
};

}  // namespace velantra::utils::json_record
