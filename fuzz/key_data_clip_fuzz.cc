// Key data redaction on arbitrary bytes for the three keys: never fatal,
// and what a tenant gets holds no entry owned by another tenant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "configs/cluster_config.pb.h"
#include "ivra/base/tenants.pb.h"
#include "ivra/base/users.pb.h"
#include "tolvane/server/key_data_obfuscator.h"

namespace {

const char kTenant[] = "t1/";

// Every owned element left carries the tenant's id.
template <typename List>
void CheckOwned(const List& list) {
  for (const auto& element : list) {
    if (element.tenant_id() != kTenant) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kKeys[] = {"cluster_config", "ivra_tenants", "ivra_users"};
  const int which = data[0] % 3;
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  velantra::tolvane::server::KeyDataObfuscator::MaybeClipKeyData(kKeys[which], &value, kTenant);
  if (value.empty()) return 0;
  switch (which) {
    case 0: {
      velantra::configs::ClusterConfigProto config;
      if (!config.ParseFromString(value)) abort();
      CheckOwned(config.remote_cluster_vec());
      CheckOwned(config.zone_vec());
      CheckOwned(config.swift_config_vec());
      CheckOwned(config.idp_configuration().idp_service_vec());
      break;
    }
    case 1: {
      velantra::ivra::Tenants tenants;
      if (!tenants.ParseFromString(value)) abort();
      CheckOwned(tenants.tenant_vec());
      break;
    }
    default: {
      velantra::ivra::UsersProto users;
      if (!users.ParseFromString(value)) abort();
      CheckOwned(users.user_vec());
      CheckOwned(users.custom_role_vec());
      CheckOwned(users.seeded_role_vec());
      break;
    }
  }
  return 0;
}
