/*
 * Carries one REST call from an operation's description to a typed reply. Submit lets the
 * operation's writer fill a Request, builds the URL from scheme, host, path and query, sends it on
 * the caller's thread and follows redirects itself, then picks a decoder by media type and passes
 * it with the response to the operation's reader. The decoders are shared constant objects that
 * fill a Payload according to its kind. The HTTP client and the bearer token are set up once, by
 * the first call that gets past its argument checks, and later calls reuse them. Failures travel
 * back as Result or Reply values, not as exceptions.
 */
#include "qa/lib/restRuntime/rest_runtime.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/zero_copy_buffer.h"
#include "qa/lib/restRuntime/operation.h"
#include "util/net/curl/curl_http_rpc.h"
#include "util/net/curl/curl_log_masking.h"
#include "util/net/curl/curl_new_http_client.h"

// Read once, in HttpTransport::Start. A transport keeps the token it got then, so new file content
// reaches only transports that have not made their first call yet.
DEFINE_string(rest_runtime_bearer_token_file, "",
              "File whose content (trimmed) every REST client request carries as a bearer token "
              "in its Authorization header. Unset: requests carry no authentication.");

namespace velantra::qa::rest {
namespace {

using util::net::CurlHttpRpc;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7f
  // can be.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsTokenChar(char c) {
  // Bytes of 0x80 and up are refused whether char is signed or not: signed they are negative and
  // fail the first test, unsigned they fail the second.
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Returns `i` itself when no token character stands there; ParseMediaType relies on that to detect
// an empty token.
size_t TokenEnd(std::string_view s, size_t i) {
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  return i;
}

// Go-style quoting with backslash escapes, for "no consumer: %q".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps those above 0x7f out of the `c < 0x20` branch, so UTF-8 text
  // passes through unchanged while a byte 1 becomes \x01.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(c));
          out += hex;
        } else {
          out.push_back(char(c));
        }
    }
  }
  return out + "\"";
}

// Gives the percent sign and two upper-case digits: for '/' (0x2F) the high half is 2 and the low
// half 15, so "%2F".
std::string Hex(unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {'%', kDigits[c >> 4], kDigits[c & 15]};
}

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// An explicit field name wins; otherwise the key with its first letter raised, so "id" becomes
// "Id". XmlConsumer matches element names against this, case included.
std::string FieldName(const models::Member& m) {
  if (!m.field.empty()) return std::string(m.field);
  std::string s(m.key);
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Appends to `out` in the style of Go's %v, without quotes: {"a":[1,true]} comes out as map[a:[1
// true]]. Recursion is as deep as the value is nested.
void RenderAny(const models::AnyValue& v, std::string* out) {
  using K = models::AnyValue::Kind;
  switch (v.kind) {
    case K::kNull: *out += "<nil>"; return;
    case K::kFalse: *out += "false"; return;
    case K::kTrue: *out += "true"; return;
    case K::kNumber:
    case K::kString: *out += v.text; return;
    case K::kArray:
      *out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) *out += ' ';
        RenderAny(v.items[i], out);
      }
      *out += ']';
      return;
    case K::kObject:
      *out += "map[";
      // Keys and items are parallel vectors; bounding by both keeps the index valid should their
      // lengths differ.
      for (size_t i = 0; i < v.keys.size() && i < v.items.size(); ++i) {
        if (i) *out += ' ';
        *out += v.keys[i] + ":";
        RenderAny(v.items[i], out);
      }
      *out += ']';
      return;
  }
}

// ---- decoders --------------------------------------------------------------

class JsonConsumer : public Consumer {
 public:
  Result<void> Decode(std::string_view body, Payload* p) const override {
    // Only the first value counts, so whatever follows it in the body is ignored. An empty view
    // means a blank body, which is not an error here.
    std::string_view v = FirstJsonValue(body);
    if (v.empty() || v == "null") return {};  // end of input, or nothing to fill
    using K = Payload::Kind;
    switch (p->kind) {
      case K::kNone:
      case K::kBytes:
        return {};
      case K::kModel: {
        // A record already in the payload is filled in place; a new one is made only when there is
        // none. For the model kinds `desc` must be set, as it is dereferenced without a test.
        if (!p->model) p->model.emplace(*p->desc);
        return p->model->FromJson(v);
      }
      case K::kModelList: {
        auto r = models::ReadRecords(*p->desc, v);
        if (!r) return Failure{r.error()};
        p->models = std::move(r).value();
        return {};
      }
      case K::kTexts: {
        auto r = models::ReadAnyValue(v);
        if (!r) return Failure{r.error()};
        if (r->kind != models::AnyValue::Kind::kArray) return Failure{"expected an array of strings"};
        // Collected in a local vector so that a bad element leaves the payload's earlier texts
        // untouched. ["a",null] gives "a" and an empty string; ["a",1] fails as a whole.
        std::vector<std::string> texts;
        for (const auto& item : r->items) {
          if (item.kind == models::AnyValue::Kind::kNull) {
            texts.emplace_back();
          } else if (item.kind == models::AnyValue::Kind::kString) {
            texts.push_back(item.text);
          } else {
            return Failure{"expected an array of strings"};
          }
        }
        p->texts = std::move(texts);
        return {};
      }
      case K::kAny: {
        auto r = models::ReadAnyValue(v);
        if (!r) return Failure{r.error()};
        p->any = std::move(r).value();
        return {};
      }
    }
    return {};
  }
};

// Fills a record's scalar members from the root's child elements named as
// the record's fields.
class XmlConsumer : public Consumer {
 public:
  Result<void> Decode(std::string_view body, Payload* p) const override {
    if (Trim(body).empty() || p->kind == Payload::Kind::kNone || p->kind == Payload::Kind::kBytes) return {};
    if (p->kind != Payload::Kind::kModel) return Failure{"xml: cannot decode into a list or value"};
    // NONET keeps libxml2 from fetching anything over the network for a document, and the other
    // two options keep its messages off stderr, since the caller gets a Failure instead.
    xmlDocPtr doc = xmlReadMemory(body.data(), int(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return Failure{"xml: syntax error"};
    // Made only after the document has parsed, so a syntax error does not leave an empty record
    // behind.
    if (!p->model) p->model.emplace(*p->desc);
    models::Record& r = *p->model;
    std::string err;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // The loop ends at the first bad value but still falls through to xmlFreeDoc; returning from
    // inside it would leak the document. Members filled before the error keep their new values.
    for (xmlNodePtr n = root ? root->children : nullptr; n && err.empty(); n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      const std::string name = reinterpret_cast<const char*>(n->name);
      for (size_t i = 0; i < r.desc().members.size(); ++i) {
        const models::Member& m = r.desc().members[i];
        // Elements without a matching scalar member are passed over. When an element appears
        // twice, the later one overwrites the earlier.
        if (FieldName(m) != name || m.shape != models::Shape::kScalar) continue;
        // libxml2 hands back an allocated copy, so the text is copied into a std::string and the
        // original released with xmlFree.
        xmlChar* content = xmlNodeGetContent(n);
        std::string text = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        using T = models::TypeWord;
        if (m.type == T::kString) {
          r.slot(i).v = text;
        } else if (m.type == T::kInt32 || m.type == T::kInt64) {
          char* end = nullptr;
          long long x = std::strtoll(text.c_str(), &end, 10);
          // strtoll stops at the first character it cannot use, so "12x" leaves `end` at the x and
          // is refused rather than read as 12.
          if (text.empty() || *end != '\0') err = "xml: bad integer in " + name;
          else r.slot(i).v = int64_t(x);
        } else if (m.type == T::kBool) {
          if (text != "true" && text != "false") err = "xml: bad boolean in " + name;
          else r.slot(i).v = text == "true";
        }
      }
    }
    xmlFreeDoc(doc);
    if (!err.empty()) return Failure{err};
    return {};
  }
};

// Accepts text replies only where no decoding is asked for. For kNone and kBytes nothing is
// stored, and the reader still has the raw text in Response::body.
class TextConsumer : public Consumer {
 public:
  Result<void> Decode(std::string_view body, Payload* p) const override {
    if (body.empty() || p->kind == Payload::Kind::kNone || p->kind == Payload::Kind::kBytes) return {};
    return Failure{"text consumer: a text body does not decode into a record or list"};
  }
};

// Serves media types that have no record form; `what` only names the type in the error message.
class NoRecordConsumer : public Consumer {
 public:
  explicit NoRecordConsumer(std::string_view what) : what_(what) {}
  Result<void> Decode(std::string_view, Payload* p) const override {
    if (p->kind == Payload::Kind::kNone || p->kind == Payload::Kind::kBytes) return {};
    return Failure{std::string(what_) + " consumer: cannot decode into a record or list"};
  }

 private:
  // Not a copy: the text given to the constructor must outlive the consumer. ConsumerFor passes
  // string literals.
  std::string_view what_;
};

// ---- secrets in the dump ------------------------------------------------------

bool SecretKey(std::string_view key) {
  // Matches anywhere in the lower-cased key, so "apiKey" and "X-Token" count, and so does
  // "monkey". Masking too much is the accepted side of this test.
  const std::string k = Lower(key);
  for (std::string_view w : {"password", "secret", "token", "key", "credential", "passphrase"})
    if (k.find(w) != std::string::npos) return true;
  return false;
}

// `below` is true once some enclosing member had a secret key, and it stays true all the way down.
// In {"token":{"id":7}} the object under "token" is visited with `below` set, so its 7 is masked
// too; a top-level "id" would be kept.
void MaskAny(models::AnyValue* v, bool below) {
  using K = models::AnyValue::Kind;
  if (below && (v->kind == K::kString || v->kind == K::kNumber)) {
    // A masked number must become a string, because the replacement text is not a number and would
    // not be written back as valid JSON. Nulls and booleans stay as they are.
    v->kind = K::kString;
    v->text = "<masked>";
    return;
  }
  for (size_t i = 0; i < v->items.size(); ++i) {
    const bool secret = v->kind == K::kObject && i < v->keys.size() && SecretKey(v->keys[i]);
    MaskAny(&v->items[i], below || secret);
  }
}

}  // namespace

// ---- records and payloads ------------------------------------------------------

std::string CallError::Error() const { return record ? record->Error() : text; }

std::string Payload::Render() const {
  switch (kind) {
    case Kind::kNone:
    case Kind::kBytes:
      return "<nil>";
    case Kind::kModel:
      return model ? model->Render() : "<nil>";
    case Kind::kModelList: {
      std::string out = "[";
      for (size_t i = 0; i < models.size(); ++i) {
        char addr[32];
        // The text holds memory addresses, so it differs between runs and after the list moves; do
        // not compare it.
        std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(&models[i]));
        out += (i ? " " : "") + std::string(addr);
      }
      return out + "]";
    }
    case Kind::kTexts: {
      std::string out = "[";
      for (size_t i = 0; i < texts.size(); ++i) out += (i ? " " : "") + texts[i];
      return out + "]";
    }
    case Kind::kAny: {
      std::string out;
      RenderAny(any, &out);
      return out;
    }
  }
  return "<nil>";
}

// ---- media types ------------------------------------------------------------------

Result<std::string> ParseMediaType(std::string_view header) {
  // Splits at the first ';'. With "Application/JSON; charset=utf-8" the type part has 16
  // characters, the first token ends at 11 on the slash, the second at 16, and the result is
  // "application/json". The parameters are checked for form but their values are dropped.
  std::string_view v = header;
  const size_t semi = v.find(';');
  std::string_view type = Trim(v.substr(0, semi));
  if (type.empty()) return Failure{"mime: no media type"};
  size_t i = TokenEnd(type, 0);
  if (i == 0) return Failure{"mime: no media type"};
  // A single token without a slash is let through here; ConsumerFor then finds no decoder for it.
  if (i < type.size()) {
    if (type[i] != '/') return Failure{"mime: expected slash after first token"};
    const size_t j = TokenEnd(type, i + 1);
    if (j == i + 1) return Failure{"mime: expected token after slash"};
    if (j != type.size()) return Failure{"mime: unexpected content after media subtype"};
  }
  // Parameters: name=token or name="quoted", separated by ';'.
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  while (true) {
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    if (rest.front() != ';') return Failure{"mime: invalid media parameter"};
    rest.remove_prefix(1);
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;  // a trailing ';'
    size_t k = TokenEnd(rest, 0);
    if (k == 0 || k >= rest.size() || rest[k] != '=') return Failure{"mime: invalid media parameter"};
    rest.remove_prefix(k + 1);
    if (!rest.empty() && rest.front() == '"') {
      size_t q = 1;
      while (q < rest.size() && rest[q] != '"') q += rest[q] == '\\' ? 2 : 1;
      // A backslash skips two characters, so `q` can pass the end when the text stops right after
      // one; >= covers that as well as a missing closing quote.
      if (q >= rest.size()) return Failure{"mime: invalid media parameter"};
      rest.remove_prefix(q + 1);
    } else {
      size_t t = TokenEnd(rest, 0);
      if (t == 0) return Failure{"mime: invalid media parameter"};
      rest.remove_prefix(t);
    }
  }
  return Lower(type);
}

// Compares exactly, so the argument has to be lower case and free of parameters, as ParseMediaType
// returns it. The decoders are function statics: the pointers stay valid and callers must not
// delete them.
const Consumer* ConsumerFor(std::string_view media_type) {
  static const JsonConsumer json;
  static const XmlConsumer xml;
  static const TextConsumer text;
  static const NoRecordConsumer csv("csv"), bytes("byte stream");
  if (media_type == "application/json") return &json;
  if (media_type == "application/xml") return &xml;
  if (media_type == "text/plain" || media_type == "text/html") return &text;
  if (media_type == "text/csv") return &csv;
  if (media_type == "application/octet-stream") return &bytes;
  return nullptr;
}

// Finds where the value ends without checking that it is valid; that is left to the JSON reader.
// The result is a view into `body`.
std::string_view FirstJsonValue(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && IsSpace(body[i])) ++i;
  if (i == body.size()) return {};
  const size_t start = i;
  const char c = body[i];
  auto skip_string = [&](size_t k) {  // k at the opening quote; returns past the closing one
    ++k;
    while (k < body.size() && body[k] != '"') k += body[k] == '\\' ? 2 : 1;
    // An escape at the very end can carry `k` past the body, so the result is capped to keep later
    // indexing and substr in range.
    return std::min(k + 1, body.size());
  };
  if (c == '"') return body.substr(start, skip_string(i) - start);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < body.size()) {
      const char d = body[i];
      // Strings are stepped over whole so that brackets inside them do not count. In {"a":"}"} the
      // brace within quotes is skipped and all 9 characters are returned.
      if (d == '"') {
        i = skip_string(i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) return body.substr(start, i + 1 - start);
      ++i;
    }
    return body.substr(start);  // unterminated: the parser tells what is wrong
  }
  while (i < body.size() && !IsSpace(body[i]) && std::string_view(",]}:[{\"").find(body[i]) == std::string_view::npos) ++i;
  // At least one character is returned, so a stray ',' reaches the parser and fails there. An
  // empty view would make JsonConsumer take the body as blank and succeed.
  return body.substr(start, std::max<size_t>(i - start, 1));
}

// ---- request writing ----------------------------------------------------------------

Result<void> Request::SetPathParam(std::string_view name, std::string value) {
  // The value is stored raw and escaped later by BuildPath. Passing one already escaped would
  // escape it twice: "%20" would go out as "%2520".
  path_[std::string(name)] = std::move(value);
  return {};
}

Result<void> Request::SetQueryParam(std::string_view name, std::vector<std::string> values) {
  // Setting a name replaces its earlier values, and an empty list removes the name altogether.
  if (values.empty()) {
    query_.erase(std::string(name));
    return {};
  }
  query_[std::string(name)] = std::move(values);
  return {};
}

Result<void> Request::SetBody(std::string json) {
  body_ = std::move(json);
  return {};
}

std::string EscapeSegment(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    // These characters may stand unescaped inside a path segment. '/', '?' and '%' are not among
    // them, so a value cannot end its segment or start a query.
    if (IsUnreserved(c) || std::string_view("$&+:=@").find(char(c)) != std::string_view::npos) {
      out.push_back(char(c));
    } else {
      out += Hex(c);
    }
  }
  return out;
}

// Form encoding: a space becomes '+', and therefore a real plus must be escaped. "a+b c" gives
// "a%2Bb+c".
std::string EscapeQueryComponent(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (IsUnreserved(c)) out.push_back(char(c));
    else if (c == ' ') out.push_back('+');
    else out += Hex(c);
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& query) {
  std::string out;
  for (const auto& [name, values] : query) {  // std::string orders bytes as unsigned
    for (const std::string& v : values) {
      // Every pair contains at least "=", so non-empty output means that a pair came before. a=[1,
      // "x y"] and b=[2] give "a=1&a=x+y&b=2".
      if (!out.empty()) out += '&';
      out += EscapeQueryComponent(name) + "=" + EscapeQueryComponent(v);
    }
  }
  return out;
}

Result<std::string> BuildPath(std::string_view base_path, std::string_view pattern,
                              const std::map<std::string, std::string>& params) {
  std::vector<std::string_view> segments;
  // Doubled slashes from the join vanish in the cleaning: "/v1/" and "/items/{id}" become
  // "/v1/items/{id}". The segments are views into `joined`, which has to live until `cleaned` is
  // built.
  const std::string joined = std::string(base_path) + "/" + std::string(pattern);
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string cleaned;
  for (std::string_view s : segments) cleaned += "/" + std::string(s);
  if (cleaned.empty()) cleaned = "/";
  // Cleaning loses a trailing slash, so it is put back when the pattern had one; a pattern of just
  // "/" adds none.
  if (pattern.size() > 1 && pattern.back() == '/' && cleaned.back() != '/') cleaned += '/';
  std::string out;
  // Values go in after the cleaning and are never scanned again, so neither slashes nor braces in
  // them can change the path's structure. With id "a b/c" the path ends in "/items/a%20b%2Fc".
  for (size_t i = 0; i < cleaned.size();) {
    const size_t open = cleaned.find('{', i);
    // Without a further complete pair of braces, the remaining text is copied as it stands.
    if (open == std::string::npos) {
      out += cleaned.substr(i);
      break;
    }
    const size_t close = cleaned.find('}', open);
    if (close == std::string::npos) {
      out += cleaned.substr(i);
      break;
    }
    out += cleaned.substr(i, open - i);
    const std::string name = cleaned.substr(open + 1, close - open - 1);
    const auto it = params.find(name);
    if (it == params.end()) return Failure{"path parameter " + name + " is not set"};
    const std::string& v = it->second;
    // Dot segments and empty values would be resolved to another resource
    // (the collection, the parent) by the client library or the server.
    if (v.empty()) return Failure{"path parameter " + name + " is empty"};
    if (v == "." || v == "..") return Failure{"path parameter " + name + " is a dot segment: " + Quote(v)};
    out += EscapeSegment(v);
    i = close + 1;
  }
  return out;
}

std::string_view ChooseScheme(const std::vector<std::string>& own,
                              const std::vector<std::string_view>& op) {
  if (!own.empty()) {
    for (const auto& s : own)
      if (s == "https") return "https";
    // The view points into `own`, so the caller's list must outlive its use.
    return own.front();
  }
  if (!op.empty()) {
    for (const auto& s : op)
      if (s == "https") return "https";
    return op.front();
  }
  return "http";
}

std::shared_ptr<const models::Formats> StandardFormats() {
  // One instance is shared by all callers; the language makes its first construction thread-safe.
  static const auto formats = std::make_shared<const models::Formats>();
  return formats;
}

std::string MaskForDump(std::string_view head, std::string_view body) {
  std::string out = util::net::MaskSecretsForLog(std::string(head));
  if (body.empty()) return out;
  // Secrets are found by member name, which needs parsed JSON. A body that does not parse is
  // reduced to its length, so no part of it reaches the log.
  auto any = models::ReadAnyValue(Trim(body));
  if (any) {
    models::AnyValue v = std::move(any).value();
    MaskAny(&v, false);
    return out + models::WriteAnyValue(v);
  }
  return out + "<" + std::to_string(body.size()) + " bytes, not JSON>";
}

// ---- the HTTP transport -----------------------------------------------------------------

namespace {

// One round trip. Submit overwrites it on every hop, so after the loop it holds the final answer.
struct Exchange {
  int status = 0;
  std::string content_type;
  std::string location;
  std::string body;
  std::string head;  // the status line and headers, for the dump
};

// Case-sensitive; an empty result makes Submit refuse the operation before anything is sent.
std::optional<CurlHttpRpc::Type> MethodType(std::string_view m) {
  if (m == "GET") return util::net::kGet;
  if (m == "POST") return util::net::kPost;
  if (m == "PUT") return util::net::kPut;
  if (m == "DELETE") return util::net::kDelete;
  if (m == "PATCH") return util::net::kPatch;
  if (m == "HEAD") return util::net::kHead;
  return std::nullopt;
}

bool IsRedirect(int status) {
  // 300 and 304 are left out, so they go to the reader as ordinary replies.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(CURLU* u) {
  Origin o;
  for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &o.scheme, 0u},
                                  std::tuple{CURLUPART_HOST, &o.host, 0u},
                                  std::tuple{CURLUPART_PORT, &o.port, unsigned(CURLU_DEFAULT_PORT)}}) {
    char* s = nullptr;
    if (curl_url_get(u, part, &s, flags) != CURLUE_OK) return std::nullopt;
    *out = Lower(s);
    curl_free(s);
  }
  return o;
}

// The absolute target of `location` seen from `url`, when it stays on the
// same scheme, host and port.
std::optional<std::string> SameOriginTarget(const std::string& url, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const auto from = OriginOf(u);
    if (from && curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
      const auto to = OriginOf(u);
      char* s = nullptr;
      if (to && *to == *from && curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) out = s;
      curl_free(s);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

HttpTransport::HttpTransport(std::string host, std::string base_path, std::vector<std::string> schemes)
    : host_(std::move(host)),
      base_path_(std::move(base_path)),
      schemes_(std::move(schemes)),
      dump_([] {
        // Either variable with non-empty text turns the dump on. They are read at construction, so
        // later changes to the environment have no effect on this transport.
        const char* a = std::getenv("SWAGGER_DEBUG");
        const char* b = std::getenv("DEBUG");
        return (a && *a) || (b && *b);
      }()) {}

HttpTransport::~HttpTransport() = default;

// Runs under std::call_once from Submit; concurrent first calls wait until it returns, so they see
// the client and the token complete.
void HttpTransport::Start() {
  util::net::CurlHttpClientInterface::Params params;  // CA file, connect-to from their flags
  params.max_concurrent_requests = -1;  // on the caller's thread
  params.follow_redirects = false;      // followed here, within the origin only
  params.verify_ssl = true;
  client_ = std::make_shared<util::net::CurlNewHttpClient>(nullptr, params);
  if (!FLAGS_rest_runtime_bearer_token_file.empty()) {
    std::ifstream in(FLAGS_rest_runtime_bearer_token_file);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) {
      LOG(ERROR) << "REST runtime: cannot read the bearer token file "
                 << FLAGS_rest_runtime_bearer_token_file;
      bearer_token_ = "\n";  // refuses every call: a line break cannot be sent
    } else {
      // Trim's view points into the temporary from ss.str(), so it has to be copied within this
      // same statement.
      bearer_token_ = std::string(Trim(ss.str()));
    }
  }
}

Reply HttpTransport::Submit(const Operation& op) {
  Request req;
  if (op.writer) {
    if (auto w = op.writer(&req); !w) return Reply::Fail(ErrorKind::kWriter, w.error());
  }
  using Clock = std::chrono::steady_clock;
  // Taken after the writer has run, because the writer may set the timeout. This one deadline
  // covers every hop and the reading of the answer.
  const auto deadline = Clock::now() + req.timeout();
  if (req.timeout() <= std::chrono::nanoseconds::zero()) {
    return Reply::Fail(ErrorKind::kTimeout, "deadline exceeded: the request has no time left");
  }
  // Checked up front so that dereferencing MethodType in the loop is valid; the only later change
  // of method is to "GET".
  if (!MethodType(op.method)) return Reply::Fail(ErrorKind::kWriter, "no such method: " + Quote(op.method));
  auto path = BuildPath(base_path_, op.path_pattern, req.path_params());
  if (!path) return Reply::Fail(ErrorKind::kWriter, path.error());
  std::call_once(started_, [this] { Start(); });
  // Catches the marker that Start leaves on a read failure. A token with a line feed in its middle
  // is refused here as well, since Trim strips only the ends.
  if (bearer_token_.find('\n') != std::string::npos) {
    return Reply::Fail(ErrorKind::kWriter, "the bearer token file cannot be read");
  }
  const std::string query = EncodeQuery(req.query());
  std::string url = std::string(ChooseScheme(schemes_, op.schemes)) + "://" + host_ + *path +
                    (query.empty() ? "" : "?" + query);
  std::string method(op.method);
  std::optional<std::string> body;
  if (req.body()) body = *req.body() + "\n";
  // The first non-empty entry of `consumes` names the body's type; JSON is used when there is
  // none.
  std::string_view body_type = kJson;
  for (std::string_view c : op.consumes)
    if (!c.empty()) {
      body_type = c;
      break;
    }
  std::string accept;
  for (std::string_view p : op.produces) accept += (accept.empty() ? "" : ", ") + std::string(p);

  Exchange ex;
  for (int hop = 0;; ++hop) {
    // Recomputed on each hop so that redirects use up the same budget. The cast rounds down, so
    // less than a millisecond counts as no time left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Reply::Fail(ErrorKind::kTimeout, "deadline exceeded before the request was sent");
    auto rpc = client_->CreateCurlHttpRpc({});
    rpc->set_type(*MethodType(method));
    auto& r = *rpc->request();
    r.set_url(url);
    // Nothing non-idempotent goes out twice: libcurl silently resends on a
    // kept connection that died before the answer.
    r.set_fresh_connection(method == "POST" || method == "PATCH" || method == "DELETE");
    if (!accept.empty()) r.SetHeaderField(CurlHttpRpc::kHeaderNameAccept, accept);
    // Methods that usually carry a body announce the type even without one. A redirect turned into
    // a GET has lost its body and so sends no Content-Type.
    const bool with_type = body || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    if (with_type) r.SetHeaderField(CurlHttpRpc::kHeaderNameContentType, std::string(body_type));
    if (!bearer_token_.empty()) r.SetHeaderField(CurlHttpRpc::kHeaderNameAuthorization, "Bearer " + bearer_token_);
    if (body) {
      auto buf = std::make_shared<ZeroCopyBuffer>();
      buf->Append(*body);
      r.set_body_zcbuf(std::move(buf));
    }
    if (dump_) {
      std::string head = method + " " + url + " HTTP/1.1\r\n";
      for (const auto& [name, values] : r.header_fields()) head += name + ": " + values.back() + "\r\n";
      std::cerr << MaskForDump(head + "\r\n", body.value_or("")) << "\n";
    }
    bool done = false;
    // Send must have finished when it returns, since the callback refers to a local and the
    // response is read right after; the CHECK below enforces this. The cap keeps a timeout of more
    // than about 24 days from overflowing int.
    r.Send([&done] { done = true; }, int(std::min<int64_t>(left.count(), INT32_MAX)));
    CHECK(done) << "the HTTP client ran the call off the caller's thread";
    switch (rpc->status()) {
      case util::net::kResponseParsed:
        break;
      case util::net::kTimeout:
        // The client files codes it does not sort as time-outs; only a
        // real one carries 408.
        if (rpc->response()->status_code() == util::net::kRequestTimeout) {
          return Reply::Fail(ErrorKind::kTimeout, "deadline exceeded: " + rpc->response()->status_message());
        }
        return Reply::Fail(ErrorKind::kConnect, "exchange failed: " + rpc->response()->status_message());
      case util::net::kSSLCertificateError:
      case util::net::kSSLHandshakeError:
        return Reply::Fail(ErrorKind::kTls, "tls: " + rpc->response()->status_message());
      default:
        return Reply::Fail(ErrorKind::kConnect, "exchange failed: " + rpc->response()->status_message());
    }
    auto& resp = *rpc->response();
    // Starts from a fresh value so that no header of the previous hop, such as its Location,
    // survives into this one.
    ex = Exchange{.status = resp.http_status()};
    resp.GetHeaderField(CurlHttpRpc::kHeaderNameContentType, &ex.content_type);
    resp.GetHeaderField(CurlHttpRpc::kHeaderNameLocation, &ex.location);
    ex.body = resp.TakeBodyString();
    if (dump_) {
      std::string head = "HTTP/1.1 " + std::to_string(ex.status) + "\r\n";
      for (const auto& [name, values] : resp.header_fields()) head += name + ": " + values.back() + "\r\n";
      std::cerr << MaskForDump(head + "\r\n", ex.body) << "\n";
    }
    if (!IsRedirect(ex.status) || ex.location.empty()) break;
    // Only within the origin: elsewhere the request (and its body) would
    // go to a peer nobody chose. Other redirects are the reply.
    const auto next = SameOriginTarget(url, ex.location);
    if (!next) break;
    // `hop` counts from 0, so with a limit of 10 the eleventh request may still answer, but fails
    // if it redirects again. The origin test comes first: a redirect elsewhere is returned as the
    // reply even at the limit.
    if (hop == kMaxRedirects) {
      return Reply::Fail(ErrorKind::kRedirects, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    // 303 turns every method but HEAD into GET, while 301 and 302 do so only for POST. Otherwise,
    // as with 307 and 308, method and body are repeated, so a redirected PUT stays a PUT.
    if (ex.status == 303 || ((ex.status == 301 || ex.status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.reset();
    }
    url = *next;
  }

  // A missing or blank Content-Type is taken as JSON; ParseMediaType itself would fail on it.
  std::string media = std::string(kJson);
  if (!Trim(ex.content_type).empty()) {
    auto mt = ParseMediaType(ex.content_type);
    if (!mt) return Reply::Fail(ErrorKind::kContentType, "parse content type: " + mt.error());
    media = *mt;
  }
  const Consumer* consumer = ConsumerFor(media);
  if (consumer == nullptr) return Reply::Fail(ErrorKind::kNoConsumer, "no consumer: " + Quote(ex.content_type));
  Response response{.status = ex.status, .content_type = ex.content_type, .body = std::move(ex.body)};
  // The HTTP status is not judged here; telling success from error records is the reader's job. An
  // operation without a reader gets an empty Reply, which counts as ok but has no result.
  Reply reply = op.reader ? op.reader(response, *consumer) : Reply{};
  // The deadline covers the reading of the answer too.
  if (Clock::now() > deadline) return Reply::Fail(ErrorKind::kTimeout, "deadline exceeded while the answer was read");
  return reply;
}

std::shared_ptr<Transport> NewTransport(std::string host, std::string base_path,
                                        std::vector<std::string> schemes) {
  return std::make_shared<HttpTransport>(std::move(host), std::move(base_path), std::move(schemes));
}

}  // namespace velantra::qa::rest
