/*
 * Checks the protobuf records for credentials and clusters down to their wire bytes, defaults and
 * merging, then the redacted printing of them. Varint encodes single fields by hand, so that tests
 * can feed in numbers the schema does not know and compare the bytes written back. The tests lean
 * on proto2 behaviour: tracked presence, required fields and unknown enum values kept aside.
 */
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/base/proto_redaction.h"

namespace velantra::kavix::cloud {
namespace {

// Wire bytes of one varint field.
void PutVarint(uint32_t v, std::string* out) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow. The cast
  // keeps just the low eight bits: 300 gives 0xAC, then the 2 that is left goes out as 0x02.
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

std::string Varint(int field, int value) {
  std::string out;
  // The low three bits of the tag are the wire type, 0 for a varint. Field 5 gives 40 (0x28);
  // field 16 gives 128, which itself takes two bytes, 0x80 0x01.
  PutVarint(static_cast<uint32_t>(field) << 3, &out);
  PutVarint(static_cast<uint32_t>(value), &out);
  return out;
}

TEST(CredentialsTest, PresenceAndDefaults) {
  AzureCredentials azure;
  EXPECT_FALSE(azure.has_subscription_type());
  EXPECT_EQ(azure.subscription_type(), kAzureCommercial);
  EXPECT_EQ(azure.ByteSizeLong(), 0u);
  AwsCredentials aws;
  EXPECT_EQ(aws.subscription_type(), kAWSCommercial);
  EXPECT_EQ(aws.auth_method(), kUseIAMUser);
  EXPECT_FALSE(aws.has_c2s_server_cap_info());
  EXPECT_FALSE(aws.c2s_server_cap_info().has_agency());
  EXPECT_TRUE(Credentials().IsInitialized());
  EXPECT_TRUE(GcpCredentials::descriptor()
                  ->FindFieldByName("private_key_id")
                  ->options()
                  .deprecated());
}

TEST(CredentialsTest, UnknownEnumNumbersSurvive) {
  // Neither number is a known subscription type, so the parser keeps it among the unknown fields:
  // the getter falls back to the default, while serializing writes the same bytes again.
  for (int number : {0, 8}) {
    AzureCredentials azure;
    ASSERT_TRUE(azure.ParseFromString(Varint(5, number)));
    EXPECT_FALSE(azure.has_subscription_type()) << number;
    EXPECT_EQ(azure.subscription_type(), kAzureCommercial);
    EXPECT_EQ(azure.SerializeAsString(), Varint(5, number));
  }
}

TEST(CredentialsTest, CopyIsDeep) {
  Credentials a;
  a.mutable_azure_credentials()->set_tenant_id("t");
  Credentials b = a;
  b.mutable_azure_credentials()->set_tenant_id("u");
  EXPECT_EQ(a.azure_credentials().tenant_id(), "t");
}

TEST(CloudClusterInfoTest, RequiredNameAndDefaults) {
  CloudClusterInfo info;
  EXPECT_FALSE(info.IsInitialized());
  EXPECT_EQ(info.type(), CloudClusterInfo::kSmall);
  EXPECT_EQ(info.provider_cluster_info().aws_cluster_info().hdd_capacity_gb(), 1024);
  EXPECT_EQ(info.provider_cluster_info().gcp_cluster_info().hdd_capacity_gb(), 1024);
  EXPECT_FALSE(info.has_provider_cluster_info());
  info.set_name("c");
  EXPECT_TRUE(info.IsInitialized());
  std::string bytes;
  ASSERT_TRUE(info.SerializeToString(&bytes));
  CloudClusterInfo nameless;
  // ParseFromString also demands the required name and fails without it; the partial form accepts
  // the same bytes.
  EXPECT_FALSE(nameless.ParseFromString(Varint(16, 3)));
  EXPECT_TRUE(nameless.ParsePartialFromString(Varint(16, 3)));

  AWSCloudClusterInfo aws;
  aws.set_hdd_capacity_gb(0);
  EXPECT_TRUE(aws.has_hdd_capacity_gb());
  EXPECT_GT(aws.ByteSizeLong(), 0u);
}

TEST(CloudClusterInfoTest, UnknownTypeAndReservedNumbersSurvive) {
  CloudClusterInfo info;
  // The literal is split because a hex escape takes in every hex digit after it: "\x01c" would be
  // the single byte 0x1c. It encodes field 1, length 1, "c". The known name is written first and
  // the unknown fields follow as they arrived, so the output can equal the input.
  const std::string wire = "\x0a\x01" "c" + Varint(4, 5) + Varint(13, 1) + Varint(31, 2);
  ASSERT_TRUE(info.ParseFromString(wire));
  EXPECT_FALSE(info.has_type());
  EXPECT_FALSE(CloudClusterInfo_Type_IsValid(5));
  EXPECT_EQ(info.SerializeAsString(), wire);
}

TEST(CloudClusterInfoTest, MergeAppendsRepeatedFields) {
  CloudClusterInfo a, b;
  a.add_vm_vec("x");
  b.add_vm_vec("y");
  b.mutable_provider_cluster_info()->mutable_aws_cluster_info()->add_tags()->set_key("1");
  b.mutable_provider_cluster_info()->mutable_aws_cluster_info()->add_tags()->set_key("2");
  // Merging recurses into sub-messages and appends: one tag here and two from b make three, where
  // a plain copy would leave two.
  a.mutable_provider_cluster_info()->mutable_aws_cluster_info()->add_tags()->set_key("0");
  a.MergeFrom(b);
  ASSERT_EQ(a.vm_vec_size(), 2);
  EXPECT_EQ(a.vm_vec(0), "x");
  EXPECT_EQ(a.provider_cluster_info().aws_cluster_info().tags_size(), 3);
}

TEST(ProtoRedactionTest, SecretsNeverPrinted) {
  Credentials creds;
  creds.mutable_azure_credentials()->set_application_key("azkey+/=");
  creds.mutable_azure_credentials()->set_tenant_id("tenant-1");
  creds.mutable_aws_credentials()->set_secret_access_key("awssecret");
  creds.mutable_aws_credentials()->mutable_c2s_server_cap_info()->set_decrypted_password("pw1");
  creds.mutable_aws_credentials()->mutable_c2s_server_cap_info()->set_client_private_key("pk1");
  CloudClusterInfo info;
  info.set_name("n");
  info.mutable_external_target()->set_storage_access_key("stkey");
  info.mutable_provider_cluster_info()
      ->mutable_aws_cluster_info()
      ->mutable_external_target()
      ->set_secret_access_key("s3secret");
  const std::string text = RedactedDebugString(creds) + RedactedShortDebugString(info);
  for (const char* secret : {"azkey", "awssecret", "pw1", "pk1", "stkey", "s3secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Ordinary values must still show; otherwise empty output would pass the search above.
  EXPECT_NE(text.find("tenant-1"), std::string::npos);
  EXPECT_NE(text.find("<redacted>"), std::string::npos);
  // The record itself is left as it was.
  EXPECT_EQ(creds.azure_credentials().application_key(), "azkey+/=");
}

}  // namespace
}  // namespace velantra::kavix::cloud
