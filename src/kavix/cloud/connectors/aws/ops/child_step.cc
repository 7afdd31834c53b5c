/*
 * Starts a parent operation's child, with the completion callback and the optional refresh
 * listener both tied to the parent's muter.
 */
#include "kavix/cloud/connectors/aws/ops/child_step.h"

#include "open_util/thread/closure_runner.h"

namespace velantra::kavix::cloud::aws {

void StartChildStep(misc::BaseOp* parent, const std::shared_ptr<misc::BaseOp>& child,
                    std::function<void()> done, bool refresh_id) {
  if (refresh_id) {
    std::function<void()> listener = [parent] { parent->MaybeRefreshOperationId(30, false); };
    parent->muter()->Wrap(&listener);
    child->AddOpIdRefreshListener(std::move(listener));
  }
  parent->muter()->Wrap(&done);
  // Wrapped after the muter, so the mute check runs on the runner, right before done.
  parent->runner()->Wrap(&done, true, false, true);
  child->Start(std::move(done), true, child);
}

}  // namespace velantra::kavix::cloud::aws
