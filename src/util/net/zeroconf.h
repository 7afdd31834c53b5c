// Zeroconf client over the local Avahi daemon. Keeps one AvahiConnector on
// an Avahi threaded poll, remembers every published instance so that a new
// connection announces them again, and answers resolutions from its cache
// (never from the network).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <avahi-common/thread-watch.h>
#include <gflags/gflags_declare.h>

#include "open_util/thread/callback_muter.h"
#include "util/net/zeroconf_interface.h"
#include "util/net/zeroconf_resolve_cache.h"

DECLARE_int64(avahi_connection_error_alarm_interval_msecs);

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {

class AvahiConnector;

class ZeroconfClient : public ZeroconfClientInterface {
 public:
  struct PairHash {
    size_t operator()(const std::pair<std::string, int64_t>& p) const {
      return std::hash<std::string>()(p.first) ^ static_cast<size_t>(p.second);
    }
  };

  ZeroconfClient();
  ~ZeroconfClient() override;

  void Publish(const std::string& service_name, int64_t instance_id, uint16_t port,
               const TxtRecords& txt_records) override;
  bool Revoke(const std::string& service_name, int64_t instance_id) override;
  ResolveAllResult ResolveAll(const std::string& service_name, bool skip_link_local) override;
  ResolveResult Resolve(const std::string& service_name, int64_t instance_id,
                        bool skip_link_local) override;
  void Disconnect() override;
  void Reconnect() override;

  bool IsReadyForTest();
  bool IsConnectFailedForTest();

 private:
  void ResetAvahiConnector();
  void NotifyConnectorReady(AvahiConnector* connector, int64_t id);
  void NotifyConnectorError(AvahiConnector* connector, int64_t id);
  void ConnectionErrorAlarmHandler();
  void ScheduleAlarm();

  ZeroconfResolveCache resolve_cache_;
  AvahiThreadedPoll* avahi_threaded_poll_ = nullptr;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<AvahiConnector> avahi_connector_;
  // A failed connector, dropped from inside its own callback; freed once
  // that callback has returned.
  std::shared_ptr<AvahiConnector> retired_connector_;
  std::atomic<int64_t> connector_id_{0};
  int64_t connect_start_msecs_ = -1;
  std::function<void()> alarm_cb_;
  bool ready_ = false;
  // The last connector could not even be created; the alarm tries again.
  bool connect_failed_ = false;
  std::unordered_map<std::pair<std::string, int64_t>, std::pair<uint16_t, TxtRecords>, PairHash>
      publish_map_;
  thread::CallbackMuter muter_;
};

}  // namespace velantra::net
