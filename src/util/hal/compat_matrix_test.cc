/*
 * Checks the finished compatibility table through its public functions. The first test covers its
 * shape: group sizes and ends, unique row names and which rows carry a model list. The second
 * picks single rows whose versions and model counts show that each kind of row was expanded as
 * intended. The helpers fetch a row by name and reduce it to plain lists.
 */
#include "util/hal/compat_matrix.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "util/hal/product_models.h"
#include "util/hal/release_versions.h"
#include "util/utils/version_util.h"

namespace velantra::hal {
namespace {

using Strs = std::vector<std::string>;

// Throws when the row is missing, so a wrong name fails the test with a message instead of
// dereferencing null.
const HardwareCompatibility& Row(const std::string& name) {
  const auto* r = GetHardwareCompatibility(name);
  if (!r) throw std::runtime_error("no row " + name);
  return *r;
}
Strs Versions(const std::string& name) {
  const auto& v = Row(name).compatible_versions_vec();
  return Strs(v.begin(), v.end());
}
// Keeps the row's order but drops strings that are not release versions, such as the appended
// "3.1_ucs", so front() is the oldest release left.
Strs Releases(const std::string& name) {
  Strs out;
  for (const auto& v : Versions(name)) {
    if (utils::IsReleaseVersion(v)) out.push_back(v);
  }
  return out;
}
size_t Models(const std::string& name) { return Row(name).compatible_hardware_models_vec_size(); }

TEST(CompatMatrixTest, GroupsAndRows) {
  ASSERT_EQ(HwCompatGroupAppliance().size(), 49u);
  EXPECT_EQ(HwCompatGroupAppliance().front(), GetProductModelName(43));
  EXPECT_EQ(HwCompatGroupAppliance().back(), "All Flash Node");
  ASSERT_EQ(HwCompatGroupAll().size(), 119u);
  EXPECT_EQ(HwCompatGroupAll().front(), "R1208WF");
  EXPECT_EQ(HwCompatGroupAll().back(), "Apollo4200Gen10H16");

  const auto& rows = AllHardwareCompatibilities();
  ASSERT_EQ(rows.size(), 156u);
  std::set<std::string> names;
  const std::set<std::string> all(HwCompatGroupAll().begin(), HwCompatGroupAll().end());
  int with_list = 0;
  for (const auto& r : rows) {
    // insert reports false for a name already present, which would mean two rows for one model.
    EXPECT_TRUE(names.insert(r.hardware_model()).second) << r.hardware_model();
    // Holds in both directions: a model in the full group must have a list, and a model outside it
    // must not.
    EXPECT_EQ(r.compatible_hardware_models_vec_size() > 0, all.contains(r.hardware_model()))
        << r.hardware_model();
    with_list += r.compatible_hardware_models_vec_size() > 0;
    // These strings must survive every constraint, including those that exclude 6.5.1 and 6.6
    // themselves.
    for (const char* always : {"master", "6.6.0b_ent", "6.5.1b_ent"}) {
      EXPECT_NE(std::find(r.compatible_versions_vec().begin(), r.compatible_versions_vec().end(),
                          always),
                r.compatible_versions_vec().end())
          << r.hardware_model();
    }
  }
  EXPECT_EQ(with_list, 119);
  // Every product model with a display name has a row but 111 and 124.
  for (const auto& row : KProductModelDB.ProductModelVec) {
    const int id = row->ProductModelID->Id;
    if (id == 0 || id == 111 || id == 124) continue;
    EXPECT_TRUE(names.contains(row->ProductModelID->Name)) << id;
  }
}

TEST(CompatMatrixTest, VersionAndModelLists) {
  for (const char* n : {"MicroCloudType1", "Ivybridge", "Microcloud"}) {
    EXPECT_EQ(Versions(n), kAllVersionStrings) << n;
  }
  EXPECT_EQ(Versions(GetProductModelName(2)), kAllVersionStrings);
  // "UCS" has no model list and the others do, yet all four share one constraint and the same two
  // appended versions.
  for (const char* n : {"UCS", "UCS-C240", "UCS-C240H4", "UCS-C240H10"}) {
    const Strs v = Versions(n);
    ASSERT_EQ(v.size(), 95u) << n;
    EXPECT_EQ(Strs(v.end() - 2, v.end()), (Strs{"2.8.1_UCS", "3.1_ucs"}));
    EXPECT_EQ(Releases(n).front(), "2.7");
  }
  for (const char* n : {"ROBO Node", "General Storage Node", "Dense Storage Node", "All Flash Node"}) {
    EXPECT_EQ(Versions(n).size(), 35u) << n;
  }
  EXPECT_EQ(Releases("SorvikAzure"), (Strs{"7.0", "7.1"}));
  EXPECT_EQ(Releases("Velantra in GCP NextGen"), (Strs{"6.8.1", "7.0", "7.1"}));
  const Strs hyperv = Releases("Verovod IRID on Hyperv");
  // The upper bound here is inclusive, so 4.1 itself is dropped and 4.1.1 stays.
  EXPECT_EQ(std::count(hyperv.begin(), hyperv.end(), "4.1.1"), 1);
  EXPECT_EQ(std::count(hyperv.begin(), hyperv.end(), "4.1"), 0);
  EXPECT_EQ(Versions("UCS-C240M5H8"), Versions("ProliantDl380Gen10H12"));  // <6.6 and <6.6.0

  // The appliance group's 49 names plus the vendor's own: 24 for UCS, 29 for Hp, 7 for Dell, 4 for
  // Lenovo and 2 for Intel.
  EXPECT_EQ(Models("UCS-C240M5H8"), 73u);
  EXPECT_EQ(Models("ProliantGen9"), 78u);
  EXPECT_EQ(Models("PowerEdgeR640"), 56u);
  EXPECT_EQ(Models("ThinkSystemSR650H4"), 53u);
  EXPECT_EQ(Models("R1208WF"), 51u);
  EXPECT_EQ(Models("UCS-C220M5RoboH4"), 0u);
  EXPECT_EQ(Models("Compute Node"), 124u);
  EXPECT_EQ(Models("Dezozoz Idizave on Kvm"), 123u);
  ASSERT_EQ(Models("Dezozoz Idizave 16TB"), 120u);
  // Index 119 is the entry appended after the 119 names of the full group.
  EXPECT_EQ(Row("Dezozoz Idizave 16TB").compatible_hardware_models_vec(119), "Dezozoz Idizave 16TB");
  const auto& app = Row("Compute Node").compatible_hardware_models_vec();
  // One comes from the full group and one from the appended editions, so repeats in a row are
  // expected.
  EXPECT_EQ(std::count(app.begin(), app.end(), "Dezozoz Idizave Hyperv"), 2);
  const auto& ucs = Row("UCS-C240M5H8").compatible_hardware_models_vec();
  EXPECT_EQ(std::count(ucs.begin(), ucs.end(), "ProliantGen9"), 0);
}

}  // namespace
}  // namespace velantra::hal
