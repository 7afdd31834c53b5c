/*
 * Serves a peer that asks for chosen instances from min_instance upwards, packing consecutive
 * records into one payload. OwnerLockAcquiredCb fixes the range, then LookupInstance and
 * LookupResultCb take turns, one instance at a time, with MaybeAppendValueToResult adding each
 * record. The run ends at the end of the range, at the payload limit, or at the first instance
 * that is missing or not chosen. Whatever was gathered by then is sent; an error goes out only
 * when nothing was.
 */
#include "tolvane/server/paxos/acceptor/ops/serve_pull_chosen_instance_op.h"

#include <glog/logging.h>

#include <algorithm>

#include "open_util/base/string_util.h"
#include "open_util/base/monotonic_time.h"
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"

namespace velantra::tolvane::server_paxos::acceptor {

void Acceptor::ServePullChosenInstanceRequest(net::ProtoRpc* rpc, const PullChosenInstanceArg* arg,
                                              PullChosenInstanceResult* result,
                                              google::protobuf::Closure* done) {
  StartRpcHandlerOp<ServePullChosenInstanceOp>(op_context_, this, rpc, arg, result, done);
}

Acceptor::ServePullChosenInstanceOp::ServePullChosenInstanceOp(
    std::shared_ptr<const Context> context, Acceptor* owner, net::ProtoRpc* rpc,
    const PullChosenInstanceArg* arg, PullChosenInstanceResult* result,
    google::protobuf::Closure* done)
    : RpcHandlerBaseOp(std::move(context), owner, rpc, done, false),
      arg_(arg),
      result_(result),
      result_zcbuf_(std::make_shared<ZeroCopyBuffer>()) {
  CHECK_GT(FLAGS_tolvane_paxos_acceptor_catchup_payload_limit, 0);
  pre_start_cbs_.push_back([this] {
    Trace(StringPrintf("Serving a catchup request from node %ld asking for instances from %ld",
                       arg_->sender_node_id(), arg_->min_instance()));
  });
}

Acceptor::ServePullChosenInstanceOp::~ServePullChosenInstanceOp() {
  // The lookup callback captures this, so callbacks are muted first and running ones waited for
  // before the buffer and the other members go away.
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
  result_zcbuf_.reset();
}

void Acceptor::ServePullChosenInstanceOp::OwnerLockAcquiredCb() {
  Trace("OwnerLockAcquiredCb");
  const int64_t start_usecs = MonotonicTime::NowUsecs();
  // Runs after the op finishes, so the time covers all lookups of the batch. With the default
  // flags the threshold is (2000 + 5000) / 2 = 3500 ms; a run of 3500.9 ms truncates to 3500 and
  // is not logged.
  post_finish_cbs_.push_back([start_usecs] {
    const int64_t ms = (MonotonicTime::NowUsecs() - start_usecs) / 1000;
    if (ms > (FLAGS_tolvane_network_rtt_ms + FLAGS_tolvane_process_restart_time_ms) / 2) {
      LOG(INFO) << "Op to serve catchup took (ms) " << ms
                << ". Acceptor state was locked all this time.";
    }
  });
  if (arg_->min_instance() < 0) {
    FailBadRequest(StringPrintf("Negative min_instance %ld", arg_->min_instance()));
    return;
  }
  std::shared_ptr<InstanceInfoCache> cache = owner_->cache();
  // Without a cache the maximum is -1. Since min_instance is at least 0 by now, every such request
  // takes the error path below.
  const int64_t max = cache ? cache->MaxChosenInstance() : -1;
  if (max < arg_->min_instance()) {
    auto* response = protorpc_->mutable_response();
    response->SetAppError(PaxosErrorProto::kNoValueForInstance);
    response->SetErrorDetail(StringPrintf("Requested instance %ld greater than the maximum "
                                          "instance the node has: %ld",
                                          arg_->min_instance(), max));
    response->set_result_with_app_error(false);
    Finish();
    return;
  }
  // A zero or negative flag still gives a batch of one. The range is inclusive, hence the -1
  // below: from instance 40 with a batch of 100, it ends at 139 if the maximum chosen is 500, but
  // at 75 if the maximum is 75.
  const int64_t batch = std::max<int64_t>(1, FLAGS_tolvane_paxos_acceptor_catchup_batch_size);
  max_instance_to_read_ = std::min(arg_->min_instance() + batch - 1, max);
  CHECK_GE(max_instance_to_read_, arg_->min_instance());
  instance_to_read_ = arg_->min_instance();
  VLOG(1) << "Receiving pull data RPC from " << arg_->sender_node_id()
          << " asking for instances starting from " << arg_->min_instance();
  LookupInstance();
}

// Only one lookup is outstanding at a time, so instance_to_read_ still names the requested
// instance when LookupResultCb runs.
void Acceptor::ServePullChosenInstanceOp::LookupInstance() {
  Trace("LookupInstance");
  owner_->accepted_values_->Lookup(
      instance_to_read_,
      OnRunner(std::function<void(bool, InstanceStatePtr)>(
          [this](bool found, InstanceStatePtr s) { LookupResultCb(found, std::move(s)); })));
}

// Ends the op with kNoValueForInstance. Use it only while result_ holds no instances, and return
// right after it, because it calls Finish().
void Acceptor::ServePullChosenInstanceOp::FailWith(const std::string& detail) {
  auto* response = protorpc_->mutable_response();
  response->SetAppError(PaxosErrorProto::kNoValueForInstance);
  response->SetErrorDetail(detail);
  response->set_result_with_app_error(false);
  Finish();
}

// Handles one lookup and decides whether to go on. A gap after the first record shortens the reply
// instead of failing it: if a pull starts at 10 and 12 is not chosen, the peer gets 10 and 11.
void Acceptor::ServePullChosenInstanceOp::LookupResultCb(bool success,
                                                         InstanceStatePtr instance_state) {
  Trace("LookupResultCb");
  CHECK_GE(instance_to_read_, 0);
  CHECK_LE(instance_to_read_, max_instance_to_read_);
  if (!success) {
    if (result_->instances_size() > 0) {
      ConstructResponseAndFinish();
      return;
    }
    // A failed lookup can still carry a state; if that state is unchosen, the error says so rather
    // than reporting the instance as not found.
    if (instance_state && !instance_state->header.is_chosen()) {
      FailWith(StringPrintf("Instance %ld is not marked as chosen", instance_to_read_));
      return;
    }
    AcceptorState state;
    owner_->FillAcceptorStateProto(&state);
    FailWith(StringPrintf("Instance %ld not found. ", instance_to_read_) +
             StringPrintf("Node has: %s",
                          PaxosUtils::InstanceRangeToStr(state.instance_range()).c_str()));
    return;
  }
  CHECK(!success || instance_state);
  if (!instance_state->header.is_chosen()) {
    if (result_->instances_size() > 0) {
      ConstructResponseAndFinish();
      return;
    }
    FailWith(StringPrintf("Instance %ld is not marked as chosen", instance_to_read_));
    return;
  }
  CHECK_EQ(instance_state->header.instance(), instance_to_read_);
  // A refusal implies that earlier records exist, because the first one is accepted at any size.
  // The reply is therefore never empty here.
  if (!MaybeAppendValueToResult(instance_state)) {
    CHECK_GT(result_->instances_size(), 0);
    ConstructResponseAndFinish();
    return;
  }
  // A buffer already at the limit stops the run here, which saves reading a record that would be
  // refused. Below the limit, the next record's own size decides.
  if (instance_to_read_ != max_instance_to_read_ &&
      result_zcbuf_->size() < FLAGS_tolvane_paxos_acceptor_catchup_payload_limit) {
    ++instance_to_read_;
    LookupInstance();
    return;
  }
  CHECK_GT(result_->instances_size(), 0);
  ConstructResponseAndFinish();
}

// Keeps the instance list, the size list and the buffer in step; on false none of them has
// changed. The sizes let the receiver split the joined bytes: sizes 300 and 200 mean bytes 0-299
// and 300-499.
bool Acceptor::ServePullChosenInstanceOp::MaybeAppendValueToResult(
    const InstanceStatePtr& value_state) {
  CHECK(value_state->header.is_chosen());
  ZeroCopyBuffer::PtrConst bytes = InstanceState::Serializer(value_state);
  // The first record always goes, whatever its size: a laggard must be able
  // to get past a record larger than the limit.
  if (result_->instances_size() > 0 &&
      bytes->size() + result_zcbuf_->size() > FLAGS_tolvane_paxos_acceptor_catchup_payload_limit) {
    LOG(INFO) << "Payload size limit reached.";
    return false;
  }
  if (result_->instances_size() > 0) {
    CHECK_EQ(instance_to_read_, result_->instances(result_->instances_size() - 1) + 1);
  }
  CHECK_EQ(value_state->header.instance(), instance_to_read_);
  result_->add_instances(instance_to_read_);
  result_->add_payload_sizes(bytes->size());
  result_zcbuf_->Append(*bytes);
  return true;
}

// The payload is attached only here, so the error replies carry none. Nothing may be appended to
// the buffer afterwards.
void Acceptor::ServePullChosenInstanceOp::ConstructResponseAndFinish() {
  CHECK_GT(result_->instances_size(), 0);
  CHECK_EQ(result_->payload_sizes_size(), result_->instances_size());
  protorpc_->mutable_response()->set_result_payload(result_zcbuf_);
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::acceptor
