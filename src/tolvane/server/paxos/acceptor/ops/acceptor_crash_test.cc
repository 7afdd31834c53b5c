// A child process runs an acceptor fed by the proposer driver and reports
// every acknowledged promise, accepted value and chosen value through a
// pipe; the parent kills it at random moments (some trials through the
// log's own crash sites) and checks the restarted acceptor against them.
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "open_util/thread/fault_site_registry.h"
#include "tolvane/server/paxos/acceptor/acceptor_testing.h"

VELANTRA_DECLARE_MODULE_INITIALIZER(crash_site_write_ahead_log_crash_before_add_delta_record);
VELANTRA_DECLARE_MODULE_INITIALIZER(crash_site_write_ahead_log_crash_after_add_delta_record);

namespace velantra::tolvane::server_paxos::acceptor {
namespace {

using net::ProtoRpcStatus;
using testing::AcceptorNode;
using testing::TestRoot;
using testing::MakePaxosValue;
using testing::PeerTable;
using testing::Proposal;
using testing::Range;

enum AckType : int64_t { kReady = 0, kPromise = 1, kAccepted = 2, kChosen = 3 };
struct Ack {
  int64_t type;
  int64_t instance;
  int64_t local_num;
};

std::string ValueBytes(int64_t instance, int64_t local_num) {
  return std::string(static_cast<size_t>((instance * 37 + local_num) % 900), 'v') + ":" +
         std::to_string(instance) + "/" + std::to_string(local_num);
}

ZeroCopyBuffer::Ptr Value(int64_t instance, int64_t local_num) {
  return MakePaxosValue(PaxosValueHeader::kClientValue, ValueBytes(instance, local_num));
}

void Report(int fd, Ack a) { CHECK_EQ(write(fd, &a, sizeof(a)), static_cast<ssize_t>(sizeof(a))); }

[[noreturn]] void RunChild(const std::string& dir, bool form, int fd, uint64_t seed, int arm_after) {
  if (arm_after >= 0) {
    FLAGS_crash_injector_enabled = true;
    FLAGS_crash_injector_min_crash_delay_secs = 0;
    FLAGS_crash_injector_max_crash_delay_secs = 0;
    ModuleInitializer_crash_site_write_ahead_log_crash_before_add_delta_record();
    ModuleInitializer_crash_site_write_ahead_log_crash_after_add_delta_record();
    thread::FaultSiteRegistry::AllowCrashSitesWithoutDestroyFunc(true);
  }
  std::mt19937_64 rng(seed);
  auto peers = std::make_shared<PeerTable>();
  AcceptorNode n(dir, 1, peers);
  n.Start(form);
  Report(fd, {kReady, 0, 0});
  int acks = 0;
  for (;;) {
    if (arm_after >= 0 && acks >= arm_after) {
      for (const char* site : {"crash_before_add_delta_record", "crash_after_add_delta_record"}) {
        thread::FaultSiteRegistry::SetFaultSiteProperties(thread::FaultSiteType::kCrashSite,
                                                          "write_ahead_log", site, 0.2, 0, 0, 0);
      }
    }
    const int64_t max = n.State().instance_range().max_chosen_instance();
    const int64_t instance = max + 1;
    PrepareResult pr;
    n.Prepare(1, Proposal(0, 1), instance, Range(1, max), &pr);
    const int64_t local = pr.acceptor_state().promised_proposal().local_num() + 1 + rng() % 3;
    const ProposalId p = Proposal(local, 1);
    auto o = n.Prepare(1, p, instance, Range(1, max), &pr);
    CHECK_EQ(o.status, ProtoRpcStatus::kNoError) << o.detail;
    Report(fd, {kPromise, instance, local});
    AcceptResult ar;
    auto v = Value(instance, local);
    o = n.Accept(1, p, instance, Range(1, max), v, &ar);
    CHECK_EQ(o.status, ProtoRpcStatus::kNoError) << o.detail;
    Report(fd, {kAccepted, instance, local});
    ++acks;
    if (rng() % 4 == 0) continue;  // leave it accepted only
    MarkChosenResult mr;
    o = n.MarkChosen(1, p, instance, Range(1, max), v->Sha1Checksum(), &mr);
    CHECK_EQ(o.status, ProtoRpcStatus::kNoError) << o.detail;
    Report(fd, {kChosen, instance, local});
  }
}

TEST(AcceptorCrashTest, AcknowledgedStateSurvivesSigkill) {
  // This checks what survives the kill; the lease a restarted acceptor
  // holds back would only refuse the probes below.
  gflags::FlagSaver saver;
  FLAGS_tolvane_paxos_acceptor_lease_after_restart = false;
  const char* env = getenv("VELANTRA_PAXOS_ACCEPTOR_CRASH_TRIALS");
  const int trials = env && *env ? std::max(atoi(env), 1) : 3;
  const std::string dir = TestRoot() + "/paxos_acceptor_crash_test." + std::to_string(getpid());
  storage::TempDir::RemoveTree(dir);
  std::cout << "crash trials: " << trials << std::endl;
  std::mt19937 rng(11);
  int64_t max_promise = -1;
  std::map<int64_t, int64_t> chosen;  // instance -> local_num of its value
  int64_t checked = 0;
  int site_crashes = 0;
  for (int trial = 0; trial < trials; ++trial) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int arm_after = trial % 4 == 3 ? static_cast<int>(rng() % 20) : -1;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      RunChild(dir, trial == 0, fds[1], rng(), arm_after);
    }
    close(fds[1]);
    Ack a{};
    ASSERT_EQ(read(fds[0], &a, sizeof(a)), static_cast<ssize_t>(sizeof(a)));
    ASSERT_EQ(a.type, kReady);
    usleep(rng() % 150000);
    int status = 0;
    // A crash site ends the child (with SIGKILL too) before the parent does.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ++site_crashes;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::map<int64_t, int64_t> accepted;  // last acknowledged Accept per instance
    while (read(fds[0], &a, sizeof(a)) == static_cast<ssize_t>(sizeof(a))) {
      if (a.type == kPromise) max_promise = std::max(max_promise, a.local_num);
      if (a.type == kAccepted) accepted[a.instance] = a.local_num;
      if (a.type == kChosen) chosen[a.instance] = a.local_num;
    }
    close(fds[0]);

    auto peers = std::make_shared<PeerTable>();
    AcceptorNode n(dir, 1, peers);
    n.Start(false);
    const int64_t max = n.State().instance_range().max_chosen_instance();
    for (const auto& [instance, local] : chosen) {
      ASSERT_LE(instance, max) << "chosen instance " << instance << " lost, trial " << trial;
      auto v = n.Read(instance);
      ASSERT_TRUE(v) << instance;
      EXPECT_EQ(v->client_value->ToString(), ValueBytes(instance, local));
      ++checked;
    }
    // The promise never went down.
    PrepareResult pr;
    auto low = n.Prepare(1, Proposal(max_promise - 1, 1), max + 1, Range(1, max), &pr);
    if (max_promise >= 1) EXPECT_EQ(low.app_error, PaxosErrorProto::kPreempted) << trial;
    EXPECT_GE(pr.acceptor_state().promised_proposal().local_num(), max_promise);
    // An acknowledged Accept above the chosen range is still held, under
    // its proposal or a later one.
    auto it = accepted.find(max + 1);
    if (it != accepted.end() && !chosen.count(max + 1)) {
      auto o = n.Prepare(1, Proposal(pr.acceptor_state().promised_proposal().local_num() + 1, 1),
                         max + 1, Range(1, max), &pr);
      ASSERT_EQ(o.status, ProtoRpcStatus::kNoError);
      ASSERT_TRUE(pr.has_accepted_value_proposal()) << "accepted value lost, trial " << trial;
      EXPECT_GE(pr.accepted_value_proposal().local_num(), it->second);
      if (pr.accepted_value_proposal().local_num() == it->second) {
        EXPECT_EQ(o.payload->ToString(), Value(max + 1, it->second)->ToString());
      }
      max_promise = std::max(max_promise, pr.acceptor_state().promised_proposal().local_num());
      ++checked;
    }
  }
  storage::TempDir::RemoveTree(dir);
  std::cout << "acknowledged items checked: " << checked << ", trials ended by crash sites: "
            << site_crashes << std::endl;
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::acceptor
