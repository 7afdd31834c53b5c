// What the Avahi connector has resolved: per instance, interface and address
// protocol, the endpoint and the TXT records. Resolution reads only this
// cache. Removals may be delayed; a periodic alarm carries them out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <gflags/gflags_declare.h>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"
#include "util/net/zeroconf_interface.h"

DECLARE_int64(avahi_zero_resolve_cache_alarm_interval_msecs);

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {

class ZeroconfResolveCache {
 public:
  // (service name, instance id, interface index, address protocol).
  using Key = std::tuple<std::string, int64_t, int32_t, int32_t>;
  using Value =
      std::pair<std::shared_ptr<const TcpEndpoint>, ZeroconfClientInterface::TxtRecords>;

  ZeroconfResolveCache();
  ~ZeroconfResolveCache();

  ZeroconfResolveCache(const ZeroconfResolveCache&) = delete;
  ZeroconfResolveCache& operator=(const ZeroconfResolveCache&) = delete;

  // Stores or replaces the entry; cancels a pending removal of it.
  void Add(Key key, Value value);
  // Removes the entry now (delay <= 0) or at the latest after the delay.
  void RemoveLazy(Key key, int64_t delay_msecs);

  // Never returns ::1; link-local only when !skip_link_local.
  ZeroconfClientInterface::ResolveResult Resolve(const std::string& service_name,
                                                 int64_t instance_id, bool skip_link_local);
  ZeroconfClientInterface::ResolveAllResult ResolveAll(const std::string& service_name,
                                                       bool skip_link_local);
  void Clear();

  size_t NumEntriesForTest();
  // Runs the expiry pass now, as the alarm does, with 'now_msecs' as the
  // current time; does not schedule another alarm.
  void GarbageCollectForTest(int64_t now_msecs);

 private:
  void GarbageCollectExpiredKeysAlarmHandler();
  void GarbageCollectLocked(int64_t now_msecs);
  void ScheduleAlarm();

  thread::SpinLock lock_{""};
  std::map<Key, Value> entries_;
  std::map<Key, int64_t> lazy_removals_;  // key -> deadline (wall-clock msecs)
  std::shared_ptr<thread::EventDriver> ed_;
  thread::CallbackMuter muter_;
  std::function<void()> alarm_cb_;
};

}  // namespace velantra::net
