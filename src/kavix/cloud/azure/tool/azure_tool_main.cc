// nimbrel: one command word per run, handed to the Azure cluster manager
// through AzureTool.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/azure/tool/azure_tool.h"
#include "kavix/cloud/connectors/azure/ops/create_cluster_op.h"
#include "open_util/misc/mem_tracer.h"
#include "open_util/misc/program.h"
#include "util/net/openssl_utils.h"
#include "util/utils/program_services.h"

DECLARE_bool(curl_http_verbose);
DECLARE_string(curl_http_default_ssl_ca_cert_file);

namespace {

using velantra::kavix::cloud::azure::InputName;
using velantra::kavix::cloud::azure::QuotedInput;
using velantra::kavix::cloud::azure::RefuseInput;

// --help and --version are answered before the flags are parsed: the
// parser's own answers list every linked library's flags and an empty
// version.
void AnswerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) == 0) word.erase(0, 1);
    if (word == "-help" || word == "-helpfull" || word == "-helpshort" || word == "-h") {
      std::fputs(velantra::kavix::cloud::azure::HelpText().c_str(), stdout);
      std::fflush(stdout);
      std::exit(0);
    }
    if (word == "-version") {
      FLAGS_version = true;
      velantra::utils::MaybePrintVersionAndExit(argv[0]);
    }
  }
}

void CheckRequired(const std::string& value, const char* key, const char* flag,
                   const char* text) {
  if (!value.empty()) return;
  RefuseInput(std::string(text) + ": " + InputName(key, flag) + " expected a non-empty value, " +
              "given " + QuotedInput(value));
}

// The CA file is read by every request: a missing or empty one would only
// show as resent requests.
void CheckCaFile() {
  const std::string& path = FLAGS_curl_http_default_ssl_ca_cert_file;
  if (path.empty()) return;
  std::ifstream in(path);
  const std::string expected = ": flag -curl_http_default_ssl_ca_cert_file expected a readable "
                               "PEM file of CA certificates, given " + QuotedInput(path);
  if (!in.is_open()) {
    RefuseInput(std::string("The CA file cannot be read (") + std::strerror(errno) + ")" +
                expected);
  }
  if (in.peek() == std::ifstream::traits_type::eof()) {
    RefuseInput("The CA file is empty" + expected);
  }
}

// The groups of the power and destroy commands: an empty name would address
// the subscription's group collection.
void CheckGroups(const std::string& groups) {
  CheckRequired(groups, nullptr, "velantra_azure_resource_group",
                "Please specify the Azure resource group.");
  size_t start = 0;
  while (true) {
    const size_t comma = groups.find(',', start);
    const std::string name = groups.substr(start, comma == std::string::npos ? std::string::npos
                                                                              : comma - start);
    if (name.find_first_not_of(" \t") == std::string::npos) {
      RefuseInput("Empty resource group name: flag -velantra_azure_resource_group expected "
                  "comma-separated group names, given " + QuotedInput(groups));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// SIGINT and SIGTERM end the run at once, saying what a create may have
// left behind.
void StartSignalWatcher(const std::string& command) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, command] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    const std::string leftovers =
        velantra::kavix::cloud::azure::CreateClusterOp::PendingLeftoverLine();
    std::fprintf(stderr, "nimbrel %s interrupted by signal %d\n", command.c_str(), sig);
    if (!leftovers.empty()) std::fprintf(stderr, "%s\n", leftovers.c_str());
    std::fflush(stderr);
    std::_Exit(velantra::kavix::cloud::azure::kInterruptedStatus);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  using velantra::kavix::cloud::azure::AzureTool;
  using velantra::kavix::cloud::azure::kRequestFailedStatus;
  using velantra::kavix::cloud::azure::PrintUsageAndDie;
  using velantra::kavix::cloud::azure::UsageMessage;
  AnswerHelpOrVersion(argc, argv);
  gflags::SetUsageMessage(UsageMessage());
  FLAGS_curl_http_verbose = false;
  velantra::misc::Program::Init(&argc, &argv, velantra::misc::Program::InitParams(), "", "", "");
  velantra::net::OpenSSLUtils::Init();
  velantra::misc::MemTracer::DumpTracesOnFailure();
  if (argc <= 1) PrintUsageAndDie("Insufficient arguments: " + std::to_string(argc));
  const std::string command = argv[1];
  StartSignalWatcher(command);
  CheckCaFile();
  if (!FLAGS_velantra_azure_setup_params_file.empty()) {
    AzureTool::ParseJsonParams(FLAGS_velantra_azure_setup_params_file);
  }
  AzureTool::ResolveApplicationKey();
  // The built-in template path: its absence is this build's fault.
  CHECK(!FLAGS_kavix_cloud_azure_small_cluster_template_unmanaged.empty())
      << "Path to ARM template used for cluster creation needs to point to a valid local path";
  velantra::kavix::base::Error error;
  {
    AzureTool tool;
    CheckRequired(FLAGS_customer_azure_subscription_id, "azure_subscription_id",
                  "customer_azure_subscription_id", "Need a valid Azure subscription id.");
    CheckRequired(FLAGS_customer_azure_application_id, "azure_application_id",
                  "customer_azure_application_id", "Need a valid Azure Application id.");
    CheckRequired(FLAGS_customer_azure_application_key, "azure_application_key",
                  "customer_azure_application_key", "Need a valid Azure Application key.");
    CheckRequired(FLAGS_customer_azure_tenant_id, "azure_tenant_id", "customer_azure_tenant_id",
                  "Need a valid Azure Tenant Id.");
    CheckRequired(FLAGS_velantra_cloud_azure_domain_name, "velantra_azure_domain_name",
                  "velantra_cloud_azure_domain_name", "Need a valid domain name for the cluster.");
    const std::string& group = FLAGS_velantra_azure_resource_group;
    if (command == "destroy_cluster" || command == "shutdown_cluster" ||
        command == "startup_cluster" || command == "restart_cluster" || command == "delete_vms") {
      CheckGroups(group);
    }
    if (command == "delete_vms") {
      CheckRequired(FLAGS_velantra_azure_vm_list_csv, nullptr, "velantra_azure_vm_list_csv",
                    "Please specify the list of comma separated VMs.");
    }
    if (!tool.Initialize()) {
      tool.RefuseIfLoginRefused();
      std::fprintf(stderr, "nimbrel %s failed: Azure login failed: %s\n", command.c_str(),
                   tool.error().ToString().c_str());
      return kRequestFailedStatus;
    }
    if (command == "validate") {
      tool.ValidateSubscription();
    } else if (command == "create_cluster") {
      VLOG(1) << "creating with kms? " << (FLAGS_velantra_azure_create_external_kms_for_vault ? 1 : 0);
      tool.CreateVelantraVMs(true);
    } else if (command == "destroy_cluster") {
      tool.GCCloudCluster(group);
    } else if (command == "shutdown_cluster") {
      tool.ShutdownCluster(group);
    } else if (command == "startup_cluster") {
      tool.StartupCluster(group);
    } else if (command == "restart_cluster") {
      tool.RestartCluster(group);
    } else if (command == "delete_vms") {
      tool.DeleteVMs(group, FLAGS_velantra_azure_vm_list_csv);
    } else if (command == "create_vms") {
      tool.CreateVelantraVMs(false);
    } else {
      PrintUsageAndDie("Incorrect command");
    }
    error = tool.error();
    if (tool.abandoned()) {
      // The request still runs and may wait long on Azure: end now, saying
      // what a create may have left.
      const std::string leftovers =
          velantra::kavix::cloud::azure::CreateClusterOp::PendingLeftoverLine();
      if (!leftovers.empty()) std::fprintf(stderr, "%s\n", leftovers.c_str());
      std::fprintf(stderr, "nimbrel %s failed: %s\n", command.c_str(), error.ToString().c_str());
      std::fflush(stderr);
      std::_Exit(kRequestFailedStatus);
    }
  }
  // Last, after the tool's own shutdown lines.
  if (error.type() != velantra::kavix::base::ErrorProto::kNoError) {
    std::fprintf(stderr, "nimbrel %s failed: %s\n", command.c_str(), error.ToString().c_str());
    return kRequestFailedStatus;
  }
  return 0;
}
