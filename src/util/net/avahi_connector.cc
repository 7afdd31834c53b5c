/*
 * Connects to the avahi daemon, publishes local services and feeds the services found on the
 * network into a resolve cache. The client state callback starts everything: once the daemon runs,
 * it creates a browser and tells the owner it is ready. Each browsed service gets its own
 * resolver, whose result is added to the cache, and a removal event takes the entry out again.
 * Publishing creates one entry group per service instance, tracked in two maps that must stay in
 * step. The library calls back through static functions that get the connector as userdata, so the
 * object must not move or die while its client exists.
 */
#include "util/net/avahi_connector.h"

#include <cstring>

#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"

// Counts the retries after the first attempt. The same value limits the attempts to create the
// client and those to create the service browser.
DEFINE_int32(avahi_daemon_connection_failure_retry_count, 2,
             "Number of times to retry connecting to avahi daemon upon failure.");
DEFINE_int32(avahi_daemon_connection_retry_delay_msecs, 2000,
             "Delay in msecs before retrying avahi daemon connection.");
DEFINE_string(avahi_connector_lazy_remove_cache_for_service_name, "",
              "Name of the service for which the avahi cache entries are lazily removed. This "
              "can be used for services whose discovery is fluctuating frequently.");
// Takes effect just for the service named by the flag above; removals of other services use a
// delay of 0.
DEFINE_int64(avahi_connector_lazy_remove_delay_msecs, 0,
             "Delay in msecs after which entries are removed from avahi cache for lazy "
             "removal scheme.");

namespace velantra::net {

namespace {

// Runs 'fn' when leaving the scope.
template <typename F>
struct AtExit {
  F fn;
  ~AtExit() { fn(); }
};
// Lets the compiler deduce F from a braced lambda, which an aggregate without a constructor needs
// before C++20.
template <typename F>
AtExit(F) -> AtExit<F>;

}  // namespace

// With the default of 2 retries the loop makes three attempts: n = 1 and n = 2 each sleep after
// failing, and n = 3 breaks out because 2 < 3. A negative count skips the loop. If no client could
// be made, avahi_client_ is not set here, and Publish would stop at its CHECK.
AvahiConnector::AvahiConnector(AvahiThreadedPoll* threaded_poll, int64_t connector_id,
                               Callback ready_callback, Callback error_callback,
                               ZeroconfResolveCache* resolve_cache,
                               CollisionCallback collision_callback)
    : threaded_poll_(threaded_poll),
      connector_id_(connector_id),
      ready_callback_(std::move(ready_callback)),
      error_callback_(std::move(error_callback)),
      resolve_cache_(resolve_cache),
      collision_callback_(std::move(collision_callback)) {
  int error = 0;
  const int retries = FLAGS_avahi_daemon_connection_failure_retry_count;
  if (retries >= 0) {
    for (int n = 1;; ++n) {
      // AVAHI_CLIENT_NO_FAIL lets the call succeed while the daemon is absent; the client then
      // waits in the connecting state. The state callback can already run inside this call, before
      // the result is stored below.
      AvahiClient* client =
          avahi_client_new(avahi_threaded_poll_get(threaded_poll_), AVAHI_CLIENT_NO_FAIL,
                           &AvahiConnector::InvokeClientStateCallback, this, &error);
      if (client != nullptr) {
        avahi_client_ = client;
        return;
      }
      if (retries < n) break;
      LOG(ERROR) << "Error while creating avahi client. Retrying after "
                 << FLAGS_avahi_daemon_connection_retry_delay_msecs << " msecs.";
      WallTime::SleepMsecs(FLAGS_avahi_daemon_connection_retry_delay_msecs);
    }
  }
  // Not fatal: without a reachable daemon (or system bus) the owner retries
  // later instead of taking the program down.
  LOG(ERROR) << "Error creating the avahi client. " << avahi_strerror(error);
}

AvahiConnector::~AvahiConnector() {
  // Freeing the client also frees the browsers, resolvers and entry groups that belong to it, so
  // these are not freed one by one.
  if (avahi_client_ != nullptr) avahi_client_free(avahi_client_);
  avahi_client_ = nullptr;
}

// --- Trampolines ---

void AvahiConnector::InvokeClientStateCallback(AvahiClient* client, AvahiClientState state,
                                               void* userdata) {
  static_cast<AvahiConnector*>(userdata)->ClientStateCallback(client, state);
}

void AvahiConnector::InvokeEntryGroupStateCallback(AvahiEntryGroup* group,
                                                   AvahiEntryGroupState state, void* userdata) {
  static_cast<AvahiConnector*>(userdata)->EntryGroupStateCallback(group, state);
}

void AvahiConnector::InvokeBrowseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                          AvahiProtocol protocol, AvahiBrowserEvent event,
                                          const char* name, const char* type, const char* domain,
                                          AvahiLookupResultFlags /*flags*/, void* userdata) {
  static_cast<AvahiConnector*>(userdata)->BrowseCallback(browser, interface, protocol, event,
                                                         name, type, domain);
}

void AvahiConnector::InvokeResolveCallback(AvahiServiceResolver* resolver,
                                           AvahiIfIndex interface, AvahiProtocol protocol,
                                           AvahiResolverEvent event, const char* name,
                                           const char* type, const char* domain,
                                           const char* /*host_name*/,
                                           const AvahiAddress* address, uint16_t port,
                                           AvahiStringList* txt,
                                           AvahiLookupResultFlags /*flags*/, void* userdata) {
  auto* self = static_cast<AvahiConnector*>(userdata);
  // A foreign or missing domain is just logged and the result is still used, whereas a wrong
  // service type drops it.
  if (domain == nullptr || strcmp(domain, "local") != 0) {
    LOG(WARNING) << "A domain different from .local is found: " << (domain ? domain : "");
  }
  if (type == nullptr || strcmp(type, kServiceType) != 0) {
    LOG(WARNING) << "Unexpected avahi service type found: " << (type ? type : "")
                 << " Expected: " << kServiceType;
    // ResolveCallback normally frees the resolver, but this path never gets there, so it has to be
    // freed here.
    avahi_service_resolver_free(resolver);
    return;
  }
  self->ResolveCallback(resolver, interface, protocol, event, name, address, port, txt);
}

// --- Handlers ---

void AvahiConnector::ClientStateCallback(AvahiClient* avahi_client, AvahiClientState state) {
  CHECK(avahi_client);
  switch (state) {
    case AVAHI_CLIENT_S_REGISTERING:
      LOG(INFO) << "Client state registering.";
      return;
    case AVAHI_CLIENT_CONNECTING:
      LOG(INFO) << "Avahi client in state connecting.";
      return;
    case AVAHI_CLIENT_S_COLLISION:
      LOG(ERROR) << "Encountered collision. Waiting until avahi-daemon tries "
                 << "an alternative host name. See /var/log/messages on centos.";
      return;
    case AVAHI_CLIENT_FAILURE:
      LOG(INFO) << "AvahiClient ENCOUNTERED FAILURE: "
                << avahi_strerror(avahi_client_errno(avahi_client));
      // Recovery is left to the owner, which gets this connector and its id; nothing is
      // reconnected or freed here.
      error_callback_(this, connector_id_);
      return;
    case AVAHI_CLIENT_S_RUNNING: {
      // Entering the running state creates a new browser each time. With a negative retry count
      // the loop is skipped, the pointer stays null and the CHECK below ends the program, unlike
      // in the constructor, which then just logs.
      service_browser_ = nullptr;
      const int retries = FLAGS_avahi_daemon_connection_failure_retry_count;
      if (retries >= 0) {
        for (int n = 1;; ++n) {
          service_browser_ = avahi_service_browser_new(
              avahi_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
              static_cast<AvahiLookupFlags>(0), &AvahiConnector::InvokeBrowseCallback, this);
          if (service_browser_ != nullptr) break;
          if (retries < n) break;
          LOG(ERROR) << "Error creating avahi service browser. Retrying after "
                     << FLAGS_avahi_daemon_connection_retry_delay_msecs << " msecs.";
          WallTime::SleepMsecs(FLAGS_avahi_daemon_connection_retry_delay_msecs);
        }
      }
      CHECK(service_browser_) << "Failed to create service browser: "
                              << avahi_strerror(avahi_client_errno(avahi_client));
      // When this runs inside avahi_client_new, the constructor has not stored the client yet. It
      // must be set before the ready callback, so that a Publish made from there passes its CHECK.
      if (avahi_client_ == nullptr) avahi_client_ = avahi_client;
      ready_callback_(this, connector_id_);
      return;
    }
  }
  LOG(FATAL) << "Control should never reach here.";
}

void AvahiConnector::BrowseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                    AvahiProtocol protocol, AvahiBrowserEvent event,
                                    const char* name, const char* type, const char* domain) {
  CHECK(browser);
  CHECK(avahi_client_ == avahi_service_browser_get_client(browser));
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      // The resolver is not kept in a member: its callback receives the pointer and frees it after
      // the first result, found or failed.
      AvahiServiceResolver* resolver = avahi_service_resolver_new(
          avahi_client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
          static_cast<AvahiLookupFlags>(0), &AvahiConnector::InvokeResolveCallback, this);
      // Read straight after the call, before another library call on this client can change the
      // error.
      const int error = avahi_client_errno(avahi_client_);
      if (resolver == nullptr) {
        // A D-Bus error means the connection is in trouble, so it goes to the owner as a client
        // failure does. Other errors are fatal.
        if (error == AVAHI_ERR_DBUS_ERROR) {
          LOG(WARNING) << "Error during resolve " << avahi_strerror(error) << ". Retrying.";
          error_callback_(this, connector_id_);
          return;
        }
        LOG(FATAL) << "Check failed: resolver Error creating the resolver "
                   << avahi_strerror(error);
      }
      return;
    }
    case AVAHI_BROWSER_REMOVE: {
      auto parsed = ZeroconfClientInterface::ParseServiceName(name ? name : "");
      // Names that do not parse as a service name and instance id are ignored, here and when
      // resolving, so they do not enter the cache.
      if (!parsed) return;
      int64_t delay = 0;
      if (!FLAGS_avahi_connector_lazy_remove_cache_for_service_name.empty() &&
          FLAGS_avahi_connector_lazy_remove_cache_for_service_name == parsed->first) {
        delay = FLAGS_avahi_connector_lazy_remove_delay_msecs;
      }
      resolve_cache_->RemoveLazy(
          ZeroconfResolveCache::Key(parsed->first, parsed->second, interface, protocol), delay);
      return;
    }
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    // These two events report the progress of browsing and carry no service.
    case AVAHI_BROWSER_ALL_FOR_NOW:
      return;
    case AVAHI_BROWSER_FAILURE:
      LOG(FATAL) << "Browser failed. " << avahi_strerror(avahi_client_errno(avahi_client_));
      return;
  }
  LOG(FATAL) << "Control should never reach here.";
}

void AvahiConnector::ResolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                     AvahiProtocol /*protocol*/, AvahiResolverEvent event,
                                     const char* name, const AvahiAddress* address,
                                     uint16_t port, AvahiStringList* txt) {
  // Declared before the switch so that each return below, including the failure and unparsed-name
  // ones, frees the resolver exactly once.
  AtExit free_resolver{[resolver] { avahi_service_resolver_free(resolver); }};
  switch (event) {
    case AVAHI_RESOLVER_FAILURE:
      LOG(ERROR) << "Failed to resolve " << (name ? name : "");
      return;
    case AVAHI_RESOLVER_FOUND:
      break;
    default:
      LOG(FATAL) << "Control should never reach here.";
  }
  CHECK(address != nullptr);
  const AvahiProtocol address_protocol = address->proto;
  // The family picks which member of the address union is read below, so it must be a concrete
  // IPv4 or IPv6 value.
  CHECK(AVAHI_PROTO_VALID(address_protocol) && address_protocol != AVAHI_PROTO_UNSPEC)
      << "Invalid protocol " << address_protocol;
  std::shared_ptr<Ip6Address> ip_address;
  if (address_protocol == AVAHI_PROTO_INET6) {
    in6_addr a;
    memcpy(a.s6_addr, address->data.ipv6.address, 16);
    ip_address = std::make_shared<Ip6Address>(a);
  } else {
    // Avahi holds the IPv4 address in network byte order, and it is handed on without a swap.
    ip_address = std::make_shared<Ip6Address>(static_cast<uint32_t>(address->data.ipv4.address));
  }
  CHECK(ip_address);
  auto endpoint = std::make_shared<const TcpEndpoint>(*ip_address, port);
  auto parsed = ZeroconfClientInterface::ParseServiceName(name ? name : "");
  if (!parsed) return;
  auto txt_map = ParseTXTStringList(txt);
  VLOG(1) << "Found node with address " << ip_address->IpAddrStr(false) << " advertising for ("
          << parsed->first << ", " << parsed->second << ") on local interface " << interface;
  // The values 1 and 0 equal AVAHI_PROTO_INET6 and AVAHI_PROTO_INET, the numbering that the
  // removal key uses for its protocol.
  resolve_cache_->Add(ZeroconfResolveCache::Key(parsed->first, parsed->second, interface,
                                                address_protocol == AVAHI_PROTO_INET6 ? 1 : 0),
                      ZeroconfResolveCache::Value(std::move(endpoint), std::move(txt_map)));
}

void AvahiConnector::EntryGroupStateCallback(AvahiEntryGroup* entry_group,
                                             AvahiEntryGroupState state) {
  CHECK(entry_group);
  // The group may be unknown here, because avahi can report a state while Publish is still inside
  // avahi_entry_group_new and has not filled the maps. Established and collision events are then
  // ignored.
  auto it = entry_group_ptr_map_.find(entry_group);
  EntryGroupState* s = it == entry_group_ptr_map_.end() ? nullptr : it->second.get();
  switch (state) {
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
      return;
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      if (s) {
        LOG(INFO) << "Successfully published service over avahi. (" << s->service_name << ", "
                  << s->instance_id << ")";
      }
      return;
    case AVAHI_ENTRY_GROUP_COLLISION:
      if (s) {
        LOG(ERROR) << "Collision detected. Another node publishing (" << s->service_name << ", "
                   << s->instance_id << ")";
        HandleCollision(s);
      }
      return;
    case AVAHI_ENTRY_GROUP_FAILURE:
      LOG(FATAL) << "Entry group failure: "
                 << avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(entry_group)));
      return;
  }
  LOG(FATAL) << "Control should never reach here.";
}

// Another host announces the same instance name. Renaming ours (the
// library's "name #2") would make it unparseable for every peer, so the name
// stays; the owner is told so that it can report or withdraw the instance.
void AvahiConnector::HandleCollision(EntryGroupState* s) {
  // The callback is optional; without one, a collision is only logged by the caller.
  if (collision_callback_) collision_callback_(s->service_name, s->instance_id);
}

// Needs a client, a non-negative id and a pair that is not published yet; breaking one of these is
// fatal. To publish the same pair again, call Revoke first. No lock is taken here, so a caller
// outside the event thread must hold the threaded poll's lock.
void AvahiConnector::Publish(const std::string& service_name, int64_t instance_id, uint16_t port,
                             const ZeroconfClientInterface::TxtRecords& txt_records) {
  CHECK(instance_id >= 0);
  LOG(INFO) << "Publishing (" << service_name << ", " << instance_id << ", " << port << ")";
  CHECK(service_inst_id_map_.find(std::make_pair(service_name, instance_id)) ==
        service_inst_id_map_.end());
  CHECK(avahi_client_);
  AvahiEntryGroup* entry_group =
      avahi_entry_group_new(avahi_client_, &AvahiConnector::InvokeEntryGroupStateCallback, this);
  CHECK(entry_group);
  auto state = std::make_shared<EntryGroupState>();
  state->service_name = service_name;
  state->instance_id = instance_id;
  state->entry_group = entry_group;
  state->avahi_service_name =
      ZeroconfClientInterface::ConstructAvahiServiceName(service_name, instance_id);
  state->port = port;
  state->txt_records = txt_records;
  // Both maps share one state object: this one finds it by service and instance for Revoke, the
  // other by group pointer for the state callback. They are filled before AddService, so that
  // events following the commit find the entry.
  service_inst_id_map_[std::make_pair(service_name, instance_id)] = state;
  entry_group_ptr_map_[entry_group] = state;
  AddService(state.get());
}

void AvahiConnector::AddService(EntryGroupState* s) {
  AvahiStringList* txt = ConstructTXTStringList(s->txt_records);
  // The library does not take over the list, so it is released here once the call has used it. It
  // is null when there are no records.
  AtExit free_txt{[txt] {
    if (txt) avahi_string_list_free(txt);
  }};
  // The two null arguments select the default domain and this machine's own host name. The
  // unspecified interface and protocol announce the service on all of them.
  int ret = avahi_entry_group_add_service_strlst(
      s->entry_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
      s->avahi_service_name.c_str(), kServiceType, nullptr, nullptr, s->port, txt);
  CHECK(ret == AVAHI_OK) << "Failed to publish " << s->service_name << ", " << s->instance_id
                         << " " << avahi_strerror(ret);
  // Nothing is announced until the commit. Success here means just that the request was accepted;
  // the established or collision state arrives later through the callback.
  ret = avahi_entry_group_commit(s->entry_group);
  CHECK(ret == AVAHI_OK) << "Failed to commit " << avahi_strerror(ret);
}

// Returns false both for a pair that is not published and when avahi reports an error; in the
// second case the pair is forgotten all the same.
bool AvahiConnector::Revoke(const std::string& service_name, int64_t instance_id) {
  auto it = service_inst_id_map_.find(std::make_pair(service_name, instance_id));
  if (it == service_inst_id_map_.end()) return false;
  // This copy keeps the state alive while both maps drop theirs. The use count goes from 3 to 1,
  // and the last CHECK relies on that: another holder of the pointer would be fatal.
  std::shared_ptr<EntryGroupState> entry_group_state = it->second;
  int ret = avahi_entry_group_reset(entry_group_state->entry_group);
  if (ret == AVAHI_OK) ret = avahi_entry_group_free(entry_group_state->entry_group);
  CHECK(entry_group_ptr_map_.erase(entry_group_state->entry_group) == 1ULL);
  service_inst_id_map_.erase(it);
  CHECK(entry_group_state.use_count() == 1);
  return ret == AVAHI_OK;
}

ZeroconfClientInterface::TxtRecords AvahiConnector::ParseTXTStringList(
    AvahiStringList* txt_record_list) {
  ZeroconfClientInterface::TxtRecords out;
  for (; txt_record_list != nullptr;
       txt_record_list = avahi_string_list_get_next(txt_record_list)) {
    char* key = nullptr;
    char* value = nullptr;
    // The library allocates key and value, and both are freed below after being copied into
    // strings. The value stays null for an entry without '='. If a key occurs twice, the later
    // entry in the list wins.
    CHECK(!avahi_string_list_get_pair(txt_record_list, &key, &value, nullptr));
    if (value != nullptr) {
      out[key] = value;
    } else {
      LOG(WARNING) << "No value found for key " << key << ". This should never happen.";
      out[key] = "";
    }
    avahi_free(key);
    avahi_free(value);
  }
  return out;
}

AvahiStringList* AvahiConnector::ConstructTXTStringList(
    const ZeroconfClientInterface::TxtRecords& txt_records) {
  AvahiStringList* list = nullptr;
  for (const auto& [k, v] : txt_records) {
    // Each call puts the pair in front and returns the new head, so the list runs in reverse order
    // of the records and the result must be reassigned. The caller owns the list.
    list = avahi_string_list_add_pair(list, k.c_str(), v.c_str());
  }
  return list;
}

}  // namespace velantra::net
