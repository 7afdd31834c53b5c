/*
 * Answers zeroconf calls from publish_data_, which maps a combined name and instance key to a port
 * and its TXT records. Publish adds an entry, Revoke removes it, and the two resolve calls scan
 * the map, splitting keys back into name and number. These four hold lock_ for their whole run,
 * which also covers the random draw that can make a resolve come back empty.
 */
#include "util/net/qa/in_memory_zeroconf.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_int32(in_memory_zeroconf_resolve_fail_percentage, 0,
             "This must be a number between 0 and 100. If specified, in-memory zeroconf "
             "client will probabilistically fail calls to resolve so that various fallback "
             "paths in user code can be exercised.");

namespace velantra::net::qa {

namespace {

std::shared_ptr<const TcpEndpoint> LoopbackEndpoint(uint16_t port) {
  return std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), port);
}

}  // namespace

InMemoryZeroconfClient::InMemoryZeroconfClient()
    : random_(ACMRandom::HostnamePidTimeSeed()) {}

void InMemoryZeroconfClient::Publish(const std::string& service_name, int64_t instance_id,
                                     uint16_t port, const TxtRecords& txt_records) {
  thread::ScopedSpinLocker locker(&lock_);
  // A negative id would not survive the key: name x with -3 gives x--3, which parses back as x-
  // with 3.
  CHECK(instance_id >= 0);
  VLOG(1) << "Publishing service_name " << service_name << " instance_id " << instance_id
          << " port " << port << " txt_records :";
  for (const auto& [k, v] : txt_records) VLOG(1) << k << " : " << v;
  const std::string key = ConstructAvahiServiceName(service_name, instance_id);
  // A second publish of a live key ends the process even when port and records are equal; Revoke
  // must come first.
  CHECK(publish_data_.find(key) == publish_data_.end())
      << key << " is already being published.";
  publish_data_.emplace(key, std::make_pair(port, txt_records));
}

bool InMemoryZeroconfClient::Revoke(const std::string& service_name, int64_t instance_id) {
  thread::ScopedSpinLocker locker(&lock_);
  VLOG(3) << "Revoking service_name " << service_name << ", instance_id " << instance_id;
  const std::string key = ConstructAvahiServiceName(service_name, instance_id);
  if (publish_data_.erase(key) > 0) return true;
  LOG(INFO) << key << " not found or already revoked.";
  return false;
}

bool InMemoryZeroconfClient::MaybeFailLocked() {
  // The draw lies between 1 and 100, so a flag of 0 or less never fails a call and 100 or more
  // always does.
  const int r = random_.Uniform(1, 100);
  return FLAGS_in_memory_zeroconf_resolve_fail_percentage >= r;
}

ZeroconfClientInterface::ResolveAllResult InMemoryZeroconfClient::ResolveAll(
    const std::string& service_name, bool /*skip_link_local*/) {
  thread::ScopedSpinLocker locker(&lock_);
  ResolveAllResult out;
  // To the caller, a forced failure looks the same as a service that was not published.
  if (MaybeFailLocked()) return out;
  for (const auto& [key, data] : publish_data_) {
    auto parsed = ParseServiceName(key);
    // The parsed name is compared, not a key prefix: a-b-12 splits into a-b and 12, so asking for
    // a does not match it.
    if (parsed && parsed->first == service_name) {
      out.emplace_back(parsed->second, -1, LoopbackEndpoint(data.first), data.second);
    }
  }
  return out;
}

ZeroconfClientInterface::ResolveResult InMemoryZeroconfClient::Resolve(
    const std::string& service_name, int64_t instance_id, bool /*skip_link_local*/) {
  thread::ScopedSpinLocker locker(&lock_);
  ResolveResult out;
  if (MaybeFailLocked()) return out;
  for (const auto& [key, data] : publish_data_) {
    auto parsed = ParseServiceName(key);
    if (parsed && parsed->first == service_name && parsed->second == instance_id) {
      out.emplace_back(-1, LoopbackEndpoint(data.first), data.second);
    }
  }
  return out;
}

}  // namespace velantra::net::qa
