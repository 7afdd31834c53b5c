// EstablishSession: creates the session's record under a reserved id (or a
// new one) and starts tracking it. A retry after a lost reply finds its own
// record and answers with the same id, changing nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/rpc_task.h"

namespace velantra::tolvane::server {

class EstablishSessionTask
    : public RpcTask<stub::EstablishSessionArg, stub::EstablishSessionResult> {
 public:
  EstablishSessionTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                       const stub::EstablishSessionArg* arg, stub::EstablishSessionResult* result,
                       std::function<void()> done_cb)
      : RpcTask(task_executor, protorpc, arg, result, std::move(done_cb), nullptr) {}

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  // The client's peer address, or empty without a connection.
  std::string ClientIpAddress() const;
  // The session's tenant: the one the client certificate names, else what
  // the client sent. False, with the reply's error set, when the two
  // disagree or a tenant is claimed without a certificate where one is
  // needed.
  bool DecideTenant(std::string* tenant_id);
};

}  // namespace velantra::tolvane::server
