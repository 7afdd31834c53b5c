/*
 * Splits a URI into scheme, host, port, path, query parameters and fragment, and puts such parts
 * together again. Reset cuts the text with one regular expression, decodes the percent escapes of
 * each part after the cut and stores the results once the whole text has proved valid. ToString
 * goes the other way and escapes each part by its own table, since a character that is plain in a
 * path may be a separator in a query. The expression and the tables are built on first use and
 * shared by all objects.
 */
#include "open_util/w3/http_uri.h"

#include <regex.h>

#include <array>
#include <charconv>
#include <cstring>
#include <mutex>

#include <glog/logging.h>

namespace velantra::w3 {

namespace {

using EscapeTable = std::array<std::array<bool, 256>, 6>;

// Built once; read-only afterwards.
struct UriStatics {
  // Indexed by component and then by byte value; true means the byte is written as a percent
  // escape.
  EscapeTable escape;
  regex_t pattern;
};

// The initialisation of a local static runs once even if threads race for it. The object is not
// freed, so it stays usable while other static objects are destroyed.
const UriStatics& Statics() {
  static const UriStatics* statics = [] {
    auto* s = new UriStatics();
    static constexpr char kBase[] = " %!*'();:@&=+$,/?#[]";
    // Each row starts with the whole kBase set marked, and the calls below unmark what a component
    // may hold as it is. The percent sign stays marked in all rows, so a literal one becomes %25
    // and decodes back to itself.
    for (auto& row : s->escape) {
      row.fill(false);
      for (const char* p = kBase; *p; ++p) row[static_cast<unsigned char>(*p)] = true;
    }
    auto clear = [s](UriComponent c, const char* chars) {
      for (const char* p = chars; *p; ++p) {
        s->escape[static_cast<int>(c)][static_cast<unsigned char>(*p)] = false;
      }
    };
    clear(UriComponent::kScheme, "+-.");
    clear(UriComponent::kHost, ":[].");
    clear(UriComponent::kPath, "!$&'()*+,;=@/");
    // Leaves & and = marked, so those characters inside a key or value cannot be taken for
    // separators when the text is parsed again.
    clear(UriComponent::kQuery, "/?");
    clear(UriComponent::kFragment, "/?");
    const int rc = regcomp(
        &s->pattern,
        "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?",
        REG_EXTENDED);
    CHECK_EQ(rc, 0) << "URI pattern does not compile";
    return s;
  }();
  return *statics;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes. Both digits must be hexadecimal and the byte
// must not be 0. `in` and `out` may be the same string.
bool Unescape(const std::string& in, std::string* out) {
  // Collected apart from *out because `in` may be the same string. On failure *out receives the
  // error message instead of a result, and callers pass it on as such.
  std::string result;
  result.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      result.push_back(in[i]);
      continue;
    }
    // Two characters must follow the percent sign; "%4" at the end of the text fails.
    if (in.size() - i - 1 < 2) {
      *out = "Reached end of string while decoding.";
      return false;
    }
    const int hi = HexDigit(in[i + 1]);
    const int lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
      *out = "Invalid percent encoded value - " + in.substr(i, 3);
      return false;
    }
    // For example %41 gives 4 * 16 + 1 = 65, the letter A. A plus sign is copied as it is, not
    // turned into a blank.
    result.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  *out = std::move(result);
  return true;
}

// Appends to *out, with lower-case hex digits: a blank becomes %20.
void Escape(UriComponent component, const std::string& in, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto& row = Statics().escape[static_cast<int>(component)];
  out->reserve(out->size() + 2 * in.size());
  // The unsigned type matters: a byte above 127 held in a signed char would index the table with a
  // negative number.
  for (unsigned char c : in) {
    if (row[c]) {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xf]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

// Parses into local variables and assigns the members at the end, so the object is unchanged when
// false is returned. error may be null if the caller does not want the message.
bool HttpUri::Reset(const std::string& uri, std::string* error) {
  std::string scratch_error;
  if (!error) error = &scratch_error;
  const UriStatics& statics = Statics();

  // One entry for the whole match and nine for the groups.
  regmatch_t m[10];
  // regexec reads a C string: an embedded NUL would silently cut the text.
  if (uri.find('\0') != std::string::npos ||
      regexec(&statics.pattern, uri.c_str(), 10, m, 0) != 0) {
    *error = "Failed to match regular expression";
    return false;
  }
  // A group that took no part in the match has the offset -1 and is treated as empty text.
  auto group = [&](int g) -> std::string {
    if (m[g].rm_so < 0) return std::string();
    return uri.substr(m[g].rm_so, m[g].rm_eo - m[g].rm_so);
  };
  auto nonempty = [&](int g) { return m[g].rm_so >= 0 && m[g].rm_eo > m[g].rm_so; };

  std::string new_scheme;
  if (nonempty(2) && !Unescape(group(2), &new_scheme)) {
    *error = new_scheme;
    return false;
  }
  std::string new_host;
  std::string port_text;
  bool has_port = false;
  uint16_t new_port = 0;
  if (nonempty(4)) {
    // Host and port are separated before decoding, so an escaped colon (%3a) in the host is not
    // taken for the start of a port.
    if (!ParseHostAndPort(uri, m[4].rm_so, m[4].rm_eo, &new_host, &port_text)) {
      *error = new_host;
      return false;
    }
    if (!port_text.empty()) {
      if (!Unescape(port_text, &port_text)) {
        *error = port_text;
        return false;
      }
      uint32_t value = 0;
      const char* b = port_text.data();
      const char* e = b + port_text.size();
      auto [ptr, ec] = std::from_chars(b, e, value, 10);
      // Parsing into 32 bits lets 70000 be read and then refused by the range test. "80a" fails
      // because text is left over, and "-1" because the type is unsigned.
      if (ec != std::errc() || ptr != e || value > 65535) {
        *error = "Port is not a valid number.";
        return false;
      }
      has_port = true;
      new_port = static_cast<uint16_t>(value);
    }
    if (!Unescape(new_host, &new_host)) {
      *error = new_host;
      return false;
    }
  }
  std::string new_path;
  if (nonempty(5) && !Unescape(group(5), &new_path)) {
    *error = new_path;
    return false;
  }
  std::unordered_map<std::string, std::string> new_params;
  if (nonempty(7)) {
    // The query is handed over still encoded, so that %26 and %3d do not act as separators.
    if (!ParseQueryParameters(uri, m[7].rm_so, m[7].rm_eo, &new_params, error)) {
      return false;
    }
  }
  std::string new_fragment;
  if (nonempty(9) && !Unescape(group(9), &new_fragment)) {
    *error = new_fragment;
    return false;
  }

  // Nothing can fail from here on. A text without a scheme keeps the scheme the object already
  // has, while the other parts are replaced and become empty if absent.
  if (!new_scheme.empty()) scheme = new_scheme == "http" ? kHttp : kHttps;
  host = std::move(new_host);
  if (has_port) {
    port = new_port;
  } else {
    // Must follow the scheme assignment, since the default port depends on it.
    port = scheme == kHttps ? 443 : 80;
  }
  path = std::move(new_path);
  query_params = std::move(new_params);
  fragment = std::move(new_fragment);
  return true;
}

// Finds brackets and the last colon in one pass, then cuts. "h:81" gives h and 81; "[::1]:80"
// gives ::1 and 80, without the brackets. On failure *host holds the error message.
bool HttpUri::ParseHostAndPort(const std::string& uri, int begin, int end,
                               std::string* host, std::string* port) {
  port->clear();
  int open = -1;
  int close = -1;
  int colon = -1;
  for (int i = begin; i < end; ++i) {
    const char c = uri[i];
    if (c == '[') {
      if (open >= 0) {
        *host = "More than one occurence of [ is not allowed.";
        return false;
      }
      open = i;
    } else if (c == ']') {
      if (close >= 0) {
        *host = "More than one occurence of ] is not allowed.";
        return false;
      }
      close = i;
    } else if (c == ':') {
      colon = i;
    }
  }
  if ((open >= 0) != (close >= 0)) {
    *host = "Bad Ipv6 address. Square braces do not match.";
    return false;
  }
  int host_begin = begin;
  int host_end = end;
  if (open >= 0) {
    host_begin = open + 1;
    host_end = close;
  }
  // A colon before the closing bracket belongs to an IPv6 address: "[::1]" has no port.
  if (colon >= 0 && (open < 0 || colon > close)) {
    *port = uri.substr(colon + 1, end - colon - 1);
    host_end = open >= 0 ? colon - 1 : colon;
  }
  // With the brackets in reverse order, as in "][", the end lies before the start. Without this
  // line the negative length would turn into a huge one and substr would take the rest of the URI.
  if (host_end < host_begin) host_end = host_begin;
  *host = uri.substr(host_begin, host_end - host_begin);
  return true;
}

// Splits at & first, then at =, and decodes last. A key without = gets an empty value, and of
// repeated keys the first is kept: "a=1&a=2" stores 1.
bool HttpUri::ParseQueryParameters(
    const std::string& uri, int begin, int end,
    std::unordered_map<std::string, std::string>* params, std::string* error) {
  size_t pos = begin;
  const size_t stop = end;
  while (true) {
    size_t amp = uri.find('&', pos);
    // find searches the whole URI, so an & in the fragment is cut back to the end of the query.
    if (amp == std::string::npos || amp > stop) amp = stop;
    const std::string piece = uri.substr(pos, amp - pos);
    const size_t eq = piece.find('=');
    // An = inside a value has to arrive as %3d, which is how ToString writes it.
    if (eq != std::string::npos && piece.find('=', eq + 1) != std::string::npos) {
      error->append("More than one '=' symbol in key value pair.");
      return false;
    }
    std::string key;
    std::string value;
    if (!Unescape(piece.substr(0, eq), &key)) {
      error->append(key);
      return false;
    }
    if (eq != std::string::npos && !Unescape(piece.substr(eq + 1), &value)) {
      error->append(value);
      return false;
    }
    params->emplace(std::move(key), std::move(value));
    if (amp >= stop) break;
    pos = amp + 1;
  }
  return true;
}

// A relative URI is written without scheme, host and port. Parameters come out in the map's
// iteration order, which need not be the order they were parsed in.
std::string HttpUri::ToString() const {
  std::string out;
  if (!IsRelative()) {
    out.append(scheme == kHttps ? "https://" : "http://");
    Escape(UriComponent::kHost, host, &out);
    // The port is written only if it differs from the scheme's default: https with 443 shows none,
    // https with 8443 shows :8443.
    if ((scheme == kHttp && port != 80) || (scheme == kHttps && port != 443)) {
      out.push_back(':');
      out.append(std::to_string(port));
    }
  }
  if (!path.empty()) Escape(UriComponent::kPath, path, &out);
  if (!query_params.empty()) {
    out.push_back('?');
    bool first = true;
    for (const auto& [key, value] : query_params) {
      if (!first) out.push_back('&');
      first = false;
      Escape(UriComponent::kQuery, key, &out);
      out.push_back('=');
      Escape(UriComponent::kQuery, value, &out);
    }
  }
  if (!fragment.empty()) {
    out.push_back('#');
    Escape(UriComponent::kFragment, fragment, &out);
  }
  return out;
}

// Absolute means a host followed by nothing or by a path that starts with a slash. After a host,
// Reset yields just such paths, so the last test matters for a path set in another way.
bool HttpUri::IsRelative() const {
  if (host.empty()) return true;
  if (path.empty()) return false;
  return path[0] != '/';
}

// Also resets the scheme, which Reset would otherwise carry over to a text that names none.
void HttpUri::Clear() { *this = HttpUri(); }

}  // namespace velantra::w3
