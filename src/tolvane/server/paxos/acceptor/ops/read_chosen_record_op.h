// Reads one chosen value back under the shared owner lock.
#pragma once

#include <functional>
#include <memory>

#include "open_util/misc/base_op.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::ReadChosenRecordOp : public misc::BaseOp {
 public:
  ReadChosenRecordOp(std::shared_ptr<const Context> context, Acceptor* owner, int64_t instance,
                     std::function<void(std::shared_ptr<const PaxosValue>)> done_cb);
  ~ReadChosenRecordOp() override;

 protected:
  void StartImpl() override;

 private:
  void LockAcquiredCb();
  void ReadDoneCb(bool found, InstanceStatePtr value);

  Acceptor* const owner_;
  const int64_t instance_;
  std::function<void(std::shared_ptr<const PaxosValue>)> done_cb_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
