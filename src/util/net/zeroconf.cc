/*
 * Keeps a set of published services announced through an avahi daemon that may be absent or may
 * drop the connection. Publish and Revoke edit publish_map_, the lasting record, and pass the
 * change on only while ready_ is set; when a connector reports ready, the whole map is replayed to
 * it. An error leads to a new connector at once, a failed start to one from the periodic alarm.
 * The poll lock guards this state, and connector_id_ tells current notifications from late ones.
 * Resolve calls read resolve_cache_, which is emptied when the connection is dropped or rebuilt.
 */
#include "util/net/zeroconf.h"

#include <algorithm>
#include <climits>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"
#include "open_util/thread/event_driver.h"
#include "util/net/avahi_connector.h"

// Besides the messages, this also sets how long a failed connection waits before
// ConnectionErrorAlarmHandler tries again.
DEFINE_int64(avahi_connection_error_alarm_interval_msecs, 60000,
             "Interval for alarm that prints messages about connection errors.");

namespace velantra::net {

namespace {

int64_t NowMsecs() { return WallTime::NowUsecs() / 1000; }

std::string TxtText(const ZeroconfClientInterface::TxtRecords& records) {
  std::ostringstream out;
  out << "{";
  for (const auto& [k, v] : records) out << "[ " << k << " -> " << v << " ], ";
  out << "}";
  return out.str();
}

void CheckTxtRecordsEqual(const ZeroconfClientInterface::TxtRecords& new_records,
                          const ZeroconfClientInterface::TxtRecords& existing_records) {
  // The loop below walks only the new records; equal sizes rule out extra keys in the existing
  // ones.
  CHECK(new_records.size() == existing_records.size())
      << "Size mismatch. " << " New records: " << TxtText(new_records)
      << " Existing records: " << TxtText(existing_records);
  for (const auto& [k, v] : new_records) {
    auto it = existing_records.find(k);
    if (it == existing_records.end() || it->second != v) {
      LOG(FATAL) << "TXT record mismatch detected with key " << k
                 << " New records: " << TxtText(new_records)
                 << " Existing records: " << TxtText(existing_records);
    }
  }
}

// Holds the poll lock for a scope.
class PollLocker {
 public:
  // Not for use inside avahi callbacks: they run on the poll thread, which must not take this lock
  // itself.
  explicit PollLocker(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLocker() { avahi_threaded_poll_unlock(poll_); }

 private:
  AvahiThreadedPoll* poll_;
};

}  // namespace

ZeroconfClient::ZeroconfClient()
    : ed_(std::make_shared<thread::EventDriver>(1, "zero_conf_client", 1)) {
  avahi_threaded_poll_ = avahi_threaded_poll_new();
  CHECK(avahi_threaded_poll_) << "Failed to create the poll object.";
  avahi_threaded_poll_start(avahi_threaded_poll_);
  alarm_cb_ = [this] { ConnectionErrorAlarmHandler(); };
  muter_.Wrap(&alarm_cb_);
  // The alarm is what retries if the first connection, made on the next line, fails.
  ScheduleAlarm();
  Reconnect();
}

ZeroconfClient::~ZeroconfClient() {
  // The alarm handler takes the poll lock and re-arms itself, so it has to be muted and finished
  // before the teardown, and the lock must not be held while waiting for it.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  Disconnect();
  CHECK(!avahi_connector_);
  avahi_threaded_poll_stop(avahi_threaded_poll_);
  retired_connector_.reset();
  avahi_threaded_poll_free(avahi_threaded_poll_);
  ed_.reset();
}

void ZeroconfClient::ScheduleAlarm() {
  // Bounds the 64-bit flag to the range of int: -5 becomes 0, and 3000000000 becomes INT_MAX.
  ed_->Add(alarm_cb_, static_cast<int>(std::clamp<int64_t>(
                          FLAGS_avahi_connection_error_alarm_interval_msecs, 0, INT_MAX)));
}

void ZeroconfClient::Publish(const std::string& service_name, int64_t instance_id,
                             uint16_t port, const TxtRecords& txt_records) {
  PollLocker locker(avahi_threaded_poll_);
  auto key = std::make_pair(service_name, instance_id);
  auto it = publish_map_.find(key);
  if (it != publish_map_.end()) {
    LOG(INFO) << "Ignoring a duplicate publish of " << service_name << ", " << instance_id;
    // A repeated publish must match the first one; a different port or TXT record ends the
    // process.
    CHECK(port == it->second.first);
    CheckTxtRecordsEqual(txt_records, it->second.second);
    return;
  }
  publish_map_.emplace(key, std::make_pair(port, txt_records));
  if (ready_) {
    avahi_connector_->Publish(service_name, instance_id, port, txt_records);
  } else {
    LOG(INFO) << "Avahi connector not yet ready. Publish will happen when it" << " is ready";
  }
}

bool ZeroconfClient::Revoke(const std::string& service_name, int64_t instance_id) {
  PollLocker locker(avahi_threaded_poll_);
  auto it = publish_map_.find(std::make_pair(service_name, instance_id));
  if (it == publish_map_.end()) {
    LOG(INFO) << "Trying to revoke a service, instance_id pair that was never"
              << " registered: (" << service_name << " , " << instance_id << ", ).";
    return false;
  }
  // Erased before the ready check, so a revoke made while disconnected also keeps the service out
  // of the next replay.
  publish_map_.erase(it);
  if (ready_) return avahi_connector_->Revoke(service_name, instance_id);
  LOG(INFO) << "Avahi connector not yet ready.";
  return true;
}

ZeroconfClientInterface::ResolveAllResult ZeroconfClient::ResolveAll(
    const std::string& service_name, bool skip_link_local) {
  return resolve_cache_.ResolveAll(service_name, skip_link_local);
}

ZeroconfClientInterface::ResolveResult ZeroconfClient::Resolve(const std::string& service_name,
                                                               int64_t instance_id,
                                                               bool skip_link_local) {
  return resolve_cache_.Resolve(service_name, instance_id, skip_link_local);
}

void ZeroconfClient::Disconnect() {
  LOG(INFO) << "Disconnecting from avahi daemon.";
  PollLocker locker(avahi_threaded_poll_);
  ready_ = false;
  // With this cleared, the alarm does not reconnect; a new connector then needs a call to
  // Reconnect. publish_map_ is kept, so the services are announced again once that connector is
  // ready.
  connect_failed_ = false;
  // With no other owner, the reset below destroys the connector right here, while the poll lock is
  // held.
  CHECK(!avahi_connector_ || avahi_connector_.use_count() == 1);
  ++connector_id_;
  avahi_connector_.reset();
  retired_connector_.reset();
  resolve_cache_.Clear();
}

void ZeroconfClient::Reconnect() {
  PollLocker locker(avahi_threaded_poll_);
  if (!ready_ && !avahi_connector_) ResetAvahiConnector();
}

bool ZeroconfClient::IsConnectFailedForTest() {
  PollLocker locker(avahi_threaded_poll_);
  return connect_failed_;
}

bool ZeroconfClient::IsReadyForTest() {
  PollLocker locker(avahi_threaded_poll_);
  return ready_;
}

void ZeroconfClient::ResetAvahiConnector() {
  LOG(INFO) << "Creating a new connection to avahi daemon.";
  ready_ = false;
  // The callers hold the poll lock. The id is raised before the new connector exists, so a
  // notification during its construction already counts as current and one from the old connector
  // as stale: once 4 is replaced by 5, a call with 4 is ignored.
  const int64_t id = ++connector_id_;
  std::function<void(AvahiConnector*, int64_t)> ready_cb =
      [this](AvahiConnector* c, int64_t i) { NotifyConnectorReady(c, i); };
  std::function<void(AvahiConnector*, int64_t)> error_cb =
      [this](AvahiConnector* c, int64_t i) { NotifyConnectorError(c, i); };
  muter_.Wrap(&ready_cb);
  muter_.Wrap(&error_cb);
  connect_start_msecs_ = NowMsecs();
  avahi_connector_.reset();
  resolve_cache_.Clear();
  avahi_connector_ = std::make_shared<AvahiConnector>(
      avahi_threaded_poll_, id, std::move(ready_cb), std::move(error_cb), &resolve_cache_,
      [](const std::string& service_name, int64_t instance_id) {
        LOG(ERROR) << "Instance (" << service_name << ", " << instance_id
                   << ") clashes with another host's announcement of the same name";
      });
  connect_failed_ = !avahi_connector_->connected();
  // The null pointer lets Reconnect try at once, and connect_failed_ lets the alarm try later.
  if (connect_failed_) avahi_connector_.reset();
}

void ZeroconfClient::NotifyConnectorReady(AvahiConnector* connector, int64_t id) {
  if (id != connector_id_.load()) {
    LOG(INFO) << "NotifyConnectorReady" << "Ignoring a possibly stale notification." << id
              << " vs " << connector_id_.load();
    return;
  }
  if (ready_) {
    LOG(INFO) << "Ignoring a duplicate avahi connector ready event.";
    return;
  }
  ready_ = true;
  LOG(INFO) << "Avahi connector became ready.";
  // Works through the pointer passed in, since avahi_connector_ is not yet assigned if this runs
  // during construction.
  for (const auto& [key, value] : publish_map_) {
    connector->Publish(key.first, key.second, value.first, value.second);
  }
}

void ZeroconfClient::NotifyConnectorError(AvahiConnector* /*connector*/, int64_t id) {
  if (id == connector_id_.load()) {
    LOG(INFO) << "Avahi connection encountered error.";
    // The failing connector is inside its own callback: keep it alive until
    // the next reset or disconnect, after that callback has returned.
    retired_connector_ = std::move(avahi_connector_);
    ResetAvahiConnector();
    return;
  }
  LOG(INFO) << "NotifyConnectorError" << "Ignoring a stale error notification." << id << " vs "
            << connector_id_.load();
}

void ZeroconfClient::ConnectionErrorAlarmHandler() {
  PollLocker locker(avahi_threaded_poll_);
  // After Disconnect there is neither a connector nor a failed attempt, so a client taken offline
  // by its owner logs no warning.
  if ((avahi_connector_ || connect_failed_) && !ready_) {
    LOG(WARNING) << "Could not connect to avahi-daemon. Waited for "
                 << (NowMsecs() - connect_start_msecs_) / 1000 << " secs.";
  }
  if (connect_failed_) {
    const int64_t started = connect_start_msecs_;
    ResetAvahiConnector();
    connect_start_msecs_ = started;  // keep counting from the first attempt
  }
  ScheduleAlarm();
}

}  // namespace velantra::net
