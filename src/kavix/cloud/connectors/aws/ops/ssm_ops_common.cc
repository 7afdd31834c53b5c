#include "kavix/cloud/connectors/aws/ops/ssm_ops_common.h"

#include "open_util/thread/closure_runner.h"

namespace velantra::kavix::cloud::aws::ssm_internal {

void PostRetry(misc::BaseOp* op, const std::function<void(std::string)>& progress,
               const std::string& step_name, std::function<void()> step, int64_t delay_msecs) {
  op->MaybeRefreshOperationId(30, false);
  if (progress) progress("Retrying " + step_name);
  op->muter()->Wrap(&step);
  op->runner()->Add(std::move(step), static_cast<int>(delay_msecs));
}

void FinishOnRunner(misc::BaseOp* op) {
  const auto& runner = op->runner();
  if (runner && !runner->IsWorkerThread(thread::ThreadId::Self())) {
    std::function<void()> finish = [op] { op->Finish(); };
    op->muter()->Wrap(&finish);
    runner->ExecuteOrAdd(std::move(finish));
    return;
  }
  op->Finish();
}

}  // namespace velantra::kavix::cloud::aws::ssm_internal
