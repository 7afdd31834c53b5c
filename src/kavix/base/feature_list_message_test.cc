/*
 * Checks the feature list's merge, parse, copy, swap and clear behaviour, mostly where protobuf
 * rules are easy to misjudge. Field builds raw wire text, which lets the tests present input that
 * the setters can't produce, such as undefined enum numbers, duplicate map keys and wrong wire
 * types. Results are read through getters and, for data the schema doesn't know, through the
 * serialized bytes. Such data has to survive when a binary with an older schema rewrites a list.
 */
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "kavix/base/feature_enabler.pb.h"

namespace velantra::kavix {
namespace {

// Wire type 0 writes `varint` and ignores the payload; other types write the payload with its
// length and ignore `varint`, so 0 and 2 are the types to pass. Field(21, 0, "", 7) gives a8 01
// 07, because 21 << 3 is 168 and needs two varint bytes.
std::string Field(int number, int wire_type, const std::string& payload_or_empty,
                  uint64_t varint = 0) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.WriteTag(static_cast<uint32_t>(number << 3 | wire_type));
  if (wire_type == 0) {
    coded.WriteVarint64(varint);
  } else {
    coded.WriteVarint32(static_cast<uint32_t>(payload_or_empty.size()));
    coded.WriteString(payload_or_empty);
  }
  coded.Trim();
  return out;
}

TEST(FeatureListMessageTest, MergeReplacesMapValuesAndCopiesPresentBools) {
  FeatureListProto target;
  target.set_marvend_enable_zstd_compression_algorithm(true);
  target.set_kolvern_bandwidth_throttling_supported(true);
  (*target.mutable_exec_name_to_feature_map())["marvend"].add_tag_number_vec(3);
  (*target.mutable_feature_state_map())[21].mutable_constituent_to_feature_disabled_session_map()
      ->insert({1, 10});
  FeatureListProto source;
  source.set_marvend_enable_zstd_compression_algorithm(false);  // present false wins
  auto& tags = (*source.mutable_exec_name_to_feature_map())["marvend"];
  tags.add_tag_number_vec(1);
  tags.add_tag_number_vec(2);
  (*source.mutable_feature_state_map())[21].set_state(
      FeatureTransitionStateProto::CurrentState::kTransition);
  // Merging handles scalars by presence and map entries by key. For "marvend" the list [3] becomes
  // [1, 2]; for key 21 the new value carries a state but no sessions, so the pair {1, 10} is lost.
  target.MergeFrom(source);
  EXPECT_FALSE(target.marvend_enable_zstd_compression_algorithm());
  EXPECT_TRUE(target.has_marvend_enable_zstd_compression_algorithm());
  EXPECT_TRUE(target.kolvern_bandwidth_throttling_supported());  // absent in the source
  // Appending would have given three tags here.
  EXPECT_EQ(target.exec_name_to_feature_map().at("marvend").tag_number_vec_size(), 2);
  // The map value is replaced, not merged.
  EXPECT_TRUE(target.feature_state_map().at(21).constituent_to_feature_disabled_session_map()
                  .empty());
}

TEST(FeatureListMessageTest, ParseRules) {
  // This message is merged into, which keeps the fields it already has; `fresh` below is parsed,
  // which clears it first.
  FeatureTransitionStateProto state;
  state.set_state(FeatureTransitionStateProto::CurrentState::kTransition);
  // state 5 is no value of the enum: kept as unknown, previous value stays.
  ASSERT_TRUE(state.MergeFromString(Field(2, 0, "", 5)));
  EXPECT_EQ(state.state(), FeatureTransitionStateProto::CurrentState::kTransition);
  FeatureTransitionStateProto fresh;
  ASSERT_TRUE(fresh.ParseFromString(Field(2, 0, "", 5)));
  EXPECT_FALSE(fresh.has_state());
  // The undefined number is written back unchanged, although has_state() denies it.
  EXPECT_EQ(fresh.SerializeAsString(), Field(2, 0, "", 5));
  // state 2 as well: kept, not read as a state.
  ASSERT_TRUE(fresh.ParseFromString(Field(2, 0, "", 2)));
  EXPECT_FALSE(fresh.has_state());

  // Two map entries with one key: the later value.
  const std::string entry1 = Field(1, 2, "x") + Field(2, 2, Field(1, 0, "", 7));
  // From the inside out: tag 8 in field 1 of a tag list, which is the entry's value in field 2,
  // next to the key "x" in field 1.
  const std::string entry2 = Field(1, 2, "x") + Field(2, 2, Field(1, 0, "", 8));
  FeatureListProto list;
  ASSERT_TRUE(list.ParseFromString(Field(99998, 2, entry1) + Field(99998, 2, entry2)));
  // One tag shows that the second value replaced the first; joined lists would hold 7 and 8.
  ASSERT_EQ(list.exec_name_to_feature_map().at("x").tag_number_vec_size(), 1);
  EXPECT_EQ(list.exec_name_to_feature_map().at("x").tag_number_vec(0), 8);

  // Any nonzero varint reads as true; a bool in the wrong wire form is kept
  // as unknown.
  ASSERT_TRUE(list.ParseFromString(Field(21, 0, "", 7) + Field(22, 2, "zz")));
  EXPECT_TRUE(list.marvend_enable_zstd_compression_algorithm());
  EXPECT_FALSE(list.has_marvend_zelmar_enable_case_insensitive_view_support());
  // Searches for the bytes instead of comparing the whole text, because field 21 is written as
  // well.
  EXPECT_NE(list.SerializeAsString().find(Field(22, 2, "zz")), std::string::npos);
  // An unknown feature survives a round trip.
  FeatureListProto unknown;
  ASSERT_TRUE(unknown.ParseFromString(Field(99000, 0, "", 1)));
  EXPECT_EQ(unknown.SerializeAsString(), Field(99000, 0, "", 1));
}

TEST(FeatureListMessageTest, CopySwapAndClear) {
  FeatureListProto original;
  original.set_marvend_enable_zstd_compression_algorithm(true);
  (*original.mutable_feature_state_map())[21].set_state(
      FeatureTransitionStateProto::CurrentState::kDisabled);
  ASSERT_TRUE(original.MergeFromString(Field(99000, 0, "", 1)));
  FeatureListProto copy(original);
  // Changing the original after the copy shows that the two share neither scalars nor map
  // contents.
  original.clear_marvend_enable_zstd_compression_algorithm();
  original.mutable_feature_state_map()->clear();
  EXPECT_TRUE(copy.marvend_enable_zstd_compression_algorithm());
  EXPECT_TRUE(copy.feature_state_map().at(21).has_state());

  // `other` starts empty, so after the swap `copy` must be empty too, down to its unknown fields.
  FeatureListProto other;
  other.Swap(&copy);
  EXPECT_TRUE(other.marvend_enable_zstd_compression_algorithm());
  EXPECT_EQ(other.unknown_fields().field_count(), 1);  // unknown fields travel too
  EXPECT_EQ(copy.unknown_fields().field_count(), 0);
  EXPECT_EQ(copy.ByteSizeLong(), 0u);

  other.Clear();
  // The size counts unknown fields, so 0 shows that Clear() dropped field 99000 as well.
  EXPECT_EQ(other.ByteSizeLong(), 0u);
  EXPECT_FALSE(other.has_marvend_enable_zstd_compression_algorithm());
  // The tag list parses in packed and unpacked form alike.
  FeatureListProto::FeatureTagVecProto tags;
  ASSERT_TRUE(tags.ParseFromString(Field(1, 2, std::string("\x01\x02", 2)) + Field(1, 0, "", 3)));
  // Two tags from the packed run and one from the single varint add up to three.
  EXPECT_EQ(tags.tag_number_vec_size(), 3);
}

}  // namespace
}  // namespace velantra::kavix
