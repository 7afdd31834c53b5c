// Lexical path functions: nothing here touches the file system. Unix paths
// use '/', Windows paths '\'; Windows drive paths (C:\x) map to /C/x.
#pragma once

#include <string>

namespace velantra {

// Lexically normalised Unix form; drive paths become /C/...; a trailing
// separator is dropped; empty stays empty.
std::string NormalizePath(const std::string& path);
// "/c/Users/x" -> "c:\Users\x"; paths shorter than 2 bytes give "".
std::string MakeWindowsPathCanonical(const std::string& path);
bool IsWindowsPath(const std::string& path);
bool IsValidUnixPath(const std::string& path);
bool HasPrefixIgnoreCase(const std::string& str, const std::string& prefix);

// 'path' lies strictly under 'parent' (both normalised).
bool IsPathChildOfNormalized(const std::string& path, const std::string& parent,
                             bool ignore_case);
bool IsPathChildOf(const std::string& path, const std::string& parent,
                   bool ignore_case = false, bool already_normalized = false);
// Equality is tested on the strings as given, not on normalised forms.
bool IsPathEqualOrChildOf(const std::string& path, const std::string& parent,
                          bool ignore_case = false, bool already_normalized = false);
bool IsPathNotEqualAndNotChildOf(const std::string& path, const std::string& parent,
                                 bool ignore_case = false,
                                 bool already_normalized = false);

// Longest common leading part ending at an element boundary ("/" if none).
std::string FindCommonRoot(const std::string& a, const std::string& b);
// The rest of b after the bytes it shares with a.
std::string FindRelativePath(const std::string& a, const std::string& b);
// "/a/b/c/d", or "/b/d" when a is empty.
std::string GetLookupPath(const std::string& a, const std::string& b,
                          const std::string& c, const std::string& d);
// True when 'str' ends with one of the comma-separated suffixes.
bool DoesSuffixMatch(const std::string& str, const std::string& suffix_list);

}  // namespace velantra
