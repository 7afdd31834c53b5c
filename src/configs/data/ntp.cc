// The internal NTP master's authentication key and its id beside the users'.
#include <vector>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {

std::pair<int32_t, utils::Err> ClusterConfig::GetLargestFreeNTPKeyID() const {
  RequireRecord("Config proto is nil");
  std::vector<int32_t> ids;
  for (const auto& key : proto_->ntp_server_auth_keys_vec()) ids.push_back(key.ntp_server_auth_key_id());
  return utils::GetFreeNTPKeyID(ids);
}

utils::Err ClusterConfig::ConfigureNTPMasterAuth(const utils::RandomSource& random) {
  auto [id, id_err] = GetLargestFreeNTPKeyID();
  if (id_err) return id_err;
  auto [key, key_err] = utils::NewNTPKey(utils::HashKind::kSha1, random);
  if (key_err) return key_err;
  auto* master = proto_->mutable_ntp_settings()->mutable_master_auth_info();
  master->Clear();
  master->set_ntp_server_auth_key_id(id);
  master->set_ntp_server("ntp-master");
  master->set_ntp_server_auth_key_value(key);
  return {};
}

std::pair<bool, utils::Err> ClusterConfig::CheckAndUpdateNTPMasterAuth(const utils::RandomSource& random) {
  RequireRecord("Config proto is nil");
  if (!proto_->has_ntp_settings() || !proto_->ntp_settings().has_master_auth_info()) {
    return {true, ConfigureNTPMasterAuth(random)};
  }
  const int32_t master_id = proto_->ntp_settings().master_auth_info().ntp_server_auth_key_id();
  for (const auto& key : proto_->ntp_server_auth_keys_vec()) {
    if (key.ntp_server_auth_key_id() == master_id) return {true, ConfigureNTPMasterAuth(random)};
  }
  return {false, {}};
}

}  // namespace velantra::configs::data
