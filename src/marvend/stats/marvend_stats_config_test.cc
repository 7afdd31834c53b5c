// The storage engine's statistics configuration is its defaults: the names
// and versions the management side reads from a record with no field set.

#include <string>

#include <gtest/gtest.h>

#include "marvend/stats/marvend_stats_config.pb.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::marvend::stats {
namespace {

// A default-constructed message is the whole input, so each expectation compares a getter with the
// default compiled into the schema. Changing a default, a field number or the number of fields in
// the schema has to be matched here.
TEST(MarvendStatsConfigTest, DefaultsAreTheConfiguration) {
  const MarvendStatsConfigProto config;
  // What the management data layer keeps as its schema names.
  EXPECT_EQ(config.cluster_logical_stats_schema_name(), "kMarvendClusterLogicalStats");
  EXPECT_EQ(config.viewpool_logical_stats_schema_name(), "kMarvendViewPoolLogicalStats");
  EXPECT_EQ(config.cluster_tier_physical_stats_schema_name(), "kMarvendClusterTierPhysicalStats");
  EXPECT_EQ(config.viewpool_tier_physical_stats_schema_name(), "kMarvendViewPoolTierPhysicalStats");
  EXPECT_EQ(config.view_stats_schema_name(), "kMarvendViewLogicalStats");
  const auto* type = MarvendStatsConfigProto::descriptor();
  // Stored and transmitted records identify a field by its number, not its name, so renumbering
  // would make old records decode wrongly even with the names intact. The lookup by name ties each
  // of the five schema-name fields above to its number.
  EXPECT_EQ(type->FindFieldByName("cluster_logical_stats_schema_name")->number(), 25);
  EXPECT_EQ(type->FindFieldByName("viewpool_logical_stats_schema_name")->number(), 23);
  EXPECT_EQ(type->FindFieldByName("cluster_tier_physical_stats_schema_name")->number(), 39);
  EXPECT_EQ(type->FindFieldByName("viewpool_tier_physical_stats_schema_name")->number(), 41);
  EXPECT_EQ(type->FindFieldByName("view_stats_schema_name")->number(), 47);
  // This counts every declared field, including those not named in this test, so adding or
  // removing one shows up here.
  EXPECT_EQ(type->field_count(), 141);

  // In days, 15768000 / 86400 is 182.5, about half a year, while the internal statistics on the
  // next line get 604800 / 86400, which is 7.
  EXPECT_EQ(config.time_to_live_secs(), 15768000);
  EXPECT_EQ(config.internal_stats_time_to_live_secs(), 604800);
  EXPECT_EQ(config.disk_stats_schema_name(), "kMarvendDiskStats");
  EXPECT_EQ(config.disk_stats_schema_version(), 5);
  EXPECT_EQ(config.viewpool_stats_schema_version(), 21);
  EXPECT_EQ(config.workload_stats_schema_name(), "");
  EXPECT_EQ(config.workload_stats_schema_version(), 0);
  EXPECT_EQ(config.workload_stats_id_attr(), "");
  EXPECT_EQ(config.admctl_component_node_stats_schema_name(), "kComponentNodeQosQueueStats");
  EXPECT_EQ(config.admctl_component_queue_stats_schema_name(), "kComponentQoSQueueStats");
  EXPECT_EQ(config.admctl_component_queue_cluster_stats_schema_name(), "kComponentQoSClusterStats");
}

TEST(MarvendStatsConfigTest, DefaultZeroSetIsWrittenAndUnusedNumbersKept) {
  MarvendStatsConfigProto config;
  // Reading an unset field yields its default and leaves it unset. The explicit set that follows
  // stores the same 0 but marks the field present, and presence is what decides whether it appears
  // in the JSON.
  EXPECT_EQ(config.object_perf_stats_schema_version(), 0);
  config.set_object_perf_stats_schema_version(0);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(config, &json).ok());
  EXPECT_EQ(json, R"({"objectPerfStatsSchemaVersion":0})");

  // Numbers 3 and 100 are not used.
  MarvendStatsConfigProto decoded;
  // 0x18 is 3 * 8 + 0, field 3 as a varint, holding 1. The bytes a0 06 give 0x20 + 6 * 128 = 800,
  // which is 100 * 8 + 0, so field 100 as a varint, holding 2.
  ASSERT_TRUE(schema_codec::Decode(std::string("\x18\x01\xa0\x06\x02", 5), &decoded).ok());
  EXPECT_EQ(schema_codec::TextForm(decoded), "/* 5 unknown bytes */ 3: 1 100: 2 ");
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(decoded, &wire).ok());
  // Unknown fields come back byte for byte, so a reader with this schema can rewrite a record
  // without losing what another schema put there.
  EXPECT_EQ(wire, std::string("\x18\x01\xa0\x06\x02", 5));
}

TEST(MarvendStatsConfigTest, Metrics) {
  const auto* metric = MarvendStatsConfigProto::Metric_descriptor();
  EXPECT_EQ(metric->value_count(), 348);
  EXPECT_EQ(metric->FindValueByNumber(51)->name(), "kCreateFileLatUsecs");
  EXPECT_EQ(metric->FindValueByNumber(52)->name(), "kCreateFileOps");
  EXPECT_EQ(metric->FindValueByNumber(53)->name(), "kCreateFileErr");
  // Numbers in a gap give a null descriptor, so a caller has to check before asking for the name.
  EXPECT_EQ(metric->FindValueByNumber(170), nullptr);
  EXPECT_EQ(metric->FindValueByNumber(1999), nullptr);
  // Protocol families between their markers.
  const struct {
    const char* begin;
    const char* end;
  } kFamilies[] = {{"kNFSv3Begin", "kNFSv3End"}, {"kNFSv4Begin", "kNFSv4End"}, {"kSMBBegin", "kSMBEnd"}};
  // The null checks are ASSERTs because the comparison dereferences both descriptors. Just the
  // order of the two markers is checked, not the values declared between them.
  for (const auto& f : kFamilies) {
    ASSERT_NE(metric->FindValueByName(f.begin), nullptr) << f.begin;
    ASSERT_NE(metric->FindValueByName(f.end), nullptr) << f.end;
    EXPECT_LT(metric->FindValueByName(f.begin)->number(), metric->FindValueByName(f.end)->number());
  }
  // Declared by family: the size percentiles right after device I/O.
  EXPECT_EQ(metric->value(11)->number(), 460);
}

}  // namespace
}  // namespace velantra::marvend::stats
