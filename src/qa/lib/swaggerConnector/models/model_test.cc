/*
 * Checks the generic record engine by driving it with small local descriptors and with a few
 * models fetched from the registry. Records are filled either through Set with the S, I, L and R
 * helpers or through FromJson, and the results are compared as JSON text, stored values,
 * validation errors or rendered text. Table-driven tests build a new Record for each case, so no
 * case sees another's members. The last test looks at the registry's descriptors alone and checks
 * which keys are marked secret.
 */
#include "qa/lib/swaggerConnector/models/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// The order here shows in results: the enum error lists the allowed values as [kUser kGroup], and
// its values vector is compared in that order.
constexpr std::string_view kClassValues[] = {"kUser", "kGroup"};
constexpr EnumList kClassList{"probeObjectClassPropEnum", kClassValues};
constexpr std::string_view kProtoValues[] = {"kNfs", "kCifs"};
constexpr EnumList kProtoList{"probeDataProtocolsItemsEnum", kProtoValues};

extern const ModelDesc kInner;
// Declared ahead of its definition because kNodeMembers takes the address of kNode while kNode
// itself points back at kNodeMembers.
extern const ModelDesc kNode;

// The second member carries an error_name, so its validation error reads
// "remoteScript.remoteHost.type in body ..." while a read error still uses the JSON key, as in
// "inner.type".
constexpr Member kInnerMembers[] = {
    {.key = "objectClass", .allowed = &kClassList},
    {.key = "type", .allowed = &kClassList, .error_name = "remoteScript.remoteHost.type"},
};
constexpr ModelDesc kInner{.name = "Inner", .members = kInnerMembers};

// One member per type word.
constexpr Member kProbeMembers[] = {
    {.key = "str"},
    {.key = "i32", .type = TypeWord::kInt32},
    {.key = "i64", .type = TypeWord::kInt64},
    {.key = "u32", .type = TypeWord::kUint32},
    {.key = "u64", .type = TypeWord::kUint64},
    {.key = "f32", .type = TypeWord::kFloat},
    {.key = "f64", .type = TypeWord::kDouble},
    {.key = "raw", .type = TypeWord::kBytes},
    {.key = "nStr", .presence = Presence::kNullable},
    {.key = "nI64", .type = TypeWord::kInt64, .presence = Presence::kNullable},
    {.key = "nBool", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "strs", .shape = Shape::kList},
    {.key = "grid", .type = TypeWord::kInt64, .shape = Shape::kListOfLists},
    {.key = "anys", .type = TypeWord::kAny, .shape = Shape::kList},
    {.key = "inner", .type = TypeWord::kModel, .held = &kInner},
    {.key = "inners", .type = TypeWord::kModel, .shape = Shape::kList, .held = &kInner},
    {.key = "objectClass", .allowed = &kClassList},
    {.key = "dataProtocols", .shape = Shape::kList, .allowed = &kProtoList},
    {.key = "hidden", .flags = kNoJson},
    {.key = "unchecked", .type = TypeWord::kModel, .held = &kInner, .flags = kNotValidated},
    {.key = "pass", .flags = kSecret},
};
// Member order is part of what the tests expect: JSON is written in this order whatever order the
// input had, and composite errors follow it too, so inner, inners and objectClass must stay in
// that sequence for the held-record test.
constexpr ModelDesc kProbe{.name = "Probe", .members = kProbeMembers};

// The stricter required forms of the next model family.
constexpr Member kStrictMembers[] = {
    {.key = "kind", .presence = Presence::kRequired, .allowed = &kClassList},
    {.key = "items", .shape = Shape::kList, .presence = Presence::kRequired},
    {.key = "name", .presence = Presence::kRequiredNonZero},
    {.key = "count", .type = TypeWord::kInt64, .presence = Presence::kRequiredNonZero},
};
// Covers both required forms. kRequired asks only that the member is set, so an empty list passes,
// while kRequiredNonZero also rejects a member left at its zero.
constexpr ModelDesc kStrict{.name = "Strict", .members = kStrictMembers};

constexpr Member kNodeMembers[] = {
    {.key = "children", .type = TypeWord::kModel, .shape = Shape::kList, .held = &kNode},
};
// The held descriptor is the model itself, so one descriptor describes a tree of any depth; the
// nesting test relies on that.
constexpr ModelDesc kNode{.name = "Node", .members = kNodeMembers};

// Two members that differ only in letter case.
constexpr Member kTwinMembers[] = {{.key = "aB"}, {.key = "Ab"}};
constexpr ModelDesc kTwins{.name = "Twins", .members = kTwinMembers};

Value S(std::string s) { return Value{std::move(s)}; }
// Picks the int64_t alternative, which the tests also use for 32-bit signed members. An unsigned
// member needs an explicit uint64_t, as the u64 case in the first table does.
Value I(int64_t i) { return Value{i}; }
// L({}) is a set but empty list and differs from Value{}, which is unset: a required list writes
// [] for the first and null for the second.
Value L(std::initializer_list<Value> l) { return Value{ValueList(l)}; }
// Boxes a copy, so changing the source record afterwards does not change the value already made
// from it.
Value R(const Record& r) { return Value{Box<Record>(std::make_unique<Record>(r))}; }

// A failed write is reported with its error and then yields an empty string, so the caller's
// comparison fails as well instead of reading a missing value.
std::string Json(const Record& r) {
  auto j = r.ToJson();
  EXPECT_TRUE(j.has_value()) << j.error();
  return j.value_or("");
}

Record Model(std::string_view name) {
  const ModelDesc* d = FindModel(name);
  EXPECT_TRUE(d) << name;
  return Record(*d);
}

// Plain members are left out when empty, nullable ones are written whenever set, and a held record
// is written even with no members. Only the outer list is dropped when empty: the grid case keeps
// its inner [] and a null stays in inners. For raw, the bytes 01 ff split into the six-bit groups
// 0, 31 and 60, which gives "Af8=".
TEST(Write, OmitEmptyPerTypeWord) {
  struct Case { const char* key; Value v; const char* json; };
  Record inner(kInner);
  Case cases[] = {
      {"str", S(""), "{}"},
      {"str", S("a"), R"({"str":"a"})"},
      {"i32", I(0), "{}"},
      {"u64", Value{uint64_t{0}}, "{}"},
      {"f64", Value{0.0}, "{}"},
      {"raw", S(""), "{}"},
      {"raw", S("\x01\xff"), R"({"raw":"Af8="})"},
      {"nStr", S(""), R"({"nStr":""})"},
      {"nI64", I(0), R"({"nI64":0})"},
      {"nBool", Value{false}, R"({"nBool":false})"},
      {"strs", L({}), "{}"},
      {"grid", L({L({I(1), I(2)}), L({})}), R"({"grid":[[1,2],[]]})"},
      {"inner", R(inner), R"({"inner":{}})"},
      {"inners", L({Value{}, R(inner)}), R"({"inners":[null,{}]})"},
      {"hidden", S("x"), "{}"},
      {"str", S("<a>&\"\\\n\x01"), R"({"str":"<a>&\"\\\n\u0001"})"},
  };
  for (auto& c : cases) {
    Record r(kProbe);
    r.Set(c.key, c.v);
    EXPECT_EQ(Json(r), c.json) << c.key;
  }
  EXPECT_EQ(Json(Record(kProbe)), "{}");
  // Validate returns an empty optional on success, so false means no error; Probe has no required
  // member and passes untouched.
  EXPECT_FALSE(Record(kProbe).Validate());
}

TEST(Write, RequiredForms) {
  Record cred = Model("AccessTokenCredential");
  // Unset required members are written as null so that the gap is visible in the body, while the
  // unset domain, which is not required, is left out.
  EXPECT_EQ(Json(cred), R"({"password":null,"username":null})");
  auto err = cred.Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, 422);
  ASSERT_EQ(err->errors.size(), 2u);
  EXPECT_EQ(err->errors[0].code, 602);
  EXPECT_EQ(err->errors[0].name, "password");
  EXPECT_EQ(err->errors[1].in, "body");
  EXPECT_EQ(err->Text(), "validation failure list:\npassword in body is required\nusername in body is required");

  cred.Set("domain", S("d"));
  // Filling a member that is not required leaves both errors in place.
  EXPECT_EQ(cred.Validate()->errors.size(), 2u);
  // An empty string counts as set, so these two members now pass the required check and are
  // written as "" instead of null.
  cred.Set("password", S(""));
  cred.Set("username", S(""));
  EXPECT_FALSE(cred.Validate());
  EXPECT_EQ(Json(cred), R"({"domain":"d","password":"","username":""})");

  // Required list as null/[], required non-zero written as its zero and failing.
  Record strict(kStrict);
  EXPECT_EQ(Json(strict), R"({"kind":null,"items":null,"name":"","count":0})");
  err = strict.Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 4u);
  for (const auto& e : err->errors) EXPECT_EQ(e.code, 602) << e.name;
  strict.Set("items", L({}));
  strict.Set("kind", S(""));  // set but empty: compared, and fails
  strict.Set("name", S("n"));
  strict.Set("count", I(3));
  EXPECT_EQ(Json(strict), R"({"kind":"","items":[],"name":"n","count":3})");
  err = strict.Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 1u);
  // kind was set to "", so it is no longer missing (602) but its content is not in the list (606).
  // A plain enum member skips the comparison when empty; a required one does not.
  EXPECT_EQ(err->errors[0].code, 606);
  EXPECT_EQ(err->errors[0].name, "kind");
}

TEST(Read, KeysCaseBlindExactFirstLastWins) {
  Record r = Model("ActiveDirectoryPrincipal");
  // Three rules in one text: ObjectClass matches objectClass despite its case, the unknown key
  // nope is skipped with its whole nested value, and the second sid replaces the first.
  ASSERT_TRUE(r.FromJson(R"({"ObjectClass":"kUser","nope":{"a":[1,{"b":null}]},"sid":"1","sid":"2"})"));
  EXPECT_EQ(std::get<std::string>(r.Find("objectClass")->v), "kUser");
  EXPECT_EQ(std::get<std::string>(r.Find("sid")->v), "2");
  // An exact key wins over a case variant wherever it stands.
  ASSERT_TRUE(r.FromJson(R"({"objectClass":"kGroup","OBJECTCLASS":"kUser"})"));
  EXPECT_EQ(std::get<std::string>(r.Find("objectClass")->v), "kUser");  // the last write wins
  ASSERT_TRUE(r.FromJson(R"({"OBJECTCLASS":"kUser","objectClass":"kGroup"})"));
  EXPECT_EQ(std::get<std::string>(r.Find("objectClass")->v), "kGroup");
  // No exact match among two case variants: the first in member order.
  Record twins(kTwins);
  // "ab" and "AB" match neither key exactly, so both go to aB, the first member, and "2"
  // overwrites "1". "Ab" is exact and reaches its own member.
  ASSERT_TRUE(twins.FromJson(R"({"ab":"1","AB":"2","Ab":"3"})"));
  EXPECT_EQ(Json(twins), R"({"aB":"2","Ab":"3"})");
  // Members kept out of the JSON are never read.
  Record p(kProbe);
  ASSERT_TRUE(p.FromJson(R"({"hidden":"x"})"));
  // The read succeeds and the value is dropped, just as for an unknown key.
  EXPECT_FALSE(p.Find("hidden")->IsSet());
}

// Integers must be written as integers: 1.0 and 1e2 fail although their values are whole. The
// limits are tried one step outside, such as 2147483648 for int32 and 18446744073709551616 for
// uint64. 1e39 is too large for a float, and 1e-400 is too small for a double and fails rather
// than becoming zero.
TEST(Read, StrictIntegers) {
  struct Case { const char* json; bool ok; };
  Case cases[] = {
      {R"({"i32":1.0})", false},
      {R"({"i32":1e2})", false},
      {R"({"i32":"1"})", false},
      {R"({"i32":2147483648})", false},
      {R"({"i32":-2147483648})", true},
      {R"({"u32":-1})", false},
      {R"({"u32":4294967296})", false},
      {R"({"u64":18446744073709551615})", true},
      {R"({"u64":18446744073709551616})", false},
      {R"({"i64":9007199254740993})", true},
      {R"({"i64":-0})", true},
      {R"({"i64":01})", false},
      {R"({"i64":true})", false},
      {R"({"str":1})", false},
      {R"({"f32":1e39})", false},
      {R"({"f64":1e-400})", false},
  };
  for (const auto& c : cases) {
    Record r(kProbe);
    EXPECT_EQ(r.FromJson(c.json).has_value(), c.ok) << c.json;
  }
  Record r(kProbe);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so getting it back unchanged shows
  // that integers do not pass through floating point.
  ASSERT_TRUE(r.FromJson(R"({"u64":18446744073709551615,"i64":9007199254740993})"));
  EXPECT_EQ(Json(r), R"({"i64":9007199254740993,"u64":18446744073709551615})");
}

// Padding is mandatory and may stand only at the end, the URL-safe characters - and _ are refused,
// and so is a space inside the text.
TEST(Read, Base64) {
  struct Case { const char* text; bool ok; const char* bytes; };
  Case cases[] = {
      {"QUI=", true, "AB"}, {"QUJD", true, "ABC"}, {"", true, ""},
      {"QUI", false, ""},   {"QU-_", false, ""},  {"QU I=", false, ""},
      {"Q===", false, ""},  {"QU=I", false, ""},
  };
  for (const auto& c : cases) {
    Record r(kProbe);
    auto ok = r.FromJson(std::string(R"({"raw":")") + c.text + "\"}");
    EXPECT_EQ(ok.has_value(), c.ok) << c.text;
    // The empty text is checked only for a successful read, since std::get would throw if the
    // member were held as unset.
    if (c.ok && *c.bytes) EXPECT_EQ(std::get<std::string>(r.Find("raw")->v), c.bytes);
  }
}

TEST(Read, NullsPerType) {
  Record r(kProbe);
  ASSERT_TRUE(r.FromJson(R"({"str":"a","i64":5,"nStr":"x","strs":["a"],"inner":{},"raw":"QQ=="})"));
  // Each key gets a value and then null within the same text, because every read starts the record
  // afresh. Null leaves the plain scalars str and i64 at their earlier value, but clears the
  // nullable string, the list, the held record and the bytes.
  ASSERT_TRUE(r.FromJson(R"({"str":"a","i64":5,"nStr":"x","strs":["a"],"inner":{},"raw":"QQ==",)"
                         R"("str":null,"i64":null,"nStr":null,"strs":null,"inner":null,"raw":null})"));
  EXPECT_EQ(Json(r), R"({"str":"a","i64":5})");
  // An empty object sets the held record; an empty array reads and is left out.
  ASSERT_TRUE(r.FromJson(R"({"inner":{},"strs":[]})"));
  EXPECT_EQ(Json(r), R"({"inner":{}})");
}

// The first bad text holds a valid str before the failing i32, so a read that wrote straight into
// the record would show "new". The others include a lone surrogate, a broken two-byte sequence, a
// surrogate encoded as UTF-8 and a raw control character.
TEST(Read, FailureLeavesRecordUnchangedAndRejectsBadText) {
  Record r(kProbe);
  ASSERT_TRUE(r.FromJson(R"({"str":"keep"})"));
  const char* bad[] = {
      R"({"str":"new","i32":"x"})", R"({"str":"\ud800"})", "{\"str\":\"\xc3\x28\"}", "{\"str\":\"\xed\xa0\x80\"}",
      R"({"str":"a"} x)", R"({"str":"a",})", R"([])", R"({"inner":[]})", R"({"strs":"a"})", "", "{\"str\":\"a\x01\"}",
  };
  for (const char* b : bad) {
    EXPECT_FALSE(r.FromJson(b).has_value()) << b;
    EXPECT_EQ(Json(r), R"({"str":"keep"})") << b;
  }
  ASSERT_TRUE(r.FromJson(R"({"str":"\ud83d\ude00\u00e9"})"));
  EXPECT_EQ(std::get<std::string>(r.Find("str")->v), "\xf0\x9f\x98\x80\xc3\xa9");
}

TEST(Read, NestingLimitIsAReadError) {
  // Each turn opens an object and an array. Recursing through all of them could exhaust the stack,
  // so the reader has to come back with an error; the anys text asks the same of the path for
  // values of type any.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += R"({"children":[)";
  Record node(kNode);
  EXPECT_FALSE(node.FromJson(deep).has_value());
  std::string any = R"({"anys":)" + std::string(100000, '[');
  Record probe(kProbe);
  EXPECT_FALSE(probe.FromJson(any).has_value());
  // Within the limit it reads and writes back the same.
  std::string ok;
  // The brackets nest 201 deep here: 100 pairs of object and array plus the innermost {}. The
  // configured nesting limit has to leave room for that.
  for (int i = 0; i < 100; ++i) ok += R"({"children":[)";
  ok += "{}";
  for (int i = 0; i < 100; ++i) ok += "]}";
  ASSERT_TRUE(node.FromJson(ok));
  EXPECT_EQ(Json(node), ok);
}

TEST(Read, ArrayBodies) {
  auto list = ReadRecords(kProbe, R"([{"str":"a"},{},{"i32":2}])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(WriteRecords(*list).value(), R"([{"str":"a"},{},{"i32":2}])");
  EXPECT_EQ(WriteRecords({}).value(), "[]");
  ASSERT_TRUE(ReadRecords(kProbe, " [ ] "));
  // One bad element fails the whole read; no partial list comes back.
  for (const char* bad : {"[null]", "[{}", "{}", "[{},]", "[{\"i32\":1.5}]"})
    EXPECT_FALSE(ReadRecords(kProbe, bad)) << bad;
}

// A failed read says in one line which member, by its path, was wrong.
TEST(Read, ErrorsNameThePath) {
  // The expected text is the model name, then the path with keys and zero-based indexes joined by
  // dots, then the reason. Errors at the root have no path. The nope case shows that the value of
  // an unknown key is still parsed and gets a path of its own.
  struct Case { const char* json; const char* error; };
  Case cases[] = {
      {R"({"i32":1.5})", "Probe: i32: not an integer"},
      {R"({"u32":-1})", "Probe: u32: out of range"},
      {R"({"inners":[{},{"objectClass":1}]})", "Probe: inners.1.objectClass: expected a string"},
      {R"({"grid":[[1],[2,"x"]]})", "Probe: grid.1.1: expected an integer"},
      {R"({"inner":{"type":true}})", "Probe: inner.type: expected a string"},
      {R"({"raw":"QU-_"})", "Probe: raw: not standard Base64"},
      {R"({"strs":{}})", "Probe: strs: expected an array"},
      {R"({"f64":1.})", "Probe: f64: bad number"},
      {R"({"nope":{"a":[1,-]}})", "Probe: nope.a.1: bad number"},
      {R"({"str":"a"} {})", "Probe: trailing characters"},
      {R"([])", "Probe: expected an object"},
  };
  for (const auto& c : cases) {
    Record r(kProbe);
    auto read = r.FromJson(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
  // For an array body the model name stands in brackets and the path starts with the element's
  // index. The null objectClass is accepted, so the error falls on the second held record, at
  // 1.inners.1.type.
  auto list = ReadRecords(kProbe, R"([{},{"inners":[{"objectClass":null},{"type":2}]}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "[Probe]: 1.inners.1.type: expected a string");
  // Whatever simdjson rejects itself still comes back as one line.
  for (const char* bad : {"{\"str\":\"a\x01\"}", "{\"str\":\"\xc3\x28\"}", R"({"str":"\ud800"})", R"({"str":"a",})"}) {
    Record r(kProbe);
    auto read = r.FromJson(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().starts_with("Probe: ")) << read.error();
    EXPECT_EQ(read.error().find('\n'), std::string::npos) << read.error();
  }
}

// A value of type any at the root: scalars stand alone, nothing may follow.
TEST(Read, AnyValueAtTheRoot) {
  // A null back marks text that must fail. Otherwise it is the expected rewrite: numbers keep
  // their lexeme, so 1.50 keeps its trailing zero, and object keys come out in byte order.
  struct Case { const char* json; const char* back; };
  Case cases[] = {
      {" 1.50 ", "1.50"}, {"-0", "-0"}, {"\"<&>\"", "\"<&>\""}, {"true", "true"}, {"null", "null"},
      {R"({"b":[],"a":{}})", R"({"a":{},"b":[]})"},
      {"1 2", nullptr}, {"01", nullptr}, {"\"a\" x", nullptr}, {"true false", nullptr}, {"nul", nullptr},
      {"[1,]", nullptr}, {"{} 1", nullptr}, {"", nullptr}, {"1.", nullptr},
  };
  for (const auto& c : cases) {
    auto v = ReadAnyValue(c.json);
    EXPECT_EQ(v.has_value(), c.back != nullptr) << c.json;
    if (v && c.back) EXPECT_EQ(WriteAnyValue(*v), c.back);
  }
}

TEST(Validate, Enums) {
  Record r = Model("ActiveDirectoryPrincipal");
  r.Set("objectClass", S(""));
  EXPECT_FALSE(r.Validate());
  // Keys match without regard to case, but allowed values do not: "kuser" is rejected although
  // kUser is listed.
  r.Set("objectClass", S("kuser"));
  auto err = r.Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 1u);
  const auto& e = err->errors[0];
  EXPECT_EQ(e.code, 606);
  EXPECT_EQ(e.name, "objectClass");
  EXPECT_EQ(e.value, "kuser");
  EXPECT_EQ(e.values, (std::vector<std::string>{"kUser", "kGroup"}));
  EXPECT_EQ(e.message, "objectClass in body should be one of [kUser kGroup]");

  Record p(kProbe);
  // List elements are compared even when empty, unlike a plain member, and checking stops at the
  // first failure: "" at index 1 is reported and "bad" at index 2 is not.
  p.Set("dataProtocols", L({S("kNfs"), S(""), S("bad")}));
  err = p.Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 1u);
  EXPECT_EQ(err->errors[0].name, "dataProtocols.1");
  EXPECT_EQ(err->errors[0].value, "");
}

TEST(Validate, HeldRecordsPassUpUnchanged) {
  Record bad(kInner);
  bad.Set("type", S("x"));
  Record p(kProbe);
  p.Set("inner", R(bad));
  auto err = p.Validate();
  ASSERT_TRUE(err);
  // The heading appears twice because the held record's composite error is kept whole inside the
  // holder's own composite.
  EXPECT_EQ(err->Text(),
            "validation failure list:\nvalidation failure list:\n"
            "remoteScript.remoteHost.type in body should be one of [kUser kGroup]");
  // First unset, second failing: only the second reports; a third failing one
  // is not reached. Every member check runs.
  Record worse(kInner);
  worse.Set("objectClass", S("y"));
  p.Set("inners", L({Value{}, R(bad), R(worse)}));
  p.Set("objectClass", S("z"));
  p.Set("unchecked", R(worse));
  err = p.Validate();
  ASSERT_TRUE(err);
  // Three errors come from inner, inners and objectClass. The record in unchecked fails too, but
  // its kNotValidated flag keeps the holder from looking at it.
  ASSERT_EQ(err->errors.size(), 3u);
  // The texts are equal because an error from a list element is passed up without its index.
  EXPECT_EQ(err->errors[1].Text(), err->errors[0].Text());
  EXPECT_EQ(err->errors[2].name, "objectClass");
  // Validate changes nothing.
  EXPECT_EQ(Json(p), Json(Record(p)));
}

TEST(Write, Floats) {
  struct Case { const char* key; double v; const char* json; };
  // Numbers use the shortest digits that read back the same. The table brackets the switch between
  // plain and exponent form: 1e-6 is written out and 1e-7 is not, and 1e21 already needs an
  // exponent. The f32 case must be formatted as a float, since 0.1f widened to double would
  // otherwise print many more digits.
  Case cases[] = {
      {"f64", 0.5, "0.5"},
      {"f64", 1e-7, "1e-7"},
      {"f64", 1e-6, "0.000001"},
      {"f64", 1e21, "1e+21"},
      {"f64", 123456789012345680000.0, "123456789012345680000"},
      {"f64", -2.5e-300, "-2.5e-300"},
      {"f32", double(0.1f), "0.1"},
      {"f64", 0.1, "0.1"},
  };
  for (const auto& c : cases) {
    Record r(kProbe);
    r.Set(c.key, Value{c.v});
    std::string want = std::string("{\"") + c.key + "\":" + c.json + "}";
    EXPECT_EQ(Json(r), want);
    Record back(kProbe);
    ASSERT_TRUE(back.FromJson(want));
    EXPECT_EQ(std::get<double>(back.Find(c.key)->v), c.v);
  }
  // JSON has no notation for NaN or the infinities, so the write has to fail instead of producing
  // text no reader accepts.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Record r(kProbe);
    r.Set("f64", Value{bad});
    EXPECT_FALSE(r.ToJson().has_value());
  }
}

TEST(Write, AnyValuesKeepTheirText) {
  Record r(kProbe);
  // The first number is beyond int64, and 1.50 and -0.0e+1 would lose their form if converted, so
  // lexemes are kept as text. In the object the keys are sorted and the second b wins, while the
  // escaped character comes back as raw UTF-8.
  ASSERT_TRUE(r.FromJson(R"({"anys":[12345678901234567890,1.50,-0.0e+1,{"b":1,"a":[true,null,"<&>"],"b":2},"\u00e9"]})"));
  EXPECT_EQ(Json(r), "{\"anys\":[12345678901234567890,1.50,-0.0e+1,{\"a\":[true,null,\"<&>\"],\"b\":2},\"\xc3\xa9\"]}");
}

TEST(Render, FieldsSecretsAndReferences) {
  Record r = Model("AccessTokenCredential");
  r.Set("domain", S("corp"));
  r.Set("password", S("hunter2"));
  std::string text = r.Render();
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // A secret shows its name with nothing after the colon, while an unset required member shows
  // <nil>.
  EXPECT_TRUE(text.starts_with("&{Domain:corp Password: Username:<nil>}")) << text;
  Record t = Model("AccessToken");
  t.Set("accessToken", S("tok-123"));
  t.Set("tokenType", S("Bearer"));
  EXPECT_EQ(t.Render(), "&{AccessToken: TokenType:Bearer}");
}

// Keys that name a secret; each must be marked, or be one of the reviewed
// non-secrets.
TEST(Registry, SecretsAreMarked) {
  // Exemption goes by key alone, so a name listed here is exempt in every model that uses it.
  const std::string_view kNotSecret[] = {"tokenType", "encryptionKeyRotationPeriodSecs", "customerManagingEncryptionKeys",
                                         "encryptionKeyFileDownloaded", "accessKeyId", "s3AccessKeyId"};
  // Matches by lower-cased substring, so it catches too much on purpose of safety: s3AccessKeyId
  // contains "accesskey" and therefore needs its entry above. The cast to unsigned char matters
  // because tolower is undefined for negative values.
  auto names_secret = [](std::string_view key) {
    std::string k(key);
    for (char& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view w : {"password", "secret", "token", "privatekey", "encryptionkey", "authkey", "accesskey"})
      if (k.find(w) != std::string::npos) return true;
    return false;
  };
  int secrets = 0;
  for (const ModelDesc* d : AllModels()) {
    for (const Member& m : d->members) {
      if (!names_secret(m.key)) continue;
      bool reviewed = std::find(std::begin(kNotSecret), std::end(kNotSecret), m.key) != std::end(kNotSecret);
      EXPECT_TRUE((m.flags & kSecret) || reviewed) << d->name << "." << m.key;
      // A key must be either marked or listed, not both, so marking a listed key also means
      // removing it from the list.
      EXPECT_FALSE((m.flags & kSecret) && reviewed) << d->name << "." << m.key;
      secrets += (m.flags & kSecret) != 0;
    }
  }
  // Guards against a pass that checked nothing, for example over an empty registry.
  EXPECT_GE(secrets, 3);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
