/*
 * Checks the JsonData getters against small inline documents: an invalid text, an object with
 * members of several kinds, and arrays. Some output variables start with marker values, so that a
 * refused call can be seen to leave them alone, and a LogCapture collects messages whose wording
 * is part of the check. Each test builds its own documents and depends on no other test.
 */
#include "util/base/json_data.h"
#include "open_util/base/log_capture_testing.h"

#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velantra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;


TEST(JsonDataTest, InvalidTextAnswersFalseEverywhere) {
  // Declared ahead of doc because the constructor itself logs the parse error.
  LogCapture logs;
  JsonData doc("{not json");
  EXPECT_THAT(logs.text(), HasSubstr("Invalid JSON: {not json"));
  EXPECT_FALSE(doc.valid());
  std::string s;
  int64_t i = 0;
  bool b = false;
  std::shared_ptr<const JsonData> sub;
  std::vector<std::string> list;
  EXPECT_FALSE(doc.IsMember("a"));
  EXPECT_FALSE(doc.GetString("a", &s));
  EXPECT_FALSE(doc.GetInt64("a", &i));
  EXPECT_FALSE(doc.GetBool("a", &b));
  EXPECT_FALSE(doc.GetArray("a", &sub));
  EXPECT_FALSE(doc.At(0, &sub));
  EXPECT_FALSE(doc.GetStringArray("a", &list));
}

TEST(JsonDataTest, TypedGetters) {
  JsonData doc(R"({"name": "vm1", "size": 42, "on": true, "obj": {"x": 1},
                   "list": ["a", "b"], "mixed": ["a", {"x": 1}, "c"]})");
  ASSERT_TRUE(doc.valid());
  std::string s = "keep";
  int64_t i = -7;
  bool b = false;
  EXPECT_TRUE(doc.GetString("name", &s));
  EXPECT_EQ(s, "vm1");
  EXPECT_TRUE(doc.GetString("size", &s));  // the library's own conversion
  EXPECT_EQ(s, "42");
  EXPECT_TRUE(doc.GetInt64("size", &i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(doc.GetBool("on", &b));
  EXPECT_TRUE(b);

  // The earlier read left 42 here; going back to -7 lets the next check prove that a missing
  // member writes nothing.
  i = -7;
  EXPECT_FALSE(doc.GetInt64("missing", &i));
  EXPECT_EQ(i, -7);

  LogCapture logs;
  s = "keep";
  EXPECT_FALSE(doc.GetString("obj", &s));
  EXPECT_EQ(s, "keep");
  // jsoncpp has no bool conversion for a string such as "vm1", so this yields the warning matched
  // below.
  EXPECT_FALSE(doc.GetBool("name", &b));
  std::shared_ptr<const JsonData> sub;
  EXPECT_FALSE(doc.GetArray("size", &sub));
  const std::string text = logs.text();
  EXPECT_THAT(text, HasSubstr("Failed to convert value {\"x\":1} to string for "
                              "key obj with error: "));
  // Two spaces: one ends the common text, the other starts the phrase GetBool passes.
  EXPECT_THAT(text, HasSubstr("to  bool for key name with error: "));
  EXPECT_THAT(text, HasSubstr("Failed to convert value 42 to array for key size"));
}

TEST(JsonDataTest, ArraysAndElements) {
  JsonData top("[1, \"two\", {\"k\": 3}]");
  std::shared_ptr<const JsonData> e;
  for (uint16_t i = 0; i < 3; ++i) EXPECT_TRUE(top.At(i, &e)) << i;
  EXPECT_FALSE(top.At(3, &e));
  ASSERT_TRUE(top.At(2, &e));
  int64_t k = 0;
  EXPECT_TRUE(e->GetInt64("k", &k));
  EXPECT_EQ(k, 3);
  JsonData obj(R"({"list": ["a", "b"], "mixed": ["x", {"y": 1}, "z"]})");
  EXPECT_FALSE(obj.At(0, &e));

  // Starting with one entry shows that values are appended, not replaced.
  std::vector<std::string> list = {"first"};
  EXPECT_TRUE(obj.GetStringArray("list", &list));
  EXPECT_THAT(list, ElementsAre("first", "a", "b"));
  list.clear();
  EXPECT_FALSE(obj.GetStringArray("mixed", &list));
  // Conversion stops at the object in index 1, so "z" is never reached.
  EXPECT_THAT(list, ElementsAre("x"));
  std::shared_ptr<const JsonData> arr;
  ASSERT_TRUE(obj.GetArray("list", &arr));
  EXPECT_TRUE(arr->At(1, &e));
}

}  // namespace
}  // namespace velantra
