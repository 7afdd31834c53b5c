/*
 * Guards the feature list schema itself by walking its descriptor and comparing numbers, options
 * and reserved entries with fixed expectations. A schema change that adds a feature or alters an
 * option therefore has to be matched by the totals here. The other tests cover what a feature
 * without options reports, how unknown features are carried along, and the wire form of the tag
 * list. Stored records identify features by number, so a changed number would give existing data
 * another meaning.
 */
#include <map>
#include <set>
#include <string>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "kavix/base/feature_enabler.pb.h"

namespace velantra::kavix {
namespace {

using google::protobuf::FieldDescriptor;

// Returns null for a number the schema doesn't declare.
const FieldDescriptor* Feature(int number) {
  return FeatureListProto::descriptor()->FindFieldByNumber(number);
}

TEST(FeatureListSchemaTest, OptionDistributionAsTabled) {
  const auto* descriptor = FeatureListProto::descriptor();
  std::map<std::string, int> modes;
  std::set<int> auto_enabled, deprecated, with_services;
  int features = 0, tickets = 0, legacy_tickets = 0, implicit_defaults = 0;
  for (int ii = 0; ii < descriptor->field_count(); ++ii) {
    const FieldDescriptor* field = descriptor->field(ii);
    // Skips the two maps, 99998 and 99999, which are not features.
    if (field->number() >= 99998) continue;
    ++features;
    ASSERT_EQ(field->type(), FieldDescriptor::TYPE_BOOL) << field->name();
    EXPECT_FALSE(field->default_value_bool()) << field->name();
    EXPECT_GE(field->number(), 1);
    EXPECT_LE(field->number(), 935);
    // True when the schema spells out no default. 13 of the 813 features do so; the other 800
    // state false explicitly.
    if (!field->has_default_value()) ++implicit_defaults;
    const auto& options = field->options();
    // HasExtension must be asked first: GetExtension alone would report kStrictVersionChecks for a
    // feature without a mode and hide the "none" case.
    const std::string mode =
        options.HasExtension(feature_enable_mode)
            ? FeatureEnableMode::Type_Name(options.GetExtension(feature_enable_mode))
            : "none";
    ++modes[mode];
    // Ties mode to number: a strict feature below 90 fails here, as does a legacy one above 633 on
    // the next line.
    if (mode == "kStrictVersionChecks") EXPECT_GE(field->number(), 90) << field->name();
    if (mode == "kLegacy") EXPECT_LE(field->number(), 633) << field->name();
    if (options.GetExtension(auto_enable_on_new_clusters)) auto_enabled.insert(field->number());
    // An unset epic id reads as empty, so it counts the same as one set to "".
    if (!options.GetExtension(jira_epic_id).empty()) {
      ++tickets;
      EXPECT_GE(field->number(), 276);
      if (mode == "kLegacy") ++legacy_tickets;
    }
    if (!options.GetExtension(services_allowed_to_set).empty()) {
      with_services.insert(field->number());
    }
    EXPECT_FALSE(options.GetExtension(is_revertible_feature));
    EXPECT_FALSE(options.GetExtension(is_upgrade_prerequisite));
    if (options.deprecated()) deprecated.insert(field->number());
  }
  // The mode counts below must add up to this total: 645 + 159 + 7 + 1 + 1 = 813. A new feature
  // changes both.
  EXPECT_EQ(features, 813);
  EXPECT_EQ(modes, (std::map<std::string, int>{{"kStrictVersionChecks", 645},
                                                {"kLegacy", 159},
                                                {"kTransitionBarrier", 7},
                                                {"kStopTheWorld", 1},
                                                {"none", 1}}));
  EXPECT_EQ(auto_enabled, (std::set<int>{168, 175, 200, 214}));
  EXPECT_EQ(tickets, 501);
  EXPECT_EQ(legacy_tickets, 8);
  EXPECT_EQ(with_services, (std::set<int>{453, 705, 735}));
  EXPECT_EQ(deprecated, (std::set<int>{17, 111, 155, 161, 353}));
  EXPECT_EQ(implicit_defaults, 13);
  EXPECT_EQ(Feature(735)->options().GetExtension(services_allowed_to_set),
            "brevast_exec,pexor_exec");
  // Reserving a number stops it from being declared again, so an old record that still carries it
  // can't be read as some other feature.
  for (int number : {183, 374, 426, 427, 442, 465, 540, 638}) {
    EXPECT_TRUE(descriptor->IsReservedNumber(number)) << number;
  }
  EXPECT_EQ(descriptor->reserved_range_count(), 8);
  EXPECT_EQ(descriptor->reserved_name_count(), 3);
  // The maps come first in declaration order.
  EXPECT_EQ(descriptor->field(0)->number(), 99998);
  EXPECT_EQ(descriptor->field(1)->number(), 99999);
}

TEST(FeatureListSchemaTest, EmptyRecordUnknownFeatureAndAnOptionlessFeature) {
  FeatureListProto empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_EQ(empty.SerializeAsString(), "");
  // Feature 263 is the one counted as "none" above. Its getters return the extension defaults, so
  // reading the mode alone can't tell it from a feature marked strict.
  const FieldDescriptor* plain = Feature(263);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->options().HasExtension(feature_enable_mode));
  EXPECT_EQ(plain->options().GetExtension(feature_enable_mode),
            FeatureEnableMode::kStrictVersionChecks);
  EXPECT_EQ(plain->options().GetExtension(jira_epic_id), "");
  EXPECT_EQ(plain->options().GetExtension(services_allowed_to_set), "");
  EXPECT_FALSE(plain->options().GetExtension(auto_enable_on_new_clusters));
  // Features that other code names keep their numbers.
  EXPECT_EQ(FeatureListProto::descriptor()
                ->FindFieldByName("marvend_enable_zstd_compression_algorithm")
                ->number(),
            21);
  // A feature of a newer schema survives a round trip.
  const std::string newer = std::string("\xb8\x3e\x01", 3);  // field 999, varint 1
  // 999 << 3 is 7992, or 62 * 128 + 56, which gives the tag bytes b8 3e. The number lies above
  // 935, the highest the first test allows.
  FeatureListProto list;
  ASSERT_TRUE(list.ParseFromString(newer));
  EXPECT_EQ(list.unknown_fields().field_count(), 1);
  EXPECT_EQ(list.SerializeAsString(), newer);
}

TEST(FeatureListSchemaTest, TagListIsWrittenUnpacked) {
  FeatureListProto::FeatureTagVecProto tags;
  tags.add_tag_number_vec(1);
  tags.add_tag_number_vec(2);
  // Each tag repeats the field header 08, so two tags take four bytes.
  EXPECT_EQ(tags.SerializeAsString(), std::string("\x08\x01\x08\x02", 4));
  FeatureListProto::FeatureTagVecProto packed;
  // Here 0a announces a packed run of two bytes. Parsing accepts it, but writing returns to the
  // unpacked form, so the bytes of a rewritten list can differ while its tags stay equal.
  ASSERT_TRUE(packed.ParseFromString(std::string("\x0a\x02\x01\x02", 4)));
  EXPECT_EQ(packed.SerializeAsString(), tags.SerializeAsString());
}

}  // namespace
}  // namespace velantra::kavix
