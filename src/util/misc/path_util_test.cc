/*
 * Pins the path functions with tables of inputs and expected results, plus single checks for the
 * edge cases. Failures in the tables print the input, since the loops share one line.
 */
#include "util/misc/path_util.h"

#include <gtest/gtest.h>

namespace velantra {
namespace {

TEST(PathUtil, NormalizeAndWindowsForms) {
  const std::pair<const char*, const char*> normalize[] = {
      {"", ""},           {"/", "/"},
      {"a/b/", "a/b"},    {"/a/./b/../c", "/a/c"},
      {"C:\\dir\\sub", "/C/dir/sub"}, {"C:/dir/", "/C/dir"},
      {"/..", "/"},       {"//a//b", "//a/b"},
      {"/a/b/.", "/a/b"},
  };
  for (const auto& [in, out] : normalize) EXPECT_EQ(NormalizePath(in), out) << in;

  EXPECT_EQ(MakeWindowsPathCanonical("/c/Users/x"), "c:\\Users\\x");
  EXPECT_EQ(MakeWindowsPathCanonical("/"), "");
  // "/a/.." normalises to "/", one character long, so no drive letter is put in and only the slash
  // is turned.
  EXPECT_EQ(MakeWindowsPathCanonical("/a/.."), "\\");

  for (const char* w : {"C:\\x", "c:/x"}) EXPECT_TRUE(IsWindowsPath(w)) << w;
  // "C:" and "/x" are shorter than three characters, "1:/x" has no letter in front, and "C|/x"
  // lacks the colon.
  for (const char* n : {"C:", "1:/x", "C|/x", "/x"}) EXPECT_FALSE(IsWindowsPath(n)) << n;
  EXPECT_TRUE(IsValidUnixPath("/x"));
  EXPECT_FALSE(IsValidUnixPath("x"));
  EXPECT_FALSE(IsValidUnixPath(""));
  EXPECT_TRUE(HasPrefixIgnoreCase("HeLLo", "hel"));
  EXPECT_FALSE(HasPrefixIgnoreCase("he", "hel"));
  EXPECT_TRUE(HasPrefixIgnoreCase("x", ""));
}

TEST(PathUtil, ChildRelations) {
  struct Case {
    const char* path;
    const char* parent;
    bool ignore_case;
    bool child;
  };
  // "/ab" shows that a shared prefix is not enough, and "/a" under itself that the relation is
  // strict. In the last row both sides need normalising first, to "/a/b" and "/a".
  const Case cases[] = {
      {"/a/b", "/a", false, true},   {"/a/b", "/", false, true},
      {"/ab", "/a", false, false},   {"/a", "/a", false, false},
      {"/A/b", "/a", true, true},    {"/A/b", "/a", false, false},
      {"/a/b", "", false, false},    {"/a/./b/", "/a/b/..", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathChildOf(c.path, c.parent, c.ignore_case), c.child)
        << c.path << " " << c.parent;
  }
  EXPECT_TRUE(IsPathEqualOrChildOf("/a/b", "/a/b"));
  EXPECT_TRUE(IsPathEqualOrChildOf("/A/B", "/a/b", true));
  // The strings differ, so the equality test fails; normalised they are the same path, which is
  // not its own child.
  EXPECT_FALSE(IsPathEqualOrChildOf("/a/b/", "/a/b"));
  EXPECT_TRUE(IsPathNotEqualAndNotChildOf("/c", "/a"));
  EXPECT_FALSE(IsPathNotEqualAndNotChildOf("/a/c", "/a"));
}

TEST(PathUtil, CommonRootRelativeLookupSuffix) {
  // The pairs with "bX" and "bc" differ inside an element, so the root falls back to "/a"; they
  // appear with the longer name on either side.
  const std::tuple<const char*, const char*, const char*> roots[] = {
      {"/a/b/c", "/a/b/d", "/a/b"}, {"/a/b", "/a/b/c", "/a/b"}, {"/a/bc", "/a/b", "/a"},
      {"/a/b/c", "/a/bX", "/a"},    {"/a/bX", "/a/b/c", "/a"},  {"/x", "/y", "/"},
      {"/a/b", "/a/b", "/a/b"},
  };
  for (const auto& [a, b, root] : roots) EXPECT_EQ(FindCommonRoot(a, b), root) << a << " " << b;

  EXPECT_EQ(FindRelativePath("/a/b", "/a/b/c/d"), "c/d");
  EXPECT_EQ(FindRelativePath("/a/b", "/a/b"), "");
  // The result starts at the first differing byte, even inside an element.
  EXPECT_EQ(FindRelativePath("/a/b", "/a/bc"), "c");

  EXPECT_EQ(GetLookupPath("", "b", "c", "d"), "/b/d");
  EXPECT_EQ(GetLookupPath("a", "b", "c", "d"), "/a/b/c/d");

  EXPECT_TRUE(DoesSuffixMatch("file.pem", ".key, .pem"));
  EXPECT_FALSE(DoesSuffixMatch("file.pem", ""));
  // The gap between the two commas must not count as an empty suffix, which would match any
  // string.
  EXPECT_FALSE(DoesSuffixMatch("file.crt", ".key,,.pem"));
  EXPECT_FALSE(DoesSuffixMatch("", ".pem"));
}

}  // namespace
}  // namespace velantra
