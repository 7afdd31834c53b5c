// A zeroconf client that never touches the network, for tests: published
// instances live in a map of this process and resolve to 127.0.0.1. Flag
// in_memory_zeroconf_resolve_fail_percentage fails a share of the resolve
// calls so that callers' fallback paths run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include <gflags/gflags_declare.h>

#include "open_util/base/acm_random.h"
#include "open_util/thread/spin_lock.h"
#include "util/net/zeroconf_interface.h"

DECLARE_int32(in_memory_zeroconf_resolve_fail_percentage);

namespace velantra::net::qa {

class InMemoryZeroconfClient : public ZeroconfClientInterface {
 public:
  InMemoryZeroconfClient();
  ~InMemoryZeroconfClient() override = default;

  void Publish(const std::string& service_name, int64_t instance_id, uint16_t port,
               const TxtRecords& txt_records) override;
  bool Revoke(const std::string& service_name, int64_t instance_id) override;
  ResolveAllResult ResolveAll(const std::string& service_name, bool skip_link_local) override;
  ResolveResult Resolve(const std::string& service_name, int64_t instance_id,
                        bool skip_link_local) override;
  void Disconnect() override {}
  void Reconnect() override {}

 private:
  // True when this resolve call is to fail. Called under lock_.
  bool MaybeFailLocked();

  ACMRandom random_;
  thread::SpinLock lock_{""};
  std::unordered_map<std::string, std::pair<uint16_t, TxtRecords>> publish_data_;
};

}  // namespace velantra::net::qa
