/*
 * Asks the configured resolver about each id of a request separately and gathers the answers in
 * one operation per request. The operation counts outstanding answers, and its handlers are
 * wrapped to run on the manager's runner, since its state has no lock. The last answer or the
 * deadline, whichever comes first, puts null where an answer is still missing and finishes the
 * operation, and the caller's callback then gets the whole map. Destroying the manager destroys
 * the operations still active.
 */
#include "tolvane/server/paxos/resolve_manager.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/component_context.h"

// Read each time an operation starts, so a new value applies from the next request on and leaves
// running ones alone.
DEFINE_int64(tolvane_paxos_resolve_timeout_ms, 2000,
             "How long a node resolution waits for the coordination server's answers; nodes "
             "not answered by then count as unresolved.");

namespace velantra::tolvane::server_paxos {

class ResolveManager::ResolveOp : public misc::BaseOp {
 public:
  ResolveOp(std::shared_ptr<const Context> context, ResolveManager* owner,
            std::shared_ptr<const std::vector<int64_t>> node_list, Callback done_cb)
      : BaseOp(std::move(context), true),
        owner_(owner),
        node_list_(std::move(node_list)),
        pending_responses_(static_cast<int64_t>(node_list_->size())),
        resolve_results_(std::make_shared<ResultMap>()),
        done_cb_(std::move(done_cb)) {
    // The operation changes its results and count without a lock, so it must share the owner's
    // runner.
    CHECK(cr().get() == owner_->cr_.get());
  }

 protected:
  void StartImpl() override {
    CHECK(cr()->IsWorkerThread(thread::ThreadId::Self()));
    CHECK(node_list_);
    // With no ids no answer would ever bring the count to zero, so an empty list finishes here
    // with an empty map.
    if (node_list_->empty()) {
      FinishWithResults();
      return;
    }
    // One question per list entry: an id listed twice is asked twice and counts as two pending
    // answers.
    for (int64_t node_id : *node_list_) {
      std::function<void(std::shared_ptr<const net::TcpEndpoint>)> cb =
          [this, node_id](std::shared_ptr<const net::TcpEndpoint> endpoint) {
            ResolveResultFromUpperLayer(node_id, std::move(endpoint));
          };
      // The callback holds a raw this and may be kept by the resolver for any time. The muter
      // wraps it first and the runner second, so muting is decided when the callback runs on the
      // runner, not when the resolver calls it.
      muter_.Wrap(&cb);
      cr()->Wrap(&cb, false, false, true);
      owner_->upper_layer_resolver_(node_id, std::move(cb));
    }
    // A resolver that never answers must not stall the caller's round.
    const int64_t timeout_ms = FLAGS_tolvane_paxos_resolve_timeout_ms;
    // A value of zero or less sets no deadline: the request then waits for every answer.
    if (timeout_ms > 0 && !finished_) {
      std::function<void()> expiry = [this] { Expire(); };
      muter_.Wrap(&expiry);
      cr()->Add(std::move(expiry), static_cast<int>(timeout_ms));
    }
  }

 private:
  const std::shared_ptr<thread::ClosureRunner>& cr() const { return runner_; }

  void ResolveResultFromUpperLayer(int64_t node_id, std::shared_ptr<const net::TcpEndpoint> ep) {
    CHECK(cr()->IsWorkerThread(thread::ThreadId::Self()));
    // After the deadline the map belongs to the caller too, so a late answer must not change it.
    if (finished_) return;
    // emplace keeps an existing entry, so the first answer for a repeated id stays, while the
    // count below still drops for each answer.
    resolve_results_->emplace(node_id, std::move(ep));
    CHECK_GT(pending_responses_, 0);
    if (--pending_responses_ == 0) FinishWithResults();
  }

  void Expire() {
    if (finished_) return;
    LOG(INFO) << "Resolution of " << pending_responses_ << " node(s) timed out; treating them "
              << "as unresolved.";
    FinishWithResults();
  }

  void FinishWithResults() {
    // Only the gaps are filled, as emplace does not overwrite: if just 1 of the ids 1 and 2 was
    // answered, 1 keeps its endpoint and 2 becomes null.
    for (int64_t node_id : *node_list_) resolve_results_->emplace(node_id, nullptr);
    // Captures copies of the callback and the map instead of this, so delivery does not depend on
    // the operation's members. It must be queued before Finish().
    post_finish_cbs_.push_back(
        [cb = done_cb_, results = std::shared_ptr<const ResultMap>(resolve_results_)] {
          if (cb) cb(results);
        });
    Finish();
  }

  ResolveManager* const owner_;
  const std::shared_ptr<const std::vector<int64_t>> node_list_;
  // Counts list entries, not distinct ids.
  int64_t pending_responses_;
  const std::shared_ptr<ResultMap> resolve_results_;
  const Callback done_cb_;
};

ResolveManager::ResolveManager(std::shared_ptr<const ComponentContext> context) {
  CHECK(context);
  // Copied once here; a resolver set in later parameters is not picked up.
  upper_layer_resolver_ = context->params_getter()->resolve_node_cb;
  CHECK(upper_layer_resolver_) << "resolve_node_cb must be set";
  std::shared_ptr<thread::EventDriver> ed = context->ed_getter();
  CHECK(ed);
  cr_ = thread::EventDriver::EncapsulateComponent(
      ed, ed->CreateComponent(1, false, std::string(), false), true);
}

// The body runs before the members are destroyed, so the runner and the resolver, which operations
// reach through owner_, still exist while the operations go.
ResolveManager::~ResolveManager() { active_ops_.DestroyOps(); }

void ResolveManager::Resolve(std::shared_ptr<const std::vector<int64_t>> node_list, Callback cb) {
  CHECK(node_list) << "Check failed: node_list ";
  auto ctx = std::make_shared<misc::BaseOp::Context>();
  ctx->runner = cr_;
  // Registers the operation with the set that the destructor clears; it holds a raw pointer to
  // this manager.
  ctx->active_op_set_mutator = active_ops_.FetchMutator();
  ctx->mem_tracer_component = "TolvanePaxosNodeIdResolve";
  auto op = std::make_shared<ResolveOp>(std::move(ctx), this, std::move(node_list), std::move(cb));
  op->Start(nullptr, true, op);
}

void ResolveManager::ResolveView(std::shared_ptr<const ViewDescriptor> view, Callback cb) {
  CHECK(view);
  auto list =
      std::make_shared<std::vector<int64_t>>(view->node_ids().begin(), view->node_ids().end());
  Resolve(std::move(list), std::move(cb));
}

}  // namespace velantra::tolvane::server_paxos
