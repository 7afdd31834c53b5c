// Whole-program runs of pelmorth against the ivra_cli stand-in. The nodes
// are listeners on port 80 of 127.0.0.x, inside a network namespace of the
// test's own (as root directly, otherwise in a user namespace as well), so
// no other process on the machine is reached or in the way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/azure/go/entry.h"
#include "kavix/cloud/azure/go/standin_testing.h"
#include "util/misc/cert/cert_testing.h"
#include "util/utils/exec_testing.h"
#include "util/misc/subprocess.h"

namespace velantra::kavix::cloud::azure::go {
namespace {

// Opens without O_CREAT, so it writes existing files only. The text goes out in one write, as the
// id map files under /proc require, and a short write counts as failure.
bool WriteFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Enters a fresh network namespace with its loopback up; false when the
// machine allows none.
bool EnterPrivateNetwork() {
  // Root needs no user namespace. A later test in the same process also comes this way after an
  // unprivileged start, because the id map written below makes the effective uid 0.
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNET) != 0) return false;
  } else {
    // The ids are read before unshare: inside the new user namespace they show as the overflow id
    // until the maps are written.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // The kernel refuses an unprivileged write to gid_map until setgroups is denied. The result is
    // not checked here, since a refusal shows up in the gid_map write that follows.
    WriteFile("/proc/self/setgroups", "deny");
    // Each map covers a single id: for uid 1000 the text is "0 1000 1", which makes the caller uid
    // 0 inside the namespace.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  // The socket carries no traffic; the interface ioctls merely need a descriptor. A new network
  // namespace starts with its loopback down, so the 127.0.0.x addresses are of no use before this
  // step.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first, so that IFF_UP is added to them and the others are written
  // back unchanged.
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

// A reachable node as far as a TCP connect can tell: the kernel completes connections into the
// listen backlog, and nothing accepts or answers them. The address stops listening when the object
// goes out of scope, so it must outlive the run that probes it.
class Node {
 public:
  explicit Node(const std::string& ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The constructor doesn't fail by itself; a test asks ok() to learn whether both the bind and
    // the listen succeeded.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd_, 64) == 0;
  }
  ~Node() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_;
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
  std::string logs;  // every log file of the run
};

class PelmorthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp before log_dir_ is set, yet gtest still calls TearDown, which is
    // why TearDown checks for an empty name.
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace on this machine";
    std::string tmpl = ::testing::TempDir() + "/pelmorth_logs_XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable string.
    log_dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    if (!log_dir_.empty()) (void)std::system(("rm -rf '" + log_dir_ + "'").c_str());
  }

  std::unique_ptr<Subprocess> StartPelmorth(const std::vector<std::string>& args,
                                            const std::vector<std::string>& extra_env = {},
                                            const char* program = PELMORTH_BIN) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child gets this list as its whole environment, so settings of the calling shell, such as
    // a password variable, can't change a result. The scale turns each nominal 1000 seconds of
    // waiting into one real second, while the printed messages keep the nominal figures.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VELANTRA_WAIT_TIME_SCALE=0.001",
                                    "GOOGLE_LOG_DIR=" + log_dir_,
                                    "IVRA_CLI_STATE_DIR=" + dir_.path()};
    // These two variables are handed on only if the test's own environment has them.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    if (const char* port = std::getenv("IVRA_CLI_CHECK_NODES_PORT")) {
      env.push_back(std::string("IVRA_CLI_CHECK_NODES_PORT=") + port);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return std::make_unique<Subprocess>(
        argv, Subprocess::Options().pipeStdout().pipeStderr().closeOtherFds(), nullptr, &env);
  }

  RunResult Finish(Subprocess& proc) {
    // Both pipes are drained before the wait. Waiting first could hang for good, with the child
    // blocked on a full pipe.
    auto [out, err] = proc.communicate();
    RunResult r{proc.wait().exitStatus(), out, err, ""};
    if (DIR* d = ::opendir(log_dir_.c_str())) {
      // The directory lasts for the whole test, so a second run's logs also contain those of the
      // first. The order of readdir is unspecified, so tests search or count in this text and
      // don't rely on the sequence of files.
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || e->d_type == DT_LNK) continue;  // links name the same files
        std::ifstream in(log_dir_ + "/" + e->d_name);
        std::stringstream s;
        s << in.rdbuf();
        r.logs += s.str();
      }
      ::closedir(d);
    }
    return r;
  }

  RunResult RunPelmorth(const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env = {},
                        const char* program = PELMORTH_BIN) {
    return Finish(*StartPelmorth(args, extra_env, program));
  }

  // A command line that passes validation, with three nodes that use the same address as public
  // and private ip. The run limit of 5000 seconds is 5 real seconds at the test scale.
  static std::vector<std::string> Required() {
    return {"-kavix_cloud_cluster_name=c1",
            "-kavix_cloud_public_ips=127.0.0.2,127.0.0.3,127.0.0.4",
            "-kavix_cloud_private_ips=127.0.0.2,127.0.0.3,127.0.0.4",
            "-kavix_cloud_subnet_gateway=10.0.0.1",
            "-kavix_cloud_subnet_mask=255.255.255.0",
            "-kavix_cloud_ntp_servers=ntp1,ntp2",
            "-kavix_cloud_dns_server=8.8.8.8",
            "-kavix_cloud_dn=example.com",
            "-kavix_cloud_host_name=c1-host",
            "-kavix_cloud_cluster_size=small",
            "-ivra_cli_file_path=" IVRA_CLI_BIN,
            "-ivra_cli_run_timeout_secs=5000"};
  }
  // Appends the extra flags after the given ones. A flag that is then present twice takes its
  // later value, which is how tests override an entry of Required.
  static std::vector<std::string> With(std::vector<std::string> a,
                                       const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  std::string log_dir_;
  StandinDir dir_;
};

// Advances by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// The exact usage text, down to the last line that holds just two spaces. The validation tests
// compare whole outputs with it as well, so a change to UsageText has to be made here too.
const char kUsage[] =
    "pelmorth -kavix_cloud_cluster_name=velantra_xyz \\\n"
    "     -kavix_cloud_public_ips=13.64.11.11,13.64.12.11,13.65.12.12,13.65.12.13 \\\n"
    "     -kavix_cloud_private_ips=10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7 \\\n"
    "     -kavix_cloud_subnet_gateway=10.0.0.1 \\\n"
    "     -kavix_cloud_subnet_mask=255.255.255.0 \\\n"
    "     -kavix_cloud_ntp_servers=0.pool.ntp.example.org,1.pool.ntp.example.org \\\n"
    "     -kavix_cloud_dns_server=8.8.8.8 \\\n"
    "     -kavix_cloud_dn=cluster.example.com \\\n"
    "     -kavix_cloud_host_name=<cluster partition host name> \\\n"
    "     -kavix_cloud_apps_subnet=172.16.0.0 \\\n"
    "     -kavix_cloud_apps_subnet_mask=255.255.0.0 \\\n"
    "     -kavix_cloud_is_encryption_enabled=false \\\n"
    "     -kavix_cloud_cluster_size=large\n"
    "  \n";

TEST(UsageTest, Golden) { EXPECT_EQ(UsageText(), kUsage); }

TEST_F(PelmorthTest, ValidationAndCommandLineTable) {
  // With no flags at all, the missing cluster size is the one complaint on standard output,
  // followed by the usage. The nine other missing values are reported on standard error.
  RunResult none = RunPelmorth({});
  EXPECT_EQ(none.status, 13);
  EXPECT_EQ(none.out, std::string("Cluster Size should be specified.\n") + kUsage);
  int errors = 0;
  for (const char* m :
       {"Cloud cluster name must be specified.", "Public Ip of the various nodes must be specified.",
        "Private Ip of the various nodes must be specified.", "Subnet Gateway should be specified.",
        "Subnet mask should be specified.", "List of NTP servers should be specified.",
        "DNS server ip address should be specified.", "Domain name should be specified.",
        "Host Name should be specified."}) {
    // The leading "] " is the end of the log prefix, so a message counts only as the start of a
    // log entry's text and only when it fills the rest of the line.
    errors += Count(none.err, std::string("] ") + m + "\n");
  }
  EXPECT_EQ(errors, 9) << none.err;
  // The first of the nine lines opens the output and has no newline before it, so the pattern
  // matches 9 - 1 = 8 times.
  EXPECT_EQ(Count(none.err, "\nE"), 8);  // nine ERROR lines, nothing else at ERROR

  RunResult mft = RunPelmorth(With(Required(), {"-metadata_fault_tolerance=2"}));
  EXPECT_EQ(mft.status, 13);
  EXPECT_EQ(mft.out, std::string("Invalid metadata fault tolerance specified.\n") + kUsage);

  // Here the reason goes to the log and standard output holds the usage alone, unlike the two
  // cases above. The limit itself is left out of the expected text, which ends right after "at
  // most ".
  RunResult too_long = RunPelmorth(
      With(Required(), {"-wait_cluster_creation_timeout_minutes=200000000"}));
  EXPECT_EQ(too_long.status, 13);
  EXPECT_EQ(too_long.out, kUsage);
  EXPECT_NE(too_long.err.find("] wait_cluster_creation_timeout_minutes is too large: 200000000 "
                              "given, at most "),
            std::string::npos)
      << too_long.err;

  // Asking for the version wins over validation: most required flags are missing, and the status
  // is still 0.
  RunResult version = RunPelmorth({"-version", "-kavix_cloud_dn=x"});
  EXPECT_EQ(version.status, 0);
  std::string build_type = VELANTRA_CMAKE_BUILD_TYPE;
  // The cast to unsigned char is needed because tolower is undefined for negative char values. A
  // build type of "Release" gives the prefix "1.0.0_release_", and "Debug" gives "1.0.0_qa_".
  for (char& ch : build_type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (build_type == "debug") build_type = "qa";
  EXPECT_TRUE(version.out.starts_with("pelmorth version 1.0.0_" + build_type + "_")) << version.out;
  EXPECT_EQ(Count(version.out, "\n"), 2);
  EXPECT_NE(version.out.find("\n\tlast-commit-time "), std::string::npos);

  // Command lines refused while flags are parsed: an unknown name, a request for help, a bad
  // boolean, a bad duration, a negative count and a positional argument. They end with 2 and print
  // the usage on standard error, where failed validation ends with 13.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"-kavix_cloud_clustr_name=x"},
           {"-help"},
           {"-skip_password_prompt=yes"},
           {"-post_execute_cmd_delay_duration=5x"},
           {"-metadata_fault_tolerance=-1"},
           {"positional"}}) {
    RunResult r = RunPelmorth(bad);
    EXPECT_EQ(r.status, 2) << bad[0];
    EXPECT_EQ(r.out, "") << bad[0];
    EXPECT_NE(r.err.find("Usage of pelmorth:\n"), std::string::npos) << bad[0];
    // Validation must not have run after the parse error, or its messages would be here.
    EXPECT_EQ(r.err.find("should be specified"), std::string::npos) << bad[0];
  }
}

TEST_F(PelmorthTest, FaultsEndWith255) {
  // A FATAL entry normally ends a process by abort; this program has to turn it into an ordinary
  // exit with 255, the same status as for an escaped exception.
  RunResult fatal =
      RunPelmorth({}, {"VELANTRA_PELMORTH_TEST_FAULT=fatal"}, PELMORTH_FAULT_PROBE_BIN);
  EXPECT_EQ(fatal.status, 255);
  EXPECT_NE(fatal.err.find("injected fatal entry"), std::string::npos);
  RunResult thrown =
      RunPelmorth({}, {"VELANTRA_PELMORTH_TEST_FAULT=throw"}, PELMORTH_FAULT_PROBE_BIN);
  EXPECT_EQ(thrown.status, 255);
  EXPECT_NE(thrown.err.find("] Fatal error: injected fault\n"), std::string::npos) << thrown.err;
  EXPECT_NE(thrown.err.find("(current):"), std::string::npos);
  // The message must reach the log files too, so it has to be flushed before the process ends.
  EXPECT_NE(thrown.logs.find("Fatal error: injected fault"), std::string::npos);

  // The program users run has no fault hook.
  for (const char* fault : {"fatal", "throw"}) {
    // With the variable ignored, the run gets as far as validation of the empty command line and
    // ends with 13.
    RunResult plain = RunPelmorth({}, {std::string("VELANTRA_PELMORTH_TEST_FAULT=") + fault});
    EXPECT_EQ(plain.status, 13) << fault;
    EXPECT_EQ(plain.err.find("injected"), std::string::npos) << plain.err;
  }
}

TEST_F(PelmorthTest, RegisteredFlagsHoldEveryFlagOfTheProgram) {
  RunResult help = RunPelmorth({"-help"});
  for (const char* f :
       {"kavix_cloud_cluster_name", "kavix_cloud_public_ips", "kavix_cloud_private_ips",
        "kavix_cloud_subnet_gateway", "kavix_cloud_subnet_mask", "kavix_cloud_ntp_servers",
        "kavix_cloud_dns_server", "kavix_cloud_dn", "kavix_cloud_host_name",
        "kavix_cloud_apps_subnet", "kavix_cloud_apps_subnet_mask", "metadata_fault_tolerance",
        "kavix_cloud_is_encryption_enabled", "kavix_cloud_cluster_size",
        "wait_cluster_creation_timeout_minutes", "skip_password_prompt",
        "skip_force_password_change", "ivra_cli_file_path", "ivra_user", "ivra_password",
        "ivra_password_file", "ivra_cli_run_timeout_secs", "cli_termination_grace_secs",
        "max_log_size", "version", "exec_output_limit_bytes",
        "post_execute_cmd_delay_duration", "vlan_migration_to_ovs",
        "arping_cmd_quit_deadline_secs", "ndisc6_retry_count", "ndisc_cmd_quit_deadline_msecs",
        "network_scan_timeout_sec", "disk_whitelist", "link_up_wait_attempts",
        "link_up_wait_time_secs", "ipmi_command_timeout_secs", "ipmi_hpm_upgrade_timeout_secs", "min_mtu", "max_mtu",
        "skip_envoy_ipv6_lo_address", "kavix_free_node_hostname",
        "kavix_free_node_hostname_retry_publish_interval", "avahi_daemon_restart_interval_secs",
        "auto_bonding_mode_wakeup_interval", "auto_bonding_mode_lacp_min_rx_packets",
        "auto_bonding_mode_lacp_rx_interval", "skip_ipv6_secondary_address",
        "test_dev_firewall_enabled", "ipv6_enabled", "duplicate_ip_checking_timeout_secs",
        "ip6_reachability_checking_timeout_secs", "tenant_vlan_profile", "icmp_global_burst",
        "tls_sidecar_exclude_ports", "tls_sidecar_include_ports", "qos_max_priority",
        "tenant_vlan_dst_subnet_secure", "tenant_vlan_whitelist_secure",
        "tenant_vlan_whitelist_skip_interfaces", "enable_traffic_redirect",
        "enable_traffic_logging", "enable_icmp_rate_limiting", "icmp_per_source_pps",
        "icmp_per_source_burst", "icmp_global_pps", "enable_tls_sidecar_redirect",
        "tls_sidecar_default_include_all_ports", "enable_velantra_qos",
        "enable_egress_ipv4_dscp_marking", "enable_egress_ipv6_dscp_marking",
        "local_marvend_snap_fs_command_path",
        "marvend_snap_fs_command_path", "wait_time_scale", "context_logger_panic_on_warning",
        "context_logger_panic_on_error", "context_logger_debug_level", "context_logger_debug_keys",
        "default_cluster_username", "default_private_ssh_key_path", "default_cluster_password",
        "default_cluster_password_file", "default_vm_username", "default_vm_password",
        "default_vm_password_file", "default_ssh_connection_timeout_secs",
        "max_num_concurrent_ssh_cmds", "ssh_known_hosts_file", "sshd_config_path",
        "log_dir", "v", "logtostderr",
        "alsologtostderr", "stderrthreshold", "debug_mode", "database_dir", "config_dir",
        "platform_gflags_dir", "platform_gflags_file", "enable_disk_tier_ve",
        "max_hdd_ssd_ratio_ve", "skip_strong_ipmi_password_check", "max_cfg_size_mb",
        "disable_avahi", "default_ipmi_lan_channel", "default_grub_config_file_name",
        "mock_product_model_id", "generic_product_model_test_mode",
        "default_app_node_minimum_system_disk_size_in_byte",
        "default_app_node_minimum_cpu_core_count", "default_app_node_minimum_memory_size_in_gb",
        "gflags_custom_services_gflags_disable", "gflags_default_services_gflags_disable"}) {
    // The trailing space makes the name match as a whole: "ivra_password" isn't satisfied by
    // "ivra_password_file", nor "v" by "version".
    EXPECT_NE(help.err.find(std::string("\n  -") + f + " "), std::string::npos) << f;
  }
  EXPECT_NE(help.err.find("\n  -max_log_size uint32\n"), std::string::npos);
  EXPECT_NE(help.err.find("(default 30)"), std::string::npos);
  // The help shows defaults, but must not reveal the password text that the end-to-end test also
  // searches for.
  EXPECT_EQ(help.err.find("vrelk"), std::string::npos);
}

TEST_F(PelmorthTest, FormsTheClusterEndToEnd) {
  Node a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // The first two status queries report a cluster that isn't synced and the third one that is,
  // which gives the three queries and two sleeps expected in polls.
  dir_.Script(R"({"sync_after": 2})");
  RunResult r = RunPelmorth(With(Required(), {"-kavix_cloud_apps_subnet=172.16.0.0",
                                        "-kavix_cloud_apps_subnet_mask=255.255.0.0", "-v=2"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string status_list =
      "Issuing ivra_cli command: [--server=127.0.0.2 --skip_password_prompt=true "
      "--skip_force_password_change=true cluster status]\n";
  // The expected output is built from literal text, so it also fixes the order of steps: all nodes
  // are probed, then one sleep, the create call and its response. The echoed commands leave out
  // the user name and password options.
  const std::string head =
      "Waiting for 127.0.0.2 to become reachable.\n"
      "Waiting for 127.0.0.3 to become reachable.\n"
      "Waiting for 127.0.0.4 to become reachable.\n"
      "Sleeping for 20 seconds...\n"
      "Creating cluster...\n"
      "Issuing ivra_cli command: [--server=127.0.0.2 --skip_password_prompt=true "
      "--skip_force_password_change=true cluster cloud-create name=c1 "
      "node-ips=127.0.0.2,127.0.0.3,127.0.0.4 subnet-gateway=10.0.0.1 subnet-mask=255.255.255.0 "
      "dns-server-ips=8.8.8.8 ntp-servers=ntp1,ntp2 domain-names=example.com hostname=c1-host "
      "metadata-fault-tolerance=1 enable-software-encryption=false cluster-size=small "
      "apps-subnet=172.16.0.0 apps-subnet-mask=255.255.0.0]\n"
      "Response: {\n  \"message\" : \"Cluster creation started.\"\n}\n"
      "Waiting for cluster create...\n";
  const std::string polls = status_list + "Sleeping for 20 seconds...\n" + status_list +
                            "Sleeping for 20 seconds...\n" + status_list;
  // An ASSERT, because the substr below throws if the output is shorter than this prefix.
  ASSERT_TRUE(r.out.starts_with(head + polls)) << r.out;
  std::string rest = r.out.substr(head.size() + polls.size());
  // The synced status is printed as JSON on a single line, so its first newline ends the record.
  // The + 1 further down steps over that newline.
  std::string record = rest.substr(0, rest.find('\n'));
  EXPECT_TRUE(record.starts_with("{") && record.ends_with("}")) << record;
  EXPECT_NE(record.find("\"isServiceStateSynced\":true"), std::string::npos);
  EXPECT_NE(record.find("\"clusterName\":\"c1\""), std::string::npos);
  EXPECT_EQ(rest.substr(record.size() + 1),
            "Cluster creation completed.\nFinished executing create cluster...\n");
  // Two more than in the test that gives no subnet mask, for apps-subnet and apps-subnet-mask.
  EXPECT_NE(dir_.Read("state.json").find("\"create_args\" : 18"), std::string::npos)
      << dir_.Read("state.json");

  // The password reaches ivra_cli and nothing else.
  for (const std::string* text : {&r.out, &r.err, &r.logs}) {
    EXPECT_EQ(text->find("vrelk"), std::string::npos) << *text;
  }
  // One create call and three status queries make four logged commands, each with the password
  // masked.
  EXPECT_EQ(Count(r.logs, " --password=**** --server=127.0.0.2 "), 4) << r.logs;
  EXPECT_EQ(dir_.Read("parent_cmdline.log").find("vrelk"), std::string::npos);
  // Shows that the file was really written; without this, the search for the password above would
  // also pass on an empty text.
  EXPECT_NE(dir_.Read("parent_cmdline.log").find("pelmorth"), std::string::npos);
  EXPECT_EQ(dir_.Read("calls.log").find("vrelk"), std::string::npos);
}

TEST_F(PelmorthTest, ThePasswordComesFromAnOwnerOnlyFile) {
  Node a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  dir_.Script(R"({"password": "s3cret-pw"})");
  // Placed beside the log directory and not in it: Finish reads every plain file there into logs,
  // and the search for the password below would then find the test's own file. The process id
  // keeps parallel test processes apart.
  std::string file = log_dir_ + "/../ivra_pw_" + std::to_string(::getpid());
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // run. The final newline isn't part of the password, as the successful run below shows.
  std::ofstream(file) << "s3cret-pw\n";
  ::chmod(file.c_str(), 0644);
  // A file that others can read is refused before the cluster is created, with the same status as
  // failed validation.
  RunResult loose = RunPelmorth(With(Required(), {"-ivra_password_file=" + file}));
  EXPECT_EQ(loose.status, 13);
  EXPECT_NE(loose.err.find("mode 0600"), std::string::npos) << loose.err;
  ::chmod(file.c_str(), 0600);
  RunResult r = RunPelmorth(With(Required(), {"-ivra_password_file=" + file, "-v=2"}));
  ::unlink(file.c_str());
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string* text : {&r.out, &r.err, &r.logs}) {
    EXPECT_EQ(text->find("s3cret-pw"), std::string::npos) << *text;
  }
  EXPECT_EQ(dir_.Read("parent_cmdline.log").find("s3cret-pw"), std::string::npos);

  // The environment serves as well, and the built-in default is refused here.
  RunResult env = RunPelmorth(Required(), {"IVRA_PASSWORD=s3cret-pw"});
  EXPECT_EQ(env.status, 0) << env.out;
  EXPECT_EQ(env.out.find("s3cret-pw"), std::string::npos);
}

TEST_F(PelmorthTest, UnreachableNodesAreNamedAndEmptyEntriesDropped) {
  Node a("127.0.0.2"), b("127.0.0.3");
  ASSERT_TRUE(a.ok() && b.ok());
  // Nothing listens on 127.0.0.5. The trailing commas produce an empty last entry in both lists,
  // and the apps subnet is given without its mask.
  RunResult r = RunPelmorth(With(Required(), {"-kavix_cloud_public_ips=127.0.0.2,127.0.0.5,",
                                        "-kavix_cloud_private_ips=127.0.0.2,127.0.0.5,",
                                        "-kavix_cloud_apps_subnet=172.16.0.0"}));
  // An unreachable node is reported but doesn't stop the run: the create call goes out with both
  // addresses.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Waiting for 127.0.0.5 to become reachable.\n"
                       "Node 127.0.0.5 did not become reachable: Timeout waiting for 127.0.0.5 to "
                       "become reachable.\n"
                       "Sleeping for 20 seconds...\n"),
            std::string::npos)
      << r.out;
  // "Timeout waiting for" isn't counted, as its w is in lower case.
  EXPECT_EQ(Count(r.out, "Waiting for "), 3);  // two nodes and the status wait
  EXPECT_NE(r.out.find(" node-ips=127.0.0.2,127.0.0.5 "), std::string::npos);
  // Without a mask both apps arguments are dropped, so the count is 18 - 2 = 16.
  EXPECT_NE(dir_.Read("state.json").find("\"create_args\" : 16"), std::string::npos);
}

TEST_F(PelmorthTest, CreateNeverAcceptedIs13) {
  Node a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  dir_.Script(R"({"create_failures": 100000})");
  RunResult never = RunPelmorth(Required());
  EXPECT_EQ(never.status, 13);
  // Only the end is compared, since the number of earlier attempts isn't part of the contract. The
  // failed command is quoted in full, with the password masked even here.
  EXPECT_TRUE(never.out.ends_with("Error: Failed to execute [" IVRA_CLI_BIN
                                  " --output=prettyjson --username=admin --password=**** "
                                  "--server=127.0.0.2 --skip_password_prompt=true "
                                  "--skip_force_password_change=true cluster cloud-create name=c1 "
                                  "node-ips=127.0.0.2,127.0.0.3,127.0.0.4 subnet-gateway=10.0.0.1 "
                                  "subnet-mask=255.255.255.0 dns-server-ips=8.8.8.8 "
                                  "ntp-servers=ntp1,ntp2 domain-names=example.com "
                                  "hostname=c1-host metadata-fault-tolerance=1 "
                                  "enable-software-encryption=false cluster-size=small], Error: "
                                  "exit status 1, Output: {\n  \"errorCode\" : 503,\n  "
                                  "\"message\" : \"Node is not ready yet.\"\n}\n"
                                  "Node:  127.0.0.2 is not reachable\n"))
      << never.out;

}

TEST_F(PelmorthTest, StatusDeadlineZeroIsOneQueryAnd2) {
  Node a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  dir_.Script(R"({"sync_after": 1000})");
  RunResult late = RunPelmorth(With(Required(), {"-wait_cluster_creation_timeout_minutes=0"}));
  EXPECT_EQ(late.status, 2);
  EXPECT_TRUE(late.out.ends_with(
      "Waiting for cluster create. Timed out.\nFinished executing create cluster...\n"))
      << late.out;
  // The closing bracket ties the match to the echoed command line, one for each query.
  EXPECT_EQ(Count(late.out, "cluster status]"), 1);
}

TEST_F(PelmorthTest, AHangingStatusQueryIsKilledAtTheRunLimit) {
  Node a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  dir_.Script(R"({"hang_statuses": 1})");
  // The later limit overrides the one in Required and amounts to one real second. The message
  // below shows the nominal 1000.
  RunResult r = RunPelmorth(With(Required(), {"-ivra_cli_run_timeout_secs=1000"}));
  // A killed query counts as a failed poll and not as the end of the run: a later query finds the
  // cluster synced.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Error: killed after a run time limit of 1000 secs"), std::string::npos)
      << r.out;
}

TEST_F(PelmorthTest, ATerminationDuringACliRunStopsItsWholeGroupFirst) {
  Node a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // A CLI that notes the signal it gets and leaves a child that ignores it.
  const std::string d = dir_.path();
  const std::string cli = d + "/slow_cli";
  // The script waits with the shell's wait, which a trapped signal interrupts at once, so the note
  // is written without delay. Its child ignores both signals, and exec keeps both that setting and
  // the process id. The id is written to a temporary name and then renamed, so a reader never sees
  // half a number.
  std::ofstream(cli) << "#!/bin/sh\n"
                     << "trap 'echo TERM >> " << d << "/signals; exit 0' TERM\n"
                     << "trap 'echo INT >> " << d << "/signals; exit 0' INT\n"
                     << "sh -c 'trap \"\" TERM INT; exec sleep 1000' &\n"
                     << "echo $! > " << d << "/child.tmp && mv " << d << "/child.tmp " << d
                     << "/child.pid\n"
                     << "wait\n";
  ::chmod(cli.c_str(), 0755);
  // Both files are removed before each round, or the second would act on the first round's child
  // and signal.
  for (auto [sig, name] : {std::pair{SIGTERM, "TERM"}, std::pair{SIGINT, "INT"}}) {
    ::unlink((d + "/child.pid").c_str());
    ::unlink((d + "/signals").c_str());
    // The grace (3 s at the tests' time scale) leaves the CLI time to note the signal.
    auto proc = StartPelmorth(
        With(Required(), {"-ivra_cli_file_path=" + cli, "-cli_termination_grace_secs=3000"}));
    pid_t child = 0;
    // atoi gives 0 for an empty text, so the wait goes on until the script has published a process
    // id. By then its traps are set, as they come earlier in the script.
    ASSERT_TRUE(velantra::testing::WaitFor(
        [&] { return (child = std::atoi(dir_.Read("child.pid").c_str())) > 0; }, 60000))
        << name;
    ::kill(proc->pid(), sig);
    RunResult r = Finish(*proc);
    // The shell's convention for death by signal: 143 for SIGTERM (15) and 130 for SIGINT (2).
    EXPECT_EQ(r.status, 128 + sig) << name << r.out << r.err;
    // The CLI receives the same signal as the program, exactly once.
    EXPECT_EQ(dir_.Read("signals"), std::string(name) + "\n");
    // The child ignores TERM and INT, so it can be gone only if the program went on to kill the
    // whole group.
    EXPECT_TRUE(velantra::testing::WaitFor([&] { return !utils::ProcessAlive(child); })) << name;
    // Cleans up after a failed expectation, so that the sleeping child doesn't outlive the test.
    if (utils::ProcessAlive(child)) ::kill(child, SIGKILL);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure::go
