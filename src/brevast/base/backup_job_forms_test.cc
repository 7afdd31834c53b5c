// The protection job record in the codec's forms: presence of defaulted
// fields, required fields deep in the record, list-shaped maps, the
// deprecated key, undeclared numbers, and the field order of a full job.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brevast/base/brevast.pb.h"
#include "brevast/base/schema_fill_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast {
namespace {

using schema_codec::FromHex;
using schema_codec::ToHex;

// Pairs a function that fills a job with what each form must give for it. The table test runs a
// job to wire, text and JSON, then reads the wire and the JSON back and compares both with the
// start. An empty encode_error means that encoding succeeds; otherwise wire_hex still lists the
// bytes, because Encode writes the record even while it reports a missing required field. The
// other two tests build their input differently, one from hand-made tags and one from a filler,
// and check where fields land in the output.
struct JobCase {
  const char* name;
  std::function<void(BackupJobProto*)> fill;
  const char* wire_hex;
  const char* encode_error;
  const char* text;
  const char* json;
};

// Each job in all three forms; what the wire form gives back encodes to the
// same bytes, and a missing required field decodes whole with "{Unknown}".
TEST(BackupJobForms, AllThreeForms) {
  // The spaces in the hex separate tag, length and content, and vanish when both sides are
  // normalised in the loop. For example b202 is field 38 with a length (38 << 3 | 2 = 306), 04 is
  // that length, and 1a021001 is the nested end time.
  const JobCase kCases[] = {
      {"nothing set: no default is written", [](auto*) {}, "", "", "", "{}"},
      {"is_active set to false", [](auto* j) { j->set_is_active(false); }, "d80100", "", "is_active: false ",
       R"({"isActive":false})"},
      {"is_active set to its default", [](auto* j) { j->set_is_active(true); }, "d80101", "", "is_active: true ",
       R"({"isActive":true})"},
      {"exclusion range without its start time",
       [](auto* j) { j->add_exclusion_ranges()->mutable_end_time()->set_hour(1); }, "b202 04 1a021001",
       R"(proto: required field "ExclusionRanges.StartTime" not set)", "exclusion_ranges: <end_time: <hour: 1 > > ",
       R"({"exclusionRanges":[{"endTime":{"hour":1}}]})"},
      {"exclusion range without its end time",
       [](auto* j) {
         auto* range = j->add_exclusion_ranges();
         range->set_day(Day::kMonday);
         range->mutable_start_time()->set_minute(5);
       },
       "b202 06 0801 12021805", R"(proto: required field "ExclusionRanges.EndTime" not set)",
       "exclusion_ranges: <day: kMonday start_time: <minute: 5 > > ",
       R"({"exclusionRanges":[{"day":1,"startTime":{"minute":5}}]})"},
      {"universal id without its object id",
       [](auto* j) {
         j->set_name("j");
         j->mutable_job_uid()->set_cluster_id(1);
         j->mutable_job_uid()->set_cluster_incarnation_id(2);
       },
       "0a016a c201 04 08011002", R"(proto: required field "JobUid.ObjectId" not set)",
       R"(name: "j" job_uid: <cluster_id: 1 cluster_incarnation_id: 2 > )",
       R"({"name":"j","jobUid":{"clusterId":1,"clusterIncarnationId":2}})"},
      {"paused-source pairs with one key twice keep both, in order",
       [](auto* j) {
         // Both entries use key 5 with different values. A real map would keep one of them; this
         // repeated field must keep true and then false, in the order they were added.
         auto* first = j->add_is_source_paused_map();
         first->set_key(5);
         first->set_value(true);
         auto* second = j->add_is_source_paused_map();
         second->set_key(5);
         second->set_value(false);
       },
       "9a05 04 08051001 9a05 04 08051000", "",
       "is_source_paused_map: <key: 5 value: true > is_source_paused_map: <key: 5 value: false > ",
       R"({"isSourcePausedMap":[{"key":5,"value":true},{"key":5,"value":false}]})"},
      {"deprecated exclusions beside the current ones",
       [](auto* j) {
         j->add_exclude_sources_deprecated()->set_id(3);
         j->add_exclude_sources()->add_entities()->set_id(4);
       },
       "4202 3003 da02 04 0a023004", "", "exclude_sources_DEPRECATED: <id: 3 > exclude_sources: <entities: <id: 4 > > ",
       R"({"excludeSources_DEPRECATED":[{"id":3}],"excludeSources":[{"entities":[{"id":4}]}]})"},
  };
  for (const JobCase& c : kCases) {
    SCOPED_TRACE(c.name);
    BackupJobProto job;
    c.fill(&job);
    std::string wire;
    EXPECT_EQ(schema_codec::Encode(job, &wire).text(), c.encode_error);
    EXPECT_EQ(ToHex(wire), ToHex(FromHex(c.wire_hex)));
    EXPECT_EQ(schema_codec::TextForm(job), c.text);
    std::string json;
    const auto written = schema_codec::WriteJson(job, &json);
    EXPECT_EQ(written.ok() ? json : written.text(), c.json);

    BackupJobProto back;
    const auto decoded = schema_codec::Decode(wire, &back);
    // An empty encode_error also means that decoding succeeds. In the other cases Decode reports
    // the missing field without naming it, yet the record is filled, which the comparison on the
    // next lines relies on.
    EXPECT_EQ(decoded.text(), *c.encode_error == '\0' ? "" : R"(proto: required field "{Unknown}" not set)");
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back, job));
    // The status of this second Encode is dropped on purpose, since the cases with a missing
    // required field fail again here. What matters is that the bytes are the same.
    std::string again;
    (void)schema_codec::Encode(back, &again);
    EXPECT_EQ(ToHex(again), ToHex(wire));
    BackupJobProto from_json;
    // Reading JSON has to succeed in all cases, also where a required field is missing: only the
    // wire functions report that.
    ASSERT_TRUE(schema_codec::ReadJson(json, &from_json).ok());
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(from_json, job));
  }
}

// Data under a number the job leaves free is kept and written after the
// declared fields, printed by number, and left out of JSON.
TEST(BackupJobForms, UndeclaredNumbersSurvive) {
  for (const int number : {4, 9, 17, 20, 67, 72, 90, 93}) {
    SCOPED_TRACE(number);
    std::string record;
    // Builds the varint tag by hand, seven bits at a time from the low end, with wire type 0.
    // Number 4 gives 32, the single byte 20; number 17 gives 136, which needs the two bytes 88 01.
    for (unsigned v = static_cast<unsigned>(number) << 3; ; v >>= 7) {
      if (v < 0x80) {
        record += static_cast<char>(v);
        break;
      }
      record += static_cast<char>(v & 0x7f | 0x80);
    }
    record += '\x07';
    BackupJobProto job;
    // The undeclared field goes in ahead of the name and is expected behind it, so the test sees
    // the reordering and not just an echo of the input.
    ASSERT_TRUE(schema_codec::Decode(record + FromHex("0a016a"), &job).ok());
    EXPECT_EQ(job.name(), "j");
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(job, &wire).ok());
    EXPECT_EQ(ToHex(wire), ToHex(FromHex("0a016a") + record));
    EXPECT_EQ(schema_codec::TextForm(job), "name: \"j\" " + std::to_string(number) + ": 7 ");
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(job, &json).ok());
    EXPECT_EQ(json, R"({"name":"j"})");
  }
}

// A job with every field set: the wire form runs by field number, from name
// (1) to post_snapshot_script (94) and the last start-time change (95); the
// text and JSON forms run in declaration order, from type to the exclusion
// ranges.
TEST(BackupJobForms, FullJobOrder) {
  BackupJobProto job;
  schema_testing::Filler(3).Fill(&job);
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(job, &wire).ok());
  ASSERT_GT(wire.size(), 4u);
  EXPECT_EQ(wire[0], '\x0a');

  // A job holding nothing but field 95 encodes to exactly the bytes that should end the full job.
  // The same trick with field 94 gives the bytes that should stand just before them.
  BackupJobProto last;
  last.set_last_start_time_modification_time_usecs(job.last_start_time_modification_time_usecs());
  std::string tail;
  ASSERT_TRUE(schema_codec::Encode(last, &tail).ok());
  ASSERT_GT(wire.size(), tail.size());
  EXPECT_EQ(wire.substr(wire.size() - tail.size()), tail);
  BackupJobProto script;
  *script.mutable_post_snapshot_script() = job.post_snapshot_script();
  std::string before;
  ASSERT_TRUE(schema_codec::Encode(script, &before).ok());
  EXPECT_EQ(wire.substr(wire.size() - tail.size() - before.size(), before.size()), before);

  const std::string text = schema_codec::TextForm(job);
  // rfind with position 0 can match only at the start of the string, so this is a prefix test.
  EXPECT_EQ(text.rfind("type: ", 0), 0u) << text.substr(0, 40);
  const auto last_range = text.rfind("exclusion_ranges: <");
  ASSERT_NE(last_range, std::string::npos);
  // The second range alone, printed as its own job, must equal everything from the last
  // "exclusion_ranges" to the end. That shows both that the ranges come last and that index 1 is
  // the final one, so it depends on the filler adding two of them.
  BackupJobProto range;
  *range.add_exclusion_ranges() = job.exclusion_ranges(1);
  EXPECT_EQ(text.substr(last_range), schema_codec::TextForm(range));

  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(job, &json).ok());
  EXPECT_EQ(json.rfind(R"({"type":)", 0), 0u) << json.substr(0, 40);
  // find returns the largest size value when the key is missing, so this line fails for a missing
  // key, and the next one fails if the log policy key is missing.
  EXPECT_LT(json.find(R"("exclusionRanges":)"), json.size());
  EXPECT_GT(json.find(R"("exclusionRanges":)"), json.find(R"("logBackupJobPolicy":)"));
}

}  // namespace
}  // namespace velantra::brevast
