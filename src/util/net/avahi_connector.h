// One live connection to the local Avahi daemon: publishes and withdraws
// this process's instances (one entry group each) and feeds the resolve
// cache from a browser of "_velantra._tcp". Never reconnects by itself: it
// reports failures to its owner, which replaces it.
//
// No lock of its own: every entry point runs on the threaded poll's thread
// or with the poll's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <gflags/gflags_declare.h>

#include "util/net/zeroconf_interface.h"
#include "util/net/zeroconf_resolve_cache.h"

DECLARE_int32(avahi_daemon_connection_failure_retry_count);
DECLARE_int32(avahi_daemon_connection_retry_delay_msecs);
DECLARE_string(avahi_connector_lazy_remove_cache_for_service_name);
DECLARE_int64(avahi_connector_lazy_remove_delay_msecs);

namespace velantra::net {

class AvahiConnector {
 public:
  using Callback = std::function<void(AvahiConnector*, int64_t)>;
  // Told about an entry-group collision of a published instance: another
  // host announces the same instance name.
  using CollisionCallback =
      std::function<void(const std::string& service_name, int64_t instance_id)>;

  static constexpr char kServiceType[] = "_velantra._tcp";

  AvahiConnector(AvahiThreadedPoll* threaded_poll, int64_t connector_id, Callback ready_callback,
                 Callback error_callback, ZeroconfResolveCache* resolve_cache,
                 CollisionCallback collision_callback = nullptr);
  ~AvahiConnector();

  AvahiConnector(const AvahiConnector&) = delete;
  AvahiConnector& operator=(const AvahiConnector&) = delete;

  // False when the daemon client could not be created; such a connector
  // does nothing and the owner replaces it later.
  bool connected() const { return avahi_client_ != nullptr; }

  void Publish(const std::string& service_name, int64_t instance_id, uint16_t port,
               const ZeroconfClientInterface::TxtRecords& txt_records);
  bool Revoke(const std::string& service_name, int64_t instance_id);

  static ZeroconfClientInterface::TxtRecords ParseTXTStringList(AvahiStringList* list);
  static AvahiStringList* ConstructTXTStringList(
      const ZeroconfClientInterface::TxtRecords& txt_records);

 private:
  struct EntryGroupState {
    std::string service_name;
    int64_t instance_id = 0;
    AvahiEntryGroup* entry_group = nullptr;
    std::string avahi_service_name;
    uint16_t port = 0;
    ZeroconfClientInterface::TxtRecords txt_records;
  };

  static void InvokeClientStateCallback(AvahiClient* client, AvahiClientState state,
                                        void* userdata);
  static void InvokeEntryGroupStateCallback(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                            void* userdata);
  static void InvokeBrowseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                   AvahiProtocol protocol, AvahiBrowserEvent event,
                                   const char* name, const char* type, const char* domain,
                                   AvahiLookupResultFlags flags, void* userdata);
  static void InvokeResolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                    AvahiProtocol protocol, AvahiResolverEvent event,
                                    const char* name, const char* type, const char* domain,
                                    const char* host_name, const AvahiAddress* address,
                                    uint16_t port, AvahiStringList* txt,
                                    AvahiLookupResultFlags flags, void* userdata);

  void ClientStateCallback(AvahiClient* client, AvahiClientState state);
  void EntryGroupStateCallback(AvahiEntryGroup* group, AvahiEntryGroupState state);
  void BrowseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                      AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                      const char* type, const char* domain);
  void ResolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                       AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                       const AvahiAddress* address, uint16_t port, AvahiStringList* txt);
  void AddService(EntryGroupState* state);
  void HandleCollision(EntryGroupState* state);

  AvahiThreadedPoll* threaded_poll_;
  const int64_t connector_id_;
  Callback ready_callback_;
  Callback error_callback_;
  ZeroconfResolveCache* resolve_cache_;
  CollisionCallback collision_callback_;
  AvahiClient* avahi_client_ = nullptr;
  AvahiServiceBrowser* service_browser_ = nullptr;
  std::map<std::pair<std::string, int64_t>, std::shared_ptr<EntryGroupState>>
      service_inst_id_map_;
  std::map<AvahiEntryGroup*, std::shared_ptr<EntryGroupState>> entry_group_ptr_map_;
};

}  // namespace velantra::net
