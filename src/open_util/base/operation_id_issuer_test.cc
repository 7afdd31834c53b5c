/*
 * Exercises the issuer with a hand-set clock and hang time, so each hang verdict can be checked to
 * the microsecond. The cases cover releases out of order, the exact threshold, a restart after
 * idling, refused releases and a missing hang time getter.
 */
#include "open_util/base/operation_id_issuer.h"

#include <gtest/gtest.h>

namespace velantra {
namespace {

// The lambdas read the fixture's members at each call, so a test moves time or changes the limit
// by plain assignment.
class OperationIdIssuerTest : public ::testing::Test {
 protected:
  int64_t now_usecs_ = 0;
  int hung_secs_ = 10;
  OperationIdIssuer issuer_{[this] { return now_usecs_; },
                            [this] { return hung_secs_; }};
};

TEST_F(OperationIdIssuerTest, ReleaseOutOfOrderMovesTheOldest) {
  EXPECT_EQ(issuer_.HungOperationId(), -1);
  EXPECT_EQ(issuer_.LatestContiguousReleasedOpId(), -1);
  EXPECT_EQ(issuer_.Allocate(), 0);
  EXPECT_EQ(issuer_.Allocate(), 1);
  EXPECT_EQ(issuer_.Allocate(), 2);

  now_usecs_ = 20000000;
  EXPECT_TRUE(issuer_.Release(1));  // not the oldest: its clock stays
  EXPECT_EQ(issuer_.LatestContiguousReleasedOpId(), -1);
  // The clock of id 0 still dates from its allocation at 0, and 20 s exceeds the 10 s limit.
  EXPECT_EQ(issuer_.HungOperationId(), 0);

  EXPECT_TRUE(issuer_.Release(0));  // 2 becomes the oldest, clock restarts
  EXPECT_EQ(issuer_.LatestContiguousReleasedOpId(), 1);
  EXPECT_EQ(issuer_.HungOperationId(), -1);
  // One microsecond past the restart at 20000000 plus the limit of 10000000.
  now_usecs_ = 30000001;
  EXPECT_EQ(issuer_.HungOperationId(), 2);

  EXPECT_TRUE(issuer_.Release(2));
  EXPECT_EQ(issuer_.LatestContiguousReleasedOpId(), 2);
  EXPECT_EQ(issuer_.HungOperationId(), -1);
}

TEST_F(OperationIdIssuerTest, HangThresholdAndProgress) {
  issuer_.Allocate();  // at clock 0
  issuer_.Allocate();
  now_usecs_ = 10000000;
  EXPECT_EQ(issuer_.HungOperationId(), -1);
  now_usecs_ = 10000001;
  EXPECT_EQ(issuer_.HungOperationId(), 0);

  // The clock is set back so that progress is recorded at 5 s, which puts the new deadline at 15
  // s.
  now_usecs_ = 5000000;
  issuer_.ReportProgress(0);
  now_usecs_ = 15000000;
  issuer_.ReportProgress(1);  // not the oldest: ignored
  EXPECT_EQ(issuer_.HungOperationId(), -1);
  now_usecs_ = 15000001;
  EXPECT_EQ(issuer_.HungOperationId(), 0);
  hung_secs_ = 20;  // read anew on every check
  // The deadline is now 5000000 + 20000000 = 25000000, ahead of the clock at 15000001.
  EXPECT_EQ(issuer_.HungOperationId(), -1);
}

// Releasing id 0 leaves the timestamp at 0. Unless Allocate restarted it at 100 s, id 1 would look
// hung at 105 s; with the restart only 5 s have passed.
TEST_F(OperationIdIssuerTest, NewIdAfterIdleStartsItsOwnClock) {
  issuer_.Release(issuer_.Allocate());
  now_usecs_ = 100000000;
  issuer_.Allocate();
  now_usecs_ = 105000000;
  EXPECT_EQ(issuer_.HungOperationId(), -1);
}

TEST_F(OperationIdIssuerTest, DoubleOrUnknownReleaseIsRefused) {
  issuer_.Allocate();  // 0
  issuer_.Allocate();  // 1
  EXPECT_FALSE(issuer_.Release(5));
  EXPECT_FALSE(issuer_.Release(-1));
  EXPECT_TRUE(issuer_.Release(1));
  EXPECT_FALSE(issuer_.Release(1));
  // A released set holding only [1, 2): 0 is still the oldest.
  EXPECT_EQ(issuer_.LatestContiguousReleasedOpId(), -1);
  now_usecs_ = 10000001;
  EXPECT_EQ(issuer_.HungOperationId(), 0);
  // A refused release of a future id must not later hide id 2.
  EXPECT_FALSE(issuer_.Release(2));
  EXPECT_TRUE(issuer_.Release(0));
  EXPECT_EQ(issuer_.Allocate(), 2);
  EXPECT_EQ(issuer_.LatestContiguousReleasedOpId(), 1);
}

// An empty std::function tests false, so the CHECK in the constructor fails, and its message names
// the member.
TEST(OperationIdIssuerDeathTest, NeedsAHangTime) {
  EXPECT_DEATH(OperationIdIssuer([] { return int64_t{0}; }, nullptr),
               "hung_time_secs_getter_");
}

}  // namespace
}  // namespace velantra
