#include "util/hal/release_versions.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "util/utils/version_util.h"

namespace velantra::hal {
namespace {

using Strs = std::vector<std::string>;

Strs Versions(const std::string& constraint) {
  auto [out, err] = getVersions(constraint);
  EXPECT_FALSE(err) << constraint << ": " << err.text();
  return out;
}

TEST(ReleaseVersionsTest, AllVersionStrings) {
  ASSERT_EQ(kAllVersionStrings.size(), 111u);
  EXPECT_EQ(kAllVersionStrings.front(), "master");
  EXPECT_EQ(kAllVersionStrings[102], "wenrith20220801");
  EXPECT_EQ(kAllVersionStrings[103], "cloud_datapath_team");
  EXPECT_EQ(kAllVersionStrings.back(), "vorlinde_staging");
  EXPECT_EQ(std::set<std::string>(kAllVersionStrings.begin(), kAllVersionStrings.end()).size(),
            111u);
}

TEST(ReleaseVersionsTest, SelectionByConstraint) {
  EXPECT_EQ(Versions(">=1.0, < 1.2"), (Strs{"1.0", "1.0.1", "1.1", "1.1.1"}));
  EXPECT_EQ(Versions(">=1.0, <=4.1").back(), "4.1");
  EXPECT_EQ(Versions(">=1.0, <=6.1").back(), "6.1.0");
  EXPECT_EQ(Versions(">=1.0, <6.6").size(), 69u);
  EXPECT_EQ(Versions(">=1.0, <6.6"), Versions(">=1.0, <6.6.0"));
  EXPECT_EQ(Versions(">=1.0, <6.6").back(), "6.5.1");
  const Strs all = Versions("");
  EXPECT_EQ(all.size(), 77u);
  EXPECT_EQ(std::count(all.begin(), all.end(), "6.5.1b_ent"), 0);
  EXPECT_EQ(Versions("~>6.5"), (Strs{"6.5", "6.5.0", "6.5.1", "6.6", "6.6.0", "6.6.1", "6.7",
                                     "6.8", "6.8.1"}));
  EXPECT_EQ(Versions("~>6.5.1"), (Strs{"6.5.1"}));
  EXPECT_EQ(Versions("\t= 2.10 "), (Strs{"2.10"}));
  EXPECT_EQ(Versions("!=1.0,>0.1,<1.1"), (Strs{"1.0.1"}));

  const Strs rest = getAllVersionsExcept(Versions(">=1.0, <7.1"));
  ASSERT_EQ(rest.size(), 35u);
  EXPECT_EQ(Strs(rest.begin(), rest.begin() + 5),
            (Strs{"master", "6.6.0b_ent", "6.5.1b_ent", "7.1", "master_helmvar_ga"}));
  EXPECT_EQ(getAllVersionsExcept({}), kAllVersionStrings);
  EXPECT_EQ(getAllVersionsExcept({"6.5"}).size(), 110u);
}

// Outside constraints are errors for the caller, never a stop.
TEST(ReleaseVersionsTest, MalformedConstraintIsAnError) {
  for (const char* bad : {">= v1.0", "1.0 || 2.0", ">=1.0,", "=>1.0", ">=1.0.0.0"}) {
    auto [out, err] = getVersions(bad);
    EXPECT_TRUE(err.text().starts_with("Malformed constraint: ")) << bad << ": " << err.text();
    EXPECT_TRUE(out.empty());
  }
  EXPECT_TRUE(getVersions(">=99999999999").second.text().starts_with("Error parsing version: "));
  EXPECT_THROW(utils::CheckSemVersionConstraints("1.0", "=>1"), utils::FatalStop);
}

TEST(ReleaseVersionsTest, CopiesAreIndependent) {
  EXPECT_TRUE(copyStrs({}).empty());
  const Strs row = {"2.8", "2.8.1"};
  Strs copy = copyStrs(row);
  copy.push_back("2.8.1_UCS");
  EXPECT_EQ(row.size() + 1, copy.size());
}

}  // namespace
}  // namespace velantra::hal
