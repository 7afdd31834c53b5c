// One golden reply body per message of both schema files, each read into
// exactly its golden text form, every field of the message's own types
// filled and the undeclared members of the body dropped.
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

namespace velantra::kavix::cloud::gcp {
namespace {

namespace pb = google::protobuf;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every field set anywhere in `message`, map entries' key and value included.
void CollectSet(const pb::Message& message, std::set<const pb::FieldDescriptor*>* seen) {
  const pb::Reflection* reflection = message.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const pb::FieldDescriptor* field : fields) {
    seen->insert(field);
    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        CollectSet(reflection->GetRepeatedMessage(message, field, i), seen);
      }
    } else {
      CollectSet(reflection->GetMessage(message, field), seen);
    }
  }
}

// The fields of the message and of the types nested in it.
void OwnFields(const pb::Descriptor* type, std::vector<const pb::FieldDescriptor*>* out) {
  for (int i = 0; i < type->field_count(); ++i) out->push_back(type->field(i));
  for (int i = 0; i < type->nested_type_count(); ++i) OwnFields(type->nested_type(i), out);
}

TEST(GcpRestGoldenTest, EveryMessageReadsItsGoldenBody) {
  int checked = 0;
  for (const pb::FileDescriptor* file :
       {VMInfo::descriptor()->file(), cloud::DiskInfo::descriptor()->file()}) {
    for (int m = 0; m < file->message_type_count(); ++m) {
      const pb::Descriptor* type = file->message_type(m);
      SCOPED_TRACE(type->full_name());
      const std::string base = std::string(GCP_SCHEMA_TESTDATA) + "/" + type->name();
      const std::string body = ReadFile(base + ".json");
      const std::string golden = ReadFile(base + ".textproto");
      ASSERT_FALSE(body.empty()) << base << ".json";
      ASSERT_FALSE(golden.empty()) << base << ".textproto";
      const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
      std::unique_ptr<pb::Message> read(prototype->New());
      std::unique_ptr<pb::Message> expected(prototype->New());
      ASSERT_TRUE(pb::TextFormat::ParseFromString(golden, expected.get()));

      const base::Error error = ReadRestReply(body, read.get());
      ASSERT_EQ(error.type(), base::ErrorProto::kNoError) << error.ToString();
      std::string diff;
      pb::util::MessageDifferencer differencer;
      differencer.ReportDifferencesToString(&diff);
      EXPECT_TRUE(differencer.Compare(*expected, *read)) << diff;
      EXPECT_TRUE(read->GetReflection()->GetUnknownFields(*read).empty());

      // The body exercises the whole message, so a field that reads from
      // the wrong member shows in the diff above.
      std::set<const pb::FieldDescriptor*> seen;
      CollectSet(*read, &seen);
      std::vector<const pb::FieldDescriptor*> own;
      OwnFields(type, &own);
      for (const pb::FieldDescriptor* field : own) {
        EXPECT_TRUE(seen.count(field)) << "not filled by the body: " << field->full_name();
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 35);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
