// Database keys from arbitrary bytes: SanityCheckDbKey agrees with a plain
// prefix table, every built key is recognised, and a session key built from
// a number gives that number back.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tolvane/server/db/db_utils.h"

using velantra::tolvane::server::DbUtils;

namespace {

// Restates the key rule independently of DbUtils. A prefix may be followed by anything or nothing,
// while a fixed name must be the whole key: "Lock:a" is accepted, "OpClocks:a" is not.
bool InKeySpace(const std::string& key) {
  static const char* const kPrefixes[] = {"Session:", "Constituent:", "Namespace:", "Lock:",
                                          "Key:", "ActiveNotification:", "OpClocksCache:",
                                          "AppliedIncrements:"};
  static const char* const kFixed[] = {"OpClocks:", "IdGenSession:", "IdActiveNotificationGenerator:",
                                       "NewLockSequencerGenerator:", "DataFormat:",
                                       "IdGenIncarnation:"};
  for (const char* p : kPrefixes) {
    // compare() clamps to the key's length, so a short key such as "Loc" simply compares unequal.
    if (key.compare(0, strlen(p), p) == 0) return true;
  }
  for (const char* f : kFixed) {
    if (key == f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CHECK_EQ(DbUtils::SanityCheckDbKey(text), InKeySpace(text));
  int64_t number = 0;
  // Inputs under eight bytes keep number at 0. memcpy avoids an unaligned read, and the value may
  // be negative.
  if (size >= sizeof(number)) memcpy(&number, data, sizeof(number));
  for (const std::string& key :
       {DbUtils::GetDbKeyForKeyRecord(text), DbUtils::GetDbKeyForLockRecord(text),
        DbUtils::GetDbKeyForNamespaceRecord(text), DbUtils::GetDbKeyForConstituentRecord(text, number),
        DbUtils::GetDbKeyForSessionRecord(number),
        DbUtils::GetDbKeyForActiveNotificationRecord(number),
        DbUtils::GetDbKeyForOpClockBucketCacheRecord(number),
        DbUtils::GetDbKeyForAppliedIncrementsRecord(number)}) {
    CHECK(DbUtils::SanityCheckDbKey(key)) << key;
  }
  int64_t id = 7;
  CHECK(DbUtils::ExtractSessionIdFromDbKey(DbUtils::GetDbKeyForSessionRecord(number), &id));
  CHECK_EQ(id, number);
  // The extraction above overwrote id, so it is reset to show that a refused key leaves the output
  // untouched.
  id = 7;
  // Text that starts with "Session:" is skipped, since what follows may or may not be a valid id.
  if (text.compare(0, 8, "Session:") != 0) {
    CHECK(!DbUtils::ExtractSessionIdFromDbKey(text, &id));
    CHECK_EQ(id, 7);
  }
  return 0;
}
