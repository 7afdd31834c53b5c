// aws_cluster_road: one request of the AWS cluster manager per run, over a
// cluster description in protobuf text form. One line per progress text
// and one closing line, each naming the step ("AWS create_cluster: ...");
// exit status 0 when the request succeeded, 1 when it failed, 2 for bad
// input. The operations' own flags (templates, creator, ping, ivra_cli,
// cluster password file, waits) are taken as nimbrel would pass them.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include "kavix/cloud/cluster_manager_interface.h"
#include "kavix/cloud/connectors/aws/aws_connector.h"
#include "kavix/cloud/connectors/component_context.h"
#include "kavix/cloud/connectors/connector_context_factory.h"
#include "open_util/thread/event_driver.h"
#include "util/utils/secret_file.h"

DEFINE_string(step, "",
              "The request: create_cluster, shutdown_cluster, startup_cluster, restart_cluster, "
              "expand_cluster, remove_node or destroy_cluster.");
DEFINE_string(cluster_file, "", "The cluster description (CloudClusterInfo in text form).");
DEFINE_string(vm_ip_addresses, "",
              "For expand_cluster and remove_node: the nodes to add or remove, comma-separated "
              "(the description's own list otherwise).");
DEFINE_string(aws_access_key_id, "", "Access key id of the AWS credentials.");
DEFINE_string(aws_secret_access_key_file, "",
              "File holding the secret access key (mode 0600).");
DEFINE_string(external_target_secret_access_key_file, "",
              "File holding the external target's secret access key (mode 0600); only the "
              "layouts that register one need it.");
DEFINE_int64(step_timeout_secs, 900, "How long the request may take before the run gives up.");

namespace {

using velantra::kavix::base::Error;
using velantra::kavix::base::ErrorProto;
namespace cloud = velantra::kavix::cloud;

[[noreturn]] void Refuse(const std::string& text) {
  std::cerr << "aws_cluster_road: " << text << "\n";
  std::exit(2);
}

std::string Secret(const std::string& flag, const std::string& path) {
  if (path.empty()) Refuse("--" + flag + " is required");
  auto [value, err] = velantra::utils::ReadSecretFile(path);
  if (err) Refuse("--" + flag + ": " + err.text());
  return value;
}

cloud::CloudClusterInfo ReadDescription() {
  if (FLAGS_cluster_file.empty()) Refuse("--cluster_file is required");
  std::ifstream in(FLAGS_cluster_file);
  if (!in) Refuse("--cluster_file: cannot read \"" + FLAGS_cluster_file + "\"");
  std::stringstream text;
  text << in.rdbuf();
  // The parser's first complaint goes into our one line, not to its log.
  struct FirstError : google::protobuf::io::ErrorCollector {
    void AddError(int line, int column, const std::string& message) override {
      if (text.empty()) text = std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
    }
    std::string text;
  } error;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&error);
  cloud::CloudClusterInfo info;
  if (!parser.ParseFromString(text.str(), &info)) {
    Refuse("--cluster_file: \"" + FLAGS_cluster_file + "\" is not a cluster description (" +
           error.text + ")");
  }
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  gflags::SetUsageMessage("aws_cluster_road --step=STEP --cluster_file=FILE ...");
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);

  using Manager = cloud::ClusterManagerInterface;
  using Request = void (Manager::*)(const cloud::CloudClusterInfo*,
                                    Manager::ProgressReporter, Manager::DoneCallback);
  const std::map<std::string, Request> kRequests = {
      {"create_cluster", &Manager::CreateCloudCluster},
      {"shutdown_cluster", &Manager::ShutdownCloudCluster},
      {"startup_cluster", &Manager::StartupCloudCluster},
      {"restart_cluster", &Manager::RestartCloudCluster},
      {"expand_cluster", &Manager::CreateVelantraVMs},
      {"remove_node", &Manager::DeleteVelantraVMs},
      {"destroy_cluster", &Manager::GarbageCollectCloudCluster},
  };
  const auto request = kRequests.find(FLAGS_step);
  if (request == kRequests.end()) Refuse("--step: unknown step \"" + FLAGS_step + "\"");
  if (FLAGS_aws_access_key_id.empty()) Refuse("--aws_access_key_id is required");

  cloud::CloudClusterInfo info = ReadDescription();
  if (!FLAGS_vm_ip_addresses.empty()) {
    info.set_vm_ip_addresses(FLAGS_vm_ip_addresses);
    info.set_num_vms(1 + std::count(FLAGS_vm_ip_addresses.begin(), FLAGS_vm_ip_addresses.end(), ','));
  }
  if (!FLAGS_external_target_secret_access_key_file.empty()) {
    info.mutable_provider_cluster_info()
        ->mutable_aws_cluster_info()
        ->mutable_external_target()
        ->set_secret_access_key(Secret("external_target_secret_access_key_file",
                                       FLAGS_external_target_secret_access_key_file));
  }

  auto credentials = std::make_shared<cloud::Credentials>();
  auto* aws = credentials->mutable_aws_credentials();
  aws->set_access_key_id(FLAGS_aws_access_key_id);
  aws->set_secret_access_key(Secret("aws_secret_access_key_file", FLAGS_aws_secret_access_key_file));

  auto ed = std::make_shared<velantra::thread::EventDriver>(4, "", 1);
  auto component = std::make_shared<velantra::kavix::ComponentContext>();
  auto connector = std::make_shared<cloud::aws::AwsConnector>();
  auto factory = std::make_shared<cloud::ConnectorContextFactory>(component);
  component->aws_connector_getter = [connector] { return connector; };
  component->connector_factory_getter = [factory] { return factory; };
  factory.reset();
  cloud::ClusterManagerInterface::Params params;
  params.ed = ed;
  params.cloud_credentials = credentials;
  params.component_context = component;
  // The credentials' kind picks the AWS manager.
  std::shared_ptr<Manager> manager = Manager::CreatePtr(std::move(params));

  const std::string name = "AWS " + FLAGS_step;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error outcome;
  const auto finish = [&](Error e) {
    std::lock_guard<std::mutex> l(mu);
    outcome = std::move(e);
    done = true;
    cv.notify_all();
  };
  const auto wait = [&] {
    std::unique_lock<std::mutex> l(mu);
    const bool in_time = cv.wait_for(l, std::chrono::seconds(FLAGS_step_timeout_secs),
                                     [&] { return done; });
    done = false;
    return in_time;
  };
  const auto fail = [&](const std::string& text) {
    std::cout << name << " failed: " << text << std::endl;
    // Operations may still run: end without waiting for them.
    std::_Exit(1);
  };

  manager->Initialize(finish);
  if (!wait()) fail("the connector context was not ready in time");
  if (outcome.type() != ErrorProto::kNoError) fail("Initialize: " + outcome.ToString());

  (manager.get()->*request->second)(
      &info, [&name](std::string text) { std::cout << name << ": " << text << std::endl; },
      finish);
  if (!wait()) {
    fail("no answer within " + std::to_string(FLAGS_step_timeout_secs) + " s");
  }
  if (outcome.type() != ErrorProto::kNoError) fail(outcome.ToString());
  std::cout << name << ": done" << std::endl;
  manager.reset();
  // The factory and the record hold each other.
  component->connector_factory_getter = nullptr;
  // What queued closures still hold goes on this thread, not on a worker.
  ed->Shutdown();
  return 0;
}
