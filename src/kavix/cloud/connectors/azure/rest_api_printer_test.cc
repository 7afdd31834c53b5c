/*
 * Checks the masked text forms against real messages, mostly through reflection. For each listed
 * secret field, the first test builds its top-level message, creates the path down to the field,
 * stores a unique marker there and searches both printed forms for it. The other tests pin exact
 * output for a secret that is itself a message, for a nested secret, and for messages with no
 * secret set.
 */
#include "kavix/cloud/connectors/azure/rest_api_printer.h"

#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {
namespace {

namespace pb = google::protobuf;

constexpr char kPackage[] = "velantra.kavix.cloud.azure.";

// Fills every string field of `message` (not recursing) with `text`.
void FillStrings(pb::Message* message, const std::string& text) {
  const pb::Reflection* reflection = message->GetReflection();
  const pb::Descriptor* descriptor = message->GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const pb::FieldDescriptor* field = descriptor->field(i);
    // CPPTYPE_STRING covers both string and bytes fields; numbers, bools and messages stay unset.
    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) continue;
    if (field->is_repeated()) {
      reflection->AddString(message, field, text);
    } else {
      reflection->SetString(message, field, text);
    }
  }
}

// Walks from the top-level message to the field's owner, creating the
// messages on the way (one element of each list).
pb::Message* Reach(pb::Message* top, const pb::Descriptor* owner) {
  std::vector<const pb::Descriptor*> chain;
  for (const pb::Descriptor* d = owner; d != top->GetDescriptor();
       d = d->containing_type()) {
    // Inserting at the front turns the inner-to-outer walk around. For OSProfile in
    // CreateVMRequest the chain becomes Properties, OSProfile. If the owner is the top message,
    // the chain is empty and top itself is returned.
    chain.insert(chain.begin(), d);
  }
  pb::Message* current = top;
  for (const pb::Descriptor* next : chain) {
    const pb::Descriptor* descriptor = current->GetDescriptor();
    const pb::FieldDescriptor* link = nullptr;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      // The link is found by type, so each nested message on the path must be used as a field of
      // its direct parent.
      if (descriptor->field(i)->message_type() == next) link = descriptor->field(i);
    }
    EXPECT_NE(link, nullptr) << next->full_name();
    if (link == nullptr) return current;
    current = link->is_repeated()
                  ? current->GetReflection()->AddMessage(current, link)
                  : current->GetReflection()->MutableMessage(current, link);
  }
  return current;
}

TEST(RestApiPrinterTest, SecretsNeverReachTheTextForms) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  int index = 0;
  for (const std::string& name : SecretFieldNames()) {
    const pb::FieldDescriptor* field =
        pool->FindFieldByName(std::string(kPackage) + name);
    ASSERT_NE(field, nullptr) << name;
    const pb::Descriptor* top = field->containing_type();
    while (top->containing_type() != nullptr) top = top->containing_type();
    std::unique_ptr<pb::Message> message(
        pb::MessageFactory::generated_factory()->GetPrototype(top)->New());
    FillStrings(message.get(), "visible");
    pb::Message* owner = Reach(message.get(), field->containing_type());
    // Filling the owner must come before the secret is stored, or the filler would overwrite the
    // marker.
    FillStrings(owner, "visible");
    const std::string secret = "s3cr3t-" + std::to_string(++index);
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
      owner->GetReflection()->SetString(owner, field, secret);
    } else {
      // A message-valued secret, such as adminPassword, gets the marker in its inner strings,
      // since the whole content has to be masked.
      FillStrings(owner->GetReflection()->MutableMessage(owner, field), secret);
    }
    const std::string multi = RedactedDebugString(*message);
    const std::string single = RedactedShortDebugString(*message);
    EXPECT_EQ(multi.find(secret), std::string::npos) << name << "\n" << multi;
    EXPECT_EQ(single.find(secret), std::string::npos) << name << "\n" << single;
    // Finding the mask shows that the field was printed and hidden, not just left out of the text.
    EXPECT_NE(multi.find(kRedactedText), std::string::npos) << name;
    EXPECT_NE(single.find(kRedactedText), std::string::npos) << name;
    // Only a string secret maps one to one onto the mask. For a message the mask replaces the
    // inner field names too, so swapping the marker in the DebugString text would not give the
    // same result.
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
      // Apart from the masked value, the text is what DebugString gives.
      std::string plain = message->DebugString();
      std::string plain_short = message->ShortDebugString();
      for (std::string* text : {&plain, &plain_short}) {
        const size_t at = text->find(secret);
        ASSERT_NE(at, std::string::npos);
        text->replace(at, secret.size(), kRedactedText);
      }
      EXPECT_EQ(multi, plain) << name;
      EXPECT_EQ(single, plain_short) << name;
    }
  }
}

TEST(RestApiPrinterTest, MessageSecretPrintsAsMaskOnly) {
  CreateDeploymentRequest request;
  auto* parameters = request.mutable_properties()->mutable_parameters();
  parameters->mutable_adminusername()->set_value("admin");
  parameters->mutable_adminpassword()->set_value("pw-1");
  // The field name and braces stay, and the sibling adminUsername is untouched.
  EXPECT_EQ(RedactedShortDebugString(request),
            R"(properties { parameters { adminUsername { value: "admin" } )"
            R"(adminPassword { <redacted> } } })");
  EXPECT_EQ(RedactedDebugString(request),
            "properties {\n  parameters {\n    adminUsername {\n"
            "      value: \"admin\"\n    }\n    adminPassword {\n"
            "      <redacted>\n    }\n  }\n}\n");
}

TEST(RestApiPrinterTest, NestedSecretAndMessagesWithoutSecrets) {
  VMInfo vm;
  vm.set_name("vm1");
  vm.mutable_properties()->set_vm_id("id-1");
  auto* disk = vm.add_disk_info_vec();
  disk->set_lun(2);
  disk->set_is_bootable(false);
  EXPECT_EQ(RedactedDebugString(vm), vm.DebugString());
  EXPECT_EQ(RedactedShortDebugString(vm), vm.ShortDebugString());
  // An empty message prints as an empty string, the case in which there is no trailing space to
  // drop.
  EXPECT_EQ(RedactedShortDebugString(CreateStorageContainerRequest()), "");

  disk->mutable_blob_info()->set_storage_access_key("key==");
  disk->mutable_blob_info()->set_storage_account("acct");
  const std::string text = RedactedShortDebugString(vm);
  EXPECT_EQ(text.find("key=="), std::string::npos) << text;
  // BlobProperties is masked here two levels below VMInfo: registration is per field, so it holds
  // wherever the message is embedded.
  EXPECT_NE(text.find(R"(storage_access_key: "<redacted>")"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(storage_account: "acct")"), std::string::npos) << text;
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
