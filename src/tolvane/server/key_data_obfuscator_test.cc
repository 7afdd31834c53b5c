#include "tolvane/server/key_data_obfuscator.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::tolvane::server {
namespace {

TEST(KeyDataObfuscatorTest, TableHoldsTheThreeDefaultKeys) {
  const auto& table = KeyDataObfuscator::kAllSupportedTolvaneKeysVtable;
  EXPECT_EQ(table.size(), 3u);
  for (const char* key : {"cluster_config", "ivra_tenants", "ivra_users"}) {
    EXPECT_EQ(table.count(key), 1u) << key;
  }
  EXPECT_TRUE(FLAGS_enable_key_data_obfuscation);
  EXPECT_FALSE(FLAGS_is_key_data_obfuscation_permissive);
  EXPECT_EQ(FLAGS_tolvane_key_whitelist_for_tenants_iregex, "");
}

std::string ClusterConfig() {
  configs::ClusterConfigProto config;
  config.set_cluster_id(11);
  config.set_cluster_incarnation_id(22);
  config.set_cluster_name("secret-name");
  return config.SerializeAsString();
}

TEST(KeyDataObfuscatorTest, SettingsTable) {
  const std::string config = ClusterConfig();
  configs::ClusterConfigProto reduced_config;
  reduced_config.set_cluster_id(11);
  reduced_config.set_cluster_incarnation_id(22);
  const std::string reduced = reduced_config.SerializeAsString();
  const struct {
    const char* name;
    std::string regex;
    bool enabled;
    bool permissive;
    std::string tenant;
    std::string key;
    std::string data;
    std::string want;
    const char* want_log;  // Null: none looked for.
  } kCases[] = {
      {"no tenant", "", true, false, "", "cluster_config", config, config, nullptr},
      {"no tenant, regex set", "^nomatch$", true, false, "", "cluster_config", config, config,
       nullptr},
      {"table key clipped", "", true, false, "t1", "cluster_config", config, reduced,
       "MaybeClipKeyData called for key: cluster_config"},
      {"permissive keeps all", "", true, true, "t1", "cluster_config", config, config,
       "Using permissive key data obfuscation."},
      {"tenants record hidden", "", true, false, "t1", "ivra_tenants", "opaque", "", nullptr},
      {"users record permissive", "", true, true, "t1", "ivra_users", "opaque", "opaque",
       "Using permissive key data obfuscation."},
      {"key out of table", "", true, false, "t1", "other_key", "raw", "raw",
       "MaybeClipKeyData called for key: other_key"},
      {"regex misses", "^foo", true, false, "t1", "cluster_config", config, "",
       "Clearing key data as key doesn't match the supplied regex filter "
       "(--tolvane_key_whitelist_for_tenants_iregex): cluster_config, ^foo"},
      {"regex case-insensitive, inside the name", "CONFIG", true, false, "t1",
       "cluster_config", config, reduced, nullptr},
      {"regex hit, key out of table", "other", true, false, "t1", "my_other_key", "raw", "raw",
       nullptr},
      {"switch off", "", false, false, "t1", "cluster_config", config, config,
       "Key data obfuscation disabled."},
      {"switch off, regex still clears", "^x", false, false, "t1", "cluster_config", config, "",
       nullptr},
      {"bad regex hides", "(", true, false, "t1", "other_key", "raw", "", nullptr},
      {"table data that does not parse", "", true, false, "t1", "cluster_config", "\xff", "",
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    gflags::FlagSaver saver;
    FLAGS_tolvane_key_whitelist_for_tenants_iregex = c.regex;
    FLAGS_enable_key_data_obfuscation = c.enabled;
    FLAGS_is_key_data_obfuscation_permissive = c.permissive;
    LogCapture logs;
    std::string data = c.data;
    KeyDataObfuscator::MaybeClipKeyData(c.key, &data, c.tenant);
    EXPECT_EQ(data, c.want);
    if (c.want_log) {
      EXPECT_NE(logs.text().find(c.want_log), std::string::npos) << logs.text();
    }
  }
}

TEST(KeyDataObfuscatorTest, NullDataIsLeftAlone) {
  LogCapture logs;
  KeyDataObfuscator::MaybeClipKeyData("cluster_config", nullptr, "t1");
  KeyDataObfuscator::ClipClusterConfigKeyData(nullptr, "t1");
  EXPECT_EQ(logs.Count("Nothing to clip: no data"), 2);
}

}  // namespace
}  // namespace velantra::tolvane::server
