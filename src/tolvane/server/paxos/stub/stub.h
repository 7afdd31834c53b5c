// Client side of the Paxos RPC service, as the replica's components call it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::server_paxos::stub {

class StubInterface {
 public:
  // The first argument of the four tagged completions is the caller's tag
  // (the receiver's node id), handed back unchanged.
  using PrepareDoneCb =
      std::function<void(int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                         std::shared_ptr<PrepareResult>, std::shared_ptr<const ZeroCopyBuffer>)>;
  using AcceptDoneCb = std::function<void(int64_t, PaxosErrorProto::Type,
                                          std::shared_ptr<std::string>,
                                          std::shared_ptr<AcceptResult>)>;
  using MarkChosenDoneCb = std::function<void(int64_t, PaxosErrorProto::Type,
                                              std::shared_ptr<std::string>,
                                              std::shared_ptr<MarkChosenResult>)>;
  using GarbageCollectDoneCb =
      std::function<void(PaxosErrorProto::Type, std::shared_ptr<std::string>,
                         std::shared_ptr<GarbageCollectResult>)>;
  using PullChosenInstanceDoneCb =
      std::function<void(PaxosErrorProto::Type, std::shared_ptr<std::string>,
                         std::shared_ptr<PullChosenInstanceResult>,
                         std::shared_ptr<const ZeroCopyBuffer>)>;

  virtual ~StubInterface() = default;

  // Sends PullChosenInstance to the stub's endpoint; done runs exactly once
  // with the RPC's or the server's error and detail, or with the result
  // and the records' payload.
  virtual void PullChosenInstance(std::shared_ptr<const PullChosenInstanceArg> arg,
                                  PullChosenInstanceDoneCb done) = 0;

  // Each runs done exactly once, on any thread; done carries the response
  // payload for Prepare (the acceptor's accepted value, when attached).
  virtual void Prepare(int64_t tag, std::shared_ptr<const PrepareArg> arg, PrepareDoneCb done) = 0;
  virtual void Accept(int64_t tag, std::shared_ptr<const AcceptArg> arg,
                      std::shared_ptr<const ZeroCopyBuffer> payload, AcceptDoneCb done) = 0;
  virtual void MarkChosen(int64_t tag, std::shared_ptr<const MarkChosenArg> arg,
                          MarkChosenDoneCb done) = 0;
  virtual void GarbageCollect(std::shared_ptr<const GarbageCollectArg> arg,
                              GarbageCollectDoneCb done) = 0;
  // The endpoint in use as text; empty without one.
  virtual std::string remote_endpoint() const = 0;
};

class Stub {
 public:
  // What every stub of a cache shares.
  struct Context {
    int64_t node_id = -1;
    int64_t cluster_id = -1;
  };
};

}  // namespace velantra::tolvane::server_paxos::stub
