// The portal's request, subresource and error enumerations, the HTTP status
// option of the errors, and the vault target enumerations.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "marvend/s3_portal/base/s3_enums.pb.h"
#include "marvend/s3_portal/base/s3_error.pb.h"
#include "marvend/vault/base/azure.pb.h"
#include "marvend/schema_enum_testing.h"
#include "marvend/vault/base/vault.pb.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::marvend {
namespace {

using schema_codec::SchemaRegistry;
using schema_enum_testing::NameOf;

// Turns the helper's kNoName into -1, so the table below can list a missing name like any other
// number.
int Lookup(const char* joined, const char* name) {
  const int n = schema_enum_testing::NumberOf(joined, name);
  return n == schema_enum_testing::kNoName ? -1 : n;
}

// The registered name joins the enclosing message and the enum with an underscore. The same value
// name can have different numbers in different enums, such as kAcl with 3 for buckets and 2 for
// objects, so a lookup needs both parts. Spelling counts to the letter: kUnKnown exists, kUnknown
// does not.
TEST(S3EnumsTest, TablesByRegisteredName) {
  const struct {
    const char* joined;
    const char* name;
    int number;  // -1: no such name
  } kCases[] = {
      {"velantra.marvend.s3.Request_Type", "kUnKnown", 0},
      {"velantra.marvend.s3.Request_Type", "kUnknown", -1},
      {"velantra.marvend.s3.Request_Type", "kS3DeleteBucketOwnershipControls", 68},
      {"velantra.marvend.s3.BucketSubresource_Type", "kAcl", 3},
      {"velantra.marvend.s3.ObjectSubresource_Type", "kAcl", 2},
      {"velantra.marvend.s3.BucketSubresource_Type", "kNoSubresource", 1},
      {"velantra.marvend.s3.ObjectSubresource_Type", "kNoSubresource", 1},
      {"velantra.marvend.s3.BucketSubresource_Type", "kUploads", 16},
      {"velantra.marvend.s3.ObjectSubresource_Type", "kUploads", 5},
      {"velantra.marvend.s3.BucketSubresource_Type", "kTagging", 12},
      {"velantra.marvend.s3.ObjectSubresource_Type", "kTagging", 9},
      {"velantra.marvend.s3.S3ErrorProto_Code", "kInvalidBucketAclWithObjectOwnership", 77},
      {"velantra.marvend.vault.azure.BlobType", "kPageBlob", 2},
      {"velantra.marvend.vault.VaultParams_RestoreParams_Glacier_RetrievalType", "kExpedited", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.joined) + " " + c.name);
    EXPECT_EQ(Lookup(c.joined, c.name), c.number);
  }
  // A number without a name comes back as its digits. 45 is a gap inside the request types, while
  // 78 lies just past the named error code 77.
  EXPECT_EQ(NameOf("velantra.marvend.s3.Request_Type", 45), "45");
  EXPECT_EQ(NameOf("velantra.marvend.s3.S3ErrorProto_Code", 77), "kInvalidBucketAclWithObjectOwnership");
  EXPECT_EQ(NameOf("velantra.marvend.s3.S3ErrorProto_Code", 78), "78");
  EXPECT_EQ(NameOf("velantra.marvend.vault.VaultParams_RestoreParams_Glacier_RetrievalType", 3), "3");
  // There are 64 request types although a number as high as 68 is in use, so the count cannot be
  // derived from the largest number.
  EXPECT_EQ(s3::Request::Type_descriptor()->value_count(), 64);
  EXPECT_EQ(s3::S3ErrorProto::Code_descriptor()->value_count(), 78);
  // value(i) follows the order of declaration, not the numbers.
  EXPECT_EQ(vault::azure::BlobType_descriptor()->value(0)->number(), vault::azure::kBlockBlob);
  // Declared by group: the bucket requests first.
  EXPECT_EQ(s3::Request::Type_descriptor()->value(16)->name(), "kS3GetBucketLocation");

  // The s3_enums file's three, in their order; the vault file after its imports.
  const auto& names = SchemaRegistry::Global().enum_names();
  // Gives a name's position in the registry's list, so that a smaller result means an earlier
  // registration.
  const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("velantra.marvend.s3.Request_Type"), at("velantra.marvend.s3.BucketSubresource_Type"));
  EXPECT_LT(at("velantra.marvend.s3.BucketSubresource_Type"), at("velantra.marvend.s3.ObjectSubresource_Type"));
  EXPECT_LT(at("velantra.marvend.vault.azure.BlobType"),
            at("velantra.marvend.vault.VaultParams_RestoreParams_Glacier_RetrievalType"));
  EXPECT_LT(at("velantra.configs.ClusterConfigProto_ProtocolAccessLevel"),
            at("velantra.marvend.vault.VaultParams_RestoreParams_Glacier_RetrievalType"));
}

// Each error code carries its HTTP status as a custom option on the enum value. The test reads the
// status through the descriptor, then checks that the registry knows the option.
TEST(S3EnumsTest, HttpStatusOptionOfTheErrorCodes) {
  const auto* code = s3::S3ErrorProto::Code_descriptor();
  const struct {
    s3::S3ErrorProto::Code value;
    uint32_t status;
  } kCases[] = {
      {s3::S3ErrorProto::kNoError, 200},       {s3::S3ErrorProto::kAccessDenied, 403},
      {s3::S3ErrorProto::kNoSuchKey, 404},     {s3::S3ErrorProto::kInternalError, 500},
      {s3::S3ErrorProto::kInvalidRange, 416},  {s3::S3ErrorProto::kServiceUnavailable, 503},
  };
  for (const auto& c : kCases) {
    const auto& options = code->FindValueByNumber(c.value)->options();
    // Has to come before the read, because GetExtension returns the default for an unset option
    // and would hide its absence.
    ASSERT_TRUE(options.HasExtension(s3::http_status_code_option));
    EXPECT_EQ(options.GetExtension(s3::http_status_code_option), c.status);
  }
  // Covers the codes not listed above, so a new error code declared without a status fails here by
  // name.
  for (int i = 0; i < code->value_count(); ++i) {
    EXPECT_TRUE(code->value(i)->options().HasExtension(s3::http_status_code_option)) << code->value(i)->name();
  }
  // Extensions are found by the extended message and field number. The result is null when nothing
  // is registered, hence the ASSERT before it is dereferenced.
  const std::string* registered =
      SchemaRegistry::Global().FindExtension("google.protobuf.EnumValueOptions", 50001);
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(*registered, "velantra.marvend.s3.http_status_code_option");
}

// Registers the error file in a registry of its own, then claims its option number 50001 again
// under another name. The clash is on message and number, so the different name does not avoid it.
// The local registry leaves the global one out of the test, and the pattern escapes the dots
// because it is a regular expression.
TEST(S3EnumsDeathTest, SecondRegistrationOfTheOptionStopsStartUp) {
  EXPECT_DEATH(
      {
        schema_codec::SchemaRegistry registry;
        registry.RegisterFile(s3::S3ErrorProto::descriptor()->file());
        registry.RegisterExtension("google.protobuf.EnumValueOptions", 50001, "velantra.x.other");
      },
      "proto: duplicate extension registered: google\\.protobuf\\.EnumValueOptions 50001");
}

}  // namespace
}  // namespace velantra::marvend
