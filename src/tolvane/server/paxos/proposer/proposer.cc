/*
 * Turns submitted values into chosen Paxos instances as a chain of callbacks, each of which starts
 * the next asynchronous op. A submission hops to the runner cr_, joins a queue, and
 * MaybeHandleNextRequest takes one when neither a round nor a garbage collection is under way. A
 * non-null awaiting_acceptance_round_ is that gate: it stays set through prepare, accept and,
 * unless marking is pipelined, mark-chosen. Failed prepare or accept phases restart the round from
 * state set-up until its cut-off, while failed marking repeats only the marking. The queue and
 * round fields have no mutex, so code that touches them has to run on cr_.
 */
#include "tolvane/server/paxos/proposer/proposer.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/string_util.h"
#include "open_util/storage/WAL_filesystem.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/paxos_clock.h"
#include "tolvane/server/paxos/proposer/ops/init_round_state_op.h"
#include "tolvane/server/paxos/proposer/ops/send_accept_op.h"
#include "tolvane/server/paxos/proposer/ops/send_gc_op.h"
#include "tolvane/server/paxos/proposer/ops/send_mark_chosen_op.h"
#include "tolvane/server/paxos/proposer/ops/send_prepare_op.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

// MarkChosenPreamble reads this once per marking round. Rounds that carry a view record or an
// adopted value ignore it and hold back the next round until marking ends.
DEFINE_bool(paxos_start_next_round_before_mark_chosen_completion, false,
            "If true, starts the next round before the mark chosen for the current round is "
            "complete. This will slightly improve throughput but has the risk of introducing "
            "some instability.");

namespace velantra::tolvane::server_paxos::proposer {

// Sets up the runner first, then the op context, then the durable store, and at last blocks until
// the proposal number has been read, because no round may start without it.
Proposer::Proposer(std::shared_ptr<const ComponentContext> ctx, const std::string& proposer_dir)
    : ctx_(std::move(ctx)) {
  std::shared_ptr<const PaxosControllerParams> params = ctx_->params_getter();
  node_id_ = params->node_id;
  cluster_id_ = params->cluster_id;
  CHECK_GE(node_id_, 0) << "node_id_ >= 0";
  CHECK_GE(cluster_id_, 0) << "cluster_id_ >= 0";
  std::shared_ptr<thread::EventDriver> ed = ctx_->ed_getter();
  CHECK(ed);
  // The recovery below blocks this thread on a trigger. If this thread were the driver's only
  // worker, work posted to the driver would have no thread left to run on.
  CHECK(!ed->IsWorkerThread(thread::ThreadId::Self()) || ed->MaxConcurrency().first > 1)
      << "Num worker threads in ed is " << ed->MaxConcurrency().first;
  component_ = ed->CreateComponent(1, false, std::string(), false);
  cr_ = thread::EventDriver::EncapsulateComponent(ed, component_, true);
  auto op_ctx = std::make_shared<misc::BaseOp::Context>();
  // Ops share the proposer's runner, so their callbacks can work on its state without a lock. The
  // mutator enters them in active_ops_, which the destructor uses to destroy those still running.
  op_ctx->runner = cr_;
  op_ctx->active_op_set_mutator = active_ops_.FetchMutator();
  op_ctx->mem_tracer_component = "PaxosProposer";
  op_context_ = std::move(op_ctx);

  const std::string dir = proposer_dir + "/durable_proposal";
  PaxosUtils::MaybeCreateDir(dir);
  storage::WALFilesystem::Params store_params;
  store_params.disk_worker = ctx_->disk_worker_getter();
  // The proposal number has to survive a restart: a number forgotten in a crash could be used
  // again for a different value.
  store_params.durable_writes = true;
  store_params.max_records_per_delta_file = 50000;
  store_params.latency_stats_window_secs = 0;
  store_params.ensure_exclusivity = true;
  store_params.can_drop_old_delta_episodes = false;
  storage::WriteAheadLog::Params wal_params;
  wal_params.crash_on_error = true;
  wal_params.latency_window_secs = 0;
  auto store = std::make_shared<storage::WALFilesystem>(dir, store_params);
  auto wal = std::make_shared<storage::WriteAheadLog>(store, wal_params);
  wals_.push_back(wal);
  durable_proposal_map_ = std::make_shared<DurableProposalMap>(
      ed, wal, false, PaxosUtils::Int64Serializer, PaxosUtils::Int64DeSerializer,
      PaxosUtils::Int64Serializer, PaxosUtils::Int64DeSerializer, 100);
  {
    thread::Trigger trigger;
    // The map is used for a single entry, under the constant key proposal_key_. The callback holds
    // the trigger by reference, which works because Wait keeps this stack frame in place until
    // Invoke.
    durable_proposal_map_->Lookup(proposal_key_, [this, &trigger](bool found, int64_t value) {
      SetupProposalDuringInit(found, value, &trigger);
    });
    trigger.Wait();
  }
  // Admits one marking round at a time, under proposal_key_. AcceptDoneCb acquires it and
  // FinishMarkChosen releases it.
  mark_chosen_locker_ = std::make_shared<thread::IDSetLocker<int64_t>>(
      cr_, 10, [] { return ApproxMonotonicTime::NowUsecs(); });
}

// The order matters. Callbacks are muted and running ones waited for before any member goes, since
// they use this object. Ops are destroyed next, and the proposal map goes before the write-ahead
// log it was built on.
Proposer::~Proposer() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_ops_.DestroyOps();
  pending_gc_op_.reset();
  mark_chosen_locker_.reset();
  durable_proposal_map_.reset();
  wals_.clear();
}

// Raises the number once per start, so this run begins above what the last one stored: a stored 41
// becomes 42, and an empty store starts at 1. The constructor stays blocked until the trigger is
// invoked at the end.
void Proposer::SetupProposalDuringInit(bool found, int64_t proposal_from_dshm,
                                       thread::Trigger* trigger) {
  if (found) {
    // A stored 0 or less is a damaged store: proposing with it could reuse
    // a number used before.
    CHECK_GT(proposal_from_dshm, 0) << "proposal_from_dshm > 0";
    durable_proposal_map_->Update(proposal_key_, proposal_from_dshm + 1, nullptr);
  } else {
    durable_proposal_map_->Update(proposal_key_, 1, nullptr);
  }
  trigger->Invoke();
}

bool Proposer::OnRunner() const { return cr_->IsWorkerThread(thread::ThreadId::Self()); }

// On the runner, fn finishes before this returns and overtakes closures posted earlier. From
// another thread it is posted under the muter, so it is dropped once destruction has begun.
void Proposer::RunOnRunner(std::function<void()> fn) {
  if (OnRunner()) {
    fn();
    return;
  }
  callback_muter_.Wrap(&fn);
  cr_->Add(std::move(fn));
}

// Unlike RunOnRunner this posts even when already on the runner. It goes to component_ directly,
// whose Add takes a delay, and state may have changed by the time fn runs, so callers check it
// again.
void Proposer::PostDelayed(std::function<void()> fn, int64_t delay_ms) {
  callback_muter_.Wrap(&fn);
  component_->Add(std::move(fn), static_cast<int>(delay_ms));
}

// A fifth of the restart time, in integer division: 5000 gives 1000 ms. A flag below 5, such as 4,
// divides to 0 and falls back to 50 ms, which keeps retries from spinning.
int64_t Proposer::RetryDelayMs() {
  const int64_t delay = FLAGS_tolvane_process_restart_time_ms / 5;
  return delay > 0 ? delay : 50;
}

// ---------------------------------------------------------------------------
// Submissions.

void Proposer::QueueRequest(std::list<std::shared_ptr<Request>>* queue,
                            std::shared_ptr<Request> request, bool at_front) {
  if (at_front) {
    queue->push_front(std::move(request));
  } else {
    queue->push_back(std::move(request));
  }
  // Can follow any enqueue: while a round or a garbage collection is under way it returns at once,
  // and the request waits for the call made when that work ends.
  MaybeHandleNextRequest();
}

namespace {

// Builds values that need only a type in the header. Client values take the header their submitter
// filled in.
std::shared_ptr<const Proposer::PaxosValue> MakeValue(PaxosValueHeader::ValueType type,
                                                      ZeroCopyBuffer::PtrConst client_value) {
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(type);
  auto value = std::make_shared<Proposer::PaxosValue>();
  value->header = std::move(header);
  value->client_value = std::move(client_value);
  return value;
}

}  // namespace

// The value is an empty buffer, not a null pointer, since the record's meaning lies wholly in its
// type. The lambda is mutable so that done_cb can be moved on into the request.
void Proposer::SubmitBecomeMasterRecord(DoneCb done_cb) {
  RunOnRunner([this, done_cb = std::move(done_cb)]() mutable {
    QueueRequest(&mastership_request_queue_,
                 std::make_shared<Request>(
                     MakeValue(PaxosValueHeader::kBecomeMaster, std::make_shared<ZeroCopyBuffer>()),
                     std::move(done_cb)));
  });
}

void Proposer::SubmitLeaseRenewalRecord(DoneCb done_cb) {
  RunOnRunner([this, done_cb = std::move(done_cb)]() mutable {
    QueueRequest(&mastership_request_queue_,
                 std::make_shared<Request>(
                     MakeValue(PaxosValueHeader::kLeaseRenewal, std::make_shared<ZeroCopyBuffer>()),
                     std::move(done_cb)));
  });
}

// A null view stops the process on the caller's thread, before anything is posted. The view is
// serialised later, on the runner.
void Proposer::SubmitViewRecord(std::shared_ptr<const ViewDescriptor> view, DoneCb done_cb) {
  CHECK(view);
  RunOnRunner([this, view = std::move(view), done_cb = std::move(done_cb)]() mutable {
    QueueRequest(&view_request_queue_,
                 std::make_shared<Request>(
                     MakeValue(PaxosValueHeader::kView, PaxosUtils::SerializeViewInfo(view)),
                     std::move(done_cb)));
  });
}

// The header is checked on the calling thread, so a bad one fails in the submitter's own stack and
// never reaches a queue. A finalize-checkpoint record must also name a start instance of 0 or
// more.
void Proposer::SubmitClientRecord(std::shared_ptr<const PaxosValueHeader> header,
                                  std::shared_ptr<const ZeroCopyBuffer> client_value,
                                  DoneCb done_cb) {
  CHECK(header);
  CHECK(header->value_type() == PaxosValueHeader::kClientValue && header->has_client_value_type() &&
        header->client_value_type() < PaxosValueHeader::kNumClientValueTypes)
      << "Header passed by client is not valid.";
  if (header->client_value_type() == PaxosValueHeader::kFinalizeCheckpointRecord) {
    CHECK(header->has_start_checkpoint_instance()) << "header->has_start_checkpoint_instance() ";
    CHECK_GE(header->start_checkpoint_instance(), 0) << "header->start_checkpoint_instance() >= 0";
  }
  RunOnRunner([this, header = std::move(header), client_value = std::move(client_value),
               done_cb = std::move(done_cb)]() mutable {
    auto value = std::make_shared<PaxosValue>();
    value->header = std::move(header);
    value->client_value = std::move(client_value);
    QueueRequest(&client_request_queue_,
                 std::make_shared<Request>(std::move(value), std::move(done_cb)));
  });
}

// Travels through the client queue as a header without a value, so it keeps its place among client
// records. It never becomes a round: MaybeHandleNextRequest recognises the type and starts a
// SendGCOp instead. The empty DoneCb means nobody is told of the end.
void Proposer::SubmitGarbageCollectionRequest(int64_t gc_until_instance) {
  RunOnRunner([this, gc_until_instance] {
    auto header = std::make_shared<PaxosValueHeader>();
    header->set_value_type(PaxosValueHeader::kClientValue);
    header->set_client_value_type(PaxosValueHeader::kGarbageCollectionRequest);
    header->set_gc_until_instance(gc_until_instance);
    auto value = std::make_shared<PaxosValue>();
    value->header = std::move(header);
    QueueRequest(&client_request_queue_, std::make_shared<Request>(std::move(value), DoneCb()));
  });
}

// Answers with wall-clock milliseconds, or -1 before the first majority. The time is taken when
// the accept phase succeeds, so the instance may not be marked chosen yet.
void Proposer::GetLastChosenTimeMs(std::function<void(int64_t)> cb) {
  CHECK(cb);
  std::function<void(int64_t)> guarded = Guard(std::move(cb));
  RunOnRunner([this, guarded] { guarded(last_majority_acceptance_time_ms_); });
}

// Reports last_accept_sent_steady_usecs_, which moves only when a majority has accepted. The send
// time of a phase still under way, or of one that failed, is never given out.
void Proposer::GetLastAcceptSentSteadyUsecs(std::function<void(int64_t)> cb) {
  CHECK(cb);
  std::function<void(int64_t)> guarded = Guard(std::move(cb));
  RunOnRunner([this, guarded] { guarded(last_accept_sent_steady_usecs_); });
}

// ---------------------------------------------------------------------------
// Choosing the next request.

std::shared_ptr<Proposer::Request> Proposer::DequeNextRequestFromQueues() {
  // Strict priority: a client request is taken only when the mastership and view queues are both
  // empty. Within one queue the order is first in, first out, except for requests put back at the
  // front.
  for (auto* queue : {&mastership_request_queue_, &view_request_queue_, &client_request_queue_}) {
    if (queue->empty()) continue;
    std::shared_ptr<Request> request = std::make_shared<Request>(*queue->front());
    queue->pop_front();
    return request;
  }
  return nullptr;
}

// The single place where queued work starts. Whoever ends a round or a garbage collection must
// clear its pointer first and then call this, or the queues stand still until the next submission.
void Proposer::MaybeHandleNextRequest() {
  CHECK(OnRunner()) << "Check failed: cr_->IsWorkerThread() ";
  if (awaiting_acceptance_round_ || pending_gc_op_) return;
  std::shared_ptr<Request> request = DequeNextRequestFromQueues();
  if (!request) return;
  const auto& header = request->first->header;
  if (header->value_type() == PaxosValueHeader::kClientValue) {
    CHECK(header->has_client_value_type()) << "request->first->header->has_client_value_type()";
    if (header->client_value_type() == PaxosValueHeader::kGarbageCollectionRequest) {
      CHECK(header->has_gc_until_instance()) << "request->first->header->has_gc_until_instance()";
      // Set before Start because it closes the gate to further requests and GCDoneCb insists on
      // finding it.
      pending_gc_op_ = std::make_shared<SendGCOp>(op_context_, this, header->gc_until_instance());
      std::function<void()> done = Guard(std::function<void()>([this] { GCDoneCb(); }));
      pending_gc_op_->Start(done, true, pending_gc_op_);
      return;
    }
  }
  // An empty placeholder, with instance -1, that closes the gate while the round's state is being
  // gathered. RoundStateReady replaces it with the real state.
  awaiting_acceptance_round_ = std::make_shared<PaxosRoundState>();
  KickoffPaxosRound(request->first, std::move(request->second), false);
}

// ---------------------------------------------------------------------------
// A round.

void Proposer::KickoffPaxosRound(std::shared_ptr<const PaxosValue> value, DoneCb done_cb,
                                 bool is_retry) {
  CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
  RoundPtr existing;
  // A retry hands the failed attempt's state to the op, while a first attempt passes null. Reading
  // awaiting_acceptance_round_ unconditionally would pass the empty placeholder as if it were an
  // earlier attempt.
  if (is_retry) {
    existing = awaiting_acceptance_round_;
    CHECK(existing) << "round_for_retry";
  }
  std::function<void(RoundPtr)> ready =
      Guard(std::function<void(RoundPtr)>([this](RoundPtr round) { RoundStateReady(round); }));
  auto op = std::make_shared<InitRoundStateOp>(op_context_, this, std::move(value),
                                               std::move(done_cb), std::move(ready), existing);
  op->Start(nullptr, true, op);
}

// Takes the place of the placeholder, or on a retry of the failed attempt's state. From here on
// the round is shared as const, and a change means swapping in a copy.
void Proposer::RoundStateReady(RoundPtr round) {
  CHECK(round);
  awaiting_acceptance_round_ = std::move(round);
  KickoffPrepare();
}

// Started for every round, whatever run_full_round says; no phase is skipped at this level. The
// value handed to PrepareDoneCb is the one the accept phase must send.
void Proposer::KickoffPrepare() {
  CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
  std::function<void(bool, ZeroCopyBuffer::PtrConst)> done =
      Guard(std::function<void(bool, ZeroCopyBuffer::PtrConst)>(
          [this](bool success, ZeroCopyBuffer::PtrConst value) {
            PrepareDoneCb(success, std::move(value));
          }));
  auto op = std::make_shared<SendPrepareOp>(op_context_, this, awaiting_acceptance_round_,
                                            std::move(done));
  op->Start(nullptr, true, op);
}

// True means a retry is scheduled and the caller must leave the round alone, since its pointer
// keeps the gate closed during the delay. The cut-off is tested here and not again after the
// delay: with a cut-off at 10000, a failure at 9900 and a delay of 1000 ms, the retry starts at
// 10900. The default cut-off of -1 gives no retry.
bool Proposer::MaybeRetryRound(const char* phase) {
  const RoundPtr& round = awaiting_acceptance_round_;
  if (round->retry_cutoff_time_ms <= PaxosClock::WallNowMs()) return false;
  LOG(INFO) << "Retrying as " << phase << " failed for instance " << round->instance;
  PostDelayed(
      [this] {
        CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
        // Starts over from state set-up rather than from the failed phase, with the submitter's
        // own value, even if the failed attempt carried an adopted one.
        KickoffPaxosRound(awaiting_acceptance_round_->paxos_value,
                          awaiting_acceptance_round_->done_cb, true);
      },
      RetryDelayMs());
  return true;
}

// Moving the round out clears awaiting_acceptance_round_, which opens the gate for the next
// request. The submitter hears false together with the instance that was tried.
void Proposer::FailAcceptanceRound(const char* phase) {
  RoundPtr round = std::move(awaiting_acceptance_round_);
  VLOG(1) << phase << " failed for round " << RoundToStr(*round);
  if (round->done_cb) round->done_cb(false, round->instance);
  CHECK(!pending_gc_op_) << "!pending_gc_op_";
  MaybeHandleNextRequest();
}

void Proposer::PrepareDoneCb(bool success, ZeroCopyBuffer::PtrConst value_for_acceptance) {
  CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
  if (success) {
    KickoffAccept(std::move(value_for_acceptance));
    return;
  }
  // Whoever sets the cut-off must keep this rule: a become-master round may have no retry time
  // left when its prepare fails. Running such a round again by itself is treated as a programming
  // error.
  if (awaiting_acceptance_round_->retry_cutoff_time_ms > PaxosClock::WallNowMs()) {
    CHECK(awaiting_acceptance_round_->paxos_value->header->value_type() !=
          PaxosValueHeader::kBecomeMaster)
        << "awaiting_acceptance_round_->paxos_value->header->value_type() != "
           "PaxosValueHeader::kBecomeMaster";
  }
  if (MaybeRetryRound("prepare")) return;
  FailAcceptanceRound("Prepare");
}

void Proposer::KickoffAccept(ZeroCopyBuffer::PtrConst value_for_acceptance) {
  CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
  CHECK(value_for_acceptance) << "value_for_acceptance";
  // Without a prepare phase no acceptor was asked, so the value is our own
  // serialised value; only a full round can bring back another one.
  std::shared_ptr<const std::string> checksum;
  bool same = true;
  if (awaiting_acceptance_round_->run_full_round) {
    ZeroCopyBuffer::Ptr own =
        PaxosUtils::SerializePaxosValue(awaiting_acceptance_round_->paxos_value);
    // Sizes are compared first because they cost nothing: 120 bytes against 95 settles it without
    // hashing. With equal sizes the digest decides, and the one computed here is kept for
    // MarkChosen. Our own value coming back from an acceptor counts as the same, so it is not
    // queued again.
    if (own->size() != value_for_acceptance->size()) {
      same = false;
    } else {
      checksum = std::make_shared<const std::string>(value_for_acceptance->Sha1Checksum());
      same = own->Sha1Checksum() == *checksum;
    }
  }
  if (!same) {
    // An acceptor had accepted another value for this instance: it must be
    // carried to the end. A round of our own value is queued again after
    // it.
    auto copy = std::make_shared<PaxosRoundState>(*awaiting_acceptance_round_);
    copy->carries_adopted_value = true;
    awaiting_acceptance_round_ = std::move(copy);
    LOG(INFO) << "Round " << RoundToStr(*awaiting_acceptance_round_)
              << " carries a value accepted earlier for its instance.";
  }
  std::function<void(bool)> done = Guard(std::function<void(bool)>(
      [this, value_for_acceptance](bool success) { AcceptDoneCb(success, value_for_acceptance); }));
  // Taken before any Accept goes out, so no acceptor's lease starts earlier.
  accept_sent_steady_usecs_ = PaxosClock::SteadyNowUsecs();
  auto op = std::make_shared<SendAcceptOp>(op_context_, this, awaiting_acceptance_round_,
                                           value_for_acceptance, std::move(done));
  // Stored before Start, with the value pointer as its key, so that AcceptDoneCb can tell whether
  // the digest belongs to its value. The digest is still null here if prepare was skipped or the
  // sizes differed.
  accept_checksum_ = {value_for_acceptance, checksum};
  op->Start(nullptr, true, op);
  // The digest MarkChosen needs is taken while the Accepts are on their way.
  if (!accept_checksum_.second && accept_checksum_.first == value_for_acceptance) {
    accept_checksum_.second =
        std::make_shared<const std::string>(value_for_acceptance->Sha1Checksum());
  }
}

// On success the round is not finished: it still has to be marked chosen, and
// awaiting_acceptance_round_ stays set meanwhile. On failure the proposal number is flagged for
// raising only once no retry is left.
void Proposer::AcceptDoneCb(bool success, ZeroCopyBuffer::PtrConst value_for_acceptance) {
  CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
  if (!success) {
    if (MaybeRetryRound("accept")) return;
    raise_proposal_next_round_ = true;
    FailAcceptanceRound("Accept");
    return;
  }
  VLOG(1) << "Accept done. Proceeding to MarkChosen for instance "
          << awaiting_acceptance_round_->instance;
  last_majority_acceptance_time_ms_ = PaxosClock::WallNowMs();
  last_accept_sent_steady_usecs_ = accept_sent_steady_usecs_;
  std::shared_ptr<const std::string> checksum = accept_checksum_.second;
  // Falls back to hashing here when the stored pair belongs to another value or its digest was not
  // ready.
  if (accept_checksum_.first != value_for_acceptance || !checksum) {
    checksum = std::make_shared<const std::string>(value_for_acceptance->Sha1Checksum());
  }
  accept_checksum_ = {};
  std::function<void()> granted =
      Guard(std::function<void()>([this, checksum] { MarkChosenPreamble(checksum); }));
  // With pipelining, this round's accept phase can end while the round before it is still being
  // marked. The lock makes it wait, so MarkChosenPreamble finds awaiting_mark_chosen_round_ empty.
  mark_chosen_locker_->Acquire(
      std::vector<int64_t>{}, std::vector<int64_t>{proposal_key_}, std::move(granted), false,
      thread::IDSetLocker<int64_t>::kEquivalenceClass0, std::function<void()>());
}

// Runs with the marking lock held. Both round pointers now name the same round, and the acceptance
// one goes on blocking new requests until UnblockNextRound.
void Proposer::MarkChosenPreamble(std::shared_ptr<const std::string> checksum) {
  CHECK(!awaiting_mark_chosen_round_) << "!awaiting_mark_chosen_round_";
  CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
  awaiting_mark_chosen_round_ = awaiting_acceptance_round_;
  mark_chosen_reported_ = false;
  // A view record changes who votes: the next round must read the view
  // after this one is chosen. So must one that carries a value of unknown
  // type.
  const bool is_view =
      awaiting_mark_chosen_round_->carries_adopted_value ||
      awaiting_mark_chosen_round_->paxos_value->header->value_type() == PaxosValueHeader::kView;
  // Settled once per marking round, so that the later steps agree even if the flag changes in
  // between.
  mark_chosen_pipelined_ = FLAGS_paxos_start_next_round_before_mark_chosen_completion && !is_view;
  next_round_unblocked_ = false;
  KickoffMarkChosen(std::move(checksum));
}

// Acts on the first good answer for the marking round only. Suppose instance 12 is answered twice:
// the first answer lets the round for 13 start, and without the next_round_unblocked_ test the
// second would drop that new round. The instance test turns away late answers from earlier rounds.
void Proposer::LocalMarkChosenReplied(int64_t instance, PaxosErrorProto::Type type) {
  if (type != PaxosErrorProto::kNoError || !mark_chosen_pipelined_ || next_round_unblocked_ ||
      !awaiting_mark_chosen_round_ || awaiting_mark_chosen_round_->instance != instance) {
    return;
  }
  // The local acceptor holds the instance chosen, so the next round's
  // calls cannot reach it ahead of its instance.
  next_round_unblocked_ = true;
  UnblockNextRound();
}

// Also the entry point for each repeat of the marking. The round and digest stay the same, as the
// value can no longer change.
void Proposer::KickoffMarkChosen(std::shared_ptr<const std::string> checksum) {
  CHECK(awaiting_mark_chosen_round_) << "awaiting_mark_chosen_round_";
  std::function<void(bool)> done = Guard(std::function<void(bool)>(
      [this, checksum](bool success) { MarkChosenDoneCbOrRetry(success, checksum); }));
  auto op = std::make_shared<SendMarkChosenOp>(op_context_, this, awaiting_mark_chosen_round_,
                                               checksum, std::move(done));
  op->Start(nullptr, true, op);
}

// Has three ways out: try again before the cut-off, go on in the background after it, or finish.
// The background path has no time limit and ends when marking succeeds or a higher proposal takes
// over.
void Proposer::MarkChosenDoneCbOrRetry(bool success, std::shared_ptr<const std::string> checksum) {
  CHECK(awaiting_mark_chosen_round_) << "awaiting_mark_chosen_round_";
  const RoundPtr& round = awaiting_mark_chosen_round_;
  if (!success) {
    if (round->retry_cutoff_time_ms > PaxosClock::WallNowMs()) {
      LOG(INFO) << "Retrying MarkChosen.";
      PostDelayed([this, checksum] { KickoffMarkChosen(checksum); }, RetryDelayMs());
      return;
    }
    VLOG(1) << "Mark Chosen failed for round " << RoundToStr(*round);
    // A majority including this node accepted the value, so it is chosen:
    // any later round of this instance finds and carries it. Tell the
    // submitter and keep marking it, unless a higher proposal has taken
    // over (its prepare adopts the value).
    std::shared_ptr<RpcResultInterceptor> interceptor = ctx_->rpc_result_interceptor_getter();
    // With a round at local number 7, a preempting 9 ends the marking here, and so does an equal
    // 7, while 6 does not. Without an interceptor the round counts as not preempted and marking
    // goes on.
    const bool preempted =
        interceptor && interceptor->GetPreemptingProposalLocalNum() >= round->proposal->local_num();
    if (!preempted) {
      // Background marking may fail many times, but the submitter must hear only once. The flag
      // also keeps FinishMarkChosen from reporting again.
      if (!mark_chosen_reported_) {
        mark_chosen_reported_ = true;
        // In a round with an adopted value, what was chosen is not the submitter's value, so no
        // success is reported here.
        if (!round->carries_adopted_value && round->done_cb) {
          DoneCb done = round->done_cb;
          const int64_t instance = round->instance;
          // Posted rather than called, so a submitter's code cannot re-enter the proposer halfway
          // through this step. The closure holds copies and does not depend on the round.
          cr_->Add([done, instance] { done(true, instance); });
        }
      }
      LOG(INFO) << "Marking instance " << round->instance << " chosen in the background.";
      PostDelayed([this, checksum] { KickoffMarkChosen(checksum); }, RetryDelayMs());
      return;
    }
    success = true;  // chosen; the new proposer finishes it
  }
  FinishMarkChosen(success);
}

// Ends the marking round: first settles the submitter's request, then releases the lock, then lets
// waiting work go on.
void Proposer::FinishMarkChosen(bool success) {
  RoundPtr round = std::move(awaiting_mark_chosen_round_);
  if (round->carries_adopted_value &&
      round->paxos_value->header->value_type() != PaxosValueHeader::kBecomeMaster) {
    // Our own value is not chosen yet: it goes first in its queue again.
    auto request = std::make_shared<Request>(round->paxos_value, round->done_cb);
    // Back to the queue it came from, so its priority is unchanged. Lease renewals fall into the
    // last case. Nothing is started here: the gate is opened only at the end of this function.
    const auto type = round->paxos_value->header->value_type();
    auto* queue = type == PaxosValueHeader::kView          ? &view_request_queue_
                  : type == PaxosValueHeader::kClientValue ? &client_request_queue_
                                                           : &mastership_request_queue_;
    queue->push_front(std::move(request));
  } else if (!mark_chosen_reported_ && round->done_cb) {
    DoneCb done = round->done_cb;
    const int64_t instance = round->instance;
    cr_->Add([done, success, instance] { done(success, instance); });
  }
  mark_chosen_reported_ = false;
  // A later round that is waiting after its accept phase may now be marked. This must come after
  // awaiting_mark_chosen_round_ was emptied above, which MarkChosenPreamble checks.
  mark_chosen_locker_->Release(proposal_key_, thread::IDSetLocker<int64_t>::kEquivalenceClass0);
  const bool unblocked = next_round_unblocked_;
  next_round_unblocked_ = false;
  // If the next round was not let start early, awaiting_acceptance_round_ is still this round and
  // must be dropped. Otherwise it may already belong to the next round, and resetting it would
  // lose that one, so only the queues are looked at.
  if (!unblocked) {
    CHECK(awaiting_acceptance_round_) << "awaiting_acceptance_round_";
    UnblockNextRound();
  } else {
    MaybeHandleNextRequest();
  }
}

void Proposer::UnblockNextRound() {
  awaiting_acceptance_round_.reset();
  MaybeHandleNextRequest();
}

// Garbage collection and acceptance rounds exclude each other through the gate in
// MaybeHandleNextRequest, hence the first check.
void Proposer::GCDoneCb() {
  CHECK(!awaiting_acceptance_round_) << "!awaiting_acceptance_round_";
  CHECK(pending_gc_op_) << "pending_gc_op_";
  pending_gc_op_.reset();
  MaybeHandleNextRequest();
}

// Copes with a partly filled round: a missing value or header prints type 0, and a missing
// proposal prints as nothing.
std::string Proposer::RoundToStr(const PaxosRoundState& round) {
  std::string out = "{";
  out += StringPrintf("Instance: %ld, ", round.instance);
  const int type = round.paxos_value && round.paxos_value->header
                       ? static_cast<int>(round.paxos_value->header->value_type())
                       : 0;
  out += StringPrintf("Type(PaxosValueHeader::value_type): %d, ", type);
  if (type == PaxosValueHeader::kClientValue) {
    out += StringPrintf("Client Value Type: %d",
                        static_cast<int>(round.paxos_value->header->client_value_type()));
  }
  // The temporary string behind c_str() lives until the end of this full statement, so the pointer
  // holds while StringPrintf reads it.
  out += StringPrintf("Proposal: %s, ",
                      round.proposal ? PaxosUtils::ProposalToStr(*round.proposal).c_str() : "");
  out += "View: ";
  // Prints node ids only, in the unordered map's own order, so two lines for the same view may
  // list them differently.
  for (const auto& [node_id, stub] : round.node_stubs) out += StringPrintf("%ld, ", node_id);
  out += "}";
  return out;
}

}  // namespace velantra::tolvane::server_paxos::proposer
