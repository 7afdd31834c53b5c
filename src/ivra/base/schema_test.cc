#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "ivra/base/tenants.pb.h"
#include "ivra/base/users.pb.h"

namespace velantra::ivra {
namespace {

using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::StringOutputStream;

// Writes raw tags so a test can build wire forms the generated writer never
// produces (declaration order, packed lists, unknown numbers).
class Wire {
 public:
  Wire& Varint(int field, uint64_t value) {
    Out().WriteTag(field << 3 | 0);
    Out().WriteVarint64(value);
    return *this;
  }
  Wire& Bytes(int field, const std::string& value) {
    Out().WriteTag(field << 3 | 2);
    Out().WriteVarint32(value.size());
    Out().WriteString(value);
    return *this;
  }
  std::string Done() {
    coded_.reset();
    stream_.reset();
    return bytes_;
  }

 private:
  CodedOutputStream& Out() {
    if (!coded_) {
      stream_ = std::make_unique<StringOutputStream>(&bytes_);
      coded_ = std::make_unique<CodedOutputStream>(stream_.get());
    }
    return *coded_;
  }
  std::string bytes_;
  std::unique_ptr<StringOutputStream> stream_;
  std::unique_ptr<CodedOutputStream> coded_;
};

Tenant MinimalTenant() {
  Tenant tenant;
  tenant.set_tenant_id("t1/");
  tenant.set_name("one");
  tenant.set_created_time_msecs(5);
  return tenant;
}

TEST(TenantsSchemaTest, DefaultsAndRequiredFields) {
  Tenants empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_EQ(empty.tenant_vec_size(), 0);
  EXPECT_EQ(empty.version(), 1);
  EXPECT_EQ(empty.next_available_id(), 1);

  Tenants tenants;
  *tenants.add_tenant_vec() = MinimalTenant();
  Tenants back;
  ASSERT_TRUE(back.ParseFromString(tenants.SerializeAsString()));
  const Tenant& t = back.tenant_vec(0);
  EXPECT_TRUE(t.preferences().allow_impersonation_by_parent());
  EXPECT_TRUE(t.preferences().copy_ancestors_in_alert_emails());
  EXPECT_EQ(t.default_realm_id_for_xqz_tenant(), -1);
  EXPECT_EQ(t.certificate_version(), 1);
  EXPECT_TRUE(t.active());
  EXPECT_TRUE(t.object_deletion_required());

  // One tenant without its creation time spoils the whole record, and so
  // does a whitelisted subnet without its address.
  tenants.add_tenant_vec()->CopyFrom(MinimalTenant());
  tenants.mutable_tenant_vec(1)->clear_created_time_msecs();
  EXPECT_FALSE(back.ParseFromString(tenants.SerializePartialAsString()));
  tenants.mutable_tenant_vec(1)->set_created_time_msecs(1);
  tenants.mutable_tenant_vec(1)->add_ip_whitelist_vec()->set_description("no ip");
  EXPECT_FALSE(back.ParseFromString(tenants.SerializePartialAsString()));
}

TEST(TenantsSchemaTest, RealmIdsReadPackedAndUnpacked) {
  Tenant tenant = MinimalTenant();
  tenant.add_realm_ids_vec(7);
  tenant.add_realm_ids_vec(8);
  // Written one tag per element.
  const std::string written = tenant.SerializeAsString();
  EXPECT_NE(written.find(std::string("\xc8\x01\x07", 3)), std::string::npos);

  const std::string packed = Wire()
                                 .Bytes(1, "t")
                                 .Bytes(2, "n")
                                 .Varint(6, 1)
                                 .Bytes(25, std::string("\x07\x08", 2))
                                 .Done();
  Tenant back;
  ASSERT_TRUE(back.ParseFromString(packed));
  ASSERT_EQ(back.realm_ids_vec_size(), 2);
  EXPECT_EQ(back.realm_ids_vec(1), 8);
}

UsersProto::User MinimalUser() {
  UsersProto::User user;
  user.set_username("u");
  user.set_domain("LOCAL");
  user.set_created_time_msecs(1);
  return user;
}

TEST(UsersSchemaTest, DefaultsAndRequiredFields) {
  UsersProto empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_EQ(empty.version(), 1);
  EXPECT_EQ(empty.last_rid(), 1u);
  EXPECT_FALSE(empty.has_version());
  EXPECT_FALSE(empty.has_last_rid());
  EXPECT_EQ(UsersProto::User().domain(), "LOCAL");

  UsersProto::Group::SmbPrincipal principal;
  EXPECT_EQ(principal.type(), "User");
  principal.set_type("Group");
  principal.Clear();
  EXPECT_EQ(principal.type(), "User");

  const struct {
    const char* name;
    void (*spoil)(UsersProto*);
  } kCases[] = {
      {"user without domain", [](UsersProto* p) { p->mutable_user_vec(0)->clear_domain(); }},
      {"user without name", [](UsersProto* p) { p->mutable_user_vec(0)->clear_username(); }},
      {"group without domain",
       [](UsersProto* p) {
         auto* group = p->add_group_vec();
         group->set_name("g");
       }},
      {"api key without hash",
       [](UsersProto* p) {
         auto* key = p->mutable_user_vec(0)->add_user_api_keys();
         key->set_id("k");
         key->set_name("n");
       }},
      {"seeded role without time",
       [](UsersProto* p) { p->add_seeded_role_vec()->set_name("r"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UsersProto users;
    *users.add_user_vec() = MinimalUser();
    UsersProto back;
    ASSERT_TRUE(back.ParseFromString(users.SerializeAsString()));
    c.spoil(&users);
    EXPECT_FALSE(back.ParseFromString(users.SerializePartialAsString()));
  }
}

TEST(UsersSchemaTest, WireOrderUnknownFieldsAndRoleEnum) {
  // Declaration order on the wire (1, 2, 24, 20, 3, ...), an unknown field 34,
  // the role list packed, and a role value outside the enum.
  const std::string user_bytes = Wire()
                                     .Bytes(1, "u")
                                     .Bytes(2, "pw")
                                     .Bytes(24, "tok")
                                     .Bytes(20, "ntlm")
                                     .Bytes(3, "LOCAL")
                                     .Varint(8, 9)
                                     .Varint(34, 77)
                                     .Bytes(7, std::string("\x01\x03", 2))
                                     .Varint(7, 9)
                                     .Done();
  UsersProto::User user;
  ASSERT_TRUE(user.ParseFromString(user_bytes));
  ASSERT_EQ(user.role_type_vec_size(), 2);
  EXPECT_EQ(user.role_type_vec(1), UsersProto::User::kClusterViewer);
  EXPECT_FALSE(UsersProto_User_Role_IsValid(0));
  EXPECT_TRUE(UsersProto_User_Role_IsValid(3));

  // Written back in number order, unpacked, with the unknown field and the
  // unknown role value kept after the known fields.
  const std::string want = Wire()
                               .Bytes(1, "u")
                               .Bytes(2, "pw")
                               .Bytes(3, "LOCAL")
                               .Varint(7, 1)
                               .Varint(7, 3)
                               .Varint(8, 9)
                               .Bytes(20, "ntlm")
                               .Bytes(24, "tok")
                               .Varint(34, 77)
                               .Varint(7, 9)
                               .Done();
  EXPECT_EQ(user.SerializeAsString(), want);
}

}  // namespace
}  // namespace velantra::ivra
