/*
 * Pins the exact text the JSON form gives the sample records, what reading that text back
 * restores, and the wording of read errors. The fixture registers the sample schemas before a test
 * body runs, because key and enumeration rules must be set before a record is written. Tests then
 * turn a message into a string, compare it whole, and often read it into a second message to
 * compare fields. The last two tests stand outside the fixture: one ends a child process on
 * purpose, the other checks quoting and number formatting, which need no schema.
 */
#include "util/base/schema_codec/json_form.h"

#include <gtest/gtest.h>

#include <cmath>

#include "open_util/base/log_capture_testing.h"
#include "util/base/schema_codec/codec_sample_testing.h"
#include "util/base/schema_codec/quoting.h"

namespace velantra::schema_codec {
namespace {

using namespace codec_sample;

class JsonFormTest : public ::testing::Test {
 protected:
  // Runs before each test, so in one process the registration repeats after earlier tests have
  // used the records and must tolerate that.
  void SetUp() override { RegisterSampleSchemas(); }

  // Folds a failed write into the returned string, so one comparison covers both outcomes; a
  // record's JSON starts with "{" and can't be mistaken for an error.
  static std::string Written(const google::protobuf::Message& m) {
    std::string json;
    const Status s = WriteJson(m, &json);
    return s.ok() ? json : "error: " + s.text();
  }
};

TEST_F(JsonFormTest, KeyRule) {
  // An underscore is dropped only before a lower-case letter, which becomes a capital: "is_64_bit"
  // keeps the one before 6 and loses the one before b. In "a__b" the first is followed by another
  // underscore and stays, giving "a_B". A letter straight after a digit is also raised, as in
  // "s3Viewbackupproperties".
  const std::pair<const char*, const char*> kKeys[] = {
      {"view_name", "viewName"},
      {"o365_region", "o365Region"},
      {"o365_backup_params", "o365BackupParams"},
      {"is_64_bit", "is_64Bit"},
      {"key_DEPRECATED", "key_DEPRECATED"},
      {"s3viewbackupproperties", "s3Viewbackupproperties"},
      {"JobId", "jobId"},
      {"a__b", "a_B"},
  };
  for (const auto& [name, key] : kKeys) EXPECT_EQ(LowerCamelKey(name), key) << name;

  // A key the schema gives wins, both ways.
  BackupJobProto job;
  job.set_name("j");
  job.add_tags("t1");
  job.add_tags("t2");
  job.set_is_64_bit(true);
  EXPECT_EQ(Written(job), R"({"name":"j","is_64Bit":true,"labelList":["t1","t2"]})");
  BackupJobProto read;
  ASSERT_TRUE(ReadJson(Written(job), &read).ok());
  EXPECT_EQ(read.tags_size(), 2);
}

TEST_F(JsonFormTest, ReadMatchesKeysExactlyThenWithoutCase) {
  // This record has both viewname and view_name, whose keys differ only in case, so the exact
  // match must be tried first. "numfilescopied" has no exact match and falls back to
  // numFilesCopied.
  RestoreFileCopyStats m;
  ASSERT_TRUE(ReadJson(R"({"viewname":"b","numfilescopied":4,"unknownKey":{"x":[1]}})", &m).ok());
  EXPECT_EQ(m.viewname(), "b");
  EXPECT_FALSE(m.has_view_name());
  EXPECT_EQ(m.num_files_copied(), 4);
  ASSERT_TRUE(ReadJson(R"({"viewName":"a"})", &m).ok());
  EXPECT_EQ(m.view_name(), "a");
  EXPECT_FALSE(m.has_viewname());
  // Field names are not keys.
  ASSERT_TRUE(ReadJson(R"({"num_files_copied":4})", &m).ok());
  // Ignoring case does not ignore underscores, so the key counts as unknown and is skipped without
  // an error. The 4 from the first read is gone because each read resets the message.
  EXPECT_FALSE(m.has_num_files_copied());
}

TEST_F(JsonFormTest, Values) {
  BackupJobProto job;
  job.set_name("n\"\\\t\x01\xc3\xa9\xff");
  // A double would round this to 9007199254740992, so a detour through one on either side would
  // show.
  job.set_job_id(9007199254740993);  // 2^53 + 1
  job.set_total_bytes(18446744073709551615ULL);
  job.set_priority(-3);
  job.set_cookie(std::string("\x01\x02", 2));
  job.set_ratio(0.1);
  // Must be formatted as a float: widened to double first, it would print as 0.10000000149011612.
  job.set_weight(0.1f);
  job.set_skew(-1);
  job.add_status_vec(BackupJobProto::kDeleted);
  job.add_status_vec(BackupJobProto::kNotDeleted);
  job.set_subnet_type(SubnetType::kPrivate);
  job.mutable_snapshot();
  job.SetExtension(ext::JobExtras::extra_count, 3);
  // Gives a=1, a=2, b=3. The repeated key must survive, in order, because the field is a list of
  // entries and not a map.
  for (const char* value : {"1", "2", "3"}) {
    auto* entry = job.add_label_map();
    entry->set_key(value[0] == '3' ? "b" : "a");
    entry->set_value(value);
  }
  const std::string json = Written(job);
  // The order is neither that of the setters nor of field numbers. The extension set above is
  // absent, the empty snapshot still appears so that its presence survives, and only the by-name
  // enumeration is written as text. The cookie bytes 01 02 become "AQI=".
  EXPECT_EQ(json,
            std::string(R"({"name":"n\"\\\t\u0001é)") + "\xef\xbf\xbd" +  // U+FFFD for \xff
                R"(","jobId":9007199254740993,)" +
                R"("totalBytes":18446744073709551615,"priority":-3,"cookie":"AQI=",)" +
                R"("subnetType":"kPrivate","snapshot":{},"ratio":0.1,"weight":0.1,"skew":-1,)" +
                R"("labelMap":[{"key":"a","value":"1"},{"key":"a","value":"2"},)" +
                R"({"key":"b","value":"3"}],"statusVec":[2,1]})");

  BackupJobProto read;
  ASSERT_TRUE(ReadJson(json, &read).ok());
  EXPECT_EQ(read.job_id(), 9007199254740993);
  EXPECT_EQ(read.total_bytes(), 18446744073709551615ULL);
  EXPECT_EQ(read.cookie(), std::string("\x01\x02", 2));
  EXPECT_EQ(read.ratio(), 0.1);
  EXPECT_EQ(read.weight(), 0.1f);
  EXPECT_EQ(read.subnet_type(), SubnetType::kPrivate);
  EXPECT_TRUE(read.has_snapshot());
  ASSERT_EQ(read.label_map_size(), 3);
  EXPECT_EQ(read.label_map(1).key(), "a");
  EXPECT_EQ(read.label_map(1).value(), "2");
  EXPECT_FALSE(read.HasExtension(ext::JobExtras::extra_count));
  // Stable from the first write on, text that was not UTF-8 included.
  EXPECT_EQ(Written(read), json);

  // null leaves a field unset; a by-name enumeration also reads a number.
  ASSERT_TRUE(ReadJson(R"({"jobId":null,"subnetType":1,"tags":null,"cookie":"AA=="})", &read).ok());
  EXPECT_FALSE(read.has_job_id());
  EXPECT_EQ(read.subnet_type(), SubnetType::kPrivate);
  EXPECT_EQ(read.cookie(), std::string(1, '\0'));
}

TEST_F(JsonFormTest, ReadErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The numbers sit just past a limit: 2147483648 is 2^31, 18446744073709551616 is 2^64, and
  // 4294967296 is 2^32, which would turn into 0 if cut to 32 bits. Messages name the JSON key, as
  // in labelList for tags. Offending text is shown raw between backquotes, tabs included, until it
  // holds a backquote or newline; then it is quoted and escaped.
  const Case kCases[] = {
      {R"({"jobId":"5"})", R"(cannot unmarshal `"5"` into int64 field jobId)"},
      {R"({"jobId":1.5})", "cannot unmarshal `1.5` into int64 field jobId"},
      {R"({"priority":2147483648})", "cannot unmarshal `2147483648` into int32 field priority"},
      {R"({"totalBytes":-1})", "cannot unmarshal `-1` into uint64 field totalBytes"},
      {R"({"jobId":18446744073709551616})",
       "cannot unmarshal `18446744073709551616` into int64 field jobId"},
      {R"({"isPaused":1})", "cannot unmarshal `1` into bool field isPaused"},
      {R"({"name":5})", "cannot unmarshal `5` into string field name"},
      {R"({"labelList":"a"})", R"(cannot unmarshal `"a"` into array field labelList)"},
      {R"({"snapshot":[]})", "cannot unmarshal `[]` into SnapshotInfoProto"},
      {R"({"cookie":"AQI"})", "illegal base64 data at input byte 0"},
      {R"({"cookie":"A=QI"})", "illegal base64 data at input byte 1"},
      {R"({"cookie":"AQ-="})", "illegal base64 data at input byte 2"},
      {R"({"deletionStatus":"kGone"})",
       R"(unrecognized enum BackupJobProto_DeletionStatus value "kGone")"},
      {R"({"deletionStatus":"k\u0001`x\ny"})",
       R"(unrecognized enum BackupJobProto_DeletionStatus value "k\x01`x\ny")"},
      {R"({"deletionStatus":"42"})",
       R"(unrecognized enum BackupJobProto_DeletionStatus value "42")"},
      {R"({"subnetType":"kprivate"})", R"(unrecognized enum SubnetType_Type value "kprivate")"},
      {R"({"deletionStatus":true})", "cannot unmarshal `true` into enum BackupJobProto_DeletionStatus"},
      {R"({"deletionStatus":4294967296})",
       "cannot unmarshal `4294967296` into enum BackupJobProto_DeletionStatus"},
      {R"({"deletionStatus":2.5})", "cannot unmarshal `2.5` into enum BackupJobProto_DeletionStatus"},
      {"{\"deletionStatus\":{\"a\":\t1}}",
       "cannot unmarshal `{\"a\":\t1}` into enum BackupJobProto_DeletionStatus"},
      {R"({"deletionStatus":["a`b"]})",
       R"(cannot unmarshal "[\"a`b\"]" into enum BackupJobProto_DeletionStatus)"},
      {"{\"deletionStatus\":[1,\n2]}",
       R"(cannot unmarshal "[1,\n2]" into enum BackupJobProto_DeletionStatus)"},
      {"[]", "cannot unmarshal `[]` into BackupJobProto"},
  };
  for (const Case& c : kCases) {
    BackupJobProto m;
    EXPECT_EQ(ReadJson(c.json, &m).text(), c.error) << c.json;
  }
  BackupJobProto m;
  const Status bad = ReadJson("{\"name\":", &m);
  // Only the prefix is pinned, as the rest depends on the parser; the next check keeps the message
  // on one line.
  EXPECT_EQ(bad.text().rfind("invalid JSON: ", 0), 0u) << bad.text();
  EXPECT_EQ(bad.text().find('\n'), std::string::npos);
  // Any 32-bit number is kept, declared or not.
  ASSERT_TRUE(ReadJson(R"({"deletionStatus":-7})", &m).ok());
  EXPECT_EQ(Written(m), R"({"deletionStatus":-7})");
}

TEST_F(JsonFormTest, NonFiniteDoubleFailsTheWrite) {
  BackupJobProto job;
  // JSON has no number for infinity, so the whole write fails instead of leaving the field out.
  job.set_ratio(std::numeric_limits<double>::infinity());
  EXPECT_EQ(Written(job), "error: json: unsupported value: inf");
}

// The parser takes "-0" for an integer; the sign of a negative zero stays.
TEST_F(JsonFormTest, DoublesReadBackExactly) {
  for (const double value : {-0.0, 0.1, 1e300, std::numeric_limits<double>::denorm_min(), -1.0}) {
    BackupJobProto job;
    job.set_ratio(value);
    const std::string json = Written(job);
    BackupJobProto read;
    ASSERT_TRUE(ReadJson(json, &read).ok()) << json;
    EXPECT_EQ(read.ratio(), value) << json;
    // -0.0 == 0.0 holds, so the equality check above can't see a lost sign.
    EXPECT_EQ(std::signbit(read.ratio()), std::signbit(value)) << json;
  }
}

// JSON forms may carry secrets in clear: nothing of them reaches a log.
TEST_F(JsonFormTest, NothingLogged) {
  LogCapture capture;
  BackupJobProto job;
  job.set_name("j");
  job.set_password("pw-in-clear");
  job.set_subnet_type(static_cast<SubnetType::Type>(1));
  std::string json;
  ASSERT_TRUE(WriteJson(job, &json).ok());
  ASSERT_TRUE(ReadJson(json, &job).ok());
  // The password is read before jobId fails, and the next line breaks off after it, so both error
  // paths run with the secret in hand.
  EXPECT_FALSE(ReadJson(R"({"password":"pw-in-clear","jobId":"x"})", &job).ok());
  EXPECT_FALSE(ReadJson(R"({"password":"pw-in-clear",)", &job).ok());
  EXPECT_EQ(capture.text(), "");
}

TEST(JsonFormDeathTest, RulesSetAfterUseStopStartUp) {
  // The write marks the file's records as used, which is what makes the later call fatal; without
  // it the rules would still be accepted. The statement runs in a child process, so the test run
  // itself goes on.
  EXPECT_DEATH(
      {
        RegisterSampleSchemas();
        std::string json;
        (void)WriteJson(ConnectorParams(), &json);
        SetJsonFileRules(kSampleFile, {});
      },
      "JSON rules for util/base/schema_codec/testdata/codec_sample.proto set after its records "
      "were used");
}

TEST(QuotingTest, QuoteAndRawQuote) {
  EXPECT_EQ(Quote("a\"b\\c\a\b\f\n\r\t\v\x01\x7f"), R"("a\"b\\c\a\b\f\n\r\t\v\x01\x7f")");
  // Valid multi-byte characters pass unchanged, while a stray byte or a cut-off sequence is
  // escaped byte by byte. U+0085, next, is valid but a control character, so it is escaped as a
  // code point.
  EXPECT_EQ(Quote("\xc3\xa9\xe2\x82\xac \xff\xc3"), "\"\xc3\xa9\xe2\x82\xac \\xff\\xc3\"");
  EXPECT_EQ(Quote("\xc2\x85"), R"("\u0085")");
  EXPECT_EQ(Quote("\xed\xa0\x80"), R"("\xed\xa0\x80")");  // a surrogate is not UTF-8
  EXPECT_EQ(RawQuote("a\tb"), "`a\tb`");
  EXPECT_EQ(RawQuote("a`b"), R"("a`b")");
  EXPECT_EQ(RawQuote("a\nb"), R"("a\nb")");
  EXPECT_EQ(RawQuote("a\xff"), R"("a\xff")");
  EXPECT_EQ(FormatDouble(0.1), "0.1");
  EXPECT_EQ(FormatDouble(1e300), "1e+300");
  EXPECT_EQ(FormatFloat(0.1f), "0.1");
  EXPECT_EQ(FormatDouble(-0.0), "-0");
}

}  // namespace
}  // namespace velantra::schema_codec
