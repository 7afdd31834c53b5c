// The schema conventions' edge cases, each in the wire, text and JSON forms.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "util/base/schema_codec/codec_sample_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::schema_codec {
namespace {

using google::protobuf::Message;
using namespace codec_sample;

// One row of the table: a way to make a record and what the three writers must give for it. An
// empty encode_error means success.
struct EdgeCase {
  const char* name;
  // The record, built or decoded (a decode's report goes to decode_error).
  std::function<std::unique_ptr<Message>(std::string* decode_error)> make;
  const char* wire_hex;
  const char* encode_error;
  const char* text;
  const char* json;  // or the write's error text
};

// Makes a fresh record on each call and lets fill set it; the error argument stays untouched.
template <typename T>
std::function<std::unique_ptr<Message>(std::string*)> Built(std::function<void(T*)> fill) {
  return [fill](std::string*) {
    auto m = std::make_unique<T>();
    fill(m.get());
    return m;
  };
}

// Keeps only the pointer to the hex text, so pass a string literal.
template <typename T>
std::function<std::unique_ptr<Message>(std::string*)> Decoded(const char* hex) {
  return [hex](std::string* error) {
    auto m = std::make_unique<T>();
    *error = Decode(FromHex(hex), m.get()).text();
    return m;
  };
}

TEST(EdgeCasesTest, AllThreeForms) {
  // Does its work once per process; later calls change nothing.
  RegisterSampleSchemas();
  // A tag is the field number times 8 plus the wire type. In "40050801", 40 is field 8 with value
  // 5 and 08 is field 1 with value 1; the encoder puts the declared field first, giving
  // "08014005". In "c00c07" the two tag bytes make 1600, field 200, which lies in an extension
  // range and so is written ahead of field 1.
  const EdgeCase kCases[] = {
      {"unset enum reads its first value", Built<ConnectorParams>([](auto*) {}), "", "", "", "{}"},
      {"zero is present", Built<RestoreFileCopyStats>([](auto* m) { m->set_num_files_copied(0); }),
       "0800", "", "num_files_copied: 0 ", R"({"numFilesCopied":0})"},
      {"unset is absent", Built<RestoreFileCopyStats>([](auto*) {}), "", "", "", "{}"},
      {"empty bytes", Built<RestoreFileCopyStats>([](auto* m) { m->set_digest(""); }), "1200", "",
       R"(digest: "" )", "{}"},
      {"unnamed enum value from the wire", Decoded<ConnectorParams>("082a"), "082a", "", "type: 42 ",
       R"({"type":42})"},
      {"unnamed value of an enum written by name", Decoded<BackupJobProto>("1201787009"),
       "1201787009", "", R"(name: "x" subnet_type: 9 )", "Unknown SubnetType_Type Type 9"},
      {"undeclared number after the declared fields", Decoded<CDPRestoreParams>("40050801"),
       "08014005", "", "is_cdp: true 8: 5 ", R"({"isCdp":true})"},
      {"unknown number in an extension range first", Decoded<SnapshotInfoProto>("0801c00c07"),
       "c00c070801", "", "start_time_usecs: 1 200: 7 ", R"({"startTimeUsecs":1})"},
      {"required field unset",
       Built<BrevastObjectId>([](auto* m) { m->set_job_instance_id(3); }), "1003",
       R"(proto: required field "JobId" not set)", "job_instance_id: 3 ",
       R"({"jobInstanceId":3})"},
      {"required field unset in a nested record",
       Built<BackupJobProto>([](auto* m) {
         // The name is set so that the nested start time is the only gap.
         m->set_name("j");
         m->add_exclusion_ranges()->set_end_time(2);
       }),
       "12016a1a021002", R"(proto: required field "ExclusionRanges.StartTime" not set)",
       R"(name: "j" exclusion_ranges: <end_time: 2 > )",
       R"({"name":"j","exclusionRanges":[{"endTime":2}]})"},
  };
  for (const EdgeCase& c : kCases) {
    // The checks below are shared by the rows, so a failure needs the row's name.
    SCOPED_TRACE(c.name);
    std::string decode_error;
    const std::unique_ptr<Message> m = c.make(&decode_error);
    EXPECT_EQ(decode_error, "");
    std::string wire;
    const Status encoded = Encode(*m, &wire);
    // Compared even when an error is expected: the bytes are still written, without the unset
    // field.
    EXPECT_EQ(ToHex(wire), c.wire_hex);
    EXPECT_EQ(encoded.text(), c.encode_error);
    EXPECT_EQ(TextForm(*m), c.text);
    std::string json;
    const Status written = WriteJson(*m, &json);
    // A failed write is compared by its error text, which the json column then holds.
    EXPECT_EQ(written.ok() ? json : written.text(), c.json);
  }
}

TEST(EdgeCasesTest, DefaultsAndPresence) {
  ConnectorParams connector;
  EXPECT_FALSE(connector.has_type());
  EXPECT_EQ(connector.type(), ConnectorParams::kVMware);

  // An unnamed value is kept, not shown through the field.
  ASSERT_TRUE(Decode(FromHex("082a"), &connector).ok());
  // 42 names no value, so the accessors still report the field as unset with its default.
  EXPECT_FALSE(connector.has_type());
  EXPECT_EQ(connector.type(), ConnectorParams::kVMware);

  // Beside a named value, the field reads as the named one in every form;
  // repeated fields keep both.
  ASSERT_TRUE(Decode(FromHex("082a 0802"), &connector).ok());
  EXPECT_EQ(connector.type(), ConnectorParams::kHyperV);
  EXPECT_EQ(TextForm(connector), "type: kHyperV ");
  std::string json;
  ASSERT_TRUE(WriteJson(connector, &json).ok());
  EXPECT_EQ(json, R"({"type":2})");
  BackupJobProto job;
  // Tag e8 01 is 232, field 29 as a varint. 7 arrives before 2, yet the named value is printed
  // first.
  ASSERT_TRUE(Decode(FromHex("12016a e801 07 e801 02"), &job).ok());
  EXPECT_EQ(TextForm(job), R"(name: "j" status_vec: kDeleted status_vec: 7 )");
}

TEST(EdgeCasesTest, MissingRequiredFieldDecodesWhole) {
  BrevastObjectId id;
  id.set_job_id(7);
  id.set_job_instance_id(3);
  // Leaves the nested incarnation id unset, which is the gap the encoder reports by its path.
  id.mutable_job_uid()->set_cluster_id(1);
  std::string wire;
  EXPECT_EQ(Encode(id, &wire).text(), R"(proto: required field "JobUid.ClusterIncarnationId" not set)");

  BrevastObjectId decoded;
  // The decoder reports the gap without naming the field, but the fields that did arrive are all
  // filled in.
  EXPECT_EQ(Decode(wire, &decoded).text(), R"(proto: required field "{Unknown}" not set)");
  EXPECT_EQ(decoded.job_id(), 7);
  EXPECT_EQ(decoded.job_instance_id(), 3);
  EXPECT_EQ(decoded.job_uid().cluster_id(), 1);
}

TEST(EdgeCasesTest, EnumFromJsonNumberOrName) {
  RegisterSampleSchemas();
  ConnectorParams m;
  // A quoted number is looked up as a name and refused; the bare 42 below is kept as an unnamed
  // value.
  EXPECT_EQ(ReadJson(R"({"type":"42"})", &m).text(),
            R"(unrecognized enum ConnectorParams_Type value "42")");
  ASSERT_TRUE(ReadJson(R"({"type":42})", &m).ok());
  std::string wire;
  ASSERT_TRUE(Encode(m, &wire).ok());
  EXPECT_EQ(ToHex(wire), "082a");
  EXPECT_EQ(TextForm(m), "type: 42 ");
  // ReadJson clears the message first, so the earlier 42 does not linger.
  ASSERT_TRUE(ReadJson(R"({"type":"kAWS"})", &m).ok());
  EXPECT_EQ(m.type(), ConnectorParams::kAWS);
}

}  // namespace
}  // namespace velantra::schema_codec
