/*
 * Checks how URI text is split into fields and rendered back, and how HTML text, attributes and
 * element ids are produced. The URI tests feed text to Reset and compare the fields, the ToString
 * form or the error message. Some reuse one record, since what it holds after a Reset can depend
 * on what it held before.
 */
#include "open_util/w3/http_uri.h"

#include <gtest/gtest.h>

#include "open_util/w3/html_common.h"

namespace velantra::w3 {
namespace {

TEST(HttpUri, ParsesRequestTarget) {
  HttpUri uri;
  ASSERT_TRUE(uri.Reset("/varz?verbose=1&x=a%20b#top"));
  EXPECT_TRUE(uri.IsRelative());
  EXPECT_EQ(uri.scheme, HttpUri::kHttp);
  EXPECT_EQ(uri.host, "");
  // The target names no port, so this is the default of a fresh record.
  EXPECT_EQ(uri.port, 80);
  EXPECT_EQ(uri.path, "/varz");
  EXPECT_EQ(uri.query_params.size(), 2u);
  EXPECT_EQ(uri.query_params["verbose"], "1");
  EXPECT_EQ(uri.query_params["x"], "a b");
  EXPECT_EQ(uri.fragment, "top");
}

TEST(HttpUri, AuthorityForms) {
  struct Case {
    const char* text;
    HttpUri::Scheme scheme;
    const char* host;
    uint16_t port;
    const char* rendered;
  };
  // A null rendered text marks a case that must fail; its scheme, host and port are then not
  // compared.
  const Case cases[] = {
      {"https://[::1]/x", HttpUri::kHttps, "::1", 443, "https://::1/x"},
      {"http://[::1]:8080/", HttpUri::kHttp, "::1", 8080, "http://::1:8080/"},
      {"http://example:81/p", HttpUri::kHttp, "example", 81, "http://example:81/p"},
      {"http://a:b:c/", HttpUri::kHttp, "a:b", 0, nullptr},
      {"http://example:8080/a b", HttpUri::kHttp, "example", 8080,
       "http://example:8080/a%20b"},
      // Only the exact text "http" selects plain http.
      {"HTTP://example/", HttpUri::kHttps, "example", 443, "https://example/"},
      {"http://h:65535/", HttpUri::kHttp, "h", 65535, "http://h:65535/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HttpUri uri;
    std::string error;
    if (c.rendered == nullptr) {
      // "c" is no port number.
      EXPECT_FALSE(uri.Reset(c.text, &error));
      EXPECT_EQ(error, "Port is not a valid number.");
      continue;
    }
    ASSERT_TRUE(uri.Reset(c.text, &error)) << error;
    EXPECT_EQ(uri.scheme, c.scheme);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.ToString(), c.rendered);
  }
}

TEST(HttpUri, RejectsMalformedInputAndKeepsFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://[::1/", "Bad Ipv6 address. Square braces do not match."},
      {"http://[[::1]]/", "More than one occurence of [ is not allowed."},
      {"/a%4", "Reached end of string while decoding."},
      {"/a%00", "Invalid percent encoded value - %00"},
      // Both escape digits must be hexadecimal.
      {"/a%1z", "Invalid percent encoded value - %1z"},
      {"/a% 1", "Invalid percent encoded value - % 1"},
      {"/a%-1", "Invalid percent encoded value - %-1"},
      {"http://h:80a/", "Port is not a valid number."},
      // A port beyond 16 bits is refused rather than wrapped.
      {"http://h:99999/", "Port is not a valid number."},
      {"http://h:-1/", "Port is not a valid number."},
      {"/q?a=1=2", "More than one '=' symbol in key value pair."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    HttpUri uri;
    // Every field gets a value other than its default, so a failed Reset that touched one of them
    // would show in the ToString comparison below.
    ASSERT_TRUE(uri.Reset("https://keep:9/p?k=v#f"));
    std::string error;
    EXPECT_FALSE(uri.Reset(text, &error));
    EXPECT_EQ(error, message);
    EXPECT_EQ(uri.ToString(), "https://keep:9/p?k=v#f");
  }
  HttpUri uri;
  std::string error;
  // The explicit length keeps the embedded NUL and the "b" after it; built from the bare literal,
  // the string would end at "/a" and be accepted.
  EXPECT_FALSE(uri.Reset(std::string("/a\0b", 4), &error));
  EXPECT_EQ(error, "Failed to match regular expression");
}

TEST(HttpUri, QueryParameters) {
  HttpUri uri;
  // Five pieces give four keys: "a" (twice), "flag", the empty key and "z". The %26 is unescaped
  // after the split, so it does not separate pairs.
  ASSERT_TRUE(uri.Reset("/p?a=1&a=2&flag&&z=%26"));
  EXPECT_EQ(uri.query_params["a"], "1");  // first occurrence wins
  // The count is taken before operator[] is used on the key, because operator[] would insert a
  // missing one.
  EXPECT_EQ(uri.query_params.count("flag"), 1u);
  EXPECT_EQ(uri.query_params["flag"], "");
  EXPECT_EQ(uri.query_params.count(""), 1u);  // the empty piece
  EXPECT_EQ(uri.query_params["z"], "&");
  EXPECT_EQ(uri.query_params.size(), 4u);
}

TEST(HttpUri, SchemelessResetKeepsSchemeAndRenderRules) {
  HttpUri uri;
  ASSERT_TRUE(uri.Reset("https://h/"));
  // This text has a host but no scheme, so https stays from the first Reset and the port is 443,
  // not the 80 of a fresh record.
  ASSERT_TRUE(uri.Reset("//other/x"));
  EXPECT_EQ(uri.scheme, HttpUri::kHttps);
  EXPECT_EQ(uri.port, 443);

  HttpUri r;
  r.host = "h";
  r.scheme = HttpUri::kHttps;
  // Port 80 is written out under https, but dropped once the scheme below becomes http, whose
  // default it is.
  r.port = 80;
  r.path = "/a?b";
  r.query_params["k y"] = "v/&";
  r.fragment = "f g";
  EXPECT_EQ(r.ToString(), "https://h:80/a%3fb?k%20y=v/%26#f%20g");
  r.scheme = HttpUri::kHttp;
  r.query_params.clear();
  r.fragment.clear();
  EXPECT_EQ(r.ToString(), "http://h/a%3fb");
  r.Clear();
  EXPECT_EQ(r.ToString(), "");
  EXPECT_EQ(r.port, 80);
}

TEST(HtmlCommon, Escaping) {
  std::string out = "x";
  // The two-argument form appends to *out and returns whether anything needed escaping. On false
  // nothing is appended, so the caller has to use the input itself.
  EXPECT_TRUE(HtmlCommon::EscapeString("a<b&'\"c>", &out));
  EXPECT_EQ(out, "xa&lt;b&amp;&#39;&quot;c&gt;");
  out = "x";
  EXPECT_FALSE(HtmlCommon::EscapeString("plain", &out));
  EXPECT_EQ(out, "x");
  EXPECT_EQ(HtmlCommon::EscapeString("plain"), "plain");
  EXPECT_EQ(HtmlCommon::PctEncode("a b/~\xc3"), "a%20b%2F~%C3");
}

TEST(HtmlCommon, AttrMapEscapesValuesAndIgnoresNameCase) {
  AttrMap attrs;
  EXPECT_EQ(HtmlCommon::AttrMapToString(attrs), "");
  attrs["class"] = "x";
  // The key matches "class" without regard to case, so this overwrites the value while the first
  // spelling stays as the name.
  attrs["CLASS"] = "y";
  EXPECT_EQ(HtmlCommon::AttrMapToString(attrs), "class='y'");
  attrs["class"] = "' onmouseover='alert(1)";
  EXPECT_EQ(HtmlCommon::AttrMapToString(attrs),
            "class='&#39; onmouseover=&#39;alert(1)'");
}

TEST(HtmlCommon, ElementIdsAreUniqueAndIncreasing) {
  const std::string a = HtmlCommon::GenerateElementId();
  const std::string b = HtmlCommon::GenerateElementId();
  EXPECT_EQ(a.rfind("id_", 0), 0u);
  // Dropping the three characters of "id_" leaves the number. The difference of one holds only if
  // nothing else takes an id between the two calls.
  EXPECT_EQ(std::stol(b.substr(3)), std::stol(a.substr(3)) + 1);
}

}  // namespace
}  // namespace velantra::w3
