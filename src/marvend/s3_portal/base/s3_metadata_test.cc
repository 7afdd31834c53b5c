// S3 and Swift portal metadata and Keystone identities in the codec's forms.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "marvend/s3_portal/base/s3_metadata.pb.h"
#include "marvend/s3_portal/keystone/keystone2.pb.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/secret_fields_testing.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::marvend::s3 {
namespace {

using schema_codec::Decode;
using schema_codec::Encode;
using schema_codec::FromHex;
using schema_codec::ReadJson;
using schema_codec::TextForm;
using schema_codec::ToHex;
using schema_codec::WriteJson;

// EXPECT_TRUE records a failed write without stopping, so the caller still gets whatever text was
// written and its own comparison fails too.
std::string Json(const google::protobuf::Message& m) {
  std::string json;
  EXPECT_TRUE(WriteJson(m, &json).ok());
  return json;
}

TEST(S3BucketConfigTest, DefaultsAndMissingRequiredFields) {
  S3BucketConfigProto config;
  // Reading an unset field gives the default declared in the schema and leaves the field absent,
  // so these checks do not affect the encodings below.
  EXPECT_EQ(config.versioning_state(), S3BucketConfigProto::kUnVersioned);
  EXPECT_EQ(config.protocol_type(), kS3);
  EXPECT_TRUE(config.enable_obj_store_access());
  EXPECT_EQ(OwnershipControlsRule().object_ownership(), ObjectOwnerShipProto::kBucketOwnerPreferred);

  std::string wire;
  // One missing field is reported at a time, in the order owner_info, then acl: setting the first
  // moves the error on to the second. The message uses the camel-case field name, not the schema's
  // spelling.
  EXPECT_EQ(Encode(config, &wire).text(), R"(proto: required field "OwnerInfo" not set)");
  config.mutable_owner_info()->set_user_id("u");
  EXPECT_EQ(Encode(config, &wire).text(), R"(proto: required field "Acl" not set)");
  // The failed Encode has still left the owner in wire, and the failed Decode still fills what it
  // could read. A false status therefore does not mean an untouched output.
  S3BucketConfigProto decoded;
  EXPECT_FALSE(Decode(wire, &decoded).ok());
  EXPECT_EQ(decoded.owner_info().user_id(), "u");
  // Calling the mutable accessor is enough to make acl present. An empty submessage meets the
  // requirement as long as it has no unset required field of its own.
  config.mutable_acl();
  EXPECT_TRUE(Encode(config, &wire).ok());

  // A grant without its grantee, deep in the record.
  config.mutable_acl()->add_grant_vec()->add_permission_vec(ACLPermissionProto::kRead);
  // The path joins the field names from the outer record inwards and gives no index for the
  // repeated grant.
  EXPECT_EQ(Encode(config, &wire).text(), R"(proto: required field "Acl.GrantVec.Grantee" not set)");
}

// Each case sets one thing on a minimal valid config, then checks exact wire bytes, exact JSON and
// the way back from both. A field that was set must be written even when its value is zero or
// false; an absent one must leave no trace.
TEST(S3BucketConfigTest, PresenceOfDefaultsAndExtremes) {
  const struct {
    const char* name;
    std::function<void(S3BucketConfigProto*)> fill;
    const char* wire_hex;  // after the required owner_info and acl
    const char* json;
  } kCases[] = {
      {"protocol kUnknown is present", [](auto* c) { c->set_protocol_type(kUnknown); }, "3000",
       R"({"ownerInfo":{},"acl":{},"protocolType":0})"},
      {"protocol absent", [](auto*) {}, "", R"({"ownerInfo":{},"acl":{}})"},
      {"object-store access off", [](auto* c) { c->set_enable_obj_store_access(false); }, "5800",
       R"({"ownerInfo":{},"acl":{},"enableObjStoreAccess":false})"},
      {"largest unsigned days, negative signed days",
       [](auto* c) {
         auto* rule = c->mutable_lifecycle_config()->add_rules();
         // The maximum takes ten varint bytes, nine ff and a final 01. JSON writes it as a bare
         // number, where protobuf's own JSON mapping would quote a 64-bit value.
         rule->mutable_expiration()->set_days(std::numeric_limits<uint64_t>::max());
         // A negative value is sign-extended to 64 bits before encoding, so -2 also takes ten
         // bytes: fe, eight ff, then 01.
         rule->mutable_noncurrent_version_expiration()->set_noncurrent_days(-2);
       },
       "221c121a2a0b10ffffffffffffffffff01320b08feffffffffffffffff01",
       R"({"ownerInfo":{},"acl":{},"lifecycleConfig":{"rules":[{"expiration":{"days":18446744073709551615},)"
       R"("noncurrentVersionExpiration":{"noncurrentDays":-2}}]}})"},
      {"repeated tag keys kept in order",
       [](auto* c) {
         // The tag map is a repeated list of key and value entries, not a protobuf map, so a
         // second "k" does not replace the first. Each entry is 2a 06 followed by six bytes, which
         // differ only in the last, 31 or 32.
         auto* a = c->add_tag_map();
         a->set_key("k");
         a->set_value("1");
         auto* b = c->add_tag_map();
         b->set_key("k");
         b->set_value("2");
       },
       "2a060a016b1201312a060a016b120132",
       R"({"ownerInfo":{},"acl":{},"tagMap":[{"key":"k","value":"1"},{"key":"k","value":"2"}]})"},
      {"the field named and",
       [](auto* c) {
         // The word and is an operator token in C++, so the generated accessor carries a trailing
         // underscore. JSON and the text form keep the plain field name.
         c->mutable_lifecycle_config()->add_rules()->mutable_filter()->mutable_and_()->set_prefix("p");
       },
       "2209120722051a030a0170",
       R"({"ownerInfo":{},"acl":{},"lifecycleConfig":{"rules":[{"filter":{"and":{"prefix":"p"}}}]}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    S3BucketConfigProto config;
    // Both required submessages are present but empty and encode as 12 00 and 1a 00, the prefix
    // expected below. The fields the cases set have higher numbers, so their bytes follow it.
    config.mutable_owner_info();
    config.mutable_acl();
    c.fill(&config);
    std::string wire;
    ASSERT_TRUE(Encode(config, &wire).ok());
    EXPECT_EQ(ToHex(wire), "12001a00" + std::string(c.wire_hex));
    const std::string json = Json(config);
    EXPECT_EQ(json, c.json);
    // The same checks run for the wire and the JSON reading. Comparing serialized bytes catches a
    // lost presence bit that comparing getter values would miss, since an absent field reads as
    // its default.
    for (const bool from_json : {false, true}) {
      S3BucketConfigProto back;
      ASSERT_TRUE((from_json ? ReadJson(json, &back) : Decode(wire, &back)).ok());
      EXPECT_EQ(back.SerializeAsString(), config.SerializeAsString());
      EXPECT_EQ(TextForm(back), TextForm(config));
    }
  }
  // This config lacks its required fields, and the text form prints it all the same. Output
  // follows field numbers, not the order of the calls: lifecycle_config is field 4 and comes
  // before tag_map, field 5. An empty message prints as a bare pair of angle brackets.
  S3BucketConfigProto config;
  config.add_tag_map()->set_key("k");
  config.add_tag_map()->set_key("k");
  config.mutable_lifecycle_config()->add_rules()->mutable_filter()->mutable_and_();
  EXPECT_EQ(TextForm(config), R"(lifecycle_config: <rules: <filter: <and: <> > > > )"
                              R"(tag_map: <key: "k" > tag_map: <key: "k" > )");
}

TEST(S3AclTest, DefaultsAndUnknownFieldOne) {
  EXPECT_EQ(Condition().cond_operator(), kStringEquals);
  EXPECT_EQ(GranteeProto().group(), GroupProto::kAuthenticatedUsersGroup);
  EXPECT_EQ(GranteeProto().type(), GranteeProto::kRegisteredUser);
  std::string wire;
  // Type has a default that reads well above, but a default does not satisfy a required field; it
  // has to be set.
  EXPECT_EQ(Encode(GranteeProto(), &wire).text(), R"(proto: required field "Type" not set)");

  BucketPolicy policy;
  EXPECT_EQ(policy.version(), "2012-10-17");
  policy.set_id("p");
  ASSERT_TRUE(Encode(policy, &wire).ok());
  // Only the id is encoded: 12 is field 2, 01 its length and 70 the letter p. The version was
  // merely read as a default, so it stays off the wire.
  EXPECT_EQ(ToHex(wire), "120170");

  Condition condition;
  // The bytes 08 01 are field 1 with value 1, which Condition does not declare; 18 02 is field 3,
  // the operator. The text form shows the unknown field after the known one, while JSON leaves it
  // out.
  ASSERT_TRUE(Decode(FromHex("0801 1802"), &condition).ok());
  EXPECT_EQ(condition.cond_operator(), kStringNotEquals);
  EXPECT_EQ(TextForm(condition), "cond_operator: kStringNotEquals /* 2 unknown bytes */ 1: 1 ");
  EXPECT_EQ(Json(condition), R"({"condOperator":2})");
}

// The two permission enumerations share some names but not their numbers, so a lookup has to use
// the table of the right type: kBucketOwner is 9 for buckets and 8 for objects.
TEST(S3AclTest, PermissionTablesAreEachTheirOwn) {
  const auto& registry = schema_codec::SchemaRegistry::Global();
  const auto* bucket = registry.FindEnum("velantra.marvend.s3.BucketAccessPolicyPermissions_Type");
  const auto* object = registry.FindEnum("velantra.marvend.s3.ObjectAccessPolicyPermissions_Type");
  ASSERT_NE(bucket, nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(bucket->by_number.at(10), "kGetBucketLocation");
  EXPECT_EQ(bucket->by_name.at("kGetBucketLocation"), 10);
  EXPECT_FALSE(object->by_name.contains("kGetBucketLocation"));
  EXPECT_EQ(bucket->by_name.at("kBucketOwner"), 9);
  EXPECT_EQ(object->by_name.at("kBucketOwner"), 8);
  // The argument of value() is a position in the declaration, not a number: kGetBucketLocation
  // stands at index 3 although its number is 10.
  EXPECT_EQ(BucketAccessPolicyPermissions::Type_descriptor()->value(0)->name(), "kListBucket");
  EXPECT_EQ(BucketAccessPolicyPermissions::Type_descriptor()->value(3)->name(), "kGetBucketLocation");

  // The file's nine enumerations, one after another in their order.
  const auto& all = registry.enum_names();
  // The registry is shared with other schema files, so the search starts at this file's first
  // enumeration. An extra name registered between the nine, or a changed order, fails the
  // comparison.
  const auto first = std::find(all.begin(), all.end(), "velantra.marvend.s3.ConditionOperator");
  ASSERT_LE(first + 9, all.end());
  const std::vector<std::string> names(first, first + 9);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "velantra.marvend.s3.ConditionOperator", "velantra.marvend.s3.ProtocolType",
                       "velantra.marvend.s3.ACLPermissionProto_Type",
                       "velantra.marvend.s3.BucketAccessPolicyPermissions_Type",
                       "velantra.marvend.s3.ObjectAccessPolicyPermissions_Type",
                       "velantra.marvend.s3.GroupProto_Type", "velantra.marvend.s3.GranteeProto_Type",
                       "velantra.marvend.s3.ObjectOwnerShipProto_Type",
                       "velantra.marvend.s3.S3BucketConfigProto_VersioningState"}));
}

TEST(S3AclTest, PermissionsFromJsonAndRepeatedMapKeys) {
  ACLProto::Grant grant;
  // An enumeration may be given in JSON by name or by number, even mixed in one list:
  // "kFullControl" and 5 yield the same value.
  ASSERT_TRUE(ReadJson(R"({"grantee":{"type":1},"permissionVec":["kFullControl",5]})", &grant).ok());
  ASSERT_EQ(grant.permission_vec_size(), 2);
  EXPECT_EQ(grant.permission_vec(0), ACLPermissionProto::kFullControl);
  EXPECT_EQ(grant.permission_vec(1), ACLPermissionProto::kFullControl);
  // Names are matched by exact case. The error gives the type under its joined name, with an
  // underscore between message and enumeration.
  EXPECT_EQ(ReadJson(R"({"permissionVec":["KFULLCONTROL"]})", &grant).text(),
            R"(unrecognized enum ACLPermissionProto_Type value "KFULLCONTROL")");

  // Two entries with the same project key must stay separate and in order; merging them would join
  // the user lists of "a" and "b" under one key.
  KeystoneACLProto::Grantees grantees;
  for (const char* user : {"a", "b"}) {
    auto* entry = grantees.add_project_users_map();
    entry->set_key("p");
    entry->mutable_value()->add_user_id_vec(user);
  }
  const char* kJson =
      R"({"projectUsersMap":[{"key":"p","value":{"userIdVec":["a"]}},{"key":"p","value":{"userIdVec":["b"]}}]})";
  EXPECT_EQ(Json(grantees), kJson);
  EXPECT_EQ(TextForm(grantees), R"(project_users_map: <key: "p" value: <user_id_vec: "a" > > )"
                                R"(project_users_map: <key: "p" value: <user_id_vec: "b" > > )");
  for (const bool from_json : {false, true}) {
    KeystoneACLProto::Grantees back;
    ASSERT_TRUE((from_json ? ReadJson(kJson, &back) : Decode(grantees.SerializeAsString(), &back)).ok());
    EXPECT_EQ(back.SerializeAsString(), grantees.SerializeAsString());
  }
}

TEST(KeystoneTest, DomainsAndPasswordsAsGiven) {
  keystone::Domain domain;
  EXPECT_FALSE(domain.enabled());
  EXPECT_FALSE(domain.has_links());
  // Reading through an unset submessage yields a default instance and does not create it, so no
  // null check is needed.
  EXPECT_EQ(domain.links().self(), "");

  keystone::User user;
  user.set_domain_id("d");
  // Setting the field marks it present whatever it holds, and that presence has to survive both
  // the wire and JSON.
  user.set_password_expires_at("");
  user.set_password("hunter2");
  std::string wire;
  ASSERT_TRUE(Encode(user, &wire).ok());
  keystone::User back;
  ASSERT_TRUE(Decode(wire, &back).ok());
  EXPECT_FALSE(back.has_domain());
  EXPECT_TRUE(back.has_password_expires_at());
  EXPECT_EQ(back.domain_id(), "d");
  // The password stays out of the text form (its expiry too: the name rule
  // of the masking printer takes both).
  EXPECT_EQ(TextForm(back), R"(domain_id: "d" )");
  // JSON carries the password in full, since a record must survive the trip. Only the text form
  // masks it, so JSON output of a user must be handled as a secret.
  ASSERT_TRUE(ReadJson(Json(user), &back).ok());
  EXPECT_TRUE(back.has_password_expires_at());
  EXPECT_EQ(back.password(), "hunter2");
}

TEST(KeystoneTest, TextFormHidesEverySecretOfBothFiles) {
  // The helper takes whole file descriptors and returns the fields that stayed visible. The exact
  // comparison means that a newly reported field fails here until someone decides whether it may
  // be shown.
  const std::vector<std::string> shown = schema_codec::ExpectTextFormHidesSecrets(
      {keystone::User::descriptor()->file(), S3BucketConfigProto::descriptor()->file()});
  // Map keys, not secrets.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "velantra.marvend.s3.Condition.ConditionKeyValuesMapEntry.key",
                       "velantra.marvend.s3.KeystoneACLProto.Grantees.ProjectUsersMapEntry.key",
                       "velantra.marvend.s3.LifecycleRuleFilterTag.key",
                       "velantra.marvend.s3.S3BucketConfigProto.PrefixToChildBucketMapEntry.key",
                       "velantra.marvend.s3.S3BucketConfigProto.TagMapEntry.key"}));
}

}  // namespace
}  // namespace velantra::marvend::s3
