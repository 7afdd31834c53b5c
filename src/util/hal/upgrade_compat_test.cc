#include "util/hal/upgrade_compat.h"

#include <algorithm>
#include <set>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"
#include "util/hal/release_versions.h"

namespace velantra::hal {
namespace {

using Strs = std::vector<std::string>;

Strs List(const std::string& release) {
  const auto* r = GetUpgradeCompatibility(release);
  EXPECT_NE(r, nullptr) << release;
  return r ? Strs(r->compatible_versions_vec().begin(), r->compatible_versions_vec().end())
           : Strs{};
}

TEST(UpgradeCompatTest, RecordsAndTheirLists) {
  const auto& all = AllUpgradeCompatibilities();
  ASSERT_EQ(all.size(), 107u);
  std::set<std::string> releases;
  int stop_the_world = 0;
  for (const auto& r : all) {
    EXPECT_TRUE(releases.insert(r.upgrade_version()).second) << r.upgrade_version();
    const auto& list = r.compatible_versions_vec();
    if (r.upgrade_version() != "6.1") EXPECT_EQ(list[list.size() - 1], r.upgrade_version());
    EXPECT_EQ(r.has_stop_the_world_source_version_constraints(),
              r.stop_the_world_service_vec_size() > 0)
        << r.upgrade_version();
    stop_the_world += r.stop_the_world_service_vec_size() > 0;
  }
  EXPECT_EQ(stop_the_world, 4 + 2 + 13 + 29 + 4 + 6);
  // Releases with a record that the version list lacks, and the reverse.
  Strs missing;
  for (const auto& r : releases) {
    if (std::find(kAllVersionStrings.begin(), kAllVersionStrings.end(), r) ==
        kAllVersionStrings.end()) {
      missing.push_back(r);
    }
  }
  EXPECT_EQ(missing, (Strs{"2.8.1_UCS", "3.1_ucs", "6.1corlint", "mcm1.0.0", "mcm1.1.0"}));
  EXPECT_EQ(GetUpgradeCompatibility("master"), nullptr);
  EXPECT_EQ(GetUpgradeCompatibility("staging"), nullptr);

  Strs ucs = List("3.1_ucs"), next = List("3.1.1");
  ASSERT_EQ(ucs.size(), 10u);
  ASSERT_EQ(next.size(), 10u);
  EXPECT_EQ(Strs(ucs.begin(), ucs.end() - 1), Strs(next.begin(), next.end() - 1));
  EXPECT_EQ(ucs.back(), "3.1_ucs");
  EXPECT_EQ(List("2.8.1_UCS"), (Strs{"2.7.1", "2.7.2", "2.7.3", "2.8", "2.8.1", "2.8.1_UCS"}));
  EXPECT_EQ(List("2.8.1").size(), 5u);
  EXPECT_EQ(List("6.1"), (Strs{"5.0.2", "5.1", "6.0", "6.0.0", "6.0.1", "6.1", "6.1corlint"}));
  EXPECT_EQ(List("6.1corlint"), (Strs{"5.0.2", "5.1", "6.0", "6.0.0", "6.0.1", "6.1corlint"}));
  EXPECT_EQ(List("6.6").size(), 20u);
  EXPECT_EQ(List("6.6").front(), "6.0");
  EXPECT_EQ(List("6.6.0"), (Strs{"6.4.1", "6.5.1", "6.6", "6.6.0"}));
  EXPECT_EQ(List("wenrith20220701").size(), 36u);
  EXPECT_EQ(List("wenrith20220801").size(), 36u);
  const Strs w0801 = List("wenrith20220801");
  EXPECT_EQ(std::count(w0801.begin(), w0801.end(), "wenrith20220701"), 0);
  EXPECT_EQ(List("wenrithmaster").size(), 33u);
  EXPECT_EQ(List("wenrith20211201").size(), 33u);
}

// Service names come from the landed schema's ServiceName names.
TEST(UpgradeCompatTest, StopTheWorldGroups) {
  auto name = [](int v) { return configs::ClusterConfigProto_Bulletin_ServiceName_Name(v); };
  const auto* r51 = GetUpgradeCompatibility("5.1");
  EXPECT_EQ(Strs(r51->stop_the_world_service_vec().begin(), r51->stop_the_world_service_vec().end()),
            (Strs{name(10), name(5)}));
  EXPECT_EQ(r51->stop_the_world_source_version_constraints(), "< 4.0");
  EXPECT_FALSE(GetUpgradeCompatibility("5.1.1")->has_stop_the_world_source_version_constraints());
  EXPECT_EQ(GetUpgradeCompatibility("2.7")->stop_the_world_service_vec(0), name(1));
  EXPECT_EQ(GetUpgradeCompatibility("6.6")->stop_the_world_source_version_constraints(), "< 6.6");
  EXPECT_EQ(GetUpgradeCompatibility("6.7")->stop_the_world_source_version_constraints(), "< 6.5");
  EXPECT_EQ(GetUpgradeCompatibility("6.6.1")->stop_the_world_service_vec(2), name(46));
}

// A record read with a field the schema lacks keeps it when written again.
TEST(UpgradeCompatTest, UnknownFieldsAreKept) {
  UpgradeCompatibility r = *GetUpgradeCompatibility("3.5");
  std::string wire = r.SerializeAsString();
  wire += std::string("\x32\x03xyz", 5);  // field 6, a text
  UpgradeCompatibility read;
  ASSERT_TRUE(read.ParseFromString(wire));
  EXPECT_EQ(read.SerializeAsString(), wire);
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(r, &json).ok());
  EXPECT_NE(json.find("\"upgradeVersion\":\"3.5\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"stopTheWorldSourceVersionConstraints\":"), std::string::npos) << json;
}

}  // namespace
}  // namespace velantra::hal
