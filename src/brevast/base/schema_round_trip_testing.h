// Test helper of the schema library: every message of a file, filled,
// through the wire, text and JSON forms and back.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "brevast/base/schema_fill_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast::schema_testing {

// Wire -> record -> text -> JSON -> record for each message the file
// declares, nested ones included; `depth` levels of records are filled.
inline void ExpectEveryMessageThroughEveryForm(const std::string& file_name, int depth = 3) {
  namespace pb = google::protobuf;
  SCOPED_TRACE(file_name);
  const auto* file = pb::DescriptorPool::generated_pool()->FindFileByName(file_name);
  ASSERT_NE(file, nullptr);
  int messages = 0;
  std::function<void(const pb::Descriptor*)> check = [&](const pb::Descriptor* type) {
    SCOPED_TRACE(type->full_name());
    ++messages;
    auto m = NewRecord(type->full_name());
    ASSERT_NE(m, nullptr);
    Filler(depth).Fill(m.get());
    std::string wire;
    const auto encoded = schema_codec::Encode(*m, &wire);
    ASSERT_TRUE(encoded.ok()) << encoded.text();
    auto from_wire = NewRecord(type->full_name());
    ASSERT_TRUE(schema_codec::Decode(wire, from_wire.get()).ok());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*from_wire, *m));
    EXPECT_EQ(schema_codec::TextForm(*from_wire), schema_codec::TextForm(*m));
    std::string json;
    const auto written = schema_codec::WriteJson(*from_wire, &json);
    ASSERT_TRUE(written.ok()) << written.text();
    auto from_json = NewRecord(type->full_name());
    const auto read = schema_codec::ReadJson(json, from_json.get());
    ASSERT_TRUE(read.ok()) << read.text() << " " << json;
    std::string again;
    ASSERT_TRUE(schema_codec::Encode(*from_json, &again).ok());
    EXPECT_EQ(again, wire) << json;
    for (int i = 0; i < type->nested_type_count(); ++i) check(type->nested_type(i));
  };
  for (int i = 0; i < file->message_type_count(); ++i) check(file->message_type(i));
  EXPECT_GT(messages, 0);
}

// One record's golden forms: its wire bytes (blanks ignored; null leaves
// them unchecked), text and JSON, each checked after a wire round trip.
struct FormCase {
  const char* what;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  const char* hex;
  const char* text;
  const char* json;
};

template <typename T>
std::function<std::unique_ptr<google::protobuf::Message>()> Built(std::function<void(T*)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(m.get());
    return std::unique_ptr<google::protobuf::Message>(std::move(m));
  };
}

// With `json_reads_back`, the JSON form also reads back as the record (not
// so for records with extensions, which JSON leaves out).
inline void ExpectForms(const FormCase& c, bool json_reads_back) {
  namespace pb = google::protobuf;
  SCOPED_TRACE(c.what);
  const auto m = c.build();
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
  if (c.hex != nullptr) EXPECT_EQ(schema_codec::ToHex(wire), schema_codec::ToHex(schema_codec::FromHex(c.hex)));
  std::unique_ptr<pb::Message> back(m->New());
  ASSERT_TRUE(schema_codec::Decode(wire, back.get()).ok());
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *m));
  EXPECT_EQ(schema_codec::TextForm(*back), c.text);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(*back, &json).ok());
  EXPECT_EQ(json, c.json);
  if (!json_reads_back) return;
  std::unique_ptr<pb::Message> from_json(m->New());
  ASSERT_TRUE(schema_codec::ReadJson(json, from_json.get()).ok());
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*from_json, *m)) << json;
}

}  // namespace velantra::brevast::schema_testing
