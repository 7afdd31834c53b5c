#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

// A source that fills with one byte, counting its calls.
struct Source {
  char byte = 'a';
  int calls = 0;
  utils::RandomSource get() {
    return [this](size_t n, std::string* out) {
      ++calls;
      out->assign(n, byte++);
      return utils::Err();
    };
  }
};

ClusterConfigProto WithUserKeys(const std::vector<int32_t>& ids) {
  ClusterConfigProto r;
  for (int32_t id : ids) {
    auto* k = r.add_ntp_server_auth_keys_vec();
    k->set_ntp_server_auth_key_id(id);
    k->set_ntp_server("user");
    k->set_ntp_server_auth_key_value("v");
  }
  return r;
}

TEST(NtpTest, MasterKeyIdBesideTheUsersKeys) {
  const struct {
    std::vector<int32_t> user;
    int32_t want;
  } kCases[] = {{{}, 65534}, {{7, 65534}, 65533}, {{65534, 65533, 100}, 65532}, {{70000}, 65533}};
  for (const auto& c : kCases) {
    ClusterConfigProto r = WithUserKeys(c.user);
    auto [config, err] = NewClusterConfig(&r, 1);
    Source source;
    auto [changed, check_err] = config->CheckAndUpdateNTPMasterAuth(source.get());
    ASSERT_FALSE(check_err) << check_err.text();
    EXPECT_TRUE(changed);
    const auto& master = r.ntp_settings().master_auth_info();
    EXPECT_EQ(master.ntp_server_auth_key_id(), c.want);
    EXPECT_EQ(master.ntp_server(), "ntp-master");
    EXPECT_EQ(master.ntp_server_auth_key_value().size(), 40u);
    EXPECT_EQ(master.ntp_server_auth_key_value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(r.ntp_settings().has_enable_master_slave_athentication());
  }
}

TEST(NtpTest, RenewedOnlyWhenMissingOrColliding) {
  ClusterConfigProto r = WithUserKeys({12});
  auto [config, err] = NewClusterConfig(&r, 1);
  Source source;
  ASSERT_FALSE(config->ConfigureNTPMasterAuth(source.get()));
  const std::string first_key = r.ntp_settings().master_auth_info().ntp_server_auth_key_value();
  const std::string before = r.SerializePartialAsString();
  auto [changed, check_err] = config->CheckAndUpdateNTPMasterAuth(source.get());
  EXPECT_FALSE(changed);
  EXPECT_FALSE(check_err);
  EXPECT_EQ(r.SerializePartialAsString(), before);
  EXPECT_EQ(source.calls, 1);

  // A second run gives the same id and a new key.
  ASSERT_FALSE(config->ConfigureNTPMasterAuth(source.get()));
  EXPECT_EQ(r.ntp_settings().master_auth_info().ntp_server_auth_key_id(), 65534);
  EXPECT_NE(r.ntp_settings().master_auth_info().ntp_server_auth_key_value(), first_key);

  r.mutable_ntp_settings()->mutable_master_auth_info()->set_ntp_server_auth_key_id(12);
  auto [renewed, renew_err] = config->CheckAndUpdateNTPMasterAuth(source.get());
  EXPECT_TRUE(renewed);
  EXPECT_FALSE(renew_err);
  EXPECT_EQ(r.ntp_settings().master_auth_info().ntp_server_auth_key_id(), 65534);
}

TEST(NtpTest, FailuresLeaveTheRecordAlone) {
  std::vector<int32_t> all;
  for (int32_t i = 1; i <= 65534; ++i) all.push_back(i);
  ClusterConfigProto r = WithUserKeys(all);
  r.mutable_ntp_settings()->mutable_master_auth_info()->set_ntp_server_auth_key_id(3);
  auto [config, err] = NewClusterConfig(&r, 1);
  const std::string before = r.SerializePartialAsString();
  Source source;
  auto [changed, check_err] = config->CheckAndUpdateNTPMasterAuth(source.get());
  EXPECT_TRUE(changed);  // tried
  EXPECT_EQ(check_err.text(), "failed to find free key id");
  EXPECT_EQ(source.calls, 0);
  EXPECT_EQ(r.SerializePartialAsString(), before);

  ClusterConfigProto empty;
  auto [fresh, fresh_err] = NewClusterConfig(&empty, 1);
  const auto broken = [](size_t, std::string*) { return utils::Err("no entropy"); };
  EXPECT_EQ(fresh->ConfigureNTPMasterAuth(broken).text(), "no entropy");
  EXPECT_FALSE(empty.has_ntp_settings());
}

}  // namespace
}  // namespace velantra::configs::data
