// The indexing service's error record and its work-item envelope, whose
// extension range keeps work that this build does not name.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"
#include "zolt/base/error.pb.h"
#include "zolt/util/work_item.pb.h"

namespace velantra::zolt {
namespace {

using schema_enum_testing::NameOf;

// Checks how error codes are named and read, and how a work item treats extension fields that have
// no registered type. The second test passes hand-written bytes through two rounds of decoding and
// encoding, then looks at what the JSON and text forms show of them.
TEST(WorkItemTest, ErrorRecord) {
  const ErrorProto error;
  EXPECT_EQ(error.type(), ErrorProto::kNoError);
  EXPECT_EQ(error.error_msg(), "");
  // A number without a name comes back as its decimal text, negative numbers included, so 50 gives
  // "50" and -1 gives "-1".
  for (const auto& [number, name] : std::vector<std::pair<int, std::string>>{
           {44, "kBextorDisabled"}, {48, "kUnknownMarvendError"}, {50, "50"}, {-1, "-1"}}) {
    EXPECT_EQ(NameOf("velantra.zolt.ErrorProto_Type", number), name);
  }
  // The name and the number 2 must read as the same value.
  for (const char* json : {R"({"type":"kTimeout"})", R"({"type":2})"}) {
    ErrorProto read;
    ASSERT_TRUE(schema_codec::ReadJson(json, &read).ok()) << json;
    EXPECT_EQ(read.type(), ErrorProto::kTimeout);
  }
}

TEST(WorkItemTest, UnregisteredExtensionsKeptUnchanged) {
  const util::WorkItem empty;
  EXPECT_EQ(empty.id() + empty.arrival_usecs() + empty.failure_count(), 0);
  EXPECT_EQ(empty.partition_id(), "");

  util::WorkItem item;
  // Field 121, which no request names, with an empty record; field
  // 536870911 (the largest) with 1.
  const std::string wire = schema_codec::FromHex("1007 ca0700 f8ffffff0f01");
  ASSERT_TRUE(schema_codec::Decode(wire, &item).ok());
  EXPECT_EQ(item.id(), 7);
  std::string again;
  ASSERT_TRUE(schema_codec::Encode(item, &again).ok());
  util::WorkItem back;
  ASSERT_TRUE(schema_codec::Decode(again, &back).ok());
  std::string third;
  ASSERT_TRUE(schema_codec::Encode(back, &third).ok());
  EXPECT_EQ(third, again);
  // The first output is compared with the input by size only, 2 + 3 + 6 = 11 bytes; the line above
  // requires identical bytes from the second round.
  EXPECT_EQ(again.size(), wire.size());
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(back, &json).ok());
  // The kept fields do not appear in JSON, so a work item sent that way would lose them.
  EXPECT_EQ(json, R"({"id":7})");
  EXPECT_NE(schema_codec::TextForm(back).find("id: 7 "), std::string::npos);
}

}  // namespace
}  // namespace velantra::zolt
