/*
 * Checks the string helpers and TypeName against literal inputs and expected results, with edge
 * cases beside the plain ones. Some tests keep their rows in a local Case table and stream the
 * input into the failure message, so that a broken row can be found. Where an output must survive
 * a failure, it starts with a known value that is checked again afterwards. The tests share no
 * state and need no order.
 */
#include "open_util/base/string_util.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "open_util/base/type_name.h"

namespace velantra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Strings = std::vector<std::string>;

TEST(StringPrintfTest, ReturnsAndAppendsBeyondTheFirstChunk) {
  EXPECT_EQ(StringPrintf("%d-%s", 42, "x"), "42-x");
  EXPECT_EQ(StringPrintf("%s", ""), "");
  std::string s = "pre:";
  StringPrintf(&s, "%05d", 7);
  EXPECT_EQ(s, "pre:00007");
  const std::string big(1000, 'z');
  StringPrintf(&s, "%s|", big.c_str());
  EXPECT_EQ(s, "pre:00007" + big + "|");
  // Four bytes hold three characters and the terminator; the return value stays 6, the full
  // length, and 6 >= 4 reveals the cut.
  char buf[4];
  EXPECT_EQ(VSNPrintfInternal(buf, sizeof(buf), "%s", "abcdef"), 6);
  EXPECT_STREQ(buf, "abc");
}

TEST(SplitTest, Cases) {
  EXPECT_THAT(Split("", ","), ElementsAre(""));
  EXPECT_THAT(Split("a,,b", ","), ElementsAre("a", "", "b"));
  EXPECT_THAT(Split("a,,b", ",", false, true), ElementsAre("a", "b"));
  EXPECT_THAT(Split(",a;b,", ",;"), ElementsAre("", "a", "b", ""));
  // The middle field is a single space. Trimming first makes it empty and so skippable; skipping
  // first would let it through and leave an empty field in the result.
  EXPECT_THAT(Split(" a , ,b ", ",", true, true), ElementsAre("a", "b"));
  EXPECT_THAT(Split(" a , ,b ", ",", true, false), ElementsAre("a", "", "b"));

  EXPECT_THAT(SplitWithStringDelimiter("", "::"), IsEmpty());
  EXPECT_THAT(SplitWithStringDelimiter("abc", "::"), ElementsAre("abc"));
  EXPECT_THAT(SplitWithStringDelimiter("a::b::", "::"),
              ElementsAre("a", "b", ""));
  EXPECT_THAT(SplitWithStringDelimiter("a:: ::b", "::", true, true),
              ElementsAre("a", "b"));
  EXPECT_THAT(SplitWithStringDelimiter("a,b", ""), ElementsAre("a,b"));
}

TEST(SplitTest, Int64Set) {
  std::unordered_set<int64_t> set;
  EXPECT_FALSE(SplitToInt64Set("1,x,2", ",", &set));
  EXPECT_THAT(set, UnorderedElementsAre(1, 2));
  set.clear();
  EXPECT_TRUE(SplitToInt64Set(" 5", ",", &set));
  EXPECT_THAT(set, UnorderedElementsAre(5));
  set.clear();
  // The single empty field that Split gives for an empty input is neither an error nor a 0 in the
  // set, unlike ToInteger, where an empty text yields 0.
  EXPECT_TRUE(SplitToInt64Set("", ",", &set));
  EXPECT_THAT(set, IsEmpty());
  // Out of range is a failed piece, not an exception.
  EXPECT_FALSE(SplitToInt64Set("3,99999999999999999999", ",", &set));
  EXPECT_THAT(set, UnorderedElementsAre(3));
}

TEST(TokenizeCSVStringTest, Cases) {
  struct Case {
    std::string in;
    Strings out;
  };
  // A trailing comma opens one more, empty field, whereas an empty input has none. An unclosed
  // quote groups up to the end of the input, so the comma after it stays text.
  const Case cases[] = {
      {"", {}},
      {"a,\"b,c\",d", {"a", "b,c", "d"}},
      {"a\\,b", {"a,b"}},
      {"a\\b", {"a\\b"}},
      {"a,", {"a", ""}},
      {"x\\", {"x\\"}},
      {"\"unclosed,still", {"unclosed,still"}},
      {"say \\\"hi\\\"", {"say \"hi\""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TokenizeCSVString(c.in), c.out) << c.in;
  }
  EXPECT_THAT(TokenizeCSVString(" a , ,b", true, true), ElementsAre("a", "b"));
}

TEST(JoinTest, Cases) {
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"", "a", "", "b"}, ","), ",a,,b");
  // The first element is empty, so nothing has been built when a arrives and its comma is dropped;
  // the later empty element still gets one because the text is then a.
  EXPECT_EQ(Join({"", "a", "", "b"}, ",", true), "a,,b");
  EXPECT_EQ(Join({"x"}, ", "), "x");
}

TEST(ToIntegerTest, Cases) {
  int32_t i32 = 0;
  EXPECT_FALSE(ToInteger<int32_t>("4294967295", &i32));
  EXPECT_TRUE(ToInteger<int32_t>("-1", &i32));
  EXPECT_EQ(i32, -1);
  EXPECT_FALSE(ToInteger<int32_t>("12abc", &i32));
  EXPECT_TRUE(ToInteger<int32_t>("", &i32));
  EXPECT_EQ(i32, 0);
  EXPECT_TRUE(ToInteger<int32_t>("0x10", &i32, 0));
  EXPECT_EQ(i32, 16);

  uint32_t u32 = 0;
  EXPECT_FALSE(ToInteger<uint32_t>("-1", &u32));
  EXPECT_TRUE(ToInteger<uint32_t>("4294967295", &u32));
  EXPECT_EQ(u32, 4294967295u);

  uint16_t u16 = 0;
  EXPECT_FALSE(ToInteger<uint16_t>("65536", &u16));
  EXPECT_TRUE(ToInteger<uint16_t>("65535", &u16));
  int16_t i16 = 0;
  EXPECT_FALSE(ToInteger<int16_t>("40000", &i16));
  EXPECT_TRUE(ToInteger<int16_t>("-32768", &i16));
  EXPECT_EQ(i16, -32768);

  uint64_t u64 = 0;
  // A minus sign wraps for uint64_t, so -1 becomes 2^64 - 1, whereas uint32_t above rejects the
  // same text.
  EXPECT_TRUE(ToInteger<uint64_t>("-1", &u64));
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(ToInteger<uint64_t>("18446744073709551616", &u64));
  int64_t i64 = 0;
  // 2^64 - 1 is accepted for int64_t too and comes out as the value with the same 64 bits, -1.
  EXPECT_TRUE(ToInteger<int64_t>("18446744073709551615", &i64));
  EXPECT_EQ(i64, -1);
  EXPECT_TRUE(ToInteger<int64_t>("-9223372036854775808", &i64));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());

  double d = 0;
  EXPECT_TRUE(ToDouble("1.5", &d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(ToDouble("1.5x", &d));
  EXPECT_FALSE(ToDouble("1e999", &d));
}

TEST(EscapeTest, CEscapeRoundTripsEveryByte) {
  EXPECT_EQ(CEscape("a\nb"), "a\\012b");
  EXPECT_EQ(CEscape("\\"), "\\134");
  std::string all;
  // The counter is an int because a char could not reach 256. The text includes a NUL byte, so the
  // helpers have to go by length.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string back;
  ASSERT_TRUE(CUnescape(CEscape(all), &back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(CUnescape("\\012"), "\n");
}

TEST(EscapeTest, CUnescapeRejectsShortAndNonOctalEscapes) {
  for (const std::string bad : {"ab\\01", "\\", "x\\zzz", "\\ - "}) {
    std::string out, error;
    EXPECT_FALSE(CUnescape(bad, &out, &error)) << bad;
    EXPECT_EQ(error, "Invalid escaped string provided: " + bad);
    EXPECT_EQ(CUnescape(bad), "");
  }
  // The three characters are consumed even when fewer are digits.
  std::string out;
  EXPECT_TRUE(CUnescape("\\7xyZ", &out));
  EXPECT_EQ(out, std::string("\7Z"));
}

TEST(EscapeTest, OtherEscapers) {
  EXPECT_EQ(GetEscapedString("a\\,b\\c\\"), "a\\,b\\\\c\\\\");
  EXPECT_EQ(GetEscapedString("\\n\\\""), "\\n\\\"");
  EXPECT_EQ(GetEscapedStringForMount("a b$`|x"), "a\\ b\\$\\`\\|x");
  EXPECT_EQ(GetEscapedStringForJs("it's \"q\" \\"), "it\\'s \\\"q\\\" \\\\");
  EXPECT_EQ(QuoteString("a\"b"), "\"a\"b\"");
}

TEST(StringPredicatesTest, Cases) {
  EXPECT_EQ(Strip(" \t a b \n"), "a b");
  EXPECT_EQ(ToLower("AbC"), "abc");
  EXPECT_EQ(ToUpper("AbC"), "ABC");
  EXPECT_TRUE(HasPrefix("abc", ""));
  EXPECT_TRUE(HasPrefix("abc", "ab"));
  EXPECT_FALSE(HasPrefix("ab", "abc"));
  EXPECT_TRUE(HasSuffix("abc", "bc"));
  EXPECT_TRUE(HasSuffixIgnoreCase("file.JSON", ".json"));
  // A text shorter than the suffix has to fail on length: n equals the last letter of json, so
  // comparing only the shared tail would match.
  EXPECT_FALSE(HasSuffixIgnoreCase("n", "json"));
  EXPECT_EQ(LongestCommonPrefix({}), "");
  EXPECT_EQ(LongestCommonPrefix({"solo"}), "solo");
  EXPECT_EQ(LongestCommonPrefix({"abcd", "abxy", "ab"}), "ab");
  EXPECT_EQ(LongestCommonPrefix({"abc", ""}), "");
  EXPECT_STREQ(ToStaticCString(true), "true");
  EXPECT_STREQ(ToStaticCString(false), "false");
  CaseInsensitiveStringHash hash;
  CaseInsensitiveStringEqual eq;
  // Strings that compare equal here must hash alike, or an unordered container would look in the
  // wrong bucket and miss the key.
  EXPECT_EQ(hash("Content-Type"), hash("content-type"));
  EXPECT_TRUE(eq("Content-Type", "CONTENT-TYPE"));
  EXPECT_FALSE(eq("a", "ab"));
}

TEST(HexTest, Cases) {
  EXPECT_EQ(HexString(std::string("\x00\xAB\x7f", 3)), "00ab7f");
  std::string out = "keep";
  EXPECT_FALSE(HexToBinary("abc", &out));
  EXPECT_EQ(out, "keep");
  EXPECT_FALSE(HexToBinary("0g", &out));
  EXPECT_TRUE(HexToBinary("00AbFf", &out));
  EXPECT_EQ(out, std::string("\x00\xAB\xFF", 3));
  EXPECT_TRUE(HexToBinary("", &out));
  EXPECT_EQ(out, "");
}

TEST(MaskedStringTest, NeverShowsShortSecretsOrMoreThanFourBytes) {
  EXPECT_EQ(MaskedString(""), "");
  EXPECT_EQ(MaskedString("12345678"), "xxxxxxxx");
  EXPECT_EQ(MaskedString("pw"), "xx");
  EXPECT_EQ(MaskedString("123456789"), "12xxxxx89");
  EXPECT_EQ(MaskedString("abcdefghij"), "abxxxxxxij");
}

TEST(ParseTruthTest, Cases) {
  struct Case {
    const char* in;
    bool ok;
    bool value;
  };
  const Case cases[] = {
      {"No", true, false},  {"TRUE", true, true}, {"Yes", true, true},
      {"t", true, true},    {"0", true, false},   {"2", false, false},
      {" yes", false, false}, {"on", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected value proves that a match writes the result; in
    // rows with ok false, value only picks the start that must survive.
    bool value = !c.value;
    const bool initial = value;
    EXPECT_EQ(StringUtil::ParseTruthFromString(c.in, &value), c.ok) << c.in;
    EXPECT_EQ(value, c.ok ? c.value : initial) << c.in;
  }
  EXPECT_FALSE(StringUtil::ParseTruthFromString("yes", nullptr));
}

TEST(RemoveExtraSlashesTest, Cases) {
  struct Case {
    std::string in;
    bool keep_leading;
    bool keep_trailing;
    std::string out;
  };
  // With both flags off a lone slash counts as a trailing one and is removed too, leaving an empty
  // path. With keep_leading a run of three shrinks to two, not one.
  const Case cases[] = {
      {"a//b///c/", false, false, "a/b/c"},
      {"a//b///c/", false, true, "a/b/c/"},
      {"//srv//x", true, false, "//srv/x"},
      {"///srv", true, false, "//srv"},
      {"/", false, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    RemoveExtraSlashes(&s, c.keep_leading, c.keep_trailing);
    EXPECT_EQ(s, c.out) << c.in;
  }
  std::wstring w = L"a\\\\b\\";
  RemoveExtraSlashes(&w);
  EXPECT_EQ(w, L"a\\b");
}

TEST(MiscTest, TrimPatternAndMemUsage) {
  std::string s = "name.bak.bak";
  TrimTrailingPatternRecursively(s, ".bak");
  EXPECT_EQ(s, "name");
  // Any string ends with the empty pattern, so without a special case the removal would repeat
  // forever.
  TrimTrailingPatternRecursively(s, "");
  EXPECT_EQ(s, "name");
  // Five characters fit in the string object's own buffer, so no heap is counted; the 1000 below
  // do not, and their capacity is added without the terminator.
  EXPECT_EQ(GetStringMemUsage("short"), static_cast<int64_t>(sizeof(std::string)));
  std::string big(1000, 'x');
  EXPECT_EQ(GetStringMemUsage(big),
            static_cast<int64_t>(sizeof(std::string) + big.capacity()));
}

namespace ns {
template <typename T>
struct Outer {
  template <typename U>
  struct Inner {};
};
}  // namespace ns

TEST(TypeNameTest, DemangledBase) {
  struct Case {
    const char* name;
    int levels;
    const char* out;
  };
  // The a::b rows need the arguments cut before scopes are searched, since the last :: of the name
  // lies inside them. Five levels on ns::Foo stop at the outermost scope, ns.
  const Case cases[] = {
      {"ns::Outer<int>::Inner<a::b>", 0, "Inner"},
      {"ns::Outer<int>::Inner<a::b>", 1, "Outer"},
      {"ns::Foo", 5, "ns"},
      {"Foo<int>", 0, "Foo"},
      {"A<int>::B", 1, "A"},
      {"Plain", 0, "Plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeName::GetDemangledBase(c.name, "", c.levels), c.out)
        << c.name;
  }
  EXPECT_EQ(TypeName::GetDemangledBase("x::Op", "pre_", 0), "pre_Op");
  EXPECT_EQ((TypeName::Of<ns::Outer<int>::Inner<char>>()), "Inner");
}

TEST(TypeNameTest, UndemangleableNameFallsBackToRaw) {
  EXPECT_EQ(TypeName::GetDemangled("not a mangled name"), "not a mangled name");
  EXPECT_EQ(TypeName::GetDemangled(typeid(int).name()), "int");
}

}  // namespace
}  // namespace velantra
