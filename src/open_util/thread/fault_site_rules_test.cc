#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_registry_internal.h"
#include "open_util/thread/fault_site_testing.h"

namespace velantra::thread {
namespace {

using Type = FaultSiteType;

class FaultSiteSpecTest : public FaultSiteTest {
 protected:
  // A fresh error site per call, with a probability the terms must override.
  std::string NewSite() {
    const std::string site = "site" + std::to_string(next_++);
    FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "rule", site, 1.0, 0, 0);
    return site;
  }
  static bool Eval(const std::string& site) {
    return FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "rule", site);
  }
  static std::vector<InjectionTerm> Terms(const std::string& site) {
    fault_internal::RegistryState* state = fault_internal::State();
    ScopedSpinLocker ssl(&state->fault_site_map_sl);
    const FaultSiteProperties* p =
        state->GetFaultSitePropertiesLocked(Type::kErrorSite, "rule", site);
    return {p->terms.begin(), p->terms.end()};
  }

 private:
  int next_ = 0;
};

TEST_F(FaultSiteSpecTest, EvaluationSequences) {
  struct Case {
    std::string rule;
    std::vector<bool> results;
  } cases[] = {
      {"return", {true, true, true}},
      {"2*return", {true, true, false, false}},
      {"1*skip->return", {false, true, true}},
      {"print(1)->return", {true, true}},
      {"print", {false, false}},
      {"2*print(1)->return", {true, true, true}},
      {"3*sleep(20)->return", {false, true, true}},
      {"sleep", {false, false}},  // The fired sleep term is gone; nothing is left.
      {"0%return", {false, false}},
      {"return->off", {true, true}},
      {"2*return->off->return", {true, true, true}},  // Expiry drops the off run.
      {"2*off->return", {false, false, true}},
  };
  for (const Case& c : cases) {
    const std::string site = NewSite();
    ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, c.rule))
        << c.rule;
    std::vector<bool> got;
    for (size_t i = 0; i < c.results.size(); ++i) got.push_back(Eval(site));
    EXPECT_EQ(got, c.results) << c.rule;
  }
}

TEST_F(FaultSiteSpecTest, FiringsAreCountedAndSleepReleasesTheLock) {
  const std::string site = NewSite();
  ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site,
                                                  "sleep(600)->return"));
  const std::string other = NewSite();
  const int64_t start = WallTime::NowUsecs();
  std::thread sleeper([&] { EXPECT_FALSE(Eval(site)); });
  // Once the sleep term is gone the sleeper is asleep without the lock, and
  // other sites evaluate at once.
  while (Terms(site).size() != 1) std::this_thread::yield();
  const int64_t other_start = WallTime::NowUsecs();
  EXPECT_TRUE(Eval(other));
  EXPECT_LT(WallTime::NowUsecs() - other_start, 400 * 1000);
  sleeper.join();
  EXPECT_GE(WallTime::NowUsecs() - start, 600 * 1000);

  EXPECT_TRUE(Eval(site));
  EXPECT_TRUE(Eval(site));
  EXPECT_EQ(FaultSiteRegistry::GetSiteFaultCount(Type::kErrorSite, "rule", site), 3);
  EXPECT_EQ(ErrorSite("rule", site).execution_count(), 3);
}

TEST_F(FaultSiteSpecTest, PrefixesAndArguments) {
  struct Case {
    std::string rule;
    int32_t probability;
    int32_t count;
    int32_t arg;
  } cases[] = {
      {"50%return", 500000, 0, 0},
      {"0.5%return", 5000, 0, 0},
      {".0001%return", 1, 0, 0},
      {"12.34567%return", 123457, 0, 0},
      {"12.34564%return", 123456, 0, 0},
      {"150%return", 1000000, 0, 0},
      {"100.5%return", 1000000, 0, 0},
      {"50%3*return", 500000, 3, 0},
      {"3*50%return", 500000, 3, 0},
      {"10%20%return", 200000, 0, 0},
      {"1.0*return", 1000000, 1, 0},
      {"99999999999*return", 1000000, INT32_MAX, 0},
      {"return(7)", 1000000, 0, 7},
      {"return(0x10)", 1000000, 0, 16},
      {"return(010)", 1000000, 0, 8},
      {"return(-3)", 1000000, 0, -3},
  };
  for (const Case& c : cases) {
    const std::string site = NewSite();
    ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, c.rule))
        << c.rule;
    const std::vector<InjectionTerm> terms = Terms(site);
    ASSERT_EQ(terms.size(), 1u) << c.rule;
    EXPECT_EQ(terms[0].type, InjectionType::kReturn) << c.rule;
    EXPECT_EQ(terms[0].probability, c.probability) << c.rule;
    EXPECT_EQ(terms[0].count, c.count) << c.rule;
    EXPECT_EQ(terms[0].arg, c.arg) << c.rule;
  }

  const std::string site = NewSite();
  ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, "50%return"));
  int fired = 0;
  for (int i = 0; i < 4000; ++i) fired += Eval(site);
  EXPECT_GT(fired, 1800);
  EXPECT_LT(fired, 2200);
}

TEST_F(FaultSiteSpecTest, SyntaxErrorsClearTheTerms) {
  const std::string bad[] = {
      "50return", "Return",   "ret",        "returns",     "return(",
      "return(5", "return->", "return panic", "0*return", "1.5*return",
      "",         ".%return", "return(x)",  "return(0x)", "5",
      "-return",  "return->->return", std::string("return\0->return", 15),
  };
  for (const std::string& rule : bad) {
    const std::string site = NewSite();
    // A working rule first: a failed one removes it too.
    ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, "return"));
    LogCapture logs;
    EXPECT_FALSE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, rule))
        << rule;
    EXPECT_NE(logs.text().find("Failed to set " + site + " to '"), std::string::npos);
    EXPECT_TRUE(Terms(site).empty()) << rule;
    // The rule stays in charge: the site's probability 1 is not used.
    EXPECT_FALSE(Eval(site)) << rule;
  }
  // An unknown site is refused without stopping the process.
  EXPECT_FALSE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", "nosuch", "return"));
}

TEST_F(FaultSiteSpecTest, LaterSpecsAppendAndResetSilencesTheSite) {
  const std::string site = NewSite();
  ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, "1*skip"));
  ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, "return"));
  EXPECT_FALSE(Eval(site));
  EXPECT_TRUE(Eval(site));

  FaultSiteRegistry::ResetFaultSiteSpec(Type::kErrorSite, "rule", site);
  EXPECT_TRUE(Terms(site).empty());
  EXPECT_FALSE(Eval(site));
}

TEST_F(FaultSiteSpecTest, TypeNames) {
  EXPECT_STREQ(InjectionTypeName(InjectionType::kOff), "Off");
  EXPECT_STREQ(InjectionTypeName(InjectionType::kSkip), "Skip");
  EXPECT_STREQ(InjectionTypeName(InjectionType::kEnd), "End");
}

using FaultSiteSpecDeathTest = FaultSiteSpecTest;

TEST_F(FaultSiteSpecDeathTest, PanicAndBadTypeAreFatal) {
  const std::string site = NewSite();
  ASSERT_TRUE(FaultSiteRegistry::SetFaultSiteSpec(Type::kErrorSite, "rule", site, "1*skip->panic"));
  EXPECT_FALSE(Eval(site));
  EXPECT_DEATH(Eval(site), site + " fired! Crashing...");
  EXPECT_DEATH(InjectionTypeName(static_cast<InjectionType>(9)),
               "Unrecognized InjectionType value: 9");
}

}  // namespace
}  // namespace velantra::thread
