/*
 * Checks the upgrade marking and the prefix routing decision against a test enabler, including the
 * requests that the enabler answers by ending the process. The tests look at the enabler's
 * recorded requests and scheduled passes, or install a feature list and read the decision back.
 */
#include "marvend/base/feature_readiness.h"

#include "marvend/base/component_context_testing.h"
#include "marvend/base/flags.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

namespace velantra::marvend {
namespace {

TEST(FeatureReadinessTest, MarksAllLegacyFeatures) {
  auto enabler = NewTestEnabler(false);
  // Work left over from creating the enabler could otherwise schedule passes that the difference
  // below would count.
  enabler->WaitForPendingWork();
  const int64_t passes_before = enabler->num_scheduled_passes();
  MarkFeatureReadyPostUpgrade(enabler);
  const auto requested = enabler->requested_features();
  EXPECT_EQ(requested.size(), 34u);
  EXPECT_TRUE(requested.count("kolvern_forever_incremental_archives_supported"));
  EXPECT_TRUE(requested.count("kolvern_adapter_throttler_enabled"));
  // 34 passes for 34 distinct names: each name caused its own pass, and a duplicate in the list
  // would make the two numbers differ.
  EXPECT_EQ(enabler->num_scheduled_passes() - passes_before, 34);
}

TEST(FeatureReadinessDeathTest, EnablerRefusesWhatItMustRefuse) {
  auto read_only = NewTestEnabler(true);
  // The message names the first entry of the list, so the very first request already dies.
  EXPECT_DEATH(MarkFeatureReadyPostUpgrade(read_only),
               "Features cannot be requested in read-only mode: "
               "marvend_enable_zstd_compression_algorithm");
  auto writable = NewTestEnabler(false);
  EXPECT_DEATH(writable->MarkFeatureReadyPostUpgradeUnsafe(
                   "netapp_snapdiff_immutability"),
               "Should not be enabled using MarkFeatureReadyPostUpgradeUnsafe");
  EXPECT_DEATH(writable->MarkFeatureReadyPostUpgradeUnsafe("no_such_feature"),
               "no_such_feature");
  EXPECT_DEATH(writable->feature_list_proto(),
               "Cannot read the feature list before initialization");
}

TEST(FeatureReadinessTest, PrefixRoutingFollowsFeatureAndFlag) {
  auto enabler = NewTestEnabler(false);
  auto context = std::make_shared<FakeComponentContext>(enabler);
  auto list = std::make_shared<kavix::FeatureListProto>();
  enabler->SetFeatureListForTesting(*list);
  EXPECT_FALSE(IsPrefixBasedObjReqsRoutingSupported(context));
  list = std::make_shared<kavix::FeatureListProto>();
  list->set_netapp_snapdiff_immutability(true);
  enabler->SetFeatureListForTesting(*list);
  EXPECT_TRUE(IsPrefixBasedObjReqsRoutingSupported(context));
  // Restores the flags when the test ends; without it the false below would carry over into later
  // tests of the same process.
  gflags::FlagSaver saver;
  FLAGS_marvend_s3_portal_prefix_based_object_req_routing_enabled = false;
  EXPECT_FALSE(IsPrefixBasedObjReqsRoutingSupported(context));
}

}  // namespace
}  // namespace velantra::marvend
