/*
 * Pins the wire format of the stored records: exact bytes for two small messages, the order of
 * top-level fields, rejection of records that lack a required field, and what becomes of unknown
 * fields. Hex makes an encoding readable in a failure, and FieldOrder reduces one to its field
 * numbers. A changed field number, type or default in the covered records fails here, where it
 * would otherwise surface as stored data that reads back differently.
 */
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvane/server/db/record.pb.h"

namespace velantra::tolvane::server {
namespace {

using google::protobuf::internal::WireFormatLite;

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  // Unsigned matters: a negative char would be widened by sign and print as FFFFFFxx, cut off by
  // the buffer, which has room for two digits, a space and the NUL.
  for (unsigned char c : s) {
    snprintf(buf, sizeof(buf), "%02X ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Field numbers of the top-level fields in the order they are encoded.
std::vector<int> FieldOrder(const std::string& bytes) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  std::vector<int> fields;
  // ReadTag gives 0 at the end of the input, which ends the loop.
  while (uint32_t tag = in.ReadTag()) {
    fields.push_back(WireFormatLite::GetTagFieldNumber(tag));
    // Skipping the payload keeps the fields of nested messages out of the list.
    EXPECT_TRUE(WireFormatLite::SkipField(&in, tag));
  }
  return fields;
}

TEST(RecordTest, GoldenBytes) {
  DbValue generator;
  generator.set_session_id_generator(5);
  // 0x30 is field 6 with wire type 0 (6 * 8 + 0), followed by the varint 5.
  EXPECT_EQ(Hex(generator.SerializeAsString()), "30 05");

  LockRecord lock;
  lock.set_lock_name("l");
  lock.set_sequencer(-1);
  // 0A 01 6C is field 1, length 1, the letter l; 10 is field 2 as a varint. A negative int64 is
  // sent as 64-bit two's complement, hence the ten bytes for -1.
  EXPECT_EQ(Hex(lock.SerializeAsString()), "0A 01 6C 10 FF FF FF FF FF FF FF FF FF 01");
}

TEST(RecordTest, MissingRequiredFieldsDoNotParse) {
  LockRecord lock;
  lock.set_lock_name("l");
  lock.set_sequencer(3);
  LockRecord no_name = lock;
  no_name.clear_lock_name();
  LockRecord no_sequencer = lock;
  no_sequencer.clear_sequencer();
  LockRecord parsed;
  EXPECT_TRUE(parsed.ParseFromString(lock.SerializeAsString()));
  // The partial form is needed to produce these bytes, as SerializeAsString expects the required
  // fields to be set.
  EXPECT_FALSE(parsed.ParseFromString(no_name.SerializePartialAsString()));
  EXPECT_FALSE(parsed.ParseFromString(no_sequencer.SerializePartialAsString()));
}

TEST(RecordTest, FieldsAreWrittenInNumberOrder) {
  SessionRecord session;
  session.set_session_id(1);
  session.set_expiration_time_msec(2);
  session.set_highest_notification_id(3);
  session.set_highest_notification_id_sent_to_client(3);
  auto* queued = session.add_unacked_queued_notification_vec();
  queued->set_active_notification_record_id(1);
  queued->set_session_local_id(3);
  queued->set_request_id(9);
  auto* resource = session.add_resources();
  resource->set_type(SessionRecord::RegisteredRequest::kKeyWatch);
  resource->set_entity_name("k");
  resource->set_request_id(9);
  session.set_client_name("c");
  session.set_client_ip_address("::1");
  session.set_client_healthz_port(80);
  session.set_creation_time_msecs(7);
  session.set_client_session_timeout_msecs(8);
  session.set_tenant_id("t");
  EXPECT_EQ(FieldOrder(session.SerializeAsString()),
            (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

  TolvaneWALRecord wal_record;
  wal_record.add_deleted_keys("Key:c");
  wal_record.add_updated_keys("Key:a");
  wal_record.add_updated_keys("Key:b");
  wal_record.add_updated_values()->set_session_id_generator(1);
  wal_record.add_updated_values()->set_session_id_generator(2);
  // deleted_keys is filled first but comes last as field 3: the number decides, not the order of
  // the setters.
  EXPECT_EQ(FieldOrder(wal_record.SerializeAsString()), (std::vector<int>{1, 1, 2, 2, 3}));
}

TEST(RecordTest, EnumsOutsideTheirRange) {
  // A resource type 5 leaves the required type unset: the session does not parse.
  std::string resource;
  resource += '\x08';
  resource += '\x05';
  resource += "\x12\x01k\x18\x01";
  std::string session = "\x08\x01\x10\x01\x18\x00";
  session.push_back(0x2A);
  session.push_back(static_cast<char>(resource.size()));
  session += resource;
  SessionRecord parsed;
  EXPECT_FALSE(parsed.ParseFromString(session));

  // An unknown lock priority is kept and written out again.
  LockRecord::LockRequester requester;
  requester.set_session_id(1);
  requester.set_request_id(2);
  requester.set_constituent_id(3);
  requester.set_is_exclusive(true);
  requester.set_is_force(false);
  requester.set_is_held(false);
  std::string bytes = requester.SerializeAsString();
  bytes += "\x58\x07";  // field 11, varint 7
  LockRecord::LockRequester with_priority;
  ASSERT_TRUE(with_priority.ParseFromString(bytes));
  // 7 is no LockPriority value, so parsing puts it among the unknown fields: the field counts as
  // unset and its getter gives the default.
  EXPECT_FALSE(with_priority.has_priority_type());
  EXPECT_EQ(with_priority.priority_type(), velantra::tolvane::LockPriority::kNoPriority);
  // Unknown fields are written after the known ones, which is where the extra bytes were appended,
  // so the bytes match exactly.
  EXPECT_EQ(with_priority.SerializeAsString(), bytes);
}

TEST(RecordTest, UnknownFieldsSurviveAndDefaultsHold) {
  DbValue value;
  value.mutable_key_record()->set_key("a");
  value.mutable_key_record()->set_version(0);
  std::string bytes = value.SerializeAsString();
  // The tag 100 * 8 = 800 takes two varint bytes: the low seven bits, 0x20, with the continuation
  // bit give A0, and 800 / 128 = 6 gives 06.
  bytes += "\xA0\x06\x2A";  // field 100, varint 42
  DbValue parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.SerializeAsString(), bytes);

  NamespaceRecord::Constituent constituent;
  EXPECT_EQ(constituent.prior_registration_session_id(), -1);
  EXPECT_TRUE(constituent.persist_constituent_stats());
  EXPECT_EQ(KeyRecord().version(), -1);
  EXPECT_EQ(LockRecord().sequencer(), -1);
  EXPECT_TRUE(SessionRecord_RegisteredRequest_Type_IsValid(4));
  EXPECT_FALSE(SessionRecord_RegisteredRequest_Type_IsValid(5));
}

}  // namespace
}  // namespace velantra::tolvane::server
