/*
 * Checks the JSON helpers through real files and in-memory text: strict parsing, whole-file
 * replacement, object merging, protobuf conversion and id lookup. A test that needs files makes
 * its own TempDir, fills it with Put and looks at the result with Get or Entries, so tests share
 * no state. Failures are checked either as a false return or as a process death with a matching
 * message. Some tests reuse one output value or message over several calls, so the order of steps
 * inside them matters.
 */
#include "util/base/json_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "open_util/base/temp_dir_testing.h"
#include "util/base/json_data.h"
#include "util/base/op_clock.pb.h"
#include "util/base/universal_id.pb.h"

namespace velantra {
namespace {

// Adds a listing of names, so a test can compare the directory's whole contents and also catch
// files that should not be there.
class TempDir : public test_files::TempDir {
 public:
  TempDir() : test_files::TempDir("", "json_util_test") {}
  std::set<std::string> Entries() const {
    std::set<std::string> out;
    DIR* d = opendir(path().c_str());
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // readdir reports these two entries as well; without the filter an empty directory would not
      // compare as empty.
      if (name != "." && name != "..") out.insert(name);
    }
    closedir(d);
    return out;
  }
};

void Put(const std::string& path, const std::string& text) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next line reads it.
  std::ofstream(path) << text;
}

// Copies the file whole, line ends included; a file that can't be opened gives an empty string.
std::string Get(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JsonUtilTest, ReadFile) {
  TempDir dir;
  Json::Value value;
  // The last argument makes unparsable text fatal, as the death check below shows; a missing file
  // only returns false even so.
  EXPECT_FALSE(JsonUtil::ReadFile(dir.File("missing"), &value, true));
  Put(dir.File("good"), "{\"a\": 1}");
  ASSERT_TRUE(JsonUtil::ReadFile(dir.File("good"), &value, true));
  EXPECT_EQ(value["a"].asInt(), 1);
  Put(dir.File("bad"), "{\"a\": ");
  EXPECT_FALSE(JsonUtil::ReadFile(dir.File("bad"), &value, false));
  // The statement runs in a child process, so the test carries on after the death. The pattern
  // lets the directory path stand before the file name.
  EXPECT_DEATH(JsonUtil::ReadFile(dir.File("bad"), &value, true),
               "Unable to read .*bad");
}

// A leftover is the target's name, ".tmp." and six letters or digits. Only the plain file of that
// form may vanish during the write.
TEST(JsonUtilTest, WriteFileReplacesWholeAndCleansOnlyItsOwnLeftovers) {
  TempDir dir;
  const std::string target = dir.File("conf.json");
  // Longer than the new JSON, so writing over it without cutting it off would leave a tail and the
  // read below would fail.
  Put(target, "old contents that are longer than the new ones .....");
  Put(dir.File("conf.json.tmp.abc123"), "leftover");
  Put(dir.File("conf.json.abc123"), "user data");
  Put(dir.File("conf.json.backup"), "user data");   // 7 longer, not ours
  Put(dir.File("conf.json.bak"), "user data");
  Put(dir.File("conf.json.a-c_23"), "user data");
  // A directory whose name has the leftover form has to survive too.
  mkdir(dir.File("conf.json.tmp.XYZ789").c_str(), 0700);
  Json::Value value;
  value["k"] = "v";
  ASSERT_TRUE(JsonUtil::WriteFile(target, value));
  Json::Value back;
  ASSERT_TRUE(JsonUtil::ReadFile(target, &back, false));
  EXPECT_EQ(back, value);
  // The exact set also shows that the write left no temporary file of its own behind.
  EXPECT_EQ(dir.Entries(),
            (std::set<std::string>{"conf.json", "conf.json.abc123",
                                   "conf.json.backup", "conf.json.bak",
                                   "conf.json.a-c_23", "conf.json.tmp.XYZ789"}));
  EXPECT_EQ(Get(dir.File("conf.json.backup")), "user data");
}

TEST(JsonUtilTest, WriteFileIntoMissingDirectoryFails) {
  TempDir dir;
  EXPECT_FALSE(JsonUtil::WriteFile(dir.File("nodir/x.json"), Json::Value(1)));
  // The missing parent is not created on the way to the failure.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(JsonUtilTest, LeftoverNames) {
  EXPECT_TRUE(JsonUtil::IsWriteFileLeftover("x.json", "x.json.tmp.Ab3dE9"));
  // Near misses: no ".tmp.", five or seven characters in place of six, a hyphen among the six, or
  // another target's name.
  for (const char* other : {"x.json.backup", "x.json.Ab3dE9", "x.json.tmp.Ab3dE",
                            "x.json.tmp.Ab3d-9", "y.json.tmp.abc123",
                            "x.json.tmp.abc1234"}) {
    EXPECT_FALSE(JsonUtil::IsWriteFileLeftover("x.json", other)) << other;
  }
}

TEST(JsonUtilTest, TextForms) {
  Json::Value value;
  EXPECT_TRUE(JsonUtil::ConvertStringToJSON("{\"b\": 2, \"a\": [1]}", &value));
  // Keys come out sorted, so "a" precedes "b" although the input had them the other way round.
  EXPECT_EQ(JsonUtil::ToCompactString(value), "{\"a\":[1],\"b\":2}");
  EXPECT_FALSE(JsonUtil::ConvertStringToJSON("[1,", &value));
  // Nesting past the reader's limit is refused, not thrown.
  EXPECT_FALSE(JsonUtil::ConvertStringToJSON(std::string(5000, '['), &value));
}

TEST(JsonUtilTest, OnlyJsonTextIsAccepted) {
  // Bare scalars count as documents. 12345678901234567890 is above the signed 64-bit maximum but
  // still fits unsigned, and an empty or repeated key is accepted.
  const std::string valid[] = {
      "{}", "[]", "0", "-0", "\"s\"", "true", "null", " [1] \n", "\t{\"a\":null}\r\n",
      "[-1.5e+10, 0.25, 1E-3, 12345678901234567890, -0.0e0, 2e3]",
      R"({"a":"b\u0001\n\"\\\/","b":[{"c":[]}],"":{}})", R"(["é", "\ud83d\ude00"])",
      R"({"dup":1,"dup":2})"};
  for (const std::string& text : valid) {
    Json::Value value;
    EXPECT_TRUE(JsonUtil::ConvertStringToJSON(text, &value)) << text;
  }
  // Strings with a NUL need an explicit length: without the 4, "[1]\0" would stop at the NUL and
  // become the valid "[1]".
  const std::string invalid[] = {
      "[1]x", R"({"a":"b"}#)", "[][]", std::string("[1]\0", 4), "[1] 2",
      R"(["",])", R"({"id":0,})", "[,1]", "[1,,2]", R"({"a":/*c*/"b"})", "[1] // c",
      "[-]", "[+1]", "[012]", "[-01]", "[1.]", "[-.123]", "[.5]", "[2.e3]", "-", "[1e]",
      "[1e+]", "[0x10]", "[NaN]", "[Infinity]", "[-Infinity]", "['a']", "{a:1}",
      "{1:2}", std::string("[\"a\0b\"]", 7), "[\"tab\there\"]", "[\"line\nfeed\"]",
      "[\"\x1f\"]", "", " ", "[\"open]", "[1 true]", R"({"a" 1})", "[01.5]"};
  for (const std::string& text : invalid) {
    // A failed parse leaves the caller's value as it was.
    Json::Value value("kept");
    EXPECT_FALSE(JsonUtil::ConvertStringToJSON(text, &value)) << text;
    EXPECT_EQ(value, Json::Value("kept")) << text;
    // JsonData has to agree with the parser on what is refused.
    EXPECT_FALSE(JsonData(text).valid()) << text;
  }
  // The same strictness holds when the text comes from a file.
  TempDir dir;
  Put(dir.File("extra"), "{\"a\": 1} trailing");
  Json::Value value("kept");
  EXPECT_FALSE(JsonUtil::ReadFile(dir.File("extra"), &value, false));
  EXPECT_EQ(value, Json::Value("kept"));
}

TEST(JsonUtilTest, ConcatJsonObjects) {
  Json::Value target, source;
  ASSERT_TRUE(JsonUtil::ConvertStringToJSON(R"({"a": 1, "o": {"x": 1}})", &target));
  ASSERT_TRUE(JsonUtil::ConvertStringToJSON(R"({"a": 2, "o": {"x": 1}, "b": 3})", &source));
  // Merging into a copy keeps target as the baseline for the refusal check below.
  Json::Value merged = target;
  EXPECT_TRUE(JsonUtil::ConcatJsonObjects(&merged, source));
  EXPECT_EQ(JsonUtil::ToCompactString(merged), R"({"a":2,"b":3,"o":{"x":1}})");

  // Equal nested objects merged above; now "o" differs, so the merge is refused as a whole: "a"
  // stays 1 and "b" is not added.
  source["o"]["x"] = 2;
  Json::Value unchanged = target;
  EXPECT_FALSE(JsonUtil::ConcatJsonObjects(&unchanged, source));
  EXPECT_EQ(unchanged, target);
  Json::Value array(Json::arrayValue);
  EXPECT_FALSE(JsonUtil::ConcatJsonObjects(&array, source));
  EXPECT_FALSE(JsonUtil::ConcatJsonObjects(&unchanged, array));
}

TEST(JsonUtilTest, ProtoConversions) {
  OpClock clock;
  clock.set_constituent_id(1);
  clock.set_incarnation_id(2);
  clock.set_operation_id(3);
  std::string json;
  // The flag keeps the schema's field names; the default below gives lowerCamel. 64-bit integers
  // are quoted in protobuf's JSON mapping.
  ASSERT_TRUE(JsonUtil::ProtoToJsonString(clock, &json, true));
  EXPECT_EQ(json, R"({"constituent_id":"1","incarnation_id":"2","operation_id":"3"})");
  ASSERT_TRUE(JsonUtil::ProtoToJsonString(clock, &json));
  EXPECT_EQ(json, R"({"constituentId":"1","incarnationId":"2","operationId":"3"})");

  OpClock back;
  ASSERT_TRUE(JsonUtil::JsonStringToProto(json, &back));
  EXPECT_EQ(back.SerializeAsString(), clock.SerializeAsString());

  // Ids may also arrive as plain numbers; the flag decides whether "extra" is skipped or refused.
  const std::string unknown =
      R"({"constituentId": 1, "incarnationId": 2, "operationId": 3, "extra": 9})";
  EXPECT_TRUE(JsonUtil::JsonStringToProto(unknown, &back, true));
  EXPECT_FALSE(JsonUtil::JsonStringToProto(unknown, &back, false));

  google::protobuf::util::Status status;
  // Unknown fields are tolerated here, so the refusal comes from the two absent ids.
  EXPECT_FALSE(JsonUtil::JsonStringToProto(R"({"constituentId": 1})", &back,
                                           true, &status));
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(JsonUtil::JsonStringToProto("not json", &back));
}

TEST(JsonUtilTest, JsonArrayStringToProto) {
  const std::string one = R"({"constituentId": 1, "incarnationId": 2, "operationId": 3})";
  OpClockVectorSnapshot snap;
  EXPECT_TRUE(JsonUtil::JsonArrayStringToProto("[]", "op_clock", &snap));
  EXPECT_EQ(snap.op_clock_size(), 0);
  EXPECT_TRUE(JsonUtil::JsonArrayStringToProto("[" + one + "," + one + "]",
                                               "op_clock", &snap));
  EXPECT_EQ(snap.op_clock_size(), 2);
  // Cleared between checks so that each count belongs to one call.
  snap.Clear();
  EXPECT_FALSE(JsonUtil::JsonArrayStringToProto(one, "op_clock", &snap));
  snap.Clear();
  // The last flag lets a lone object stand for an array of one.
  EXPECT_TRUE(JsonUtil::JsonArrayStringToProto(one, "op_clock", &snap, true));
  EXPECT_EQ(snap.op_clock_size(), 1);
  snap.Clear();
  // Elements converted before the bad one stay in the message, so a failed call is not rolled
  // back.
  EXPECT_FALSE(JsonUtil::JsonArrayStringToProto("[" + one + ", \"__bad_value__\"]",
                                                "op_clock", &snap));
  EXPECT_EQ(snap.op_clock_size(), 1);
  // The field name is checked even when the array has no elements to add.
  EXPECT_FALSE(JsonUtil::JsonArrayStringToProto("[]", "nope", &snap));
  EXPECT_FALSE(JsonUtil::JsonArrayStringToProto("[]", "timestamp_msecs", &snap));
  OpClockVectorCacheBucket bucket;
  EXPECT_TRUE(JsonUtil::JsonArrayStringToProto("[{}]", "opclock_vector_list", &bucket));
  EXPECT_FALSE(JsonUtil::JsonArrayStringToProto("[", "op_clock", &snap));
}

TEST(JsonUtilTest, IdFiles) {
  TempDir dir;
  Put(dir.File("seven"), R"({"id": 7, "name": "n1", "obj": {}})");
  Put(dir.File("minus"), R"({"id": -1})");
  Put(dir.File("text"), R"({"id": "x"})");
  EXPECT_EQ(JsonUtil::LoadIdFromJsonFile(dir.File("seven")), 7);
  // -1 is also the failure result, so a stored -1 can't be told from a missing file;
  // ReadIdFromJson below dies in both cases.
  EXPECT_EQ(JsonUtil::LoadIdFromJsonFile(dir.File("minus")), -1);
  EXPECT_EQ(JsonUtil::LoadIdFromJsonFile(dir.File("text")), -1);
  EXPECT_EQ(JsonUtil::LoadIdFromJsonFile(dir.File("missing")), -1);
  EXPECT_EQ(JsonUtil::ReadIdFromJson(dir.File("seven")), 7);
  EXPECT_EQ(JsonUtil::ReadValueFromJson(dir.File("seven"), "name"), "n1");
  EXPECT_DEATH(JsonUtil::ReadIdFromJson(dir.File("minus")),
               "Error reading id from json file");
  EXPECT_DEATH(JsonUtil::ReadIdFromJson(dir.File("missing")),
               "Error reading id from");
  EXPECT_DEATH(JsonUtil::ReadValueFromJson(dir.File("seven"), "obj"),
               "Error getting obj from json file");
}

}  // namespace
}  // namespace velantra
