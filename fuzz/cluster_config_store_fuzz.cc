// Any bytes stored as the cluster configuration and read by a watcher, a
// static load and a member load: broken records are refused, never fatal,
// and a refused one is never handed out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "configs/cluster_config.pb.h"

#include "configs/cluster_config.h"
#include "tolvane/base/error.h"
#include "tolvane/client/store_client_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velantra::ZeroCopyBuffer;
  using velantra::configs::ClusterConfig;
  using velantra::tolvane::Error;
  using velantra::tolvane::ErrorProto;
  // The client checks writes of its own key; store under another one.
  static const char kKey[] = "fuzzed_cluster_config";
  velantra::tolvane::client::testing::StoreClient client;
  auto value = std::make_shared<ZeroCopyBuffer>();
  value->Append(reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
  // Keep the host out of it: a trailing test_mode field wins over the
  // fuzzed one, and the first node is the local one.
  velantra::configs::ClusterConfigProto test_mode;
  test_mode.set_test_mode(true);
  value->Append(test_mode.SerializePartialAsString());
  client.keys[kKey] = {value, 1};

  int notifications = 0;
  const int64_t id = ClusterConfig::WatchTolvane(
      &client,
      [&](std::shared_ptr<const ClusterConfig> config) {
        if (config->tolvane_version() != 1) abort();
        ++notifications;
      },
      kKey, -1);
  ClusterConfig::CancelTolvaneWatch(&client, id);

  bool static_ok = false;
  ClusterConfig::LoadFromTolvane(kKey, &client,
                                 [&](ErrorProto::Type error, std::shared_ptr<ClusterConfig> c) {
                                   static_ok = error == Error::kNoError;
                                   if (static_ok != (c != nullptr)) abort();
                                 });
  ClusterConfig member(kKey, nullptr, 0);
  ErrorProto::Type member_error = Error::kRetry;
  member.LoadFromTolvane(&client, [&](ErrorProto::Type error) { member_error = error; });
  // All three readers agree on whether the record is usable.
  if (static_ok != (notifications == 1)) abort();
  if (static_ok != (member_error == Error::kNoError)) abort();
  return 0;
}
