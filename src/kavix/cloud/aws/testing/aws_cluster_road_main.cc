// aws_cluster_road: one request of the AWS cluster manager per run, over a
// cluster description in protobuf text form (kavix/cloud/testing/
// cluster_road.h: its lines, exit statuses and refusals). The operations'
// own flags (templates, creator, ping, ivra_cli, cluster password file,
// waits) are taken as nimbrel would pass them.

#include <algorithm>
#include <memory>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/aws_connector.h"
#include "kavix/cloud/testing/cluster_road.h"

DEFINE_string(vm_ip_addresses, "",
              "For expand_cluster and remove_node: the nodes to add or remove, comma-separated "
              "(the description's own list otherwise).");
DEFINE_string(aws_access_key_id, "", "Access key id of the AWS credentials.");
DEFINE_string(aws_secret_access_key_file, "",
              "File holding the secret access key (mode 0600).");
DEFINE_string(external_target_secret_access_key_file, "",
              "File holding the external target's secret access key (mode 0600); only the "
              "layouts that register one need it.");

int main(int argc, char** argv) {
  gflags::SetUsageMessage("aws_cluster_road --step=STEP --cluster_file=FILE ...");
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  namespace cloud = velantra::kavix::cloud;
  namespace road = cloud::road;

  road::CheckStep();
  if (FLAGS_aws_access_key_id.empty()) road::Refuse("--aws_access_key_id is required");
  cloud::CloudClusterInfo info = road::ReadDescription();
  if (!FLAGS_vm_ip_addresses.empty()) {
    info.set_vm_ip_addresses(FLAGS_vm_ip_addresses);
    info.set_num_vms(1 + std::count(FLAGS_vm_ip_addresses.begin(), FLAGS_vm_ip_addresses.end(), ','));
  }
  if (!FLAGS_external_target_secret_access_key_file.empty()) {
    info.mutable_provider_cluster_info()
        ->mutable_aws_cluster_info()
        ->mutable_external_target()
        ->set_secret_access_key(road::Secret("external_target_secret_access_key_file",
                                             FLAGS_external_target_secret_access_key_file));
  }

  road::Road aws;
  aws.cloud = "AWS";
  aws.credentials = std::make_shared<cloud::Credentials>();
  auto* keys = aws.credentials->mutable_aws_credentials();
  keys->set_access_key_id(FLAGS_aws_access_key_id);
  keys->set_secret_access_key(
      road::Secret("aws_secret_access_key_file", FLAGS_aws_secret_access_key_file));
  aws.add_connector = [](velantra::kavix::ComponentContext* component) {
    auto connector = std::make_shared<cloud::aws::AwsConnector>();
    component->aws_connector_getter = [connector] { return connector; };
  };
  return road::RunStep(aws, info);
}
