#include "tolvane/server/paxos/lease_manager.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "open_util/base/acm_random.h"
#include "open_util/misc/program.h"
#include "open_util/net/http_client.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/thread/fast_scoped_runner.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/paxos_clock.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"
#include "tolvane/server/paxos/view_health_manager.h"

DEFINE_string(tolvane_test_master_lease_record_file, "",
              "For tests: append \"node_id from_usecs until_usecs\" (steady clock) here each "
              "time this node's own master deadline is set or moved.");

namespace velantra::tolvane::server_paxos {

namespace {
constexpr int kTraceFetchTimeoutMs = 10000;
constexpr int kViewHealthKickoffDelayMs = 200;

std::mutex& ObserverMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
LeaseManager::MastershipObserver& ObserverSlot() {
  static auto* observer = new LeaseManager::MastershipObserver();
  return *observer;
}

// Appends "node_id from_usecs until_usecs": from now on the steady clock,
// node_id may act as master until its deadline.
void AppendLeaseInterval(int64_t node_id, int64_t /*instance*/, int64_t /*since_usecs*/,
                         int64_t deadline_usecs) {
  const std::string& path = FLAGS_tolvane_test_master_lease_record_file;
  // One write per line on an O_APPEND descriptor: whole lines even when
  // processes share the file.
  const std::string line = std::to_string(node_id) + " " +
                           std::to_string(PaxosClock::SteadyNowUsecs()) + " " +
                           std::to_string(deadline_usecs) + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    PLOG(ERROR) << "Cannot open " << path;
    return;
  }
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    PLOG(ERROR) << "Cannot append to " << path;
  }
  close(fd);
}

// A test's observer, else the lease file's writer when the flag names one.
LeaseManager::MastershipObserver CurrentObserver() {
  {
    std::lock_guard<std::mutex> l(ObserverMu());
    if (ObserverSlot()) return ObserverSlot();
  }
  if (FLAGS_tolvane_test_master_lease_record_file.empty()) return nullptr;
  return AppendLeaseInterval;
}
}  // namespace

void LeaseManager::SetMastershipObserverForTest(MastershipObserver observer) {
  std::lock_guard<std::mutex> l(ObserverMu());
  ObserverSlot() = std::move(observer);
}

void LeaseManager::NotifyObserver() {
  MastershipObserver observer = CurrentObserver();
  if (observer && is_master_.load()) {
    observer(node_id_, mastership_instance_.load(), master_since_usecs_.load(),
             master_deadline_usecs_.load());
  }
}

void LeaseManager::FailStop(const std::string& why) {
  fail_stopped_ = true;
  is_master_ = false;
  PaxosUtils::FailStop(node_id_, why);
}

int64_t LeaseManager::LeaseMs() {
  return FLAGS_tolvane_process_restart_time_ms + FLAGS_tolvane_network_rtt_ms;
}

int64_t LeaseManager::DriftMarginMs() { return std::max<int64_t>(50, LeaseMs() / 20); }

int LeaseManager::HangSecs(int64_t factor) {
  return static_cast<int>(std::max<int64_t>(1000, factor * LeaseMs()) / 1000);
}

LeaseManager::LeaseManager(std::shared_ptr<const ComponentContext> component_context)
    : component_context_(std::move(component_context)) {
  node_id_ = component_context_->params_getter()->node_id;
  std::shared_ptr<thread::EventDriver> ed = component_context_->ed_getter();
  CHECK(ed);
  component_ = ed->CreateComponent(1, false, std::string(), false);
  encapsulated_component_ = thread::EventDriver::EncapsulateComponent(ed, component_, true);
  try_become_master_cb_ = [this] { TryBecomeMaster(); };
  callback_muter_.Wrap(&try_become_master_cb_);
  lease_renewal_cb_ = [this] { MaybeSubmitLeaseRenewalRecord(); };
  callback_muter_.Wrap(&lease_renewal_cb_);
  hang_check_alarm_cb_ = [this] { HangCheckAlarm(); };
  callback_muter_.Wrap(&hang_check_alarm_cb_);
  master_deadline_check_cb_ = [this] { MasterDeadlineCheck(); };
  callback_muter_.Wrap(&master_deadline_check_cb_);
  // Hang windows on the steady clock: a wall-clock step must not fake one.
  acceptor_op_id_issuer_ = std::make_shared<OperationIdIssuer>(
      [] { return PaxosClock::SteadyNowUsecs(); }, [] { return HangSecs(2); });
  proposer_op_id_issuer_ = std::make_shared<OperationIdIssuer>(
      [] { return PaxosClock::SteadyNowUsecs(); }, [] { return HangSecs(3); });
  AddDelayed(hang_check_alarm_cb_, std::max<int64_t>(1000, 3 * LeaseMs()));
  encapsulated_component_->ExecuteOrAdd(try_become_master_cb_);
}

LeaseManager::~LeaseManager() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

void LeaseManager::AddDelayed(const std::function<void()>& fn, int64_t delay_ms) {
  component_->Add(fn, static_cast<int>(std::max<int64_t>(0, delay_ms)));
}

bool LeaseManager::IsMaster() const {
  return is_master_.load() && !fail_stopped_.load() && PaxosClock::SteadyNowUsecs() < master_deadline_usecs_.load();
}

void LeaseManager::TryBecomeMaster() {
  if (fail_stopped_.load()) return;
  const int64_t op_id = acceptor_op_id_issuer_->Allocate();
  std::shared_ptr<acceptor::Acceptor> acceptor = component_context_->acceptor_getter();
  CHECK(acceptor) << "acceptor";
  acceptor->GetAcceptorState(OnComponent(acceptor::Acceptor::AcceptorStateCb(
      [this, op_id](auto range, auto view, auto lease) {
        AcceptorStateResultCb(std::move(range), std::move(view), std::move(lease), op_id);
      })));
}

void LeaseManager::AcceptorStateResultCb(
    std::shared_ptr<const InstanceRange> /*instance_range*/,
    std::shared_ptr<const ViewDescriptor> view,
    std::shared_ptr<const acceptor::Acceptor::LeaseState> lease_state, int64_t acceptor_op_id) {
  acceptor_op_id_issuer_->Release(acceptor_op_id);
  const int64_t restart_ms = FLAGS_tolvane_process_restart_time_ms;
  if (!view) {
    VLOG(1) << "Node does not have any view record.";
    AddDelayed(try_become_master_cb_, restart_ms);
    return;
  }
  if (!PaxosUtils::BelongsToView(node_id_, view)) {
    VLOG(1) << "Node " << node_id_ << " does not belong to the view "
            << PaxosUtils::ViewInfoToStr(*view);
    AddDelayed(try_become_master_cb_, restart_ms);
    return;
  }
  // The acceptor stamps its leases with the steady clock.
  const auto now = std::chrono::steady_clock::now();
  if (lease_state && now <= lease_state->expiry_time) {
    const int64_t remaining_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(lease_state->expiry_time - now)
            .count();
    VLOG(1) << "Skipping become master because node " << node_id_ << " already gave lease to node "
            << lease_state->lessee_node_id << "for another " << remaining_ms << " msecs.";
    AddDelayed(try_become_master_cb_, std::max<int64_t>(1, remaining_ms));
    return;
  }
  // An acceptor that refuses a master while it catches up or after its
  // restart still hears it: this node's own round would only preempt a
  // master that keeps renewing. It runs once that master has been silent
  // for a lease, as any follower does.
  if (lease_state && lease_state->refused_node_id >= 0 &&
      now <= lease_state->refused_expiry_time) {
    const int64_t remaining_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     lease_state->refused_expiry_time - now)
                                     .count();
    VLOG(1) << "Skipping become master because node " << lease_state->refused_node_id
            << ", whose Accepts node " << node_id_ << " refused, was heard in the last lease; "
            << "next try in " << remaining_ms << " msecs.";
    AddDelayed(try_become_master_cb_, std::max<int64_t>(1, remaining_ms));
    return;
  }
  const int64_t op_id = proposer_op_id_issuer_->Allocate();
  VLOG(1) << "Node " << node_id_ << " submitting BecomeMaster record.";
  const int64_t sent = PaxosClock::SteadyNowUsecs();
  const int64_t preempting = PreemptingProposalLocalNum();
  std::shared_ptr<proposer::Proposer> proposer = component_context_->proposer_getter();
  CHECK(proposer) << "proposer";
  proposer->SubmitBecomeMasterRecord(OnComponent(
      std::function<void(bool, int64_t)>([this, op_id, sent, preempting](bool ok, int64_t i) {
        BecomeMasterDoneCb(ok, i, op_id, sent, PreemptingProposalLocalNum() > preempting);
      })));
}

int64_t LeaseManager::PreemptingProposalLocalNum() const {
  std::shared_ptr<RpcResultInterceptor> interceptor =
      component_context_->rpc_result_interceptor_getter
          ? component_context_->rpc_result_interceptor_getter()
          : nullptr;
  return interceptor ? interceptor->GetPreemptingProposalLocalNum() : -1;
}

int64_t LeaseManager::BecomeMasterRetryDelayMs(bool preempted) {
  ACMRandom* random = ACMRandom::Singleton();
  if (!preempted) {
    return random->Uniform(static_cast<int32_t>(FLAGS_tolvane_process_restart_time_ms));
  }
  // Another candidate runs a higher proposal: give its round time to be
  // chosen (its value then leases this node's acceptor to it), and draw
  // apart from any other candidate that gave way too.
  const int64_t lease_ms = LeaseMs();
  const int64_t lo = std::max<int64_t>(1, lease_ms / 20);
  const int64_t hi = std::max<int64_t>(lo + 1, lease_ms / 4);
  return random->Uniform(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
}

void LeaseManager::BecomeMasterDoneCb(bool success, int64_t instance, int64_t proposer_op_id,
                                      int64_t sent_steady_usecs, bool preempted) {
  proposer_op_id_issuer_->Release(proposer_op_id);
  if (fail_stopped_.load()) return;
  if (!success) {
    const int64_t delay_ms = BecomeMasterRetryDelayMs(preempted);
    VLOG(1) << "Node " << node_id_ << "'s attempt to become master failed"
            << (preempted ? " (preempted)" : "") << ". Retrying after " << delay_ms << " ms.";
    AddDelayed(try_become_master_cb_, delay_ms);
    return;
  }
  NoteOwnRound(sent_steady_usecs);
  ExtendMasterDeadline(sent_steady_usecs);
  // Set before the take-over is told: it must not rebuild from a local
  // acceptor that lacks instances up to this one.
  mastership_instance_ = instance;
  master_since_usecs_ = PaxosClock::SteadyNowUsecs();
  is_master_ = true;
  NotifyObserver();
  component_context_->acceptor_getter()->NotifyMastershipAcquisition();
  std::function<void()> kickoff = [ctx = component_context_] {
    std::shared_ptr<ViewHealthManager> vhm = ctx->view_health_manager_getter
                                                 ? ctx->view_health_manager_getter()
                                                 : nullptr;
    if (vhm) vhm->KickoffViewHealthAlarm();
  };
  callback_muter_.Wrap(&kickoff);
  component_context_->ed_getter()->Add(std::move(kickoff), kViewHealthKickoffDelayMs);
  LOG(INFO) << "Node " << node_id_ << " acquired mastership at instance " << instance << ".";
  encapsulated_component_->ExecuteOrAdd(lease_renewal_cb_);
  std::shared_ptr<const PaxosControllerParams> params = component_context_->params_getter();
  CHECK(params->mastership_acquired_cb) << "mastership_acquired_cb";
  params->mastership_acquired_cb();
}

void LeaseManager::ExtendMasterDeadline(int64_t sent_steady_usecs) {
  if (sent_steady_usecs < 0) return;
  // The acceptors' lease runs restart + rtt from receipt, which is no
  // earlier than the send time; stop short of it by the drift margin.
  const int64_t deadline = sent_steady_usecs + (LeaseMs() - DriftMarginMs()) * 1000;
  if (deadline <= master_deadline_usecs_.load()) return;
  master_deadline_usecs_ = deadline;
  NotifyObserver();
  if (master_deadline_check_armed_) return;
  master_deadline_check_armed_ = true;
  AddDelayed(master_deadline_check_cb_,
             (deadline - PaxosClock::SteadyNowUsecs()) / 1000 + 1);
}

void LeaseManager::MasterDeadlineCheck() {
  master_deadline_check_armed_ = false;
  if (!is_master_.load() || fail_stopped_.load()) return;
  const int64_t now = PaxosClock::SteadyNowUsecs();
  const int64_t deadline = master_deadline_usecs_.load();
  if (now < deadline) {
    master_deadline_check_armed_ = true;
    AddDelayed(master_deadline_check_cb_, (deadline - now) / 1000 + 1);
    return;
  }
  // Client rounds accepted since the last renewal hold the lease too; until
  // the proposer has said which was last, IsMaster() already answers false.
  master_deadline_check_armed_ = true;
  component_context_->proposer_getter()->GetLastAcceptSentSteadyUsecs(
      OnComponent(std::function<void(int64_t)>([this](int64_t sent_steady_usecs) {
        master_deadline_check_armed_ = false;
        ExtendMasterDeadline(sent_steady_usecs);
        if (PaxosClock::SteadyNowUsecs() < master_deadline_usecs_.load()) return;
        // Past this point another node may hold the acceptors' lease.
        FailStop("Mastership lease of node " + std::to_string(node_id_) +
                 " ran out before a renewal was chosen.");
      })));
}

void LeaseManager::MaybeSubmitLeaseRenewalRecord() {
  if (fail_stopped_.load()) return;
  std::shared_ptr<proposer::Proposer> proposer = component_context_->proposer_getter();
  CHECK(proposer) << "proposer";
  // Every value this node gets accepted renews the acceptors' lease, client
  // values under load included: only when none went out lately is a
  // renewal value needed.
  proposer->GetLastAcceptSentSteadyUsecs(
      OnComponent(std::function<void(int64_t)>([this](int64_t sent_steady_usecs) {
        ExtendMasterDeadline(sent_steady_usecs);
        component_context_->proposer_getter()->GetLastChosenTimeMs(OnComponent(std::function<void(int64_t)>(
            [this](int64_t last_chosen_ms) { GetProposerLastChosenTimeDoneCb(last_chosen_ms); })));
      })));
}

int64_t LeaseManager::OwnRenewalDueMs() const {
  return (master_deadline_usecs_.load() - PaxosClock::SteadyNowUsecs()) / 1000 - RenewalReserveMs();
}

int64_t LeaseManager::RenewalReserveMs() const {
  const int64_t slowest = *std::max_element(std::begin(own_round_ms_), std::end(own_round_ms_));
  return std::min(std::max(FLAGS_tolvane_network_rtt_ms, 2 * slowest), 2 * LeaseMs() / 3);
}

void LeaseManager::NoteOwnRound(int64_t sent_steady_usecs) {
  own_round_ms_[next_own_round_] =
      std::max<int64_t>(0, (PaxosClock::SteadyNowUsecs() - sent_steady_usecs) / 1000);
  next_own_round_ = (next_own_round_ + 1) % kOwnRoundsKept;
}

void LeaseManager::GetProposerLastChosenTimeDoneCb(int64_t last_chosen_time_ms) {
  const int64_t restart_ms = FLAGS_tolvane_process_restart_time_ms;
  const int64_t now_ms = PaxosClock::WallNowMs();
  const int64_t due_ms = last_chosen_time_ms + restart_ms;
  // Only the lease manager's own rounds carry a known send time, so they
  // alone move the master deadline: one is due a reserve before it runs out.
  const int64_t own_due_ms = OwnRenewalDueMs();
  if (last_chosen_time_ms >= 0 && now_ms < due_ms && own_due_ms > 0) {
    AddDelayed(lease_renewal_cb_, std::min(due_ms - now_ms, own_due_ms));
    return;
  }
  const int64_t op_id = proposer_op_id_issuer_->Allocate();
  const int64_t sent = PaxosClock::SteadyNowUsecs();
  component_context_->proposer_getter()->SubmitLeaseRenewalRecord(
      OnComponent(std::function<void(bool, int64_t)>([this, op_id, sent](bool ok, int64_t i) {
        LeaseRenewalDoneCb(ok, i, op_id, sent);
      })));
}

void LeaseManager::LeaseRenewalDoneCb(bool success, int64_t /*instance*/, int64_t proposer_op_id,
                                      int64_t sent_steady_usecs) {
  proposer_op_id_issuer_->Release(proposer_op_id);
  if (fail_stopped_.load()) return;
  // A lost lease cannot be given back: the process ends, and the restart
  // time in the lease length covers its return.
  if (!success) {
    FailStop("Check failed: success ");
    return;
  }
  NoteOwnRound(sent_steady_usecs);
  ExtendMasterDeadline(sent_steady_usecs);
  // The deadline runs from the renewal's send, not its end: a slow round
  // (one queued behind a view change, say) must not also eat into the rtt
  // the next renewal has to be chosen in.
  AddDelayed(lease_renewal_cb_, std::min(FLAGS_tolvane_process_restart_time_ms, OwnRenewalDueMs()));
}

void LeaseManager::HangCheckAlarm() {
  if (fail_stopped_.load()) return;
  if (acceptor_op_id_issuer_->HungOperationId() >= 0) {
    if (FLAGS_log_dir.empty()) {
      LOG(FATAL) << "Hang detected in the acceptor of node " << node_id_;
    }
    LogTracesAndCrash(acceptor_op_id_issuer_->HungOperationId(), true);
  }
  if (proposer_op_id_issuer_->HungOperationId() >= 0) {
    if (FLAGS_log_dir.empty()) {
      LOG(FATAL) << "Hang detected in the proposer of node " << node_id_;
    }
    LogTracesAndCrash(proposer_op_id_issuer_->HungOperationId(), false);
  }
  AddDelayed(hang_check_alarm_cb_, std::max<int64_t>(1000, 3 * LeaseMs()));
}

void LeaseManager::LogTracesAndCrash(int64_t hung_op_id, bool is_acceptor) {
  const int hang_secs = HangSecs(is_acceptor ? 2 : 3);
  std::function<void()> crash = [hung_op_id, is_acceptor, hang_secs] {
    LOG(FATAL) << "An op appears to be hung in the lease manager "
               << (is_acceptor ? "acceptor" : "proposer") << ". Hung op id: " << hung_op_id
               << " hang timeout (sec) " << hang_secs;
  };
  callback_muter_.Wrap(&crash);
  auto runner = std::make_shared<FastScopedRunner<>>();
  runner->Reset(std::move(crash));
  // The node's own configured port serves its trace page.
  std::shared_ptr<const PaxosControllerParams> params = component_context_->params_getter();
  configs::NodeConfigProto defaults;
  const int port = params->node_config_proto ? params->node_config_proto->tolvane_port()
                                             : defaults.tolvane_port();
  std::shared_ptr<thread::EventDriver> ed = component_context_->ed_getter();
  auto http = std::make_shared<net::HttpClient>(ed, net::Ip6Address("127.0.0.1"),
                                                static_cast<uint16_t>(port),
                                                net::HttpClient::Params());
  net::HttpRpc::Ptr rpc = http->CreateHttpRpc();
  rpc->set_type(net::HttpRpc::kGet);
  rpc->request()->set_uri(std::string(net::HttpServer::HttpDefaultHandlers::kTracezURI) +
                          "?component=%2Ball&bucket=" + std::to_string(0));
  std::function<void()> done = [ed, http, rpc, runner]() mutable {
    if (rpc->rpc_status() != net::HttpRpc::kResponseParsed) {
      LOG(ERROR) << "Unable to fetch traces. Got http rpc status " << rpc->rpc_status();
    } else if (rpc->response()->status_code() != 200) {
      LOG(ERROR) << "Unable to fetch traces. Got http status code "
                 << net::HttpRpc::Response::StatusCodeToString(rpc->response()->status_code());
    } else {
      char path[4096];
      snprintf(path, sizeof(path), "%s/%s.mem_traces.%d.html", FLAGS_log_dir.c_str(),
               misc::Program::ProgramName().c_str(), static_cast<int>(getpid()));
      // The traces carry operation arguments: owner only.
      const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      CHECK(fd >= 0) << "fd >= 0 ";
      const auto& zcbuf = rpc->response()->body_zcbuf();
      CHECK(zcbuf) << "zcbuf ";
      CHECK(zcbuf->WriteToDescriptor(fd).first) << "zcbuf->WriteToDescriptor(fd).first ";
      close(fd);
    }
    // The client goes after its own callback has returned; the stop runs
    // with the last hold of the runner.
    rpc.reset();
    ed->Add([http = std::move(http), runner = std::move(runner)]() mutable {
      http.reset();
      runner.reset();
    });
  };
  rpc->SendRequest(done, kTraceFetchTimeoutMs);
}

}  // namespace velantra::tolvane::server_paxos
