/*
 * Checks encoding and decoding against literal strings, then encodes and decodes one string to
 * show that nothing is lost.
 */
#include "marvend/base/uri_encode.h"

#include <gtest/gtest.h>

namespace velantra::marvend {
namespace {

TEST(UriEncodeTest, Rfc3986) {
  EXPECT_EQ(UriEncode("a b/c", false), "a%20b/c");
  EXPECT_EQ(UriEncode("a b/c", true), "a%20b%2Fc");
  EXPECT_EQ(UriEncode("\t\n\xC3", false), "%09%0A%C3");
  EXPECT_EQ(UriEncode("~-._AZaz09", true), "~-._AZaz09");
  EXPECT_EQ(UriEncode("!*'();:@&=+$,?#[]", false),
            "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%3F%23%5B%5D");
  EXPECT_EQ(UriEncode("", true), "");
}

}  // namespace
TEST(UriDecodeTest, Cases) {
  EXPECT_EQ(UriDecode("a%20b%2Fc%2f"), "a b/c/");
  EXPECT_EQ(UriDecode("100%"), "100%");
  // The first '%' is followed by non-hex characters, the second by a single digit; both stay.
  EXPECT_EQ(UriDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(UriDecode("a+b"), "a+b");
  EXPECT_EQ(UriDecode("a+b", true), "a b");
  EXPECT_EQ(UriDecode(UriEncode("x y/\xff", true)), "x y/\xff");
}

}  // namespace velantra::marvend
