/*
 * Keeps, for each pair of server and local endpoint, a table with one row per known service, and
 * in each row the clients in use and those available. Allocate moves a client to the in-use side
 * of one row or makes a new one, and Release moves it back. A count per client tells in how many
 * rows it is available, so that Release can drop it once no service holds it. Both take lock_ for
 * their whole run.
 */
#include "open_util/net/protorpc_client_repository.h"

#include <glog/logging.h>

#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_client.h"

namespace velantra::net {

// Only the address of local is handed on; its port plays no part in the connection setup here,
// though it is part of the repository's key.
ProtoRpcClient::Transport::Ptr ProtoRpcClientRepository::SunRpcTransportCreator(
    std::shared_ptr<thread::EventDriver> ed, const TcpEndpoint& local, const TcpEndpoint& server) {
  auto client = std::make_shared<SunRpcClient>(std::move(ed), server.ip(), server.port(), SunRpcClient::Params{},
                                               local.ip());
  return std::make_shared<ClientProtoRpcTransportSunRpc>(std::move(client), nullptr, kProtoRpcSunRpcProgram,
                                                         kProtoRpcSunRpcVersion);
}

// A null transport_creator falls back to SunRpcTransportCreator. When
// transport_creator_with_context is set, Allocate uses it in place of either.
ProtoRpcClientRepository::ProtoRpcClientRepository(std::shared_ptr<thread::EventDriver> ed, int64_t incarnation_id,
                                                   TransportCreator transport_creator, int64_t cluster_id,
                                                   std::shared_ptr<thread::ClosureRunner> runner,
                                                   int64_t constituent_id,
                                                   ProtoRpcClient::AuthTokenGetter auth_token_getter,
                                                   ProtoRpcClient::EncryptionPairGetter encryption_pair_getter,
                                                   TransportCreatorWithContext transport_creator_with_context)
    : ed_(std::move(ed)),
      incarnation_id_(incarnation_id),
      constituent_id_(constituent_id),
      transport_creator_(transport_creator ? std::move(transport_creator) : TransportCreator(SunRpcTransportCreator)),
      cluster_id_(cluster_id),
      runner_(std::move(runner)),
      auth_token_getter_(std::move(auth_token_getter)),
      encryption_pair_getter_(std::move(encryption_pair_getter)),
      transport_creator_with_context_(std::move(transport_creator_with_context)) {}

// Runs under the lock_ taken by Allocate. Gives every existing table a row for the new service,
// with all of that table's clients available, and raises each client's count by one to match.
void ProtoRpcClientRepository::AddService(const std::string& svc_name) {
  CHECK(svc_name_set_.insert(svc_name).second);
  for (auto& [key, table] : endpt_map_) {
    ClientSet all_set;
    // One row is enough to find all clients of the table, because each client sits in exactly one
    // of the two sets in every row.
    if (!table->empty()) {
      const auto& pr = table->begin()->second;
      for (const auto& c : pr.first) CHECK(all_set.insert(c).second);
      for (const auto& c : pr.second) CHECK(all_set.insert(c).second);
    }
    for (const auto& c : all_set) {
      auto riter = refcount_map_.find(c);
      CHECK(riter != refcount_map_.end());
      ++riter->second;
    }
    (*table)[svc_name] = {ClientSet(), std::move(all_set)};
  }
}

std::shared_ptr<ProtoRpcClient> ProtoRpcClientRepository::Allocate(const TcpEndpoint& server,
                                                                   const std::string& svc_name,
                                                                   const TcpEndpoint& local, void* context) {
  const Key key(server.ToString(), local.ToString());
  thread::ScopedSpinLocker locker(&lock_);
  // Must come before the lookup below, which may leave a null table in the map that AddService
  // would dereference.
  if (!svc_name_set_.count(svc_name)) AddService(svc_name);
  auto& table = endpt_map_[key];
  if (!table) {
    table = std::make_shared<ServiceTable>();
    // Indexing creates an empty row for each known service, so a table has as many rows as
    // svc_name_set_ has names. Release relies on that.
    for (const auto& name : svc_name_set_) (*table)[name];
  }
  auto& pr = (*table)[svc_name];
  if (!pr.second.empty()) {
    std::shared_ptr<ProtoRpcClient> client = *pr.second.begin();
    pr.second.erase(pr.second.begin());
    CHECK(pr.first.insert(client).second);
    auto riter = refcount_map_.find(client);
    CHECK(riter != refcount_map_.end());
    --riter->second;
    CHECK_GE(riter->second, 0);
    return client;
  }
  // Reached only when no client is available for this service, so context has no effect on a
  // reused client. The creator runs with lock_ held.
  ProtoRpcClient::Transport::Ptr transport = transport_creator_with_context_
                                                 ? transport_creator_with_context_(ed_, local, server, context)
                                                 : transport_creator_(ed_, local, server);
  auto client = std::make_shared<ProtoRpcClient>(std::move(transport), incarnation_id_, cluster_id_, runner_,
                                                 constituent_id_, encryption_pair_getter_, auth_token_getter_);
  for (auto& [name, sets] : *table) {
    if (name == svc_name) {
      CHECK(sets.first.insert(client).second);
    } else {
      CHECK(sets.second.insert(client).second);
    }
  }
  // The new client is available to every service but the asking one: with three known services the
  // count starts at 2.
  refcount_map_[client] = static_cast<int32_t>(svc_name_set_.size()) - 1;
  return client;
}

// The endpoints and service name must be those given to Allocate; a client not in use there stops
// the process.
void ProtoRpcClientRepository::Release(const std::shared_ptr<ProtoRpcClient>& protorpc_client,
                                       const TcpEndpoint& server, const std::string& svc_name,
                                       const TcpEndpoint& local) {
  const Key key(server.ToString(), local.ToString());
  thread::ScopedSpinLocker locker(&lock_);
  auto eiter = endpt_map_.find(key);
  CHECK(eiter != endpt_map_.end());
  ServiceTable& table = *eiter->second;
  auto& pr = table[svc_name];
  CHECK(pr.first.erase(protorpc_client));
  CHECK(pr.second.insert(protorpc_client).second);
  auto riter = refcount_map_.find(protorpc_client);
  CHECK(riter != refcount_map_.end());
  // With services A and B both holding a client the count is 0; releasing A makes it 1 and the
  // client stays, releasing B makes it 2 and it is forgotten.
  if (++riter->second != static_cast<int32_t>(svc_name_set_.size())) return;
  refcount_map_.erase(riter);
  bool any_in_use = false;
  for (auto& [name, sets] : table) {
    CHECK(sets.second.erase(protorpc_client));
    any_in_use = any_in_use || !sets.first.empty();
  }
  // Clients available everywhere are already gone, so a table with nothing in use holds no clients
  // at all.
  if (!any_in_use) endpt_map_.erase(eiter);
}

size_t ProtoRpcClientRepository::NumEndpointPairs() {
  thread::ScopedSpinLocker locker(&lock_);
  return endpt_map_.size();
}

size_t ProtoRpcClientRepository::NumClients() {
  thread::ScopedSpinLocker locker(&lock_);
  return refcount_map_.size();
}

}  // namespace velantra::net
