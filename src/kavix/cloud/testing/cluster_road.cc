#include "kavix/cloud/testing/cluster_road.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include <gflags/gflags.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include "kavix/cloud/cluster_manager_interface.h"
#include "kavix/cloud/connectors/connector_context_factory.h"
#include "open_util/thread/event_driver.h"
#include "util/utils/secret_file.h"

DEFINE_string(step, "",
              "The request: create_cluster, shutdown_cluster, startup_cluster, restart_cluster, "
              "expand_cluster, remove_node or destroy_cluster.");
DEFINE_string(cluster_file, "", "The cluster description (CloudClusterInfo in text form).");
DEFINE_int64(step_timeout_secs, 900, "How long the request may take before the run gives up.");

namespace velantra::kavix::cloud::road {

namespace {

using base::Error;
using base::ErrorProto;
using Manager = ClusterManagerInterface;
using Request = void (Manager::*)(const CloudClusterInfo*, Manager::ProgressReporter,
                                  Manager::DoneCallback);

const std::map<std::string, Request>& Requests() {
  static const std::map<std::string, Request> kRequests = {
      {"create_cluster", &Manager::CreateCloudCluster},
      {"shutdown_cluster", &Manager::ShutdownCloudCluster},
      {"startup_cluster", &Manager::StartupCloudCluster},
      {"restart_cluster", &Manager::RestartCloudCluster},
      {"expand_cluster", &Manager::CreateVelantraVMs},
      {"remove_node", &Manager::DeleteVelantraVMs},
      {"destroy_cluster", &Manager::GarbageCollectCloudCluster},
  };
  return kRequests;
}

}  // namespace

void Refuse(const std::string& text) {
  std::cerr << gflags::ProgramInvocationShortName() << ": " << text << "\n";
  std::exit(2);
}

void CheckStep() {
  if (!Requests().count(FLAGS_step)) Refuse("--step: unknown step \"" + FLAGS_step + "\"");
}

std::string Secret(const std::string& flag, const std::string& path) {
  if (path.empty()) Refuse("--" + flag + " is required");
  auto [value, err] = utils::ReadSecretFile(path);
  if (err) Refuse("--" + flag + ": " + err.text());
  return value;
}

CloudClusterInfo ReadDescription() {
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
  CloudClusterInfo info;
  if (!parser.ParseFromString(text.str(), &info)) {
    Refuse("--cluster_file: \"" + FLAGS_cluster_file + "\" is not a cluster description (" +
           error.text + ")");
  }
  return info;
}

int RunStep(const Road& road, const CloudClusterInfo& info) {
  CheckStep();
  const Request request = Requests().at(FLAGS_step);
  auto ed = std::make_shared<thread::EventDriver>(4, "", 1);
  auto component = std::make_shared<ComponentContext>();
  auto factory = std::make_shared<ConnectorContextFactory>(component);
  road.add_connector(component.get());
  component->connector_factory_getter = [factory] { return factory; };
  factory.reset();
  Manager::Params params;
  params.ed = ed;
  params.cloud_credentials = road.credentials;
  params.component_context = component;
  // The credentials' kind picks the manager.
  std::shared_ptr<Manager> manager = Manager::CreatePtr(std::move(params));

  const std::string name = road.cloud + " " + FLAGS_step;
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

  (manager.get()->*request)(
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

}  // namespace velantra::kavix::cloud::road
