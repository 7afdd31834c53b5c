/*
 * Exercises the create command, the status wait and the status parser, mostly by running a
 * scripted command-line program as a real child process. The fixture points the runner at that
 * program and puts a fake clock in place of the process clock, so minutes of retry sleeps pass at
 * once. A typical test writes a script, calls CreateCluster or WaitForClusterCreated, then checks
 * the return status, the printed text and the logged calls. The status wait needs a cluster, so
 * its tests issue a create first. One test swaps the executor for an in-process fake, and a last
 * one reads the default metrics registry.
 */
#include "kavix/cloud/azure/go/cluster_formation.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "kavix/cloud/azure/go/metrics_store.h"
#include "kavix/cloud/azure/go/standin_testing.h"
#include "util/utils/cli/cli_runner.h"
#include "util/utils/clock.h"

namespace velantra::kavix::cloud::azure::go {
namespace {

using namespace std::chrono_literals;

// The apps subnet and its mask stay empty and the time-out keeps its default of 30 minutes; tests
// change single fields on a copy.
ClusterParams Params() {
  ClusterParams p;
  p.cluster_name = "c1";
  p.private_ips = {"10.0.0.4", "10.0.0.5"};
  p.subnet_gateway = "10.0.0.1";
  p.subnet_mask = "255.255.255.0";
  p.dns_server = "8.8.8.8";
  p.ntp_servers = "ntp1,ntp2";
  p.domain_name = "example.com";
  p.host_name = "c1-host";
  p.cluster_size = "small";
  return p;
}

// Counts matches that do not overlap. The needle must not be empty, since the search moves on by
// its size.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

class FormationTest : public ::testing::Test {
 protected:
  // Both settings are process-wide, so what a test changes here or in its body has to be undone in
  // TearDown.
  void SetUp() override {
    utils::SetProcessClockForTesting(&clock_);
    FLAGS_ivra_cli_file_path = IVRA_CLI_BIN;
  }
  void TearDown() override {
    // The process clock is a pointer to a member of this fixture and has to be taken back before
    // the fixture is destroyed.
    utils::SetProcessClockForTesting(nullptr);
    utils::SetExUtilsForTesting(nullptr);
    // One test lowers this flag to 1; without the reset the tests after it would run under that
    // limit.
    FLAGS_ivra_cli_run_timeout_secs = 120;
  }
  utils::FakeClock clock_;
  StandinDir dir_;
  std::ostringstream out_;
};

TEST_F(FormationTest, ArgumentListsHoldTheAppsPairOnlyTogether) {
  ClusterParams p = Params();
  // Sixteen words: the server, the two skip switches, "cluster cloud-create" and eleven key=value
  // pairs.
  EXPECT_EQ(CreateClusterArgs("fe80::1", p).size(), 16u);
  EXPECT_EQ(CreateClusterArgs("fe80::1", p)[0], "--server=fe80::1");
  p.apps_subnet = "172.16.0.0";
  // A subnet without its mask is left out altogether, so the count stays at 16. The CLI refuses
  // one of the pair without the other.
  EXPECT_EQ(CreateClusterArgs("s", p).size(), 16u);
  p.apps_subnet_mask = "255.255.0.0";
  auto args = CreateClusterArgs("s", p);
  ASSERT_EQ(args.size(), 18u);
  EXPECT_EQ(args[16], "apps-subnet=172.16.0.0");
  EXPECT_EQ(args[17], "apps-subnet-mask=255.255.0.0");
  EXPECT_EQ(BracketList(ClusterStatusArgs("s", p)),
            "[--server=s --skip_password_prompt=true --skip_force_password_change=true cluster "
            "status]");
}

TEST_F(FormationTest, FirstCreateAcceptedNeedsNoSleep) {
  EXPECT_EQ(CreateCluster("127.0.0.9", Params(), out_), 0);
  EXPECT_EQ(clock_.sleeps(), 0);
  EXPECT_NE(out_.str().find("Response: {"), std::string::npos) << out_.str();
  auto calls = dir_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The password comes directly before the server: the runner puts its own arguments ahead of the
  // create command's words.
  EXPECT_NE(calls[0].find("--password=**** --server=127.0.0.9"), std::string::npos) << calls[0];
}

TEST_F(FormationTest, CreatesFailingForTheWholeWindowGiveUpWith13) {
  // The budget of 1000 refusals is far above what fits into the window, so the time limit ends the
  // loop and not an accepted create.
  dir_.Script(R"({"create_failures": 1000})");
  EXPECT_EQ(CreateCluster("127.0.0.9", Params(), out_), 13);
  EXPECT_EQ(clock_.Elapsed(), 600s);
  // 600 s at 20 s a retry make 30 sleeps.
  EXPECT_EQ(Count(out_.str(), "Retrying after 20 seconds..."), 30);
  EXPECT_TRUE(out_.str().ends_with("Node:  127.0.0.9 is not reachable\n")) << out_.str();
}

TEST_F(FormationTest, AnErrorObjectWithStatusZeroIsNoAcceptance) {
  // The refusal comes with exit status 0 and errorCode 7, so the output has to be looked at as
  // well as the exit status. The budget is 1, so the second create is accepted.
  dir_.Script(R"({"create_exit0_error": 1})");
  EXPECT_EQ(CreateCluster("127.0.0.9", Params(), out_), 0);
  EXPECT_NE(out_.str().find("Error: Cluster create refused: errcode: 7"), std::string::npos);
  EXPECT_EQ(Count(out_.str(), "Unable to issue cluster create request to the node 127.0.0.9"), 1);
}

TEST_F(FormationTest, AnAcceptedCreateThatEndedBadlyIsNotReissued) {
  // The script saves the cluster as created and only then exits with 1. The creator sees a failed
  // run, asks for the status, finds cluster c1 there and returns 0. That makes two calls, of which
  // one is a create.
  dir_.Script(R"({"create_fail_after_accept": true})");
  EXPECT_EQ(CreateCluster("127.0.0.9", Params(), out_), 0);
  auto calls = dir_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1].find("cluster status"), std::string::npos);
  EXPECT_EQ(Count(dir_.Read("calls.log"), "cloud-create"), 1);
}

// A node that refuses the first create and then answers `status` to every
// status query.
class RefusingNode : public utils::ExecuteUtilServicer {
 public:
  explicit RefusingNode(std::string status) : status_(std::move(status)) {}
  utils::ExecResult Execute(const std::string&, const std::vector<std::string>& args,
                            const utils::ExecOptions&) override {
    // Any command without the word cloud-create is taken for a status query.
    if (std::find(args.begin(), args.end(), "cloud-create") == args.end()) return {status_, {}};
    if (++creates_ > 1) return {R"({"message": "Cluster creation started."})", {}};
    const std::string refusal = R"({"errorCode": 409, "message": "Node already part of a cluster"})";
    // The refusal is given both as output and inside the error text, as for a run that printed it
    // and ended with exit status 1.
    return {refusal, utils::Err("Failed to execute [ivra_cli], Error: exit status 1, Output: " +
                                refusal)};
  }
  // Counts every create, the refused first one included; the test reads it to tell whether a
  // second was issued.
  int creates_ = 0;

 private:
  std::string status_;
};

// After a refusal the name in the status decides: another name ends with 13, our own with 0, both
// after a single create. With no name a second create follows.
TEST_F(FormationTest, AfterARefusedCreateOnlyOurClusterByNameCounts) {
  struct Case {
    const char* status;
    int want;
    int creates;
    const char* line;
  } cases[] = {
      {R"({"clusterId": 99, "clusterName": "other", "isServiceStateSynced": true})", 13, 1,
       "Node 127.0.0.9 already belongs to cluster other, not to cluster c1; not creating it.\n"},
      {R"({"clusterId": 4242, "clusterName": "c1"})", 0, 1,
       "Cluster c1 already exists on node 127.0.0.9; not issuing the create request again.\n"},
      // A cluster without a name is not known to be ours: the create goes on.
      {R"({"clusterId": 5, "isServiceStateSynced": true})", 0, 2, "Response: {"},
  };
  for (const auto& c : cases) {
    // A fresh node for each case, so that its count of creates starts at 0.
    auto node = std::make_shared<RefusingNode>(c.status);
    utils::SetExUtilsForTesting(node);
    std::ostringstream out;
    EXPECT_EQ(CreateCluster("127.0.0.9", Params(), out), c.want) << c.status;
    EXPECT_EQ(node->creates_, c.creates) << c.status;
    EXPECT_NE(out.str().find(c.line), std::string::npos) << out.str();
  }
}

TEST_F(FormationTest, AHangingCliIsKilledAtTheRunLimit) {
  dir_.Script(R"({"hang_creates": 1})");
  FLAGS_ivra_cli_run_timeout_secs = 1;
  // Real time is measured here, as the child process really hangs and the fake clock does not move
  // with it. The first create is killed after 1 s and the next is accepted; 20 s leave room for
  // slow machines.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CreateCluster("127.0.0.9", Params(), out_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_NE(out_.str().find("killed after a run time limit of 1 secs"), std::string::npos)
      << out_.str();
}

TEST_F(FormationTest, StatusWaitPrintsWhatIsNotARecordAndGoesOn) {
  dir_.Script(R"({"status_script": ["error", "text", "list"]})");
  // The create must be accepted at once: a status query made during it would use up an entry of
  // status_script.
  ASSERT_EQ(CreateCluster("127.0.0.9", Params(), out_), 0);
  // Drops the create's output, so that the counts below concern the wait alone.
  out_.str("");
  EXPECT_EQ(WaitForClusterCreated("127.0.0.9", Params(), out_), 0);
  const std::string o = out_.str();
  EXPECT_NE(o.find("\nFailed to get cluster status: errcode: 5, msg: x\n"), std::string::npos) << o;
  EXPECT_NE(o.find("\nFailed to get cluster status: errcode: -1, msg: Wrong parameters for CLI: "
                   "oops not json\n"),
            std::string::npos);
  EXPECT_NE(o.find("\nFailed to unmarshal cluster status response\n"), std::string::npos);
  // One sleep follows each of the three unusable answers; the fourth query finds the list used up
  // and gets a record that is in sync.
  EXPECT_EQ(Count(o, "Sleeping for 20 seconds..."), 3);
  EXPECT_TRUE(o.ends_with("Cluster creation completed.\n"));
  EXPECT_NE(o.find("\"isServiceStateSynced\":true"), std::string::npos);
}

TEST_F(FormationTest, StatusDeadlines) {
  ASSERT_EQ(CreateCluster("127.0.0.9", Params(), out_), 0);
  ClusterParams p = Params();
  // A deadline of now still allows one query. Out of sync it ends with 2, and in sync, as in the
  // second part, with 0.
  p.wait_timeout_minutes = 0;
  dir_.Script(R"({"sync_after": 5})");
  out_.str("");
  EXPECT_EQ(WaitForClusterCreated("127.0.0.9", p, out_), 2);
  EXPECT_EQ(Count(out_.str(), "Issuing ivra_cli command:"), 1);
  EXPECT_TRUE(out_.str().ends_with("Waiting for cluster create. Timed out.\n"));

  dir_.Script(R"({"sync_after": 0})");
  out_.str("");
  EXPECT_EQ(WaitForClusterCreated("127.0.0.9", p, out_), 0);

  dir_.Script(R"({"sync_after": 1000})");
  p.wait_timeout_minutes = 2;
  out_.str("");
  EXPECT_EQ(WaitForClusterCreated("127.0.0.9", p, out_), 2);
  EXPECT_EQ(Count(out_.str(), "Issuing ivra_cli command:"), 7);  // 0, 20, ..., 120 s
}

TEST_F(FormationTest, StatusWaitRefusesATimeOutWhoseDeadlineDoesNotFit) {
  ASSERT_EQ(CreateCluster("127.0.0.9", Params(), out_), 0);
  dir_.Script(R"({"sync_after": 1})");
  ClusterParams p = Params();
  // 200,000,000 minutes are 1.2e19 ns, more than the 9.22e18 or so that a signed 64-bit count
  // holds. The other two are the first value above the limit and the largest the type can take.
  for (uint64_t minutes : {uint64_t{200'000'000}, MaxWaitTimeoutMinutes() + 1, UINT64_MAX}) {
    p.wait_timeout_minutes = minutes;
    out_.str("");
    EXPECT_EQ(WaitForClusterCreated("127.0.0.9", p, out_), 13) << minutes;
    // The refusal comes before any command is run.
    EXPECT_EQ(Count(out_.str(), "Issuing ivra_cli command:"), 0) << out_.str();
    EXPECT_NE(out_.str().find("wait_cluster_creation_timeout_minutes is too large: " +
                              std::to_string(minutes) + " given, at most "),
              std::string::npos)
        << out_.str();
  }
  // The limit itself is accepted. With sync_after at 1 the first query is still out of sync and
  // the second is not, hence two commands; the refused waits used up none.
  p.wait_timeout_minutes = MaxWaitTimeoutMinutes();
  out_.str("");
  EXPECT_EQ(WaitForClusterCreated("127.0.0.9", p, out_), 0) << out_.str();
  EXPECT_EQ(Count(out_.str(), "Issuing ivra_cli command:"), 2);
}

// Covers which outputs are errors and which merely say "not yet". null and a record without the
// sync member parse without error as not synced, errorCode 0 is no error, and the member's name
// matches in lower case too. A sync member of the wrong type is an error, while odd values
// elsewhere are let through, such as 4294967296, one more than 32 bits hold.
TEST(ParseClusterStatusJsonTest, Table) {
  struct Case {
    const char* output;
    const char* error;  // empty: none
    bool synced;
  } cases[] = {
      {"", "Failed to unmarshal cluster status response", false},
      {"   ", "Failed to unmarshal cluster status response", false},
      {"null", "", false},
      {"[]", "Failed to unmarshal cluster status response", false},
      {"[{\"isServiceStateSynced\": true}]", "Failed to unmarshal cluster status response", false},
      {"{\"errorCode\": 0, \"isServiceStateSynced\": true}", "", true},
      {"{\"errorCode\": 7, \"message\": \"m\"}", "Failed to get cluster status: errcode: 7, msg: m",
       false},
      {"{\"isServiceStateSynced\": true, \"unknown\": {\"x\": 1}, \"clusterId\": 5}", "", true},
      {"{\"isservicestatesynced\": true}", "", true},
      {"{\"isServiceStateSynced\": \"true\"}", "Failed to unmarshal cluster status response", false},
      // A member the wait does not use may be of a newer form.
      {"{\"clusterId\": 1.5}", "", false},
      {"{\"nodeStatus\": {}, \"isServiceStateSynced\": true}", "", true},
      {"{\"ipPreference\": 4294967296}", "", false},
      {"{\"isServiceStateSynced\": true, \"clusterConfig\": {\"version\": 1, \"proto\": "
       "{\"bulletinBoard\": {\"currentOperation\": \"kNewOp\"}, \"newKey\": 1}}}",
       "", true},
      {"oops", "Failed to get cluster status: errcode: -1, msg: Wrong parameters for CLI: oops",
       false},
  };
  for (const auto& c : cases) {
    auto [status, err] = ParseClusterStatusJson(c.output);
    EXPECT_EQ(err.text(), c.error) << c.output;
    // Checked on errors too: a failed parse must not leave the flag set, or a caller could take it
    // for a finished cluster.
    EXPECT_EQ(status.is_service_state_synced, c.synced) << c.output;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure::go

namespace velantra::kavix::cloud::azure::go {
namespace {

TEST(MetricsStoreTest, DefaultRegistryWithProcessStatistics) {
  ASSERT_NE(MetricsStore::Get().Registry("default"), nullptr);
  // Stays false if the metric is missing, so the one check at the end covers both its presence and
  // its value. Standard input, output and error account for the 3.
  bool fds = false;
  for (const auto& f : MetricsStore::Get().Collect("default")) {
    if (f.name == "process_open_fds") fds = f.metric.at(0).gauge.value >= 3;
  }
  EXPECT_TRUE(fds);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure::go
