/*
 * Exercises the controller's construction, settings and teardown against fakes, in three modes: in
 * memory, with a local log, and with a log that goes through a fake Paxos replica. The fixture
 * writes id files into a temporary directory and hands the controller pieces that record their
 * release. It also captures the parameters given to the replica, so that tests can invoke the
 * replica's callbacks themselves. Mastership arrives asynchronously, so tests poll for it. A
 * controller must be reset before another is built on the same directory.
 */
#include "tolvane/server/controller.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/storage/storage_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/controller_testing.h"
#include "tolvane/server/log_key.h"
#include "tolvane/server/paxos/fake_paxos_controller_testing.h"

DECLARE_int64(tolvane_node_id);
DECLARE_int64(tolvane_cluster_id);
DECLARE_string(tolvane_data_dir);
DECLARE_bool(tolvane_no_paxos);
DECLARE_string(tolvane_master_ip);
DECLARE_string(tolvane_master_avahi_service_prefix);
DECLARE_string(tolvane_view_node_avahi_service_prefix);
DECLARE_int64(avahi_daemon_disconnect_duration_secs);
DECLARE_bool(tolvane_form_cluster);
DECLARE_int32(tolvane_new_cluster_target_view_size);
DECLARE_bool(tolvane_encrypt_wal);
DECLARE_string(tolvane_wal_key_source);
DECLARE_int64(tolvane_session_timeout_ms);
DECLARE_bool(tolvane_address_manager_disable);
DECLARE_string(tolvane_wal_key_file);
DECLARE_bool(tolvane_test_grpc_disable);
DECLARE_string(tolvane_grpc_credentials_dir);

namespace velantra::tolvane::server {
namespace {

using storage::TempDir;
using storage::WriteAheadLog;

using testing::FakeZeroconf;
using testing::WaitFor;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Base fixture for the tests that need a controller. Nothing is built in the constructor, so that
// a test can first set flags, replace `config_` or damage the id files.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : ed_(std::make_shared<thread::EventDriver>(3, "controller_test")) {
    FLAGS_tolvane_master_ip = "";
    auto config = std::make_shared<configs::NodeConfigProto>();
    config->set_data_dirpath(dir_.path());
    config->set_node_id_filepath(dir_.path() + "/node_id.json");
    config->set_cluster_id_filepath(dir_.path() + "/cluster_id.json");
    config_ = config;
    WriteFile(dir_.path() + "/node_id.json", R"({"id": 7})");
    WriteFile(dir_.path() + "/cluster_id.json", R"({"id": 1234})");
  }
  // The controller goes first, while the members its pieces refer to still exist: the release log
  // and its mutex, the zeroconf fake and the store. The event driver it runs on is shut down only
  // afterwards.
  ~ControllerTest() override {
    controller_.reset();
    ed_->Shutdown();
  }

  // A handle whose release is logged under `name`.
  std::function<Controller::Handle(Controller*)> Piece(const std::string& name) {
    // The handle owns a dummy int. What matters is its deleter, which notes the name at the moment
    // the last reference is dropped.
    return [this, name](Controller*) {
      return Controller::Handle(new int(0), [this, name](void* p) {
        delete static_cast<int*>(p);
        Released(name);
      });
    };
  }
  void Released(const std::string& name) {
    std::lock_guard l(mu_);
    released_.push_back(name);
  }

  // The pieces a full controller needs. The session tracker and address manager are real objects
  // wrapped to log their release, while the executor and the HTTP handler are mere placeholders.
  Controller::Components Pieces() {
    Controller::Components c;
    c.task_executor = Piece("task_executor");
    c.session_tracker = [this](Controller* controller) {
      return testing::LoggedRelease(std::make_shared<SessionTracker>(controller),
                                    [this] { Released("session_tracker"); });
    };
    c.address_manager = [this](Controller* controller) {
      return testing::LoggedRelease(Controller::MakeAddressManager(controller),
                                    [this] { Released("address_manager"); });
    };
    c.client_in_server = [this](Controller* controller) {
      return testing::LoggedRelease(testing::MakeIdleClientInServer(controller, &store_),
                                    [this] { Released("client_in_server"); });
    };
    c.non_vip_ip_address = [] { return std::string("127.0.0.1"); };
    c.http_handler = Piece("http_handler");
    c.zeroconf = &zeroconf_;
    // Keeps the parameters and event driver that the controller passed in. Tests check them and
    // later call the callbacks inside, playing the part of the replica.
    c.paxos_controller = [this](std::shared_ptr<thread::EventDriver> ed,
                                const server_paxos::PaxosControllerParams& params) {
      paxos_params_ = params;
      paxos_ed_ = ed;
      return Controller::PaxosReplica{fake_paxos_, true};
    };
    // Not a release but a mark that destruction has begun. It shares the list with the releases so
    // that TeardownOrder can check that it precedes all of them.
    c.on_destroy_started = [this] {
      std::lock_guard l(mu_);
      released_.push_back("muted");
    };
    return c;
  }

  // The new controller is constructed before the assignment would destroy an old one. Tests that
  // build twice therefore reset `controller_` first; otherwise two controllers would briefly share
  // one data directory.
  void Build(bool in_memory) {
    controller_ = std::make_unique<Controller>(config_, ed_, 22223, [this] { ++master_cbs_; },
                                               in_memory, Pieces());
  }

  std::vector<std::string> released() {
    std::lock_guard l(mu_);
    return released_;
  }

  // Declared first, so it saves the flags before the constructor body or a test changes them, and
  // restores them after the other members are gone.
  gflags::FlagSaver flag_saver_;
  TempDir dir_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<const configs::NodeConfigProto> config_;
  FakeZeroconf zeroconf_;
  testing::FakeStore store_;
  std::shared_ptr<server_paxos::testing::FakePaxosController> fake_paxos_ =
      std::make_shared<server_paxos::testing::FakePaxosController>();
  server_paxos::PaxosControllerParams paxos_params_;
  std::shared_ptr<thread::EventDriver> paxos_ed_;
  // Atomic because the master callback raises it on a controller thread while the test thread
  // polls it.
  std::atomic<int> master_cbs_{0};
  std::mutex mu_;
  std::vector<std::string> released_;
  std::unique_ptr<Controller> controller_;
};

// Turns the asynchronous recovery into a blocking call. Payloads are collected in replay order,
// and `got` may be read once this returns, since the completion callback sets the promise the
// caller waits on.
WriteAheadLog::Error Recover(WriteAheadLog* wal, std::vector<std::string>* got) {
  std::promise<WriteAheadLog::Error> done;
  wal->InitiateRecovery(
      [got](ZeroCopyBuffer::PtrConst payload, bool) { got->push_back(payload->ToString()); },
      [&done](WriteAheadLog::Error e) { done.set_value(e); });
  return done.get_future().get();
}

// Blocks until the log has answered for this record, so a kNoError result means the append was
// acknowledged and not merely queued.
WriteAheadLog::Error Add(WriteAheadLog* wal, const std::string& s) {
  std::promise<WriteAheadLog::Error> done;
  wal->AddDeltaRecord(ZeroCopyBuffer::FromString(s),
                      [&done](WriteAheadLog::Error e) { done.set_value(e); });
  return done.get_future().get();
}

// The data directory in the configuration is valid and a node id is set by flag, yet neither may
// be used: ids read as 0, and no directory, helper component or Paxos submission may appear.
TEST_F(ControllerTest, MemoryModeKeepsNothingAndIsMasterAtOnce) {
  FLAGS_tolvane_node_id = 5;  // ignored in memory mode
  Build(true);
  EXPECT_EQ(controller_->node_id(), 0);
  EXPECT_EQ(controller_->cluster_id(), 0);
  EXPECT_EQ(controller_->data_dir_path(), "");
  EXPECT_EQ(controller_->zeroconf_client(), nullptr);
  EXPECT_EQ(controller_->address_manager(), nullptr);
  EXPECT_EQ(controller_->client_in_server(), nullptr);
  EXPECT_EQ(controller_->paxos_controller(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return master_cbs_.load() == 1; }));
  EXPECT_TRUE(controller_->IsMaster());
  EXPECT_EQ(controller_->master_incarnation_id(), 1);
  EXPECT_EQ(Add(controller_->wal().get(), "x"), WriteAheadLog::kNoError);
  struct stat st;
  // A failing stat() is the expected result, as it shows that the directory was never created.
  EXPECT_NE(stat((dir_.path() + "/tolvane").c_str(), &st), 0);
  EXPECT_TRUE(fake_paxos_->submitted().empty());
}

// Without Paxos the node becomes master by itself, with no replica to report it. The second build
// over the same directory reads incarnation 1 from the log and moves on to 2, which proves that
// the first write reached the disk.
TEST_F(ControllerTest, LocalLogLivesInTheDataDirectoryAndSurvivesRestart) {
  FLAGS_tolvane_no_paxos = true;
  Build(false);
  EXPECT_EQ(controller_->node_id(), 7);
  EXPECT_EQ(controller_->cluster_id(), 1234);
  const std::string data_dir = dir_.path() + "/tolvane";
  EXPECT_EQ(controller_->data_dir_path(), data_dir);
  struct stat st;
  ASSERT_EQ(stat(data_dir.c_str(), &st), 0);
  // The mask leaves just the permission bits, as st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(controller_->master_service_name(), "tolvane_master_1234");
  EXPECT_EQ(controller_->view_service_name(), "tolvane_paxos_view_1234");
  EXPECT_EQ(controller_->endpoint_file_path(), data_dir + "/endpoint_info.protobin");
  EXPECT_EQ(controller_->grpc_credentials_dir(), "/home/velantra/data/tolvane/tls/");
  EXPECT_TRUE(WaitFor([&] { return controller_->IsMaster(); }));
  EXPECT_EQ(controller_->paxos_controller(), nullptr);
  EXPECT_EQ(controller_->master_incarnation_id(), 1);
  controller_.reset();

  // The incarnation written to the local log is there after a restart.
  Build(false);
  EXPECT_TRUE(WaitFor([&] { return controller_->IsMaster(); }));
  EXPECT_EQ(controller_->master_incarnation_id(), 2);
  EXPECT_TRUE(fake_paxos_->submitted().empty());
}

// Both sources are covered in one build: the node id comes from a flag although its file has been
// removed, and the cluster id of 0 falls back to the file.
TEST_F(ControllerTest, IdsFromFlagsOrFiles) {
  FLAGS_tolvane_no_paxos = true;
  // A positive flag is used and its file is never read.
  std::remove((dir_.path() + "/node_id.json").c_str());
  FLAGS_tolvane_node_id = 5;
  FLAGS_tolvane_cluster_id = 0;  // 0 means: from the file
  FLAGS_tolvane_data_dir = dir_.path() + "/elsewhere";
  Build(false);
  EXPECT_EQ(controller_->node_id(), 5);
  EXPECT_EQ(controller_->cluster_id(), 1234);
  EXPECT_EQ(controller_->data_dir_path(), dir_.path() + "/elsewhere");
}

// Each bad setting must end the process with a message that names it. In the threadsafe style the
// child runs the test again from its start up to the statement, so the files and flags prepared
// earlier are in place there too.
TEST_F(ControllerTest, BadIdFilesAndSettingsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FLAGS_tolvane_no_paxos = true;
  const std::string node_id = dir_.path() + "/node_id.json";
  // In turn: a negative id, an object without an id, text that is no JSON, and a number given as a
  // string.
  for (const char* text : {R"({"id": -1})", "{}", "not json", R"({"id": "7"})"}) {
    SCOPED_TRACE(text);
    WriteFile(node_id, text);
    EXPECT_DEATH(Build(false), "Cannot read a valid id from .*/node_id.json");
  }
  std::remove(node_id.c_str());
  EXPECT_DEATH(Build(false), "Cannot read a valid id from");
  // With the id taken from the flag, the missing file no longer matters, and the deaths below can
  // only come from the setting each one is about.
  FLAGS_tolvane_node_id = 3;

  // The parent is missing as well, and the controller creates just the last directory level, so
  // mkdir fails.
  FLAGS_tolvane_data_dir = dir_.path() + "/no/parent";
  EXPECT_DEATH(Build(false), "mkdir");
  FLAGS_tolvane_data_dir = "";

  FLAGS_tolvane_master_avahi_service_prefix = std::string(24, 'm');
  EXPECT_DEATH(Build(false), "tolvane_master_avahi_service_prefix");
  // The master prefix is brought back to the longest accepted length before the view prefix is
  // made too long; otherwise the first check would still be the one that fires.
  FLAGS_tolvane_master_avahi_service_prefix = std::string(23, 'm');
  FLAGS_tolvane_view_node_avahi_service_prefix = std::string(24, 'v');
  EXPECT_DEATH(Build(false), "tolvane_view_node_avahi_service_prefix");
  FLAGS_tolvane_view_node_avahi_service_prefix = std::string(23, 'v');
  Build(false);  // 23 characters fit
  controller_.reset();

  // The configuration is shared as const, so the port is changed in a copy that then replaces it.
  auto no_port = std::make_shared<configs::NodeConfigProto>(*config_);
  no_port->set_tolvane_port(0);
  config_ = no_port;
  EXPECT_DEATH(Build(false), "tolvane_port");
}

// Memory mode with no pieces and no callback leaves the driver's single thread as the only thing
// to object to. This driver is local, so the test shuts it down itself.
TEST_F(ControllerTest, OneThreadedEventDriverEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto one = std::make_shared<thread::EventDriver>(1, "one");
  EXPECT_DEATH(Controller(config_, one, 0, nullptr, true, {}), "MaxConcurrency");
  one->Shutdown();
}

// A disconnect is scheduled only when zeroconf is in use and the duration is positive. Revoking
// the view advertisement at destruction does not depend on the duration, but a fixed master
// address rules out both.
TEST_F(ControllerTest, ZeroconfDisconnectAndRevoke) {
  FLAGS_tolvane_no_paxos = true;
  struct Case {
    std::string master_ip;
    int64_t disconnect_secs;
    bool scheduled;
    bool revokes;
  };
  for (const Case& c : std::vector<Case>{
           {"", 86400, true, true}, {"", 0, false, true}, {"", -1, false, true},
           {"127.0.0.1", 86400, false, false}}) {
    SCOPED_TRACE(c.master_ip + " " + std::to_string(c.disconnect_secs));
    FLAGS_tolvane_master_ip = c.master_ip;
    FLAGS_avahi_daemon_disconnect_duration_secs = c.disconnect_secs;
    // The fake keeps its list across all cases, so each case compares with the count taken before
    // its own build.
    const size_t revoked = zeroconf_.revoked().size();
    Build(false);
    EXPECT_EQ(controller_->avahi_disconnect_scheduled(), c.scheduled);
    EXPECT_EQ(controller_->zeroconf_client() != nullptr, c.master_ip.empty());
    controller_.reset();
    const auto now = zeroconf_.revoked();
    ASSERT_EQ(now.size(), revoked + (c.revokes ? 1 : 0));
    if (c.revokes) {
      // The revoked name is the view service name followed by a dash and the node id, here 7.
      EXPECT_EQ(now.back(), "tolvane_paxos_view_1234-7");
    }
  }
  // Destroyed long before the day is up: the muted disconnect never runs.
  EXPECT_EQ(zeroconf_.disconnects_.load(), 0);
}

// Compares the registered default values and not the current ones, so flags set by other tests do
// not disturb it. A changed default has to be changed here too.
TEST(ControllerSettingsTest, Defaults) {
  const std::vector<std::pair<const char*, const char*>> defaults = {
      {"tolvane_node_id", "-1"},
      {"tolvane_cluster_id", "-1"},
      {"tolvane_data_dir", ""},
      {"tolvane_no_paxos", "false"},
      {"tolvane_master_avahi_service_prefix", "tolvane_master_"},
      {"tolvane_master_advertisement_backoff_ms", "500"},
      {"tolvane_session_id_generator_initial_value", "0"},
      {"tolvane_view_node_avahi_service_prefix", "tolvane_paxos_view_"},
      {"tolvane_master_ip", ""},
      {"tolvane_form_cluster", "false"},
      {"tolvane_new_cluster_target_view_size", "3"},
      {"tolvane_server_hang_check_interval_ms", "10000"},
      {"memory_usage_checker_alarm_interval_ms", "10000"},
      {"tolvane_data_format_alarm_interval_ms", "300000"},
      {"tolvane_admctl_client_req_threshold", "100"},
      {"tolvane_encrypt_wal", "true"},
      {"tolvane_force_use_view_record_for_resolve_percentage", "0"},
      {"tolvane_address_manager_disable", "false"},
      {"tolvane_server_test_forced_to_be_backlogged", "false"},
      {"tolvane_node_ip_cn_map_json_file_name", "/home/velantra/data/kavix/host_mapping.json"},
      {"tolvane_get_ip_addr_max_retries", "6"},
      {"tolvane_use_spire_service_identity", "false"},
      {"tolvane_spire_service_identity_key", "svid_key.pem"},
      {"tolvane_spire_service_identity_cert", "svid.pem"},
      {"tolvane_get_ip_addr_delay_ms", "5000"},
      {"avahi_daemon_disconnect_duration_secs", "86400"},
      {"tolvane_skip_avahi_resolution_for_master_resolution", "false"},
      {"tolvane_allow_sunrpc", "false"},
      {"tolvane_grpc_server_restart_wait_interval_ms", "5000"},
      {"tolvane_test_grpc_disable", "false"},
      {"tolvane_wal_key_source", "key_file"},
      {"tolvane_wal_key_file", ""},
  };
  for (const auto& [name, value] : defaults) {
    gflags::CommandLineFlagInfo info;
    ASSERT_TRUE(gflags::GetCommandLineFlagInfo(name, &info)) << name;
    EXPECT_EQ(info.default_value, value) << name;
    EXPECT_NE(info.filename.find("tolvane/"), std::string::npos) << name;
  }
  gflags::FlagSaver saver;
  // SetCommandLineOption() returns a description on success and an empty string on failure, so
  // this shows that the flag can be changed at run time. The saver above undoes it.
  EXPECT_FALSE(gflags::SetCommandLineOption("tolvane_master_advertisement_backoff_ms", "9").empty());
}

TEST_F(ControllerTest, DisconnectDelayMustFitItsMilliseconds) {
  // The duration is turned into an int32 number of milliseconds. 2147483 seconds make 2147483000,
  // just under the limit of 2147483647; one second more would make 2147484000 and is refused,
  // which leaves the earlier value in place.
  EXPECT_TRUE(gflags::SetCommandLineOption("avahi_daemon_disconnect_duration_secs", "2147483")
                  .size());
  EXPECT_TRUE(gflags::SetCommandLineOption("avahi_daemon_disconnect_duration_secs", "2147484")
                  .empty());
  EXPECT_EQ(FLAGS_avahi_daemon_disconnect_duration_secs, 2147483);
}

// The timeout is scaled by 1.25 and rounded down, and the hang time is that in whole seconds, but
// at least 1. So 799 gives 998 ms, which would be 0 seconds and becomes 1, while 30000 gives 37500
// ms and 37 seconds.
TEST_F(ControllerTest, HangTimeFollowsTheSessionTimeout) {
  FLAGS_tolvane_session_timeout_ms = 799;
  Build(true);
  EXPECT_EQ(controller_->scaled_session_timeout_ms(), 998);
  EXPECT_EQ(controller_->op_hung_time_secs(), 1);
  controller_.reset();
  FLAGS_tolvane_session_timeout_ms = 30000;
  Build(true);
  EXPECT_EQ(controller_->scaled_session_timeout_ms(), 37500);
  EXPECT_EQ(controller_->op_hung_time_secs(), 37);
}

// Callbacks have to be muted before the first piece goes, and the embedded client is released
// before the address manager. The list is compared whole, so an additional or missing release
// fails as well.
TEST_F(ControllerTest, TeardownOrder) {
  FLAGS_tolvane_no_paxos = true;
  Build(false);
  EXPECT_NE(controller_->address_manager(), nullptr);
  controller_.reset();
  EXPECT_EQ(released(), (std::vector<std::string>{"muted", "task_executor", "session_tracker",
                                                  "client_in_server", "address_manager",
                                                  "http_handler"}));
  FLAGS_tolvane_address_manager_disable = true;
  Build(false);
  EXPECT_EQ(controller_->address_manager(), nullptr);
}

class PaxosLogTest : public ControllerTest {
 protected:
  // Log encryption is on by default, so a Paxos-backed controller needs a key file before it can
  // be built.
  PaxosLogTest() {
    std::string error;
    CHECK(CreateLogKeyFile(dir_.path() + "/wal_key", &error)) << error;
    FLAGS_tolvane_wal_key_file = dir_.path() + "/wal_key";
  }
};

TEST_F(PaxosLogTest, ReplicaIsBuiltFromTheSettingsAndCallsBackOnTheRunner) {
  FLAGS_tolvane_form_cluster = true;
  FLAGS_tolvane_new_cluster_target_view_size = 5;
  Build(false);
  EXPECT_EQ(controller_->paxos_controller(), fake_paxos_);
  EXPECT_TRUE(controller_->view_supports_grpc());
  EXPECT_EQ(paxos_params_.target_view_size, 5);
  EXPECT_TRUE(paxos_params_.form_cluster);
  EXPECT_EQ(paxos_params_.node_id, 7);
  EXPECT_EQ(paxos_params_.cluster_id, 1234);
  EXPECT_EQ(paxos_params_.paxos_dir, dir_.path() + "/tolvane/paxos");
  EXPECT_EQ(paxos_params_.data_dir, dir_.path() + "/tolvane");
  EXPECT_EQ(paxos_params_.grpc_server_port, 22223);
  // The fixture's driver has 3 threads, so a maximum of 4 shows that the replica was given an
  // event driver of its own.
  EXPECT_EQ(paxos_ed_->MaxConcurrency().first, 4);
  EXPECT_EQ(paxos_params_.grpc_client_repository, controller_->client_repository());
  EXPECT_NE(paxos_params_.grpc_client_repository, nullptr);

  // Not master until the replica says so; the call is queued, not run
  // on the replica's thread.
  EXPECT_FALSE(controller_->mastership_acquired());
  // The callback is called from a thread the controller does not know, as a replica would do it.
  // Joining before the wait shows that the call returns without needing the test to make progress.
  std::thread([&] { paxos_params_.mastership_acquired_cb(); }).join();
  EXPECT_TRUE(WaitFor([&] { return master_cbs_.load() == 1; }));

  paxos_params_.notify_view_supports_grpc_change_cb(false);
  EXPECT_TRUE(WaitFor([&] { return !controller_->view_supports_grpc(); }));
  std::promise<bool> resolved;
  // Node 3 is not this node and no address is known for it, so the answer is a null endpoint; the
  // callback must still be called.
  paxos_params_.resolve_node_cb(3, [&](std::shared_ptr<const net::TcpEndpoint> e) {
    resolved.set_value(e == nullptr);
  });
  EXPECT_TRUE(resolved.get_future().get());

  // After the controller is gone its callbacks do nothing.
  auto params = paxos_params_;
  controller_.reset();
  params.mastership_acquired_cb();
  params.notify_view_supports_grpc_change_cb(true);
  // There is no event to wait for when nothing should happen, so the test allows time for a stray
  // callback to raise the count past 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(master_cbs_.load(), 1);
}

// Client tasks run on the controller's runner, and every Paxos round (a
// lease renewal's too) resolves its view: a resolution that queued there
// kept a renewal behind a flood of client work until the lease ran out.
// With the runner held, this node (the address manager's loopback answer)
// and an unknown node (none, as this node is no master) are still answered.
TEST_F(PaxosLogTest, NodesResolveWhileTheRunnerIsBusy) {
  Build(false);
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies the runner until `release` is set. Waiting for `held` below makes sure that the task
  // is really running, and not just queued, before the nodes are resolved.
  controller_->encapsulated_component()->Add([&held, released] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  std::vector<std::string> got;
  for (const int64_t node : {7, 3}) {
    // The promise is shared with the callback because an answer may come after the wait has timed
    // out, when this iteration's locals no longer exist.
    auto answer = std::make_shared<std::promise<std::string>>();
    paxos_params_.resolve_node_cb(node, [answer](std::shared_ptr<const net::TcpEndpoint> e) {
      answer->set_value(e ? e->ToString() : "none");
    });
    std::future<std::string> f = answer->get_future();
    // A missing answer is turned into a text instead of being waited for, so a regression fails
    // the comparison below and does not hang the test.
    got.push_back(f.wait_for(std::chrono::seconds(5)) == std::future_status::ready
                      ? f.get()
                      : "waited for the runner");
  }
  // The runner is freed before the checks, since the controller cannot be torn down while the task
  // still waits. The port varies, so only the start of the address is compared.
  release.set_value();
  EXPECT_EQ(got[0].rfind("[::1]:", 0), 0u) << got[0];
  EXPECT_EQ(got[1], "none");
}

// The flag has an effect only together with test mode. The first build has the flag alone and
// still reports gRPC support; the second has both and does not.
TEST_F(PaxosLogTest, TestModeCanTakeTheViewAsWithoutGrpc) {
  FLAGS_tolvane_test_grpc_disable = true;
  FLAGS_tolvane_in_test_mode = false;
  Build(false);
  EXPECT_TRUE(controller_->view_supports_grpc());  // not in test mode
  controller_.reset();
  Utils::SetTolvaneInTestMode();
  Build(false);
  EXPECT_FALSE(controller_->view_supports_grpc());
}

// Recovery is run before the first append, and mastership is never reported to either controller,
// so no incarnation write joins the log. That is why the last submission must hold the secret and
// the second recovery must return exactly that one record.
TEST_F(PaxosLogTest, RecordsGoThroughPaxosEncryptedAndAnotherServerReadsThem) {
  Build(false);
  std::vector<std::string> got;
  ASSERT_EQ(Recover(controller_->wal().get(), &got), WriteAheadLog::kNoError);
  const std::string secret = "a record no acceptor should read";
  ASSERT_EQ(Add(controller_->wal().get(), secret), WriteAheadLog::kNoError);
  const auto submitted = fake_paxos_->submitted();
  ASSERT_FALSE(submitted.empty());
  // These are the bytes handed to Paxos, so the plain text must not be found in them.
  const std::string stored = submitted.back().value->client_value->ToString();
  EXPECT_EQ(stored.find(secret), std::string::npos);
  controller_.reset();

  // The next master of the same cluster holds the same key file.
  Build(false);
  got.clear();
  ASSERT_EQ(Recover(controller_->wal().get(), &got), WriteAheadLog::kNoError);
  EXPECT_EQ(got, std::vector<std::string>{secret});
}

// Settings are broken one at a time and put right, or made irrelevant, before the next. The
// successful builds in between show that the size matters only when forming a cluster and the key
// file only when encrypting.
TEST_F(PaxosLogTest, SettingsThatEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FLAGS_tolvane_form_cluster = true;
  FLAGS_tolvane_new_cluster_target_view_size = 0;
  EXPECT_DEATH(Build(false), "target_view_size > 0");
  FLAGS_tolvane_form_cluster = false;  // passed on unchanged then
  Build(false);
  EXPECT_EQ(paxos_params_.target_view_size, 0);
  controller_.reset();

  FLAGS_tolvane_wal_key_file = dir_.path() + "/missing_key";
  EXPECT_DEATH(Build(false), "cannot open the log key file");
  FLAGS_tolvane_encrypt_wal = false;  // no key needed
  Build(false);
  controller_.reset();

  // With the flags now harmless, the remaining deaths come from the pieces: a missing embedded
  // client, and a factory that returns an empty replica.
  auto no_client = Pieces();
  no_client.client_in_server = nullptr;
  EXPECT_DEATH(Controller(config_, ed_, 0, nullptr, false, no_client), "client_in_server_");
  auto no_replica = Pieces();
  no_replica.paxos_controller = [](auto, const auto&) { return Controller::PaxosReplica{}; };
  EXPECT_DEATH(Controller(config_, ed_, 0, nullptr, false, no_replica), "paxos_controller_");
}

}  // namespace
}  // namespace velantra::tolvane::server
