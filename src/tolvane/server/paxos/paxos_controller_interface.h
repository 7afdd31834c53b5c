// What the replicated log needs of a node's Paxos replica.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::server_paxos {

class PaxosControllerInterface {
 public:
  // An immutable value, shared by pointer.
  struct PaxosValue {
    std::shared_ptr<const PaxosValueHeader> header;
    std::shared_ptr<const ZeroCopyBuffer> client_value;
  };

  virtual ~PaxosControllerInterface() = default;
  virtual void Submit(std::shared_ptr<const PaxosValue> value,
                      std::function<void(int64_t)> done) = 0;
  virtual void GarbageCollect(int64_t instance) = 0;
  virtual void GetChosenInstanceRange(
      std::function<void(std::shared_ptr<const InstanceRange>)> done) = 0;
  virtual void ReadChosenRecord(
      int64_t instance, std::function<void(std::shared_ptr<const PaxosValue>)> done) = 0;
};

}  // namespace velantra::tolvane::server_paxos
