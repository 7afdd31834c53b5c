/*
 * Pins the text of the database keys and the behaviour of the helpers that read keys, session
 * resources and notifications back. Expected keys are spelled out as literals, so a changed prefix
 * or separator fails here before it strands records stored under the old one. Ordinary results are
 * tested in process, while broken invariants go through EXPECT_DEATH, whose patterns match the
 * text of the failing CHECK; rewording such a condition in the helpers means changing the pattern
 * too.
 */
#include "tolvane/server/db/db_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velantra::tolvane::server {
namespace {

using stub::ClientNotification;
using RR = SessionRecord::RegisteredRequest;

// The threadsafe style starts the test binary afresh for a death statement, so statements ahead of
// it in the test body run again in the child. The flag is global to the process, hence the save
// and restore around a test.
class DbUtilsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, saved_style_); }
  std::string saved_style_;
};

TEST(DbUtilsTest, KeyBuilders) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {DbUtils::GetDbKeyForSessionRecord(42), "Session:42"},
      {DbUtils::GetDbKeyForSessionRecord(-7), "Session:-7"},
      {DbUtils::GetDbKeyForKeyRecord("a:b"), "Key:a:b"},
      {DbUtils::GetDbKeyForLockRecord(""), "Lock:"},
      {DbUtils::GetDbKeyForNamespaceRecord("ns"), "Namespace:ns"},
      {DbUtils::GetDbKeyForConstituentRecord("ns1", 5), "Constituent:ns1:5"},
      {DbUtils::GetDbKeyForActiveNotificationRecord(3), "ActiveNotification:3"},
      {DbUtils::GetDbKeyForAppliedIncrementsRecord(12), "AppliedIncrements:12"},
      {DbUtils::GetDbKeyForOpClockRecord(), "OpClocks:"},
      {DbUtils::GetDbKeyForOpClockBucketCacheRecord(900), "OpClocksCache:900"},
      {DbUtils::GetDbKeyForDataFormatRecord(), "DataFormat:"},
      {DbUtils::GetDbKeyForSessionIdGenerator(), "IdGenSession:"},
      {DbUtils::GetDbKeyForIncarnationIdGenerator(), "IdGenIncarnation:"},
      {DbUtils::GetDbKeyForNewLockSequencerGenerator(), "NewLockSequencerGenerator:"},
      {DbUtils::GetDbKeyForActiveNotificationRecordIdGenerator(),
       "IdActiveNotificationGenerator:"},
  };
  // Builders and SanityCheckDbKey have to agree: a new prefix must be known to both.
  for (const auto& [built, want] : cases) {
    EXPECT_EQ(built, want);
    EXPECT_TRUE(DbUtils::SanityCheckDbKey(built)) << built;
  }
  // A key name may hold a NUL: three bytes after the four of the prefix give seven, where a
  // builder going through a C string would stop at five.
  EXPECT_EQ(DbUtils::GetDbKeyForKeyRecord(std::string("a\0b", 3)), std::string("Key:a\0b", 7));
  EXPECT_STREQ(DbUtils::kSessionPrefixStr, "Session:");
}

TEST(DbUtilsTest, SanityCheckDbKey) {
  // The prefix alone decides here: Session:abc passes, though ExtractSessionIdFromDbKey dies on
  // the same key.
  for (const char* key : {"Key:", "Session:abc", "OpClocksCache:900", "Constituent:", "Lock:x"}) {
    EXPECT_TRUE(DbUtils::SanityCheckDbKey(key)) << key;
  }
  // The single-record keys must match whole, so OpClocks:x and IdGenSession:1 are refused; the
  // others fail on case, a missing colon or no prefix at all.
  for (const char* key : {"OpClocks:x", "session:1", "", "DataFormat", "IdGenSession:1", "Keys"}) {
    EXPECT_FALSE(DbUtils::SanityCheckDbKey(key)) << key;
  }
}

TEST(DbUtilsTest, ExtractSessionIdFromDbKey) {
  int64_t id = 99;
  EXPECT_TRUE(DbUtils::ExtractSessionIdFromDbKey("Session:12", &id));
  EXPECT_EQ(id, 12);
  EXPECT_TRUE(DbUtils::ExtractSessionIdFromDbKey("Session:-3", &id));
  EXPECT_EQ(id, -3);
  // Reset to a value that no key here contains, so that a write on the false path would show.
  id = 99;
  EXPECT_FALSE(DbUtils::ExtractSessionIdFromDbKey("Key:Session:12", &id));
  EXPECT_FALSE(DbUtils::ExtractSessionIdFromDbKey("Session", &id));
  EXPECT_EQ(id, 99);
}

TEST_F(DbUtilsDeathTest, SessionKeyWithoutNumberIsFatal) {
  int64_t id = 0;
  EXPECT_DEATH(DbUtils::ExtractSessionIdFromDbKey("Session:abc", &id),
               "ToInteger\\(key.c_str\\(\\) \\+ strlen\\(kSessionPrefixStr\\), session_id\\)");
  // Twenty digits exceed the int64_t maximum of 9223372036854775807; overflow is fatal like a
  // suffix of letters, not clamped.
  EXPECT_DEATH(DbUtils::ExtractSessionIdFromDbKey("Session:99999999999999999999", &id),
               "ToInteger");
}

SessionRecord SessionWith(const std::vector<std::tuple<RR::Type, std::string, int64_t>>& rs) {
  SessionRecord session;
  session.set_session_id(1);
  session.set_expiration_time_msec(0);
  session.set_highest_notification_id(0);
  for (const auto& [type, name, request_id] : rs) {
    auto* r = session.add_resources();
    r->set_type(type);
    r->set_entity_name(name);
    r->set_request_id(request_id);
  }
  return session;
}

TEST_F(DbUtilsDeathTest, FindResourceInSession) {
  // Entries 0 and 3 are identical; 1 differs from them in type alone and 2 in request id alone, so
  // a match that ignored either field would give a wrong index.
  const SessionRecord session = SessionWith({{RR::kKeyWatch, "a", 1},
                                             {RR::kLockWatch, "a", 1},
                                             {RR::kKeyWatch, "a", 2},
                                             {RR::kKeyWatch, "a", 1}});
  // Neither -1 nor a position in the list, so the miss below must have written -1 itself.
  int64_t index = 7;
  EXPECT_FALSE(DbUtils::FindResourceInSession(SessionWith({}), RR::kKeyWatch, "a", 1, &index,
                                              true));
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(DbUtils::FindResourceInSession(session, RR::kKeyWatch, "a", 2, &index, true));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(DbUtils::FindResourceInSession(session, RR::kLockWatch, "a", 1, &index, false));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(DbUtils::FindResourceInSession(session, RR::kLockRequest, "a", 1, &index, true));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(DbUtils::FindResourceInSession(session, RR::kKeyWatch, "b", 1, &index, false));
  // A repeated entry: the first without the duplicate check, fatal with it.
  EXPECT_TRUE(DbUtils::FindResourceInSession(session, RR::kKeyWatch, "a", 1, &index, false));
  EXPECT_EQ(index, 0);
  // The match at 3 finds the index already set to 0, which gives the pair of values in the
  // message.
  EXPECT_DEATH(DbUtils::FindResourceInSession(session, RR::kKeyWatch, "a", 1, &index, true),
               "\\*result_index == -1 \\(0 vs. -1\\)");
}

TEST_F(DbUtilsDeathTest, ValidateDeliveredNotification) {
  ClientNotification none;
  ClientNotification two;
  two.mutable_lock_yield_notifications()->set_lock_name("l");
  two.mutable_key_watch_notification()->set_key("k");
  ClientNotification no_request;
  no_request.mutable_key_watch_notification()->set_key("k");
  no_request.mutable_key_watch_notification()->set_version(0);
  for (bool assigned : {false, true}) {
    EXPECT_DEATH(DbUtils::ValidateDeliveredNotification(none, assigned), "count == 1");
    EXPECT_DEATH(DbUtils::ValidateDeliveredNotification(two, assigned), "count == 1");
  }
  DbUtils::ValidateDeliveredNotification(no_request, false);
  // Both ids are missing here and the message names the notification id, so that one is checked
  // first.
  EXPECT_DEATH(DbUtils::ValidateDeliveredNotification(no_request, true),
               "notification.has_notification_id\\(\\)");
  no_request.set_notification_id(4);
  EXPECT_DEATH(DbUtils::ValidateDeliveredNotification(no_request, true),
               "notification.key_watch_notification\\(\\).has_request_id\\(\\)");
  no_request.mutable_key_watch_notification()->set_request_id(8);
  DbUtils::ValidateDeliveredNotification(no_request, true);

  ClientNotification ns;
  ns.set_notification_id(1);
  ns.mutable_ns_watch_notifications()->set_ns("n");
  EXPECT_DEATH(DbUtils::ValidateDeliveredNotification(ns, true),
               "notification.ns_watch_notifications\\(\\).has_request_id\\(\\)");
}

}  // namespace
}  // namespace velantra::tolvane::server
