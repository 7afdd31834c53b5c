/*
 * Normalises, compares and splits paths purely as strings. The child tests bring both paths to the
 * form made by NormalizePath, unless told that this is done, and then compare prefixes at an
 * element boundary. FindCommonRoot and FindRelativePath normalise both inputs and walk them byte
 * by byte to the first difference. No state is kept between calls.
 */
#include "util/misc/path_util.h"

#include <cctype>
#include <locale>

#include <boost/filesystem/path.hpp>

#include "open_util/base/string_util.h"

namespace velantra {

namespace {

std::string LexicallyNormal(const std::string& p) {
  return boost::filesystem::path(p).lexically_normal().string();
}

bool CharEqualIgnoreCase(char a, char b) {
  const std::locale loc;
  return std::toupper(a, loc) == std::toupper(b, loc);
}

bool StringsEqual(const std::string& a, const std::string& b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  if (!ignore_case) return a == b;
  // The sizes are equal here, so a prefix match is a full match.
  return HasPrefixIgnoreCase(a, b);
}

}  // namespace

bool IsWindowsPath(const std::string& p) {
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p[2] == '/' || p[2] == '\\');
}

bool IsValidUnixPath(const std::string& p) {
  return !p.empty() && !IsWindowsPath(p) && p[0] == '/';
}

std::string NormalizePath(const std::string& p) {
  if (p.empty()) return p;
  std::string n = LexicallyNormal(p);
  if (IsWindowsPath(n)) {
    for (char& c : n) {
      if (c == '\\') c = '/';
    }
    // The letter moves into the colon's place and a '/' takes its own, so the length stays the
    // same: "C:/dir" becomes "/C/dir". IsWindowsPath has made sure of at least three characters.
    n[1] = n[0];
    n[0] = '/';
    if (!n.empty() && n.back() == '/') n.pop_back();
  }
  // Boost's normal form can end in "/." where the input had a trailing separator, so "a/b/" may
  // arrive here as "a/b/.".
  if (n.size() >= 2 && n.compare(n.size() - 2, 2, "/.") == 0) n.resize(n.size() - 2);
  // Cutting a bare "/." leaves an empty string, which stands for the root, as do "/.." and "//".
  if (n.empty() || n == "/.." || n == "//") n = "/";
  return n;
}

std::string MakeWindowsPathCanonical(const std::string& p) {
  if (p.size() < 2) return "";
  std::string w = LexicallyNormal(p);
  for (char& c : w) {
    if (c == '/') c = '\\';
  }
  // "\c\Users\x" has its first two characters rewritten to "c:". A path that starts with its drive
  // letter does not begin with a backslash and is left alone, and a lone "\" is too short.
  if (w.size() >= 2 && w[0] == '\\' && w[1] != ':') {
    w[0] = w[1];
    w[1] = ':';
  }
  return w;
}

bool HasPrefixIgnoreCase(const std::string& s, const std::string& prefix) {
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!CharEqualIgnoreCase(s[i], prefix[i])) return false;
  }
  return true;
}

bool IsPathChildOfNormalized(const std::string& path, const std::string& parent,
                             bool ignore_case) {
  // A child is strictly longer than its parent, which also keeps the index on the next line in
  // range.
  if (path.size() <= parent.size()) return false;
  // The byte after the prefix must start a new element: "/ab" is not under "/a", as its byte 2 is
  // 'b'. The root is exempt because its own slash is the separator.
  if (path[parent.size()] != '/' && parent != "/") return false;
  return ignore_case ? HasPrefixIgnoreCase(path, parent)
                     : path.compare(0, parent.size(), parent) == 0;
}

bool IsPathChildOf(const std::string& path, const std::string& parent, bool ignore_case,
                   bool already_normalized) {
  // An empty parent would otherwise match every absolute path, since byte 0 is '/' and an empty
  // prefix always compares equal.
  if (parent.empty()) return false;
  if (already_normalized) return IsPathChildOfNormalized(path, parent, ignore_case);
  return IsPathChildOfNormalized(NormalizePath(path), NormalizePath(parent), ignore_case);
}

bool IsPathEqualOrChildOf(const std::string& path, const std::string& parent,
                          bool ignore_case, bool already_normalized) {
  if (StringsEqual(path, parent, ignore_case)) return true;
  return IsPathChildOf(path, parent, ignore_case, already_normalized);
}

bool IsPathNotEqualAndNotChildOf(const std::string& path, const std::string& parent,
                                 bool ignore_case, bool already_normalized) {
  return !IsPathEqualOrChildOf(path, parent, ignore_case, already_normalized);
}

std::string FindCommonRoot(const std::string& a_in, const std::string& b_in) {
  const std::string a = NormalizePath(a_in);
  const std::string b = NormalizePath(b_in);
  size_t i = 0;
  size_t last_slash = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '/') last_slash = i;
    ++i;
  }
  std::string common;
  const bool a_end = i == a.size();
  const bool b_end = i == b.size();
  // The shared part is whole only if both paths end here, or one ends where the other has a '/'.
  // "/a/b" and "/a/b/c" give "/a/b", but "/a/bc" and "/a/b" stop inside an element and fall back
  // to the last shared slash, giving "/a". The first test also keeps b[i] and a[i] in range.
  if ((a_end && b_end) || (a_end && b[i] == '/') || (b_end && a[i] == '/')) {
    common = a.substr(0, i);
  } else {
    common = a.substr(0, last_slash);
  }
  return common.empty() ? "/" : common;
}

std::string FindRelativePath(const std::string& a_in, const std::string& b_in) {
  const std::string a = NormalizePath(a_in);
  const std::string b = NormalizePath(b_in);
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i >= b.size()) return "";
  // Skips the separator so that the result is relative: "/a/b" and "/a/b/c/d" give "c/d".
  if (b[i] == '/') ++i;
  return b.substr(i);
}

std::string GetLookupPath(const std::string& a, const std::string& b,
                          const std::string& c, const std::string& d) {
  if (a.empty()) return "/" + b + "/" + d;
  return "/" + a + "/" + b + "/" + c + "/" + d;
}

bool DoesSuffixMatch(const std::string& str, const std::string& suffix_list) {
  if (str.empty() || suffix_list.empty()) return false;
  for (const auto& suffix : Split(suffix_list, ",", true, true)) {
    if (HasSuffix(str, suffix)) return true;
  }
  return false;
}

}  // namespace velantra
