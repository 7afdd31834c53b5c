/*
 * Builds the text keys under which the coordination database stores its records, and checks keys,
 * session resources and notifications against the rules the server expects. A key is a prefix
 * naming the kind of record, followed by a name or number, or a fixed string for kinds with a
 * single record. The key builders and the two functions that inspect keys draw on the same
 * constants, so a new kind of record needs both a builder and an entry in the sanity check. All
 * functions work on their arguments alone and share no changing state. Broken invariants abort
 * through CHECK, while plain mismatches return false.
 */
#include "tolvane/server/db/db_utils.h"

#include <glog/logging.h>

#include <cstring>

#include "open_util/base/string_util.h"

namespace velantra::tolvane::server {

namespace {

// The closing colon keeps kinds apart when one name begins like another: "OpClocks:" is not a
// prefix of "OpClocksCache:60". Records are looked up by these exact strings, so changing one
// makes data stored under the old string unreachable.
constexpr char kKeyPrefix[] = "Key:";
constexpr char kLockPrefix[] = "Lock:";
constexpr char kNamespacePrefix[] = "Namespace:";
constexpr char kConstituentPrefix[] = "Constituent:";
constexpr char kActiveNotificationPrefix[] = "ActiveNotification:";
constexpr char kAppliedIncrementsPrefix[] = "AppliedIncrements:";
constexpr char kOpClocksKey[] = "OpClocks:";
constexpr char kOpClocksCachePrefix[] = "OpClocksCache:";
constexpr char kDataFormatKey[] = "DataFormat:";
constexpr char kSessionIdGenKey[] = "IdGenSession:";
constexpr char kIncarnationIdGenKey[] = "IdGenIncarnation:";
constexpr char kNewLockSequencerGenKey[] = "NewLockSequencerGenerator:";
constexpr char kActiveNotificationIdGenKey[] = "IdActiveNotificationGenerator:";

bool StartsWith(const std::string& s, const char* prefix) {
  // A string shorter than the prefix compares unequal instead of reading past its end, so "Ke"
  // does not match "Key:".
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// The number is not padded, so keys sort as text: "AppliedIncrements:10" comes before
// "AppliedIncrements:9".
std::string WithNumber(const char* prefix, int64_t n) { return StringPrintf("%s%ld", prefix, n); }

}  // namespace

std::string DbUtils::GetDbKeyForSessionRecord(int64_t session_id) {
  return WithNumber(kSessionPrefixStr, session_id);
}

std::string DbUtils::GetDbKeyForKeyRecord(const std::string& key) { return kKeyPrefix + key; }

std::string DbUtils::GetDbKeyForLockRecord(const std::string& lock_name) {
  return kLockPrefix + lock_name;
}

std::string DbUtils::GetDbKeyForNamespaceRecord(const std::string& name_space) {
  return kNamespacePrefix + name_space;
}

std::string DbUtils::GetDbKeyForConstituentRecord(const std::string& name_space,
                                                  int64_t constituent_id) {
  // Namespace "n3" with constituent 104 gives "Constituent:n3:104". The number contains no colon,
  // so the last colon marks the split even if the namespace has colons of its own.
  return kConstituentPrefix + name_space + StringPrintf(":%ld", constituent_id);
}

std::string DbUtils::GetDbKeyForActiveNotificationRecord(int64_t record_id) {
  return WithNumber(kActiveNotificationPrefix, record_id);
}

std::string DbUtils::GetDbKeyForAppliedIncrementsRecord(int64_t session_id) {
  return WithNumber(kAppliedIncrementsPrefix, session_id);
}

std::string DbUtils::GetDbKeyForOpClockRecord() { return kOpClocksKey; }

std::string DbUtils::GetDbKeyForOpClockBucketCacheRecord(int64_t duration_secs) {
  return WithNumber(kOpClocksCachePrefix, duration_secs);
}

std::string DbUtils::GetDbKeyForDataFormatRecord() { return kDataFormatKey; }
std::string DbUtils::GetDbKeyForSessionIdGenerator() { return kSessionIdGenKey; }
std::string DbUtils::GetDbKeyForIncarnationIdGenerator() { return kIncarnationIdGenKey; }
std::string DbUtils::GetDbKeyForNewLockSequencerGenerator() { return kNewLockSequencerGenKey; }
std::string DbUtils::GetDbKeyForActiveNotificationRecordIdGenerator() {
  return kActiveNotificationIdGenKey;
}

// Looks at the kind of key, not at what follows: "Lock:" with an empty name passes. Kinds with a
// single record must match in full, so extra text after a fixed key fails that comparison.
bool DbUtils::SanityCheckDbKey(const std::string& key) {
  for (const char* prefix : {kSessionPrefixStr, kConstituentPrefix, kNamespacePrefix, kLockPrefix,
                             kKeyPrefix, kActiveNotificationPrefix, kOpClocksCachePrefix,
                             kAppliedIncrementsPrefix}) {
    if (StartsWith(key, prefix)) return true;
  }
  for (const char* fixed : {kOpClocksKey, kSessionIdGenKey, kActiveNotificationIdGenKey,
                            kNewLockSequencerGenKey, kDataFormatKey, kIncarnationIdGenKey}) {
    if (key == fixed) return true;
  }
  return false;
}

// Returns false and leaves session_id untouched for other kinds of keys. Once the prefix matches,
// the rest has to parse as an integer, and a tail that doesn't aborts the process.
bool DbUtils::ExtractSessionIdFromDbKey(const std::string& key, int64_t* session_id) {
  if (!StartsWith(key, kSessionPrefixStr)) return false;
  CHECK(ToInteger(key.c_str() + strlen(kSessionPrefixStr), session_id));
  return true;
}

// Matches on type, request id and name together, and sets the index to -1 if nothing fits. With
// matches at 2 and 5, the plain search stops and reports 2; with check_duplicates it goes through
// the whole list and aborts at 5.
bool DbUtils::FindResourceInSession(const SessionRecord& session,
                                    SessionRecord::RegisteredRequest::Type type,
                                    const std::string& entity_name, int64_t request_id,
                                    int64_t* result_index, bool check_duplicates) {
  *result_index = -1;
  if (session.resources_size() == 0) return false;
  for (int ii = 0; ii < session.resources_size(); ++ii) {
    const auto& resource = session.resources(ii);
    if (resource.type() != type || resource.request_id() != request_id ||
        resource.entity_name() != entity_name) {
      continue;
    }
    if (!check_duplicates) {
      *result_index = ii;
      return true;
    }
    // The index is still -1 unless an earlier resource matched, so this line is the duplicate
    // check.
    CHECK_EQ(*result_index, -1);
    *result_index = ii;
  }
  return *result_index >= 0;
}

void DbUtils::ValidateDeliveredNotification(
    const velantra::tolvane::server::stub::ClientNotification& notification, bool ids_assigned) {
  // Adds up the has_ flags as 0 or 1, so the check below demands exactly one kind of payload: an
  // empty notification fails as well as one with two.
  const int count = notification.has_lock_acquired_notifications() +
                    notification.has_lock_watch_notifications() +
                    notification.has_ns_watch_notifications() +
                    notification.has_lock_yield_notifications() +
                    notification.has_key_watch_notification();
  CHECK_EQ(count, 1);
  // Before ids are given out, the payload check is all that can be asked. Afterwards both the
  // notification and its payload must carry an id.
  if (!ids_assigned) return;
  CHECK(notification.has_notification_id());
  if (notification.has_lock_acquired_notifications()) {
    CHECK(notification.lock_acquired_notifications().has_request_id());
  } else if (notification.has_lock_watch_notifications()) {
    CHECK(notification.lock_watch_notifications().has_request_id());
  } else if (notification.has_lock_yield_notifications()) {
    CHECK(notification.lock_yield_notifications().has_request_id());
  } else if (notification.has_ns_watch_notifications()) {
    CHECK(notification.ns_watch_notifications().has_request_id());
  } else {
    // Reached for key watches alone, because exactly one payload is set and the other four were
    // ruled out above.
    CHECK(notification.key_watch_notification().has_request_id());
  }
}

}  // namespace velantra::tolvane::server
