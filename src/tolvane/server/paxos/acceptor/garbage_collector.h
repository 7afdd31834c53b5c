// Deletes the acceptor's lowest instances up to the highest bound asked
// for, one operation at a time, on the acceptor's runner.
#pragma once

#include <cstdint>
#include <memory>

#include "open_util/misc/base_op.h"
#include "open_util/thread/callback_muter.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::GarbageCollector {
 public:
  GarbageCollector(std::shared_ptr<thread::ClosureRunner> cr, Acceptor* acceptor);
  ~GarbageCollector();

  // Any thread.
  void QueueGarbageCollectionRequest(int64_t gc_until);
  int64_t gc_until_instance() const { return gc_until_instance_; }

 private:
  class GCOp;

  void MaybeScheduleGcOp();

  Acceptor* const acceptor_;
  const std::shared_ptr<thread::ClosureRunner> cr_;
  int64_t gc_until_instance_ = -1;
  std::shared_ptr<GCOp> gc_op_;
  misc::BaseOp::ActiveOpSet active_op_set_;
  thread::CallbackMuter muter_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
