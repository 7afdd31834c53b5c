#include "tolvane/server/paxos/acceptor/ops/read_chosen_record_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/base/paxos_utils.h"

namespace velantra::tolvane::server_paxos::acceptor {

void Acceptor::ReadChosenRecord(int64_t instance,
                                std::function<void(std::shared_ptr<const PaxosValue>)> cb) {
  auto op = std::make_shared<ReadChosenRecordOp>(op_context_, this, instance, std::move(cb));
  op->Start(nullptr, true, nullptr);
}

Acceptor::ReadChosenRecordOp::ReadChosenRecordOp(
    std::shared_ptr<const Context> context, Acceptor* owner, int64_t instance,
    std::function<void(std::shared_ptr<const PaxosValue>)> done_cb)
    : BaseOp(std::move(context), true),
      owner_(owner),
      instance_(instance),
      done_cb_(std::move(done_cb)) {
  CHECK(runner().get() == owner_->ed_component_.get());
  pre_start_cbs_.push_back([this] {
    if (mem_tracer()) {
      mem_tracer()->Print(0, StringPrintf("Reading chosen record at instance %ld", instance_));
    }
  });
}

Acceptor::ReadChosenRecordOp::~ReadChosenRecordOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

void Acceptor::ReadChosenRecordOp::StartImpl() {
  std::function<void()> next = [this] { LockAcquiredCb(); };
  muter()->Wrap(&next);
  runner()->Wrap(&next, false, true, false);
  owner_->instance_state_locker_->Acquire({kOwnerLockId}, {}, std::move(next), false,
                                          thread::IDSetLocker<int>::kEquivalenceClass0, nullptr);
  post_finish_cbs_.push_back([owner = owner_] { owner->ReleaseOwnerLock(); });
}

void Acceptor::ReadChosenRecordOp::LockAcquiredCb() {
  if (mem_tracer()) mem_tracer()->Print(0, "LockAcquiredCb");
  std::function<void(bool, InstanceStatePtr)> cb = [this](bool found, InstanceStatePtr value) {
    ReadDoneCb(found, std::move(value));
  };
  muter()->Wrap(&cb);
  runner()->Wrap(&cb, false, true, false);
  owner_->accepted_values_->Lookup(instance_, std::move(cb));
}

void Acceptor::ReadChosenRecordOp::ReadDoneCb(bool found, InstanceStatePtr value) {
  if (mem_tracer()) mem_tracer()->Print(0, "ReadDone");
  std::shared_ptr<const PaxosValue> result;
  if (found && value && value->header.is_chosen()) {
    CHECK_EQ(instance_, value->header.instance());
    result = PaxosUtils::ParsePaxosValue(value->serialized_paxos_value);
  } else {
    if (!found) LOG(INFO) << "There is no value at instance " << instance_;
    LOG(INFO) << "Cannot find a chosen value at instance " << instance_
              << ". This may be a bug in the WAL.";
  }
  post_finish_cbs_.push_back([cb = std::move(done_cb_), result] {
    if (cb) cb(result);
  });
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::acceptor
