/*
 * Guards the built-in memory tables against slips in editing. One test adds up each configuration
 * and compares key count, percentages and fixed sizes with known totals, so a changed limit shows
 * even where no single entry is checked. The other looks at chosen entries, at the size map and at
 * the JSON form of a single limit.
 */
#include "util/hal/memory_limit.h"

#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"

namespace velantra::hal {
namespace {

struct Sums {
  double pct = 0;
  int pct_entries = 0;
  int64_t fixed_mb = 0;
};

Sums SumOf(const MemoryLimitConfig& cfg) {
  Sums s;
  for (const auto& [key, limit] : cfg.MemoryLimitMap) {
    // Counting the entries as well as their sum catches a percentage entry turned into a fixed
    // size while another one makes up the difference.
    if (limit.Percentage != 0) {
      s.pct += limit.Percentage;
      ++s.pct_entries;
    }
    // A disabled limit reserves nothing, so the 300 MB that tamble_exec keeps in the 16G table
    // stays out of that sum.
    if (!limit.Disabled) s.fixed_mb += limit.SizeInMB;
  }
  return s;
}

// The schema names ServiceName 20 "ostravin" and 45 "kavix_proxy", so two
// of the 41 sample keys fall together with written-out keys; those keep
// their written-out limits, and the table's sums lose the two 100 MB
// entries (the 6G ones 50 and 30 MB).
TEST(MemoryLimitTest, ConfigurationsBySum) {
  ASSERT_EQ(configs::ClusterConfigProto_Bulletin_ServiceName_Name(20), "ostravin");
  struct Case {
    const MemoryLimitConfig* cfg;
    size_t keys;
    double pct;
    int pct_entries;
    int64_t fixed_mb;
  };
  // The 6G rows add up to exactly 6000 MB before the two overwritten entries of 50 and 30 MB drop
  // out, which leaves 5920. An intended change to a limit needs its total changed here too.
  for (const Case& c : std::vector<Case>{{&kSampleMixedMemLimitCfg64G, 39, 100, 10, 15680 - 200},
                                         {&kSampleMixedMemLimitCfg32G, 39, 100, 9, 8850 - 200},
                                         {&kSampleMixedMemLimitCfg16G, 39, 100, 8, 7470 - 200},
                                         {&kSampleMixedMemLimitCfg6G, 39, 0, 0, 6000 - 80},
                                         {&kSorvikNoCacheMemLimitCfg, 15, 100, 2, 2450},
                                         {&kSorvikCacheMemLimitCfg, 15, 100, 3, 2100}}) {
    const Sums s = SumOf(*c.cfg);
    EXPECT_EQ(c.cfg->MemoryLimitMap.size(), c.keys);
    // The percentages are small whole numbers, which a double holds exactly, so the sum does not
    // depend on the map's iteration order.
    EXPECT_DOUBLE_EQ(s.pct, c.pct);
    EXPECT_EQ(s.pct_entries, c.pct_entries);
    EXPECT_EQ(s.fixed_mb, c.fixed_mb);
    EXPECT_LE(s.fixed_mb, FLAGS_max_cfg_size_mb);
    EXPECT_TRUE(c.cfg->ToJson().Write().starts_with("{\n \"AppsMemoryReservation\": {},"));
  }
}

TEST(MemoryLimitTest, EntriesByServiceAndSize) {
  const auto& m16 = kSampleMixedMemLimitCfg16G.MemoryLimitMap;
  EXPECT_EQ(m16.at("tamble_exec"), (MemoryLimit{300, 0, true}));
  // The 6G entry has size 0 but is marked disabled, which sets it apart from a default
  // MemoryLimit.
  EXPECT_EQ(kSampleMixedMemLimitCfg6G.MemoryLimitMap.at("tamble_exec"), (MemoryLimit{0, 0, true}));
  EXPECT_EQ(kSampleMixedMemLimitCfg64G.MemoryLimitMap.at("elasticsearch").Percentage, 2);
  EXPECT_EQ(kSampleMixedMemLimitCfg32G.MemoryLimitMap.at("elasticsearch").SizeInMB, 400);
  EXPECT_EQ(kSampleMixedMemLimitCfg32G.MemoryLimitMap.at("kolvern_exec").Percentage, 2);
  EXPECT_EQ(m16.at("kolvern_exec").SizeInMB, 410);
  // 550 is the written-out limit; 100 would mean that the row derived from service 45 had won.
  EXPECT_EQ(kSampleMixedMemLimitCfg64G.MemoryLimitMap.at("kavix_proxy_exec").SizeInMB, 550);
  EXPECT_EQ(kSampleMixedMemLimitCfg64G.MemoryLimitMap.at("opensearch_exec").SizeInMB, 400);
  // This key comes from service 29 and the suffix "worker_exec", so the check also pins the
  // schema's name for that service.
  EXPECT_EQ(kSorvikCacheMemLimitCfg.MemoryLimitMap.at("pravikworker_exec").SizeInMB, 100);
  EXPECT_FALSE(kSorvikCacheMemLimitCfg.MemoryLimitMap.contains("smb_proxy_exec"));
  EXPECT_FALSE(kSorvikNoCacheMemLimitCfg.MemoryLimitMap.contains("marvend_exec"));
  EXPECT_EQ(kBuiltInConfigMap.size(), 4u);
  // Compares addresses: the map must lead to the constant itself and not to an equal copy.
  EXPECT_EQ(kBuiltInConfigMap.at(16000), &kSampleMixedMemLimitCfg16G);
  EXPECT_FALSE(kBuiltInConfigMap.contains(8000));
  EXPECT_TRUE(KSorvikExclusiveServiceNamesMap.empty());
  EXPECT_EQ(MemoryLimit{}.ToJson().Write(), "{}");
  EXPECT_EQ((MemoryLimit{300, 0, true}).ToJson().Write(),
            "{\n \"SizeInMB\": 300,\n \"Disabled\": true\n}");
}

}  // namespace
}  // namespace velantra::hal
