/*
 * Builds EC2 snapshots and tags by hand and checks the records and names made from them, with no
 * AWS call involved. One test follows a fully filled snapshot field by field, under a local time
 * zone that is not GMT; the others run tables of states, progress texts and tag lists that include
 * the odd cases.
 */
#include "kavix/cloud/connectors/aws/ops/ebs_snapshot_extraction.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velantra::kavix::cloud::aws {
namespace {

using Aws::EC2::Model::Snapshot;
using Aws::EC2::Model::SnapshotState;
using Aws::EC2::Model::Tag;
using EBSSnapshot = AwsConnectorInterface::EBSSnapshot;

Tag MakeTag(const std::string& key, const std::string& value) {
  Tag t;
  t.SetKey(key);
  t.SetValue(value);
  return t;
}

// Local time in a zone far from UTC, put back afterwards: the texts must
// stay GMT.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string, since the pointer from getenv may not survive the
    // setenv below. An unset TZ leaves saved_ empty, which the destructor needs to tell apart from
    // a TZ set to "".
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // The C library takes up the new TZ for certain only after tzset, so both the change and the
    // way back call it.
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(EbsSnapshotExtractionTest, CompletedSnapshotWithTagsInOrderAndGmtTime) {
  // Kolkata is 5:30 ahead of GMT, so a text written in local time would say 18:06:00 instead of
  // the expected 12:36:00.
  ScopedTimeZone tz("Asia/Kolkata");
  Snapshot s;
  s.SetSnapshotId("snap-0123");
  s.SetVolumeId("vol-0456");
  s.SetVolumeSize(100);
  s.SetState(SnapshotState::completed);
  s.SetStateMessage("done");
  s.SetProgress("100%");
  // 2015-08-30T12:36:00.250Z.
  s.SetStartTime(Aws::Utils::DateTime(int64_t{1440938160250}));
  s.SetTags({MakeTag("Name", "backup"), MakeTag("owner", "ops")});
  const auto r = ExtractEBSSnapshot(s);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->snapshot_id, "snap-0123");
  EXPECT_EQ(r->volume_id, "vol-0456");
  EXPECT_EQ(r->volume_size_gb, 100);
  EXPECT_EQ(r->state, EBSSnapshot::kCompleted);
  EXPECT_EQ(r->state_message, "done");
  EXPECT_EQ(r->progress_percent, 100);
  EXPECT_EQ(r->start_time_msecs, 1440938160250);
  // The text has whole seconds only; the 250 ms survive in start_time_msecs alone.
  EXPECT_EQ(r->start_time_str, "Sun, 30 Aug 2015 12:36:00 GMT");
  ASSERT_EQ(r->tags.size(), 2u);
  EXPECT_EQ(r->tags[0].key, "Name");
  EXPECT_EQ(r->tags[0].value, "backup");
  EXPECT_EQ(r->tags[1].key, "owner");
  EXPECT_EQ(r->tags[1].value, "ops");
}

TEST(EbsSnapshotExtractionTest, StatesProgressAndEmptyTags) {
  const struct {
    SnapshotState state;
    EBSSnapshot::State want;
  } kStates[] = {{SnapshotState::pending, EBSSnapshot::kPending},
                 {SnapshotState::completed, EBSSnapshot::kCompleted},
                 {SnapshotState::error, EBSSnapshot::kError},
                 {SnapshotState::NOT_SET, EBSSnapshot::kStateNotSet},
                 {SnapshotState::recoverable, EBSSnapshot::kStateOther},
                 {SnapshotState::recovering, EBSSnapshot::kStateOther}};
  for (const auto& c : kStates) {
    Snapshot s;
    s.SetState(c.state);
    const auto r = ExtractEBSSnapshot(s);
    EXPECT_EQ(r->state, c.want) << static_cast<int>(c.state);
    EXPECT_TRUE(r->tags.empty());
  }
  const struct {
    const char* text;
    int32_t want;
  } kProgress[] = {{"", -1},   {"%", -1},    {"42%", 42}, {"0%", 0},   {"42", -1},
                   {"x%", -1}, {"101%", -1}, {"-1%", -1}, {"4 2%", -1}, {"99999999999%", -1}};
  for (const auto& c : kProgress) {
    Snapshot s;
    s.SetProgress(c.text);
    EXPECT_EQ(ExtractEBSSnapshot(s)->progress_percent, c.want) << '"' << c.text << '"';
  }
}

TEST(EbsSnapshotExtractionTest, NameIsTheFirstExactNameTag) {
  // "name" is passed over because case counts, and the search ends at "b", so the second "Name"
  // tag is not reached.
  EXPECT_EQ(EntityNameFromTags({MakeTag("name", "a"), MakeTag("Name", "b"), MakeTag("Name", "c")}),
            "b");
  // Another case, a trailing space and a longer key all fail to match.
  EXPECT_EQ(EntityNameFromTags({MakeTag("NAME", "a"), MakeTag("Name ", "b"), MakeTag("Names", "c")}),
            "");
  EXPECT_EQ(EntityNameFromTags({}), "");
  // A "Name" tag with an empty value gives the same result as no tags at all.
  EXPECT_EQ(EntityNameFromTags({MakeTag("Name", "")}), "");
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
