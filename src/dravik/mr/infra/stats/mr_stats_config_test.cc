// The map-reduce service's statistics schema names are the defaults of an
// empty record.

#include <string>

#include <gtest/gtest.h>

#include "dravik/mr/infra/stats/mr_stats_config.pb.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/json_form.h"

namespace velantra::dravik::mr::stats {
namespace {

TEST(MrStatsConfigTest, SchemaNamesAreTheDefaults) {
  SchemaNamesProto names;
  EXPECT_EQ(names.dravik_cluster_stats_schema_name(), "DravikV2ClusterStats");
  EXPECT_EQ(names.dravik_storage_domain_stats_schema_name(), "DravikViewPoolStats");
  EXPECT_EQ(names.bookkeeper_stats_schema_name(), "BookKeeperStats");
  names.set_bookkeeper_stats_schema_name("");
  EXPECT_EQ(names.bookkeeper_stats_schema_name(), "");
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(names, &json).ok());
  EXPECT_EQ(json, R"({"bookkeeperStatsSchemaName":""})");
  EXPECT_EQ(schema_enum_testing::NameOf("velantra.dravik.mr.stats.UsageMetricsProto_Type", 17), "17");
  EXPECT_EQ(schema_enum_testing::NameOf("velantra.dravik.mr.stats.UsageMetricsProto_Type", 16),
            "kInodeBytesLogical");
}

}  // namespace
}  // namespace velantra::dravik::mr::stats
