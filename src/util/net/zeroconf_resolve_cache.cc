/*
 * Holds resolved endpoints in an ordered map and the deadlines of delayed removals in a second
 * map, both guarded by one spin lock. Add and RemoveLazy change the maps, and the resolve calls
 * scan a key range and copy out what passes the address filter. An alarm on the cache's own event
 * driver drops entries whose deadline has passed and then schedules itself again. A key with a
 * deadline also has an entry, because the code that erases an entry erases its deadline too.
 */
#include "util/net/zeroconf_resolve_cache.h"

#include <algorithm>
#include <climits>
#include <limits>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"
#include "open_util/thread/event_driver.h"

DEFINE_int64(avahi_zero_resolve_cache_alarm_interval_msecs, 60000,
             "Interval for alarm handler that checks for expired cache entries in avahi "
             "discovered services.");

namespace velantra::net {

namespace {

int64_t NowMsecs() { return WallTime::NowUsecs() / 1000; }

// Narrows a 64-bit flag value to the int the driver is given: -5 becomes 0 and 3000000000 becomes
// 2147483647.
int ClampMsecs(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX));
}

bool Skip(const TcpEndpoint& ep, bool skip_link_local) {
  return ep.ip().IsV6LoopbackAddress() || (skip_link_local && ep.ip().IsLinkLocalAddress());
}

}  // namespace

ZeroconfResolveCache::ZeroconfResolveCache()
    : ed_(std::make_shared<thread::EventDriver>(1, "zero_conf_resolve_cache", 1)) {
  alarm_cb_ = [this] { GarbageCollectExpiredKeysAlarmHandler(); };
  // Wrapped before the first ScheduleAlarm, since the driver is handed alarm_cb_ and the
  // destructor relies on the muter to stop it.
  muter_.Wrap(&alarm_cb_);
  ScheduleAlarm();
}

ZeroconfResolveCache::~ZeroconfResolveCache() {
  // A running pass still uses ed_ to schedule the next one, so the driver is released only after
  // the muter has waited.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  ed_.reset();
}

void ZeroconfResolveCache::ScheduleAlarm() {
  ed_->Add(alarm_cb_, ClampMsecs(FLAGS_avahi_zero_resolve_cache_alarm_interval_msecs));
}

void ZeroconfResolveCache::Add(Key key, Value value) {
  thread::ScopedSpinLocker locker(&lock_);
  // Must precede the move of key on the next line; leaving the deadline would let a later pass
  // drop the fresh entry.
  lazy_removals_.erase(key);
  entries_[std::move(key)] = std::move(value);
}

void ZeroconfResolveCache::RemoveLazy(Key key, int64_t delay_msecs) {
  thread::ScopedSpinLocker locker(&lock_);
  const auto& [service_name, instance_id, iface, proto] = key;
  if (entries_.find(key) == entries_.end()) {
    VLOG(1) << "Ignoring the remove request for (" << service_name << ", " << instance_id << ")"
            << " as the service doesn't exist in our internal state.";
    return;
  }
  if (delay_msecs <= 0) {
    VLOG(1) << "Removing the service (" << service_name << ", " << instance_id
            << ") as it is no longer available.";
    entries_.erase(key);
    lazy_removals_.erase(key);
    return;
  }
  const int64_t deadline = NowMsecs() + delay_msecs;
  auto it = lazy_removals_.find(key);
  // The earlier deadline wins: with 1000 ms pending, a request for 5000 changes nothing, while
  // 5000 pending gives way to 1000.
  if (it != lazy_removals_.end() && it->second <= deadline) return;
  VLOG(1) << "Removing the service (" << service_name << ", " << instance_id
          << ") as it is no longer available " << "with a delay of " << delay_msecs
          << " msecs.";
  lazy_removals_[key] = deadline;
}

ZeroconfClientInterface::ResolveResult ZeroconfResolveCache::Resolve(
    const std::string& service_name, int64_t instance_id, bool skip_link_local) {
  thread::ScopedSpinLocker locker(&lock_);
  ZeroconfClientInterface::ResolveResult out;
  // Keys sort by name, id, interface, protocol, so the two minimum values start the scan at the
  // first entry of this instance, and the first other key ends it.
  const Key lo(service_name, instance_id, std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::min());
  for (auto it = entries_.lower_bound(lo); it != entries_.end(); ++it) {
    const auto& [name, id, iface, proto] = it->first;
    if (name != service_name || id != instance_id) break;
    if (Skip(*it->second.first, skip_link_local)) continue;
    out.emplace_back(iface, it->second.first, it->second.second);
  }
  return out;
}

ZeroconfClientInterface::ResolveAllResult ZeroconfResolveCache::ResolveAll(
    const std::string& service_name, bool skip_link_local) {
  thread::ScopedSpinLocker locker(&lock_);
  ZeroconfClientInterface::ResolveAllResult out;
  const Key lo(service_name, std::numeric_limits<int64_t>::min(),
               std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min());
  for (auto it = entries_.lower_bound(lo); it != entries_.end(); ++it) {
    const auto& [name, id, iface, proto] = it->first;
    if (name != service_name) break;
    if (Skip(*it->second.first, skip_link_local)) continue;
    out.emplace_back(id, iface, it->second.first, it->second.second);
  }
  return out;
}

void ZeroconfResolveCache::Clear() {
  thread::ScopedSpinLocker locker(&lock_);
  entries_.clear();
  lazy_removals_.clear();
}

size_t ZeroconfResolveCache::NumEntriesForTest() {
  thread::ScopedSpinLocker locker(&lock_);
  return entries_.size();
}

void ZeroconfResolveCache::GarbageCollectLocked(int64_t now_msecs) {
  for (auto it = lazy_removals_.begin(); it != lazy_removals_.end();) {
    // A deadline equal to now counts as expired.
    if (it->second > now_msecs) {
      ++it;
      continue;
    }
    const auto& [name, id, iface, proto] = it->first;
    VLOG(1) << "Lazy Removing entry: " << name << ":" << id << ":protocol" << proto
            << " Total: " << entries_.size();
    // The entry goes first: it->first is gone once the iterator is erased.
    entries_.erase(it->first);
    it = lazy_removals_.erase(it);
  }
}

void ZeroconfResolveCache::GarbageCollectForTest(int64_t now_msecs) {
  thread::ScopedSpinLocker locker(&lock_);
  GarbageCollectLocked(now_msecs);
}

void ZeroconfResolveCache::GarbageCollectExpiredKeysAlarmHandler() {
  thread::ScopedSpinLocker locker(&lock_);
  GarbageCollectLocked(NowMsecs());
  ScheduleAlarm();
}

}  // namespace velantra::net
