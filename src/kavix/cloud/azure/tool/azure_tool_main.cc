// nimbrel: one command word per run, handed to the Azure cluster manager
// through AzureTool.

#include <cstdio>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/azure/tool/azure_tool.h"
#include "open_util/misc/mem_tracer.h"
#include "open_util/misc/program.h"
#include "util/net/openssl_utils.h"

DECLARE_bool(curl_http_verbose);

namespace {

// Status of a run whose request reported an error (1 is the usage error).
constexpr int kRequestFailedStatus = 2;

}  // namespace

int main(int argc, char** argv) {
  using velantra::kavix::cloud::azure::AzureTool;
  using velantra::kavix::cloud::azure::PrintUsageAndDie;
  using velantra::kavix::cloud::azure::UsageMessage;
  gflags::SetUsageMessage(UsageMessage());
  FLAGS_curl_http_verbose = false;
  velantra::misc::Program::Init(&argc, &argv, velantra::misc::Program::InitParams(), "", "", "");
  velantra::net::OpenSSLUtils::Init();
  velantra::misc::MemTracer::DumpTracesOnFailure();
  if (argc <= 1) PrintUsageAndDie("Insufficient arguments: " + std::to_string(argc));
  if (!FLAGS_velantra_azure_setup_params_file.empty()) {
    AzureTool::ParseJsonParams(FLAGS_velantra_azure_setup_params_file);
  }
  AzureTool::ResolveApplicationKey();
  CHECK(!FLAGS_kavix_cloud_azure_small_cluster_template_unmanaged.empty())
      << "Path to ARM template used for cluster creation needs to point to a valid local path";
  velantra::kavix::base::Error error;
  const std::string command = argv[1];
  {
    AzureTool tool;
    CHECK(!FLAGS_customer_azure_subscription_id.empty()) << "Need a valid Azure subscription id.";
    CHECK(!FLAGS_customer_azure_application_id.empty()) << "Need a valid Azure Application id.";
    CHECK(!FLAGS_customer_azure_application_key.empty()) << "Need a valid Azure Application key.";
    CHECK(!FLAGS_customer_azure_tenant_id.empty()) << "Need a valid Azure Tenant Id.";
    CHECK(!FLAGS_velantra_cloud_azure_domain_name.empty())
        << "Need a valid domain name for the cluster.";
    if (!tool.Initialize()) LOG(FATAL) << "Azure tool initialize failed.";
    const std::string& group = FLAGS_velantra_azure_resource_group;
    if (command == "validate") {
      tool.ValidateSubscription();
    } else if (command == "create_cluster") {
      VLOG(1) << "creating with kms? " << (FLAGS_velantra_azure_create_external_kms_for_vault ? 1 : 0);
      tool.CreateVelantraVMs(true);
    } else if (command == "destroy_cluster") {
      CHECK(!group.empty()) << "Please specify the Azure resource group.";
      tool.GCCloudCluster(group);
    } else if (command == "shutdown_cluster") {
      CHECK(!group.empty()) << "Please specify the Azure resource group.";
      tool.ShutdownCluster(group);
    } else if (command == "startup_cluster") {
      CHECK(!group.empty()) << "Please specify the Azure resource group.";
      tool.StartupCluster(group);
    } else if (command == "restart_cluster") {
      CHECK(!group.empty()) << "Please specify the Azure resource group.";
      tool.RestartCluster(group);
    } else if (command == "delete_vms") {
      CHECK(!group.empty()) << "Please specify the Azure resource group.";
      CHECK(!FLAGS_velantra_azure_vm_list_csv.empty())
          << "Please specify the list of comma separated VMs.";
      tool.DeleteVMs(group, FLAGS_velantra_azure_vm_list_csv);
    } else if (command == "create_vms") {
      tool.CreateVelantraVMs(false);
    } else {
      PrintUsageAndDie("Incorrect command");
    }
    error = tool.error();
  }
  // Last, after the tool's own shutdown lines.
  if (error.type() != velantra::kavix::base::ErrorProto::kNoError) {
    std::fprintf(stderr, "nimbrel %s failed: %s\n", command.c_str(), error.ToString().c_str());
    return kRequestFailedStatus;
  }
  return 0;
}
