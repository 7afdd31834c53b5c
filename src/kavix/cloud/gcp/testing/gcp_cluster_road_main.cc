// gcp_cluster_road: one request of the GCP cluster manager per run, over a
// cluster description in protobuf text form (kavix/cloud/testing/
// cluster_road.h: its lines, exit statuses and refusals). The service
// account's key comes from an owner-only file; the operations' own flags
// (gcloud and gsutil commands, the cluster programs, the cluster password
// file, waits) are taken as they stand.

#include <memory>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/gcp_connector.h"
#include "kavix/cloud/testing/cluster_road.h"

DEFINE_string(gcp_project_id, "", "Project of the service account.");
DEFINE_string(gcp_client_email, "", "E-mail address of the service account.");
DEFINE_string(gcp_private_key_file, "",
              "File holding the service account's private key in PEM form (mode 0600).");
DEFINE_int32(num_vms, 0, "For expand_cluster: how many nodes to add (the description's otherwise).");
DEFINE_string(vm_names, "",
              "For remove_node: the node VMs to delete, comma-separated (every node of the "
              "cluster otherwise).");

int main(int argc, char** argv) {
  gflags::SetUsageMessage("gcp_cluster_road --step=STEP --cluster_file=FILE ...");
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  namespace cloud = velantra::kavix::cloud;
  namespace road = cloud::road;

  road::CheckStep();
  if (FLAGS_gcp_project_id.empty()) road::Refuse("--gcp_project_id is required");
  if (FLAGS_gcp_client_email.empty()) road::Refuse("--gcp_client_email is required");
  if (FLAGS_num_vms < 0) road::Refuse("--num_vms: " + std::to_string(FLAGS_num_vms) + " is negative");
  cloud::CloudClusterInfo info = road::ReadDescription();
  if (FLAGS_num_vms > 0) info.set_num_vms(FLAGS_num_vms);
  for (size_t from = 0; !FLAGS_vm_names.empty() && from <= FLAGS_vm_names.size();) {
    size_t comma = FLAGS_vm_names.find(',', from);
    if (comma == std::string::npos) comma = FLAGS_vm_names.size();
    if (comma == from) road::Refuse("--vm_names: an empty name in \"" + FLAGS_vm_names + "\"");
    info.add_vm_vec(FLAGS_vm_names.substr(from, comma - from));
    from = comma + 1;
  }

  road::Road gcp;
  gcp.cloud = "GCP";
  gcp.credentials = std::make_shared<cloud::Credentials>();
  auto* account = gcp.credentials->mutable_gcp_credentials();
  account->set_type("service_account");
  account->set_project_id(FLAGS_gcp_project_id);
  account->set_client_email_address(FLAGS_gcp_client_email);
  account->set_encrypted_client_private_key(
      road::Secret("gcp_private_key_file", FLAGS_gcp_private_key_file));
  gcp.add_connector = [](velantra::kavix::ComponentContext* component) {
    auto connector = std::make_shared<cloud::gcp::GcpConnector>();
    component->gcp_connector_getter = [connector] { return connector; };
  };
  return road::RunStep(gcp, info);
}
