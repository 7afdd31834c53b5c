// Hands out ProtoRpcClients so that the stubs of one process that talk to
// the same server share connections. Clients are grouped by (server
// endpoint, local endpoint); within one service a client has at most one
// holder at a time, across services the same client is shared. A client is
// forgotten as soon as no service holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "open_util/net/protorpc_client.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::net {

class ProtoRpcClientRepository {
 public:
  using TransportCreator = std::function<ProtoRpcClient::Transport::Ptr(
      std::shared_ptr<thread::EventDriver>, const TcpEndpoint& local, const TcpEndpoint& server)>;
  using TransportCreatorWithContext = std::function<ProtoRpcClient::Transport::Ptr(
      std::shared_ptr<thread::EventDriver>, const TcpEndpoint& local, const TcpEndpoint& server, void* context)>;

  // SunRPC transports of ProtoRPC's program and version.
  static ProtoRpcClient::Transport::Ptr SunRpcTransportCreator(std::shared_ptr<thread::EventDriver> ed,
                                                               const TcpEndpoint& local, const TcpEndpoint& server);

  ProtoRpcClientRepository(std::shared_ptr<thread::EventDriver> ed, int64_t incarnation_id = -1,
                           TransportCreator transport_creator = nullptr, int64_t cluster_id = -1,
                           std::shared_ptr<thread::ClosureRunner> runner = nullptr, int64_t constituent_id = -1,
                           ProtoRpcClient::AuthTokenGetter auth_token_getter = {},
                           ProtoRpcClient::EncryptionPairGetter encryption_pair_getter = {},
                           TransportCreatorWithContext transport_creator_with_context = nullptr);

  std::shared_ptr<ProtoRpcClient> Allocate(const TcpEndpoint& server, const std::string& svc_name,
                                           const TcpEndpoint& local = TcpEndpoint(), void* context = nullptr);
  void Release(const std::shared_ptr<ProtoRpcClient>& client, const TcpEndpoint& server, const std::string& svc_name,
               const TcpEndpoint& local = TcpEndpoint());

  // Tables (tests).
  size_t NumEndpointPairs();
  size_t NumClients();

 private:
  using ClientSet = std::unordered_set<std::shared_ptr<ProtoRpcClient>>;
  // Per service: (in use, available).
  using ServiceTable = std::unordered_map<std::string, std::pair<ClientSet, ClientSet>>;
  using Key = std::pair<std::string, std::string>;
  struct KeyHash {
    size_t operator()(const Key& key) const {
      const size_t a = std::hash<std::string>()(key.first);
      return a ^ (std::hash<std::string>()(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };

  void AddService(const std::string& svc_name);

  std::shared_ptr<thread::EventDriver> ed_;
  const int64_t incarnation_id_;
  const int64_t constituent_id_;
  TransportCreator transport_creator_;
  const int64_t cluster_id_;
  std::shared_ptr<thread::ClosureRunner> runner_;
  ProtoRpcClient::AuthTokenGetter auth_token_getter_;
  ProtoRpcClient::EncryptionPairGetter encryption_pair_getter_;
  thread::SpinLock lock_;
  std::unordered_set<std::string> svc_name_set_;
  std::unordered_map<Key, std::shared_ptr<ServiceTable>, KeyHash> endpt_map_;
  std::unordered_map<std::shared_ptr<ProtoRpcClient>, int32_t> refcount_map_;
  TransportCreatorWithContext transport_creator_with_context_;
};

}  // namespace velantra::net
