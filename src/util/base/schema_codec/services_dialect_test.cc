// The storage and service schemas' dialect and the proto3 one: their edge
// cases in the wire, text and JSON forms, and the proto3 registries.

#include <functional>
#include <limits>
#include <memory>

#include <glog/logging.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/testdata/proto3_sample.pb.h"
#include "util/base/schema_codec/testdata/services_sample.pb.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::schema_codec {
namespace {

using google::protobuf::Message;
using proto3_sample::Vec;
using services_sample::Quota;

// A namespace-scope constant whose initializer runs the setup before any test starts. The dialect
// must be set for the JSON expectations on Quota.
const bool kRulesSet = [] {
  JsonFileRules rules;
  rules.dialect = JsonDialect::kServices;
  SetJsonFileRules("util/base/schema_codec/testdata/services_sample.proto", std::move(rules));
  // Goes through the schema registry, which passes this proto3 file on to
  // Proto3Registry::Global(). MessagesEnumsAndDescriptors reads that global and would find it
  // empty without this line.
  SchemaRegistry::Global().RegisterFile(Vec::descriptor()->file());
  return true;
}();

// One message and its expected wire, text and JSON forms. make is a function, so the message is
// built inside the loop, under the trace that names the case.
struct Case {
  const char* name;
  std::function<std::unique_ptr<Message>()> make;
  const char* wire_hex;
  const char* text;
  const char* json;
};

// T cannot be deduced from a lambda, so callers name it, as in Built<Quota>. That also turns a
// generic auto* lambda into one taking T*.
template <typename T>
std::function<std::unique_ptr<Message>()> Built(std::function<void(T*)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(m.get());
    return m;
  };
}

// Starts from wire bytes for messages that the generated setters cannot readily produce, such as
// one with an unnamed enumeration number or an unknown field.
template <typename T>
std::function<std::unique_ptr<Message>()> Decoded(const char* hex) {
  return [hex] {
    auto m = std::make_unique<T>();
    EXPECT_TRUE(Decode(FromHex(hex), m.get()).ok());
    return m;
  };
}

TEST(ServicesDialectTest, EdgeCasesInAllThreeForms) {
  // The hex reads as tag, then value. In 1800, 0x18 is field 3 as a varint, with value 0. In
  // f80605, f8 06 decodes to 888, which is field 111 with wire type 0, and 05 is its value: the 3
  // unknown bytes of the text form. The value -1 takes ten varint bytes, nine ff and a final 01.
  const Case kCases[] = {
      {"default -1 absent", Built<Quota>([](auto*) {}), "", "", "{}"},
      {"set to its default -1", Built<Quota>([](auto* m) { m->set_limit_bytes(-1); }),
       "08ffffffffffffffffff01", "limit_bytes: -1 ", R"({"limitBytes":-1})"},
      {"alias prints the first name", Built<Quota>([](auto* m) { m->set_level(Quota::kMinimum); }),
       "1800", "level: kLow ", R"({"level":0})"},
      {"unnamed number as digits", Decoded<Quota>("1007"), "1007", "op: 7 ", R"({"op":7})"},
      {"keys: leading underscore, no digit rule",
       Built<Quota>([](auto* m) {
         // The text form keeps the declared names, while the JSON keys change: _key becomes xKey
         // and DEPRECATED_version becomes dEPRECATEDVersion.
         m->set__key("k");
         m->set_deprecated_version(2);
         m->set_ipv4addr(3);
       }),
       "22016b28023003", R"(_key: "k" DEPRECATED_version: 2 ipv4addr: 3 )",
       R"({"xKey":"k","dEPRECATEDVersion":2,"ipv4addr":3})"},
      {"floats shortest, non-finite in text",
       Built<Quota>([](auto* m) { m->set_ratio(0.1); }), "399a9999999999b93f", "ratio: 0.1 ",
       R"({"ratio":0.1})"},
      {"unknown field counted, after the known ones", Decoded<Quota>("f80605 0801"), "0801f80605",
       "limit_bytes: 1 /* 3 unknown bytes */ 111: 5 ", R"({"limitBytes":1})"},
      {"proto3 zero and empty not encoded",
       Built<Vec>([](auto* m) {
         // A zero scalar leaves no bytes, but an added element of a repeated message still counts
         // when empty: 0a00 is field 1 with length 0.
         m->set_generation(0);
         m->add_conf_vec()->set_subnet_name("");
       }),
       "0a00", "conf_vec: <> ", R"({"conf_vec":[{}]})"},
      {"proto3 repeated uint64 packed",
       Built<Vec>([](auto* m) {
         auto* c = m->add_conf_vec();
         c->add_ids(1);
         // 300 needs two varint bytes, ac 02 (0x2c + 2 * 128). The packed list is therefore 12 03
         // 01 ac 02: one tag, a length of 3, then both values.
         c->add_ids(300);
         c->set_kind(Vec::kStatic);
       }),
       "0a07120301ac021801", "conf_vec: <ids: 1 ids: 300 kind: kStatic > ",
       R"({"conf_vec":[{"ids":[1,300],"kind":1}]})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Message> m = c.make();
    std::string wire;
    EXPECT_TRUE(Encode(*m, &wire).ok());
    EXPECT_EQ(ToHex(wire), c.wire_hex);
    EXPECT_EQ(TextForm(*m), c.text);
    std::string json;
    const Status written = WriteJson(*m, &json);
    // If writing fails, the status text takes the place of the JSON, so the failure output shows
    // the reason.
    EXPECT_EQ(written.ok() ? json : written.text(), c.json);
    // JSON reads back to what it was written from.
    std::unique_ptr<Message> back(m->New());
    ASSERT_TRUE(ReadJson(json, back.get()).ok());
    std::string again;
    ASSERT_TRUE(WriteJson(*back, &again).ok());
    // Compares the JSON and not the messages, because JSON drops unknown fields: the case with
    // field 111 reads back without it.
    EXPECT_EQ(again, json);
  }
}

TEST(ServicesDialectTest, PresenceAndDefaults) {
  Quota q;
  // The getter returns the declared default although the field is absent, so presence has to be
  // asked for separately.
  EXPECT_EQ(q.limit_bytes(), -1);
  EXPECT_FALSE(q.has_limit_bytes());
  // First declared value, not 0.
  EXPECT_EQ(q.op(), Quota::kStringEquals);
  // Only the text form is checked for a non-finite value here.
  q.set_ratio(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextForm(q), "ratio: -inf ");
}

TEST(ServicesDialectTest, EnumReadingFromJson) {
  // An empty error means that reading must succeed. The op column is compared only when op was
  // set, so the 0 in the level row and in the failing rows is a filler.
  const struct {
    const char* json;
    const char* error;
    int op;
  } kCases[] = {
      {R"({"op":7})", "", 7},
      {R"({"op":"kStringLike"})", "", 2},
      {R"({"level":"kMinimum"})", "", 0},
      {R"({"op":"kNoSuch"})", R"(unrecognized enum Quota_Operator value "kNoSuch")", 0},
      {R"({"op":true})", "cannot unmarshal `true` into enum Quota_Operator", 0},
      {R"({"op":"a\tb"})", R"(unrecognized enum Quota_Operator value "a\tb")", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    Quota q;
    const Status s = ReadJson(c.json, &q);
    EXPECT_EQ(s.text(), c.error);
    // has_op() keeps the row that sets only level from comparing op's default, the first declared
    // value, with 0.
    if (s.ok() && q.has_op()) {
      EXPECT_EQ(q.op(), c.op);
    }
  }
  // 7 has no name: kept, and written back as 7.
  Quota q;
  ASSERT_TRUE(ReadJson(R"({"op":7})", &q).ok());
  std::string json;
  ASSERT_TRUE(WriteJson(q, &json).ok());
  EXPECT_EQ(json, R"({"op":7})");

  // proto3: numbers only, both ways.
  Vec::Conf conf;
  // The message shows the JSON value as written, its own double quotes included, between
  // back-quotes.
  EXPECT_EQ(ReadJson(R"({"kind":"kStatic"})", &conf).text(),
            R"(cannot unmarshal `"kStatic"` into enum Vec_Kind)");
  // 9 is not a declared Kind, yet reading accepts it and the field keeps the number.
  ASSERT_TRUE(ReadJson(R"({"kind":9})", &conf).ok());
  EXPECT_EQ(conf.kind(), 9);
}

TEST(Proto3RegistryTest, MessagesEnumsAndDescriptors) {
  const Proto3Registry& r = Proto3Registry::Global();
  // Holds only while Vec's file is the sole one sent to the global registry. The outer message
  // comes before the one nested in it.
  EXPECT_EQ(r.message_names(),
            (std::vector<std::string>{"velantra.proto3_sample.Vec", "velantra.proto3_sample.Vec.Conf"}));
  EXPECT_EQ(r.FindMessage("velantra.proto3_sample.Vec.Conf"), Vec::Conf::descriptor());
  ASSERT_NE(r.FindEnum("velantra.proto3_sample.Vec_Kind"), nullptr);
  EXPECT_EQ(r.FindEnum("velantra.proto3_sample.Vec_Kind")->by_name.at("kStatic"), 1);
  // Kept apart from the proto2 registry.
  EXPECT_EQ(SchemaRegistry::Global().FindEnum("velantra.proto3_sample.Vec_Kind"), nullptr);

  // Descriptors are keyed by base name, so the directory is left out.
  const std::string* gz = r.FindFileDescriptor("proto3_sample.proto");
  ASSERT_NE(gz, nullptr);
  std::string bytes;
  ASSERT_TRUE(Gunzip(*gz, &bytes));
  google::protobuf::FileDescriptorProto parsed, expected;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  Vec::descriptor()->file()->CopyTo(&expected);
  // CopyTo leaves the JSON names out, so the expected copy needs this second step, as in
  // Proto3Registry::RegisterFile, for the serialized bytes to match.
  Vec::descriptor()->file()->CopyJsonNameTo(&expected);
  EXPECT_EQ(parsed.message_type(0).nested_type(0).field(0).json_name(), "subnetName");
  EXPECT_EQ(parsed.SerializeAsString(), expected.SerializeAsString());
  // Half of the stream must be refused. This call overwrites bytes, so it comes after they were
  // parsed.
  EXPECT_FALSE(Gunzip(gz->substr(0, gz->size() / 2), &bytes));

  EXPECT_EQ(DescriptorPath(Vec::Conf::descriptor()), (std::vector<int>{0, 0}));
  // The same numbers as for Conf, but the last index counts Vec's enumerations and not its nested
  // messages; a path alone does not tell the two kinds apart.
  EXPECT_EQ(DescriptorPath(Vec::Kind_descriptor()), (std::vector<int>{0, 0}));
}

TEST(Proto3RegistryTest, DuplicateMessageIsLoggedAndIgnored) {
  // A local registry, so the provoked duplicate leaves the global one as the other tests expect
  // it.
  Proto3Registry registry;
  registry.RegisterMessage(Vec::descriptor());
  // Another pool's type of the same name.
  google::protobuf::FileDescriptorProto proto;
  proto.set_name("other.proto");
  proto.set_syntax("proto3");
  proto.set_package("velantra.proto3_sample");
  proto.add_message_type()->set_name("Vec");
  // Owns the second Vec descriptor, and accepts the name because it is separate from the generated
  // pool.
  google::protobuf::DescriptorPool pool;
  const auto* file = pool.BuildFile(proto);
  ASSERT_NE(file, nullptr);
  const bool to_stderr = FLAGS_logtostderr;
  // Sends the warning to stderr, where the capture can see it. The old value is restored before
  // the assertions, so the flag does not leak into other tests.
  FLAGS_logtostderr = true;
  testing::internal::CaptureStderr();
  registry.RegisterMessage(file->message_type(0));
  const std::string log = testing::internal::GetCapturedStderr();
  FLAGS_logtostderr = to_stderr;
  EXPECT_NE(log.find("proto: duplicate proto type registered: velantra.proto3_sample.Vec"),
            std::string::npos)
      << log;
  // Both types share the full name, so the pointer comparison is what shows that the first one was
  // kept.
  EXPECT_EQ(registry.FindMessage("velantra.proto3_sample.Vec"), Vec::descriptor());
  EXPECT_EQ(registry.message_names().size(), 1u);
}

// Messages with a repeated name are tolerated, but a repeated enumeration is fatal even when, as
// here, its values are identical.
TEST(Proto3RegistryDeathTest, DuplicateEnumStopsStartUp) {
  EXPECT_DEATH(
      {
        Proto3Registry registry;
        registry.RegisterEnum("velantra.x.A_B", {{"kNone", 0}});
        registry.RegisterEnum("velantra.x.A_B", {{"kNone", 0}});
      },
      "proto: duplicate enum registered: velantra\\.x\\.A_B");
}

}  // namespace
}  // namespace velantra::schema_codec
