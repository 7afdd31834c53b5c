// Serves a batch of consecutive chosen instances to a peer catching up.
#pragma once

#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/server/paxos/acceptor/ops/rpc_handler_base_op.h"

namespace velantra::tolvane::server_paxos::acceptor {

// Holds the progress of one pull between lookups. The reply grows in result_ and result_zcbuf_
// together, and the op ends in either ConstructResponseAndFinish or an error.
class Acceptor::ServePullChosenInstanceOp : public Acceptor::RpcHandlerBaseOp {
 public:
  ServePullChosenInstanceOp(std::shared_ptr<const Context> context, Acceptor* owner,
                            net::ProtoRpc* rpc, const PullChosenInstanceArg* arg,
                            PullChosenInstanceResult* result, google::protobuf::Closure* done);
  ~ServePullChosenInstanceOp() override;

 protected:
  void OwnerLockAcquiredCb() override;

 private:
  void LookupInstance();
  void LookupResultCb(bool success, InstanceStatePtr instance_state);
  // Returns false, leaving the reply as it was, when the record would exceed the payload limit.
  bool MaybeAppendValueToResult(const InstanceStatePtr& value_state);
  void ConstructResponseAndFinish();
  void FailWith(const std::string& detail);

  const PullChosenInstanceArg* const arg_;
  PullChosenInstanceResult* const result_;
  // Last instance to read, inclusive. It stays -1 until the request has been checked, and is fixed
  // from then on.
  int64_t max_instance_to_read_ = -1;
  int64_t instance_to_read_ = -1;
  ZeroCopyBuffer::Ptr result_zcbuf_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
