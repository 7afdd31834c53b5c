/*
 * Turns the command line into one cluster creation. PelmorthMain runs Run under a fault handler;
 * Run parses the flags, checks their values, waits for the nodes to answer, then calls
 * CreateCluster and, once that gives 0, WaitForClusterCreated. Run hands no status back to its
 * caller but ends the process through Exit: 2 for a command line that does not parse, 13 for
 * unusable values, else the status of the two formation calls. Nothing is sent to a node before
 * all the values have been checked.
 */
#include "kavix/cloud/azure/go/entry.h"

#include <cstdlib>
#include <functional>
#include <iostream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/node_config.pb.h"
#include "kavix/cloud/azure/go/cluster_formation.h"
#include "qa/lib/swaggerConnector/swagger_debug.h"
#include "util/hal/hal_startup.h"
#include "util/utils/cli/cli_runner.h"
#include "util/utils/clock.h"
#include "util/utils/exec_utils.h"
#include "util/utils/flag_parser.h"
#include "util/utils/misc/reachability.h"
#include "util/utils/program_services.h"

// An empty string stands for a flag not given. Of the string flags here only the apps subnet and
// its mask may stay empty; Run refuses the others.
DEFINE_string(kavix_cloud_cluster_name, "", "Name of the cloud cluster to create.");
DEFINE_string(kavix_cloud_public_ips, "", "Comma separated list of public ips.");
DEFINE_string(kavix_cloud_private_ips, "", "Comma separated list of private ips.");
DEFINE_string(kavix_cloud_subnet_gateway, "", "Subnet gateway ip address.");
DEFINE_string(kavix_cloud_subnet_mask, "", "Subnet mask.");
DEFINE_string(kavix_cloud_ntp_servers, "", "List of NTP servers.");
DEFINE_string(kavix_cloud_dns_server, "", "DNS server ip address.");
DEFINE_string(kavix_cloud_dn, "", "Domain name for the Velantra cluster.");
DEFINE_string(kavix_cloud_host_name, "", "Host name of the default cluster partition.");
DEFINE_string(kavix_cloud_apps_subnet, "", "Apps Subnet");
DEFINE_string(kavix_cloud_apps_subnet_mask, "", "Apps Subnet Mask");
// The type admits any count, so Run checks the range itself.
DEFINE_uint64(metadata_fault_tolerance, 1,
              "Fault tolerance for the Velantra cluster. Valid values are 0 or 1. Zero indicates "
              "that there will be data loss if any of the disks fails. One indicates that we can "
              "tolerate one disk failure.");
DEFINE_bool(kavix_cloud_is_encryption_enabled, false, "Is encryption enabled.");
DEFINE_string(kavix_cloud_cluster_size, "", "Size of the cluster.");
// With 0 the status is still queried once. The upper bound is MaxWaitTimeoutMinutes().
DEFINE_uint64(wait_cluster_creation_timeout_minutes, 30,
              "The timeout value in minutes for waiting for cluster get created.");
DEFINE_uint32(cli_termination_grace_secs, 5,
              "On SIGTERM or SIGINT during an ivra_cli run, how long the run and its children "
              "get to end on the signal before they are killed.");
DEFINE_bool(skip_password_prompt, true,
            "When set to true, skips password prompt while using ivra_cli.");
DEFINE_bool(skip_force_password_change, true,
            "When set to true, skips force password change while using ivra_cli.");

namespace velantra::kavix::cloud::azure::go {
namespace {

// These hold for each node, and the nodes are waited for one after another: four that never answer
// can take 4 x 300 s, or 20 minutes.
constexpr int kReachableTimeoutSecs = 300;
constexpr int kReachablePollSecs = 5;

// Flushes everything before the process ends, on every way out.
[[noreturn]] void Exit(int status) {
  // std::exit does not unwind the stack, so nothing may depend on destructors of Run's locals.
  std::cout.flush();
  // INFO is the lowest severity, so this flushes the logs of the higher ones too.
  google::FlushLogFiles(google::GLOG_INFO);
  std::exit(status);
}

// Empty entries (a trailing ",") name no node and are dropped.
std::vector<std::string> SplitAddresses(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string part = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

int Run(int argc, char** argv, const std::function<void()>& after_start) {
  // Before the command line is read: the hardware layer's flags and tables.
  hal::InitHal();
  // The management REST client's Default (it sends nothing until called).
  qa::swagger::InitSwaggerConnector();
  // Logging is not set up yet, so a parse error goes to standard error below and not to the log.
  utils::FlagParseResult parsed = utils::ParseFlagsStrict(argc, argv);
  if (!parsed.ok) {
    std::string prog = argv[0];
    // "/opt/bin/pelmorth" becomes "pelmorth".
    if (auto p = prog.rfind('/'); p != std::string::npos) prog = prog.substr(p + 1);
    // A request for help also comes back as not ok, but without an error to print; it gets the
    // summary and exit status 2 as well.
    if (!parsed.help) std::cerr << parsed.error << "\n";
    std::cerr << utils::FlagSummary(prog);
    Exit(2);
  }
  // Done before logging starts, so that the limit holds from the first log file on. A size the
  // user gave is kept.
  if (FLAGS_max_log_size == 0) FLAGS_max_log_size = utils::kLogFacilityDefaultMaxLogSizeMb;
  google::InitGoogleLogging(argv[0]);
  utils::InstallFatalExitStatus();  // the logging set-up installs its own
  utils::MaybePrintVersionAndExit(argv[0]);
  // Calling an empty std::function would throw, and empty is the default.
  if (after_start) after_start();
  utils::ForwardTerminationToRuns(std::chrono::seconds(FLAGS_cli_termination_grace_secs));

  // Each check clears this and goes on, so one run reports all the bad values before it ends with
  // 13.
  bool valid = true;
  auto require = [&valid](const std::string& value, const char* message) {
    if (value.empty()) {
      LOG(ERROR) << message;
      valid = false;
    }
  };
  require(FLAGS_kavix_cloud_cluster_name, "Cloud cluster name must be specified.");
  require(FLAGS_kavix_cloud_public_ips, "Public Ip of the various nodes must be specified.");
  require(FLAGS_kavix_cloud_private_ips, "Private Ip of the various nodes must be specified.");
  require(FLAGS_kavix_cloud_subnet_gateway, "Subnet Gateway should be specified.");
  require(FLAGS_kavix_cloud_subnet_mask, "Subnet mask should be specified.");
  require(FLAGS_kavix_cloud_ntp_servers, "List of NTP servers should be specified.");
  require(FLAGS_kavix_cloud_dns_server, "DNS server ip address should be specified.");
  require(FLAGS_kavix_cloud_dn, "Domain name should be specified.");
  require(FLAGS_kavix_cloud_host_name, "Host Name should be specified.");
  if (FLAGS_metadata_fault_tolerance != 0 && FLAGS_metadata_fault_tolerance != 1) {
    std::cout << "Invalid metadata fault tolerance specified." << std::endl;
    valid = false;
  }
  if (FLAGS_kavix_cloud_cluster_size.empty()) {
    std::cout << "Cluster Size should be specified." << std::endl;
    valid = false;
  }
  // WaitForClusterCreated refuses such a time-out too, but by then the cluster would already have
  // been created.
  if (FLAGS_wait_cluster_creation_timeout_minutes > MaxWaitTimeoutMinutes()) {
    LOG(ERROR) << WaitTimeoutTooLarge(FLAGS_wait_cluster_creation_timeout_minutes);
    valid = false;
  }
  std::vector<std::string> public_ips = SplitAddresses(FLAGS_kavix_cloud_public_ips);
  std::vector<std::string> private_ips = SplitAddresses(FLAGS_kavix_cloud_private_ips);
  // Looked at only if all else is valid, so that a missing list is not reported twice. It catches
  // a list such as ",", which is not empty but holds no address.
  if (valid && (public_ips.empty() || private_ips.empty())) {
    LOG(ERROR) << "The address lists name no node.";
    valid = false;
  }
  if (!valid) {
    std::cout << UsageText();
    Exit(13);
  }
  // A password file that cannot be used is bad usage, not a node that does
  // not answer.
  if (utils::Err err = utils::cli::IvraPassword().err) {
    LOG(ERROR) << err.text();
    Exit(13);
  }

  // A fresh message holds no set value, so this is the default port of the config's field.
  const int port = configs::NodeConfigProto().ivra_http_port();
  for (const auto& ip : public_ips) {
    std::cout << "Waiting for " << ip << " to become reachable." << std::endl;
    utils::Err err = utils::misc::WaitForIpReachableOnPort(ip, port, kReachableTimeoutSecs,
                                                           kReachablePollSecs);
    // A node that does not answer is reported but does not end the run; CreateCluster has its own
    // retries for a node that is not ready.
    if (err) std::cout << "Node " << ip << " did not become reachable: " << err.text() << std::endl;
  }
  std::cout << "Sleeping for 20 seconds..." << std::endl;
  // Slept on the process clock, so that a test clock can take its place.
  utils::ProcessClock().SleepFor(std::chrono::seconds(20));
  std::cout << "Creating cluster..." << std::endl;

  ClusterParams p;
  p.cluster_name = FLAGS_kavix_cloud_cluster_name;
  p.private_ips = private_ips;
  p.subnet_gateway = FLAGS_kavix_cloud_subnet_gateway;
  p.subnet_mask = FLAGS_kavix_cloud_subnet_mask;
  p.dns_server = FLAGS_kavix_cloud_dns_server;
  p.ntp_servers = FLAGS_kavix_cloud_ntp_servers;
  p.domain_name = FLAGS_kavix_cloud_dn;
  p.host_name = FLAGS_kavix_cloud_host_name;
  // The pair is passed on unchecked. CreateClusterArgs leaves it out unless both parts are set.
  p.apps_subnet = FLAGS_kavix_cloud_apps_subnet;
  p.apps_subnet_mask = FLAGS_kavix_cloud_apps_subnet_mask;
  p.metadata_fault_tolerance = FLAGS_metadata_fault_tolerance;
  p.encryption_enabled = FLAGS_kavix_cloud_is_encryption_enabled;
  p.cluster_size = FLAGS_kavix_cloud_cluster_size;
  p.skip_password_prompt = FLAGS_skip_password_prompt;
  p.skip_force_password_change = FLAGS_skip_force_password_change;
  p.wait_timeout_minutes = FLAGS_wait_cluster_creation_timeout_minutes;

  // Both commands go to the first public address alone. The check for empty lists above is what
  // makes front() valid.
  const std::string& server = public_ips.front();
  // Any status but 0 ends the run here, as there would be no cluster to wait for.
  if (int status = CreateCluster(server, p, std::cout); status != 0) Exit(status);
  int status = WaitForClusterCreated(server, p, std::cout);
  // Printed whatever the wait returned, so only the exit status tells success (0) from a time-out
  // (2).
  std::cout << "Finished executing create cluster..." << std::endl;
  Exit(status);
}

}  // namespace

// Joins the lines with a backslash, a newline and five blanks, so that the example can be pasted
// into a shell as one command.
std::string UsageText() {
  static const char* kLines[] = {
      "pelmorth -kavix_cloud_cluster_name=velantra_xyz",
      "-kavix_cloud_public_ips=13.64.11.11,13.64.12.11,13.65.12.12,13.65.12.13",
      "-kavix_cloud_private_ips=10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7",
      "-kavix_cloud_subnet_gateway=10.0.0.1",
      "-kavix_cloud_subnet_mask=255.255.255.0",
      "-kavix_cloud_ntp_servers=0.pool.ntp.example.org,1.pool.ntp.example.org",
      "-kavix_cloud_dns_server=8.8.8.8",
      "-kavix_cloud_dn=cluster.example.com",
      "-kavix_cloud_host_name=<cluster partition host name>",
      "-kavix_cloud_apps_subnet=172.16.0.0",
      "-kavix_cloud_apps_subnet_mask=255.255.0.0",
      "-kavix_cloud_is_encryption_enabled=false",
      "-kavix_cloud_cluster_size=large",
  };
  std::string text;
  for (size_t i = 0; i < std::size(kLines); ++i) {
    if (i > 0) text += "     ";
    text += kLines[i];
    // The last line gets a newline and two blanks instead of the backslash; the return adds the
    // final newline.
    text += i + 1 < std::size(kLines) ? " \\\n" : "\n  ";
  }
  return text + "\n";
}

int PelmorthMain(int argc, char** argv, const std::function<void()>& after_start) {
  // Covers the time before logging is up. Run installs it once more after InitGoogleLogging has
  // replaced it.
  utils::InstallFatalExitStatus();
  return utils::RunWithFaultHandler([&] { return Run(argc, argv, after_start); });
}

}  // namespace velantra::kavix::cloud::azure::go
