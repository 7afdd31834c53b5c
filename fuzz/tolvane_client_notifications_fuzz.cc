// Keep-alive replies from a server, applied to a client's registry with a
// key watch, a lock request and a liveness watch registered: any reply is
// either applied or refused, and the acknowledged id never goes back.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "open_util/thread/test_runner.h"
#include "tolvane/client/notification_registry.h"
#include "tolvane/client/store_client_testing.h"

using velantra::tolvane::client::NotificationRegistry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velantra::tolvane::server::stub::KeepAliveResult result;
  if (!result.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  static auto* client = new velantra::tolvane::client::testing::StoreClient();
  auto runner = std::make_shared<velantra::thread::ManualRunner>();
  NotificationRegistry registry(client, runner);
  auto key = std::make_shared<NotificationRegistry::RequestState>();
  key->entity_name = "k";
  key->key_watch_cb = [](NotificationRegistry::Value, int64_t) {};
  auto [key_id, key_release] = registry.ReserveRequestId();
  registry.SetNotification(key_id, key);
  key_release();
  auto lock = std::make_shared<NotificationRegistry::RequestState>();
  lock->entity_name = "l";
  lock->lock_acquired_cb = [](int64_t, int64_t) {};
  lock->lock_release_request_cb = [](int64_t) {};
  registry.AddNotification(lock).second();
  auto ns = std::make_shared<NotificationRegistry::RequestState>();
  ns->entity_name = "ns";
  ns->liveness_watch_cb = [](int64_t, int64_t, NotificationRegistry::Value, bool) {};
  registry.AddNotification(ns).second();

  int64_t highest = size % 4;
  const int64_t before = highest;
  registry.DeliverNotifications(result, &highest);
  runner->RunReady();
  if (highest < before) __builtin_trap();
  return 0;
}
