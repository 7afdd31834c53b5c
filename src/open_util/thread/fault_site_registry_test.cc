/*
 * Tests the fault-site registry through its public calls: declaring, deciding, changing,
 * resetting, counting and exporting sites, and the wire form of the export messages. The site
 * tests share a fixture, register sites directly or through the declaration macros, and read
 * results back from counts or an export. Random decisions are checked against wide bounds,
 * clock-driven ones against the time read just before and after. The last test uses the messages
 * alone, without the fixture.
 */
#include "open_util/thread/fault_site_registry.h"

#include <gtest/gtest.h>

#include <set>

#include "open_util/base/walltime.h"
#include "open_util/thread/fault_injector.pb.h"
#include "open_util/thread/fault_site_testing.h"

// Declared the way services declare their sites.
VELANTRA_CRASH_SITE(regtest_decl, before_write, 0.25);
// The windows 10 and 100 are stored as declared values; until a reset the site still decides by
// its probability of 0.5.
VELANTRA_ERROR_SITE(regtest_decl, rpc_error, 0.5, 10, 100);
// Its initializer runs with the framework off.
VELANTRA_ERROR_SITE(regtest_off, never_registered, 1.0, 0, 0);

namespace velantra::thread {
namespace {

using Type = FaultSiteType;

TEST_F(FaultSiteTest, FrameworkOffRegistersNothingAndNeverFires) {
  FLAGS_crash_injector_enabled = false;
  // With the flag off, InsertFaultSiteToMap returns before it touches a map, so running the
  // initializer leaves no trace.
  ModuleInitializer_error_site_regtest_off_never_registered();
  EXPECT_FALSE(FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "regtest_off",
                                                    "never_registered"));
  EXPECT_FALSE(
      FaultSiteRegistry::ShouldInjectErrorForEntity("regtest_off", "never_registered", 7));
  FaultInjectionSitesInfo info;
  FaultSiteRegistry::ExportToProto(&info);
  // Neither size can be negative, so a sum of 0 means both lists are empty.
  EXPECT_EQ(info.error_vec_size() + info.crash_vec_size(), 0);

  // Switched on later: the site was never registered, so it answers "no"
  // instead of failing.
  FLAGS_crash_injector_enabled = true;
  EXPECT_FALSE(FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "regtest_off",
                                                    "never_registered"));
  // An empty name shows that the export held no record for the site.
  EXPECT_EQ(ErrorSite("regtest_off", "never_registered").site_name(), "");
  EXPECT_EQ(FaultSiteRegistry::GetSiteFaultCount(Type::kErrorSite, "regtest_off",
                                                 "never_registered"),
            0);
  // Changing an unknown site is logged, not fatal.
  FaultSiteRegistry::SetFaultSiteProperties(Type::kErrorSite, "regtest_off", "never_registered",
                                            1.0, 0, 0, 0);
}

TEST_F(FaultSiteTest, DeclaredSitesAreExportedWithEveryField) {
  EXPECT_TRUE(GetModuleInitializercrash_site_regtest_decl_before_write());
  // The bodies of the declared initializers: the once-only wrappers would do
  // nothing on a repeated run, after the fixture emptied the registry.
  ModuleInitializer_crash_site_regtest_decl_before_write_body();
  ModuleInitializer_error_site_regtest_decl_rpc_error_body();
  // Cancel sites are never exported.
  SetSetting("cancel_injection_setting", "SET:regtest_decl:cancelled:1");
  // Fires at its very first evaluation: the non-empty setting lets the site be registered with
  // probability 0, then the setting is applied and raises it to 1, which no draw can miss.
  EXPECT_TRUE(FaultSiteRegistry::ShouldInjectFault(Type::kCancelSite, "regtest_decl", "cancelled"));

  FaultInjectionSitesInfo info;
  FaultSiteRegistry::ExportToProto(&info);
  ASSERT_EQ(info.crash_vec_size(), 1);
  ASSERT_EQ(info.error_vec_size(), 1);
  // Holds only if required fields are set even where the value is 0.
  EXPECT_TRUE(info.IsInitialized());
  const CrashInjectionSiteInfo& crash = info.crash_vec(0);
  EXPECT_EQ(crash.subsystem_name(), "regtest_decl");
  EXPECT_EQ(crash.site_name(), "before_write");
  // 0.25 and 0.5 are exact in binary, so widening the stored float to double changes nothing and
  // the comparison can be strict.
  EXPECT_DOUBLE_EQ(crash.probability(), 0.25);
  EXPECT_DOUBLE_EQ(crash.default_probability(), 0.25);
  EXPECT_EQ(crash.crash_count(), 0);
  EXPECT_EQ(crash.execution_count(), 0);
  const ErrorInjectionSiteInfo& error = info.error_vec(0);
  EXPECT_EQ(error.site_name(), "rpc_error");
  EXPECT_DOUBLE_EQ(error.default_probability(), 0.5);
  // Declared windows take effect only after a reset.
  EXPECT_EQ(error.default_error_window_msec(), 10);
  EXPECT_EQ(error.default_interval_window_msec(), 100);
  // A window of 0 must be present in the record, not left out, so that a reader can tell it from
  // an unset field.
  EXPECT_TRUE(error.has_error_window_msec());
  EXPECT_EQ(error.error_window_msec(), 0);
  EXPECT_EQ(error.interval_window_msec(), 0);

  // Appends to what the message holds.
  FaultSiteRegistry::ExportToProto(&info);
  EXPECT_EQ(info.crash_vec_size(), 2);
}

// Covers both certain cases and one random case, and checks that the site's own counts match what
// the callers saw.
TEST_F(FaultSiteTest, ProbabilityModeCountsExecutionsAndFirings) {
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "prob", "always", 1.0, 0, 0);
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "prob", "never", 0, 0, 0);
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "prob", "rare", 0.01, 0, 0);
  EXPECT_EQ(CountFires(Type::kErrorSite, "prob", "always", 100), 100);
  EXPECT_EQ(CountFires(Type::kErrorSite, "prob", "never", 100), 0);
  // The bounds lie about 7 standard deviations below and 8 above the expected 200, so a chance
  // failure is practically ruled out.
  const int rare = CountFires(Type::kErrorSite, "prob", "rare", 20000);
  EXPECT_GT(rare, 100);  // Expected 200, sd 14.
  EXPECT_LT(rare, 320);

  // Taken before the site is evaluated again below, because evaluations of a disabled site are
  // counted too.
  const ErrorInjectionSiteInfo rec = ErrorSite("prob", "rare");
  EXPECT_EQ(rec.execution_count(), 20000);
  EXPECT_EQ(rec.error_count(), rare);
  EXPECT_EQ(FaultSiteRegistry::GetSiteFaultCount(Type::kErrorSite, "prob", "rare"), rare);

  // Disable every error site, then reset them back.
  FaultSiteRegistry::DisableFaultSites(Type::kErrorSite, "", "");
  EXPECT_EQ(CountFires(Type::kErrorSite, "prob", "always", 50), 0);
  EXPECT_EQ(CountFires(Type::kErrorSite, "prob", "rare", 2000), 0);
  FaultSiteRegistry::ResetFaultSiteProbability(Type::kErrorSite, "", "");
  EXPECT_EQ(CountFires(Type::kErrorSite, "prob", "always", 50), 50);
  // Compares the two exported values with each other, since 0.01 stored as a float does not equal
  // the double literal 0.01.
  EXPECT_EQ(ErrorSite("prob", "rare").probability(), ErrorSite("prob", "rare").default_probability());
}

// Four error sites starting at 1 show which entries a call reaches: a whole subsystem, a single
// site, or nothing when a name is unknown.
TEST_F(FaultSiteTest, ResetAndDisableScopes) {
  for (const char* sub : {"scope_a", "scope_b"}) {
    for (const char* site : {"x", "y"}) {
      FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, sub, site, 1.0, 0, 0);
    }
  }
  // The same names as crash sites: another kind, untouched.
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kCrashSite, "scope_a", "x", 1.0, 0, 0);

  FaultSiteRegistry::DisableFaultSites(Type::kErrorSite, "scope_a", "");
  FaultSiteRegistry::DisableFaultSites(Type::kErrorSite, "scope_b", "y");
  EXPECT_EQ(ErrorSite("scope_a", "x").probability(), 0);
  EXPECT_EQ(ErrorSite("scope_a", "y").probability(), 0);
  EXPECT_EQ(ErrorSite("scope_b", "x").probability(), 1);
  EXPECT_EQ(ErrorSite("scope_b", "y").probability(), 0);
  // Each type has its own map, so the crash site with the same names keeps its value.
  EXPECT_EQ(CrashSite("scope_a", "x").probability(), 1);

  FaultSiteRegistry::ResetFaultSiteProbability(Type::kErrorSite, "scope_a", "");
  EXPECT_EQ(ErrorSite("scope_a", "x").probability(), 1);
  EXPECT_EQ(ErrorSite("scope_a", "y").probability(), 1);
  // The reset named scope_a, so the site disabled in scope_b must still be at 0.
  EXPECT_EQ(ErrorSite("scope_b", "y").probability(), 0);

  // Unknown scopes are logged and change nothing.
  FaultSiteRegistry::DisableFaultSites(Type::kErrorSite, "no_such", "");
  FaultSiteRegistry::ResetFaultSiteProbability(Type::kErrorSite, "scope_b", "no_such");
  EXPECT_EQ(ErrorSite("scope_b", "y").probability(), 0);
}

TEST_F(FaultSiteTest, IntervalModeFollowsTheWallClockAfterReset) {
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "interval", "site", 0, 10, 100);
  // Still in probability mode with probability 0.
  EXPECT_EQ(CountFires(Type::kErrorSite, "interval", "site", 200), 0);
  // Copies the declared windows 10 and 100 into the current ones; the interval above 0 is what
  // switches the site to the clock.
  FaultSiteRegistry::ResetFaultSiteProbability(Type::kErrorSite, "interval", "site");

  bool saw_fire = false;
  bool saw_quiet = false;
  // Until both kinds were seen (bounded): a loaded machine may leave the
  // test thread off the CPU for whole error windows.
  const int64_t end_usecs = WallTime::NowUsecs() + 30 * 1000 * 1000;
  while (!(saw_fire && saw_quiet) && WallTime::NowUsecs() < end_usecs) {
    const int64_t before = WallTime::NowUsecs() / 1000;
    const bool fired = FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "interval", "site");
    const int64_t after = WallTime::NowUsecs() / 1000;
    // Mirrors the registry's own comparison, remainder 10 included, so 11 of every 100 msecs count
    // as inside.
    const bool in_before = before % 100 <= 10;
    const bool in_after = after % 100 <= 10;
    // The decision reads the clock somewhere between the two readings, so its answer is known only
    // if both lie in the same interval and on the same side of the window. 1203 and 1207 are both
    // inside and are checked; 1209 and 1214 straddle the edge and are skipped; 1205 and 1304 are
    // in different intervals and are skipped too.
    if (before / 100 == after / 100 && in_before == in_after) {
      EXPECT_EQ(fired, in_before) << "at " << before;
    }
    (fired ? saw_fire : saw_quiet) = true;
  }
  EXPECT_TRUE(saw_fire);
  EXPECT_TRUE(saw_quiet);

  // An error window of 0 in interval mode never fires.
  FaultSiteRegistry::SetFaultSiteProperties(Type::kErrorSite, "interval", "site", 0, 0, 0, 100);
  // At remainder 0 the comparison 0 <= 0 would hold, so this relies on the registry treating an
  // empty error window separately.
  EXPECT_EQ(CountFires(Type::kErrorSite, "interval", "site", 500), 0);
}

// Asks twice for each id, which must give the same answer and must still count as two executions.
TEST_F(FaultSiteTest, EntityDecisionIsStablePerEntity) {
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "entity", "half", 0.5, 0, 0);
  int fired = 0;
  for (int64_t id = 0; id < 10000; ++id) {
    const bool first = FaultSiteRegistry::ShouldInjectErrorForEntity("entity", "half", id);
    EXPECT_EQ(FaultSiteRegistry::ShouldInjectErrorForEntity("entity", "half", id), first);
    fired += first;
  }
  // A fair coin would give 5000 with standard deviation 50, so the bounds allow 6 of them. The ids
  // are fixed and hashed, so the result does not vary from draw to draw.
  EXPECT_GT(fired, 4700);
  EXPECT_LT(fired, 5300);
  const ErrorInjectionSiteInfo rec = ErrorSite("entity", "half");
  EXPECT_EQ(rec.execution_count(), 20000);
  // Both calls for an entity that fires are counted, hence twice the number of firing ids.
  EXPECT_EQ(rec.error_count(), 2 * fired);
}

TEST_F(FaultSiteTest, CancelSitesRegisterOnFirstEvaluationOnceTheSettingIsSet) {
  // Framework on, cancel setting empty: nothing is registered.
  SetSetting("cancel_injection_setting", "");
  EXPECT_FALSE(FaultSiteRegistry::ShouldInjectFault(Type::kCancelSite, "cancel", "op"));
  // Also the answer for an unregistered site, which is what this one still is.
  EXPECT_EQ(FaultSiteRegistry::GetSiteFaultCount(Type::kCancelSite, "cancel", "op"), 0);

  SetSetting("cancel_injection_setting", "DISABLE:other");
  // The setting names another subsystem, but being non-empty is enough to register this site, with
  // probability 0. The next call depends on that, as it would change nothing for an unknown site.
  EXPECT_FALSE(FaultSiteRegistry::ShouldInjectFault(Type::kCancelSite, "cancel", "op"));
  FaultSiteRegistry::SetFaultSiteProperties(Type::kCancelSite, "cancel", "op", 1.0, 0, 0, 0);
  // Each of the 10 evaluations goes through registration again; had that replaced the entry, the
  // probability would have fallen back to 0.
  EXPECT_EQ(CountFires(Type::kCancelSite, "cancel", "op", 10), 10);
  // A later evaluation does not register it again (the probability stays).
  EXPECT_EQ(FaultSiteRegistry::GetSiteFaultCount(Type::kCancelSite, "cancel", "op"), 10);
}

TEST_F(FaultSiteTest, UniformRandomStaysInBounds) {
  // Equal bounds return lo without using the generator.
  EXPECT_EQ(FaultSiteRegistry::UniformRandom(5, 5), 5);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int v = FaultSiteRegistry::UniformRandom(0, 10);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 10);
    seen.insert(v);
  }
  // All 11 values must turn up, hi included. With 2000 draws the chance of missing one is
  // negligible.
  EXPECT_EQ(seen.size(), 11u);
}

using FaultSiteDeathTest = FaultSiteTest;

// GoogleTest runs suites whose name ends in DeathTest before the others. EXPECT_DEATH executes its
// statement in a child process, so a failed check leaves this process and its registry as they
// were. The patterns quote the text of the conditions, so rewording a CHECK means changing them
// here.
TEST_F(FaultSiteDeathTest, ProgrammingErrorsAreFatal) {
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "dup", "site", 0, 0, 0);
  EXPECT_DEATH(FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "dup", "site", 0, 0, 0),
               "\\(site_type == FaultSiteType::kCancelSite\\) \\|\\| rv.second site_name: site");
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kCancelSite, "dup", "site", 0, 0, 0);
  // Accepted without effect: the site keeps the probability 0 from the line above.
  FaultSiteRegistry::InsertFaultSiteToMap(Type::kCancelSite, "dup", "site", 1, 0, 0);

  EXPECT_DEATH(FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "", "site"),
               "subsystem_name.size\\(\\) > 0");
  EXPECT_DEATH(FaultSiteRegistry::SetFaultSiteProperties(Type::kErrorSite, "dup", "site", 1.5, 0,
                                                         0, 0),
               "probability <= 1.0");
  EXPECT_DEATH(FaultSiteRegistry::SetFaultSiteProperties(Type::kErrorSite, "dup", "site", 0, 5,
                                                         0, 0),
               "down_ms == 0");
  // Reading a count requires the framework on, whether or not the site is registered.
  FLAGS_crash_injector_enabled = false;
  EXPECT_DEATH(FaultSiteRegistry::GetSiteFaultCount(Type::kErrorSite, "dup", "site"),
               "FLAGS_crash_injector_enabled");
}

TEST(FaultInjectorProtoTest, WireFormAndRequiredFields) {
  FaultInjectionSitesInfo empty;
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  EXPECT_EQ(empty.DebugString(), "");

  // The declared probability travels in field 6 of a crash record and in
  // field 4 of an error record (tag = field << 3 | fixed64).
  CrashInjectionSiteInfo crash;
  crash.set_default_probability(0.5);
  // With a single field set, the first byte is that field's tag: (6 << 3) | 1 is 49. Partial
  // serialization is needed because other required fields are missing.
  EXPECT_EQ(static_cast<uint8_t>(crash.SerializePartialAsString()[0]), (6 << 3) | 1);
  ErrorInjectionSiteInfo error;
  error.set_default_probability(0.5);
  // Here the tag is (4 << 3) | 1, which is 33.
  EXPECT_EQ(static_cast<uint8_t>(error.SerializePartialAsString()[0]), (4 << 3) | 1);

  FaultInjectionSitesInfo info;
  CrashInjectionSiteInfo* rec = info.add_crash_vec();
  rec->set_subsystem_name("s");
  rec->set_site_name("t");
  rec->set_probability(0.1);
  rec->set_crash_count(1);
  rec->set_execution_count(2);
  // The declared probability is the one required field still missing; setting it is enough to make
  // the whole message complete.
  EXPECT_FALSE(info.IsInitialized());
  rec->set_default_probability(0.2);
  EXPECT_TRUE(info.IsInitialized());
  FaultInjectionSitesInfo parsed;
  ASSERT_TRUE(parsed.ParseFromString(info.SerializeAsString()));
  EXPECT_DOUBLE_EQ(parsed.crash_vec(0).default_probability(), 0.2);
}

}  // namespace
}  // namespace velantra::thread
