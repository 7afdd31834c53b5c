// The key space of the coordination database: every key is built here, and
// the few operations that read keys and session resources back live beside
// the builders. No other code assembles a key by hand.
#pragma once

#include <glog/logging.h>
#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <string>

#include "tolvane/server/db/record.pb.h"

namespace velantra::tolvane::server {

class DbUtils {
 public:
  static constexpr const char kSessionPrefixStr[] = "Session:";

  static std::string GetDbKeyForSessionRecord(int64_t session_id);
  static std::string GetDbKeyForKeyRecord(const std::string& key);
  static std::string GetDbKeyForLockRecord(const std::string& lock_name);
  static std::string GetDbKeyForNamespaceRecord(const std::string& name_space);
  // Only ever built: the namespace may itself contain ':'.
  static std::string GetDbKeyForConstituentRecord(const std::string& name_space,
                                                  int64_t constituent_id);
  static std::string GetDbKeyForActiveNotificationRecord(int64_t record_id);
  static std::string GetDbKeyForOpClockRecord();
  static std::string GetDbKeyForOpClockBucketCacheRecord(int64_t duration_secs);
  static std::string GetDbKeyForDataFormatRecord();
  static std::string GetDbKeyForSessionIdGenerator();
  static std::string GetDbKeyForIncarnationIdGenerator();
  static std::string GetDbKeyForNewLockSequencerGenerator();
  static std::string GetDbKeyForActiveNotificationRecordIdGenerator();

  // Whether the key belongs to the key space. Suffixes of the prefixed forms
  // are not examined.
  static bool SanityCheckDbKey(const std::string& key);

  // False (output untouched) for a key that is not a session key. A session
  // key whose suffix is not a number is a broken invariant and fatal.
  static bool ExtractSessionIdFromDbKey(const std::string& key, int64_t* session_id);

  // Whether the session holds (type, entity_name, request_id); *result_index
  // gets its position or -1. With check_duplicates every entry is examined
  // and a second match is fatal.
  static bool FindResourceInSession(const SessionRecord& session,
                                    SessionRecord::RegisteredRequest::Type type,
                                    const std::string& entity_name, int64_t request_id,
                                    int64_t* result_index, bool check_duplicates);

  // Fatal unless exactly one kind is set and, once ids are assigned, the
  // notification id and the kind's request id are present.
  static void ValidateDeliveredNotification(
      const velantra::tolvane::server::stub::ClientNotification& notification,
      bool ids_assigned);

  // Removes the entry at index; the last entry takes its place, the others
  // stay where they were.
  template <typename Field>
  static void DeleteEntryFromRepeatedFieldWithoutOrdering(Field* mutable_repeated_field,
                                                          int64_t index) {
    CHECK(mutable_repeated_field);
    const int64_t size = mutable_repeated_field->size();
    CHECK(index < size);
    CHECK(index >= 0);
    mutable_repeated_field->SwapElements(static_cast<int>(index), static_cast<int>(size - 1));
    mutable_repeated_field->RemoveLast();
    CHECK(mutable_repeated_field->size() == size - 1);
  }
};

}  // namespace velantra::tolvane::server
