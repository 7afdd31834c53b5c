/*
 * Judges one HTTP request against a table of operations and collects, as lines of text, what
 * departs from the matched operation. CheckRequest cuts the target into path and query, decodes
 * the path segments and picks the best fitting row. Without a row it returns early with one
 * problem and a null row. With one it goes on through path values, query, headers and body, so a
 * single result can list several problems. The header and body helpers append to that same list,
 * and ParsesAs judges the written form of path and query values alike.
 */
#include "qa/lib/swaggerConnector/testing/wire_check.h"

#include <charconv>
#include <cstdint>
#include <memory>

#include <json/json.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::testing {

namespace {

// Returns -1 for a character that is no hex digit, which Decode tests for before it combines two
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding that refuses a broken escape and any raw character
// outside `kept` (what the client leaves unescaped); `plus_is_blank` for
// form components.
bool Decode(std::string_view raw, std::string_view kept, bool plus_is_blank, std::string* out) {
  // On failure `out` keeps what was decoded so far, so callers must not use it after a false
  // result.
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%') {
      // Both digits must exist: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it before
      // raw[i + 2] is read.
      if (i + 2 >= raw.size()) return false;
      const int hi = HexValue(raw[i + 1]);
      const int lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // "%2F" gives 2 * 16 + 15 = 47, the slash. An escape of a character that needs none, such as
      // "%41" for "A", is accepted too.
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out->push_back(' ');
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kept.find(c) != std::string_view::npos) {
      out->push_back(c);
    } else {
      return false;
    }
  }
  return true;
}

// A "+" in a path segment stands for itself. In a form component it is a blank, and "&" and "="
// are separators, so kFormKept has none of the three.
constexpr std::string_view kPathKept = "-_.~$&+:=@";
constexpr std::string_view kFormKept = "-_.~";

// Keeps empty pieces: n separators give n + 1 pieces, and an empty text gives one empty piece. The
// pieces are views into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// How well a pattern matches raw path segments: -1 not at all, else the
// number of literal segments (the most specific pattern wins).
int MatchPattern(const std::vector<std::string_view>& pattern,
                 const std::vector<std::string>& segments) {
  if (pattern.size() != segments.size()) return -1;
  int literals = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A placeholder fits any segment but earns no point, so for /users/me the pattern /users/me
    // scores 2 and /users/{id} scores 1. The segments arrive already decoded.
    if (pattern[i].starts_with("{")) continue;
    if (pattern[i] != segments[i]) return -1;
    ++literals;
  }
  return literals;
}

bool ParseJson(std::string_view text, Json::Value* out, std::string* why) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  // A bare scalar has to pass as the root value, because a body may be just true, false or null.
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  // Without this the reader would stop after the first value and accept whatever text follows it.
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["allowSpecialFloats"] = false;
  builder["allowTrailingCommas"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, why);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs from the outer form inwards: presence, framing, JSON syntax, then the shape the row asks
// for. A failure mostly ends the check, since the later steps need what the earlier ones
// established.
void CheckBody(const WireRow& row, const WireRequest& req, std::vector<std::string>* problems) {
  const std::string& body = req.body;
  if (row.body == WireBody::kNone) {
    if (!body.empty()) problems->push_back("a body where the operation takes none");
    return;
  }
  if (body.empty()) {
    problems->push_back("no body");
    return;
  }
  // The size test comes before body[size - 2], so a lone line feed is refused without reading out
  // of range. "{}\n" passes, while "{} \n" and "{}\n\n" fail on the blank before the last byte.
  if (body.back() != '\n' || body.size() < 2 || IsBlank(body[body.size() - 2]) ||
      IsBlank(body.front())) {
    problems->push_back("the body is not one JSON text followed by one line feed");
    return;
  }
  const std::string_view json(body.data(), body.size() - 1);
  // This looks at the raw text because the parsed value no longer shows how a character was
  // written. The hex letters c and e are listed in both cases. One hit is enough for one problem,
  // and the later checks still run.
  for (std::string_view escaped : {"\\u003c", "\\u003e", "\\u0026", "\\u003C", "\\u003E"}) {
    if (json.find(escaped) != std::string_view::npos) {
      problems->push_back("the body escapes <, > or &");
      break;
    }
  }
  Json::Value v;
  std::string why;
  if (!ParseJson(json, &v, &why)) {
    // Problems are one line each, so the parser's report is cut at its first line break.
    problems->push_back("the body is not one JSON value: " + why.substr(0, why.find('\n')));
    return;
  }
  switch (row.body) {
    case WireBody::kBool:
      if (!v.isBool()) problems->push_back("the body is not a bare true or false");
      return;
    case WireBody::kI64Array:
      if (v.isNull()) return;
      if (!v.isArray()) {
        problems->push_back("the body is not a JSON array of integers or null");
        return;
      }
      for (const auto& e : v) {
        // The stored type is tested first because isInt64() alone would also accept 1.0. Large
        // positive numbers are stored as unsigned, so 9223372036854775807 passes through the
        // second test and 9223372036854775808 fails it.
        const bool integer = e.type() == Json::intValue ||
                             (e.type() == Json::uintValue && e.isInt64());
        if (!integer) {
          problems->push_back("the body holds an element that is no 64-bit integer");
          return;
        }
      }
      return;
    case WireBody::kModelList:
      if (v.isNull()) return;
      if (!v.isArray()) {
        problems->push_back("the body is not a JSON array of " + row.body_model + " or null");
        return;
      }
      for (const auto& e : v) {
        if (!e.isObject()) {
          problems->push_back("the body holds an element that is no JSON object");
          return;
        }
      }
      // The model is given the original text, not the parsed value. If the name has no descriptor,
      // the check ends with the elements being objects.
      if (const auto* desc = models::FindModel(row.body_model)) {
        if (auto read = models::ReadRecords(*desc, json); !read) {
          problems->push_back("the body is no list of " + row.body_model + ": " + read.error());
        }
      }
      return;
    case WireBody::kModel:
    case WireBody::kRecord:
      if (!v.isObject()) {
        problems->push_back("the body is not a JSON object");
        return;
      }
      // Both kinds are read the same way here; as with lists, a name without a descriptor gets no
      // check beyond being an object.
      if (const auto* desc = models::FindModel(row.body_model)) {
        models::Record record(*desc);
        if (auto read = record.FromJson(json); !read) {
          problems->push_back("the body is no " + row.body_model + ": " + read.error());
        }
      }
      return;
    case WireBody::kNone:
      return;
  }
}

// An absent header gives an empty string, and `present` tells it apart from one sent empty. Names
// must be passed in lower case, as the map holds them.
std::string Header(const WireRequest& req, const std::string& name, bool* present) {
  const auto it = req.headers.find(name);
  *present = it != req.headers.end();
  return *present ? it->second : std::string();
}

void CheckHeaders(const WireRow& row, const WireRequest& req, std::vector<std::string>* problems) {
  bool present = false;
  if (Header(req, "accept", &present) != "application/json") {
    problems->push_back("Accept is not application/json");
  }
  const std::string type = Header(req, "content-type", &present);
  // A POST without a body still needs the type; a GET without a body must not have it.
  const bool wants_type = row.body != WireBody::kNone || row.method != "GET";
  if (wants_type && type != "application/json") {
    problems->push_back("Content-Type is not application/json");
  } else if (!wants_type && present) {
    problems->push_back("Content-Type on a GET without a body");
  }
  Header(req, "transfer-encoding", &present);
  if (present) problems->push_back("a chunked body (no Content-Length)");
  const std::string length = Header(req, "content-length", &present);
  if (!req.body.empty() && !present) problems->push_back("no Content-Length");
  // The comparison is between texts, so the length must be written as std::to_string writes it. An
  // empty body may go without the header, but if it is sent it must be "0".
  if (present && length != std::to_string(req.body.size())) {
    problems->push_back("Content-Length " + length + " for " + std::to_string(req.body.size()) +
                        " bytes");
  }
  Header(req, "cookie", &present);
  if (present) problems->push_back("a Cookie");
}

}  // namespace

bool ParsesAs(WireKind kind, std::string_view text) {
  if (kind == WireKind::kText) return true;
  if (kind == WireKind::kBool) return text == "true" || text == "false";
  // from_chars would read "-0" and "007" without complaint, so these forms are refused by hand.
  // "0" itself passes because the leading zero test needs more than one digit.
  if (text.empty() || text == "-0") return false;
  const bool negative = text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  const char* end = text.data() + text.size();
  if (kind == WireKind::kU64) {
    uint64_t v;
    if (negative) return false;
    // from_chars stops at the first character it cannot use, so the end pointer must be checked as
    // well: "12x" parses as 12 but is refused. It takes no leading "+", and it reports overflow
    // through ec.
    auto r = std::from_chars(text.data(), end, v);
    return r.ec == std::errc() && r.ptr == end;
  }
  int64_t v;
  auto r = std::from_chars(text.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  // An i32 is read as 64 bits first, so 2147483648 parses and is then refused by its range.
  return kind != WireKind::kI32 || (v >= INT32_MIN && v <= INT32_MAX);
}

WireMatch CheckRequest(const WireTable& table, std::string_view base_path, const WireRequest& req) {
  WireMatch m;
  const size_t q = req.target.find('?');
  const std::string_view full_path = std::string_view(req.target).substr(0, q);
  const std::string_view query =
      q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1);
  // The base path must end at a segment border: with base /api/v1 the path /api/v10/x is refused.
  // The size test guards the index after it.
  if (!full_path.starts_with(base_path) || full_path.size() == base_path.size() ||
      full_path[base_path.size()] != '/') {
    m.problems.push_back("the path is not below " + std::string(base_path));
    return m;
  }
  // Raw segments after the base path; each one decoded on its own, so an
  // escaped "/" stays inside its segment.
  const std::vector<std::string_view> raw = Split(full_path.substr(base_path.size() + 1), '/');
  std::vector<std::string> segments;
  for (std::string_view s : raw) {
    std::string decoded;
    if (!Decode(s, kPathKept, false, &decoded)) {
      m.problems.push_back("path segment \"" + std::string(s) + "\" is not escaped as one");
      return m;
    }
    segments.push_back(std::move(decoded));
  }
  const WireRow* best = nullptr;
  int best_score = -1;
  bool path_known = false;
  for (const WireRow& row : table.rows()) {
    // Dropping the first character is sound because ParseWireRow refuses a path that does not
    // start with "/". Otherwise both sides would differ by an empty first segment.
    const std::vector<std::string_view> pattern = Split(std::string_view(row.path).substr(1), '/');
    const int score = MatchPattern(pattern, segments);
    if (score < 0) continue;
    path_known = true;
    // The strict comparison keeps the earlier row on a tie. A fit with another method still sets
    // path_known, which selects the message below.
    if (row.method == req.method && score > best_score) {
      best = &row;
      best_score = score;
    }
  }
  if (!best) {
    m.problems.push_back(path_known ? "no operation takes " + req.method + " on this path"
                                    : "no operation has this path");
    return m;
  }
  m.row = best;
  const std::vector<std::string_view> pattern = Split(std::string_view(best->path).substr(1), '/');
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (!pattern[i].starts_with("{")) continue;
    const std::string name(pattern[i].substr(1, pattern[i].size() - 2));
    // Relies on the placeholder filling its whole segment; ParseWireRow then guarantees a
    // parameter of that name, so the pointer is used without a null test.
    const WireParam* p = best->Param(name);
    const std::string& value = segments[i];
    m.path_values[name] = value;
    // URL normalisation removes "." and ".." segments, so such a value could address another path.
    if (value.empty() || value == "." || value == "..") {
      m.problems.push_back("path parameter " + name + " is \"" + value + "\"");
    } else if (!ParsesAs(p->kind, value)) {
      m.problems.push_back("path parameter " + name + " \"" + value + "\" is no " +
                           std::string(KindName(p->kind)));
    }
  }
  std::string previous;
  if (!query.empty()) {
    for (std::string_view pair : Split(query, '&')) {
      const size_t eq = pair.find('=');
      std::string name, value;
      // The split is at the first "=". A further raw "=" lands in the value and fails to decode,
      // since it has to be escaped. A broken pair is not recorded, so a required name in it is
      // also reported as not sent.
      if (eq == std::string_view::npos || !Decode(pair.substr(0, eq), kFormKept, true, &name) ||
          !Decode(pair.substr(eq + 1), kFormKept, true, &value)) {
        m.problems.push_back("query pair \"" + std::string(pair) + "\" is not form-encoded");
        continue;
      }
      // Names must rise strictly in byte order after decoding. Each is compared with its direct
      // predecessor: in a, c, b, c just b is reported.
      if (!m.query.empty() && name <= previous) {
        m.problems.push_back("query name " + name + (name == previous ? " repeated" : " out of order"));
      }
      previous = name;
      m.query.emplace_back(name, value);
      const WireParam* p = best->Param(name);
      if (!p || p->place != WirePlace::kQuery) {
        m.problems.push_back("query name " + name + " is not the operation's");
        continue;
      }
      bool parses = true;
      if (p->presence == WirePresence::kList) {
        if (p->kind != WireKind::kText) {
          // The commas are found after decoding, as a raw comma would already have failed. An
          // empty value splits into one empty element, so an empty list of numbers is reported.
          for (std::string_view e : Split(value, ',')) parses = parses && ParsesAs(p->kind, e);
        }
      } else if (value.empty()) {
        m.problems.push_back("query " + name + " is sent empty");
        continue;
      } else {
        parses = ParsesAs(p->kind, value);
      }
      if (!parses) {
        m.problems.push_back("query " + name + " \"" + value + "\" is no " +
                             std::string(p->presence == WirePresence::kList ? "list of " : "") +
                             std::string(KindName(p->kind)));
      }
    }
  }
  for (const WireParam& p : best->params) {
    // Text is exempt: an empty text must not be sent as "name=", so its name may be missing
    // altogether.
    if (p.place != WirePlace::kQuery || p.presence != WirePresence::kRequired ||
        p.kind == WireKind::kText) {
      continue;
    }
    bool sent = false;
    for (const auto& [name, value] : m.query) sent = sent || name == p.name;
    if (!sent) m.problems.push_back("required query " + p.name + " not sent");
  }
  CheckHeaders(*best, req, &m.problems);
  CheckBody(*best, req, &m.problems);
  return m;
}

}  // namespace velantra::qa::swagger::testing
