#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configs/cluster_config.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::configs {
namespace {

using SID = ClusterConfigProto::SID;

TEST(ClusterConfigSidTest, TextAndRecordForms) {
  struct Case {
    const char* text;
    int revision;
    std::string authority;
    std::vector<uint32_t> sub_authorities;
    const char* back;  // the text form of the record
  };
  const std::string five("\0\0\0\0\0\5", 6);
  const std::vector<Case> cases = {
      {"S-1-5-32-544", 1, five, {32, 544}, "S-1-5-32-544"},
      {"S-1-5", 1, five, {}, "S-1-5"},
      {"S-1-5-4294967296", 1, five, {0}, "S-1-5-0"},          // cut to 32 bits
      {"S-1-281474976710656-7", 1, std::string(6, '\0'), {7}, "S-1-0-7"},  // 48 bits
      {"S-1-5-12x", 1, five, {12}, "S-1-5-12"},               // trailing text ignored
      {"S-2-1099511627776-1", 2, std::string("\1\0\0\0\0\0", 6), {1}, "S-2-1099511627776-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SID sid;
    ASSERT_TRUE(ClusterConfig::ConvertStringSidToProtoSid(c.text, &sid));
    EXPECT_EQ(sid.revision_level(), c.revision);
    EXPECT_EQ(sid.identifier_authority(), c.authority);
    EXPECT_EQ(std::vector<uint32_t>(sid.sub_authority().begin(), sid.sub_authority().end()),
              c.sub_authorities);
    EXPECT_EQ(ClusterConfig::ConvertProtoSidToStringSid(sid), c.back);
  }
}

TEST(ClusterConfigSidTest, MalformedTextIsRefusedAndLeavesTheRecord) {
  // Non-numeric parts give false like a bad prefix does, and nothing is
  // thrown out of the conversion.
  for (const char* text : {"S-1", "s-1-5", "X-1-5", "", "S-1--5", "S-x-5", "S-1-5-a",
                           "S-1-99999999999999999999", "S-99999999999-5"}) {
    SCOPED_TRACE(text);
    SID sid;
    sid.set_revision_level(3);
    sid.set_identifier_authority("abcdef");
    LogCapture log;
    EXPECT_FALSE(ClusterConfig::ConvertStringSidToProtoSid(text, &sid));
    EXPECT_TRUE(log.Logged(google::GLOG_ERROR, std::string("Invalid format for SID: ") + text));
    EXPECT_EQ(sid.revision_level(), 3);
    EXPECT_EQ(sid.identifier_authority(), "abcdef");
  }
  EXPECT_DEATH(ClusterConfig::ConvertStringSidToProtoSid("S-1-5", nullptr),
               "Check failed: sid_proto ");
}

TEST(ClusterConfigSidTest, ConstructAndCompare) {
  SID sid;
  sid.set_revision_level(9);
  EXPECT_FALSE(ClusterConfig::ConstructProtoSid(1, "short", {1}, &sid));
  EXPECT_EQ(sid.revision_level(), 9);
  ASSERT_TRUE(ClusterConfig::ConstructProtoSid(1, std::string("\0\0\0\0\0\5", 6), {21, 1004},
                                               &sid));
  EXPECT_EQ(ClusterConfig::ConvertProtoSidToStringSid(sid), "S-1-5-21-1004");

  SID unset_revision = sid;
  unset_revision.clear_revision_level();  // reads as 1
  EXPECT_TRUE(ClusterConfig::SidsAreEqual(sid, unset_revision));
  SID longer = sid;
  longer.add_sub_authority(1);
  EXPECT_FALSE(ClusterConfig::SidsAreEqual(sid, longer));
  EXPECT_TRUE(ClusterConfig::SidsAreEqual(sid, std::string("S-1-5-21-1004")));
  EXPECT_FALSE(ClusterConfig::SidsAreEqual(sid, std::string("S-1-5-21-1005")));
  LogCapture log;
  EXPECT_FALSE(ClusterConfig::SidsAreEqual(sid, std::string("bad")));
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "Invalid format for SID: bad"));
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "Failed to convert the input SID string bad"));
}

}  // namespace
}  // namespace velantra::configs
