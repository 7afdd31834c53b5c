// The management service's stand-in as a program: serves until stopped and
// tells where it listens and which CA file and connect-to list clients take.

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "qa/lib/swaggerConnector/testing/mgmt_stand_in.h"

DEFINE_string(mgmt_stand_in_dir, "", "Folder for the CA file and the connect-to list.");
DEFINE_string(mgmt_stand_in_hosts, "localhost",
              "Host names it serves on port 443 (comma-separated; the certificate's names).");
DEFINE_string(mgmt_stand_in_base_path, "/ivraservices/api/v1", "Where the operations' paths start.");
DEFINE_string(mgmt_stand_in_fault_script, "", "File of scripted faults, one a line.");
DEFINE_string(mgmt_stand_in_request_log, "", "File that gets one JSON line per request, masked.");
DEFINE_string(mgmt_stand_in_bearer_token_file, "",
              "File holding the access token every request must carry (empty: none may).");

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  const sigset_t set = velantra::kavix::cloud::testing::BlockStandInSignals();
  namespace cloud_testing = velantra::kavix::cloud::testing;
  velantra::qa::swagger::testing::MgmtStandIn::Options options;
  options.dir = FLAGS_mgmt_stand_in_dir;
  options.hosts = cloud_testing::SplitText(FLAGS_mgmt_stand_in_hosts, ',', true);
  options.base_path = FLAGS_mgmt_stand_in_base_path;
  options.request_log = FLAGS_mgmt_stand_in_request_log;
  if (options.hosts.empty()) {
    std::cerr << "--mgmt_stand_in_hosts: no host name\n";
    return 1;
  }
  if (options.base_path.empty() || options.base_path[0] != '/') {
    std::cerr << "--mgmt_stand_in_base_path: must start with \"/\"\n";
    return 1;
  }
  if (!FLAGS_mgmt_stand_in_bearer_token_file.empty()) {
    std::ifstream in(FLAGS_mgmt_stand_in_bearer_token_file);
    std::stringstream text;
    text << in.rdbuf();
    options.bearer_token = text.str();
    while (!options.bearer_token.empty() &&
           (options.bearer_token.back() == '\n' || options.bearer_token.back() == '\r')) {
      options.bearer_token.pop_back();
    }
    if (!in || options.bearer_token.empty()) {
      std::cerr << "--mgmt_stand_in_bearer_token_file: cannot read a token from "
                << FLAGS_mgmt_stand_in_bearer_token_file << "\n";
      return 1;
    }
  }
  velantra::qa::swagger::testing::MgmtStandIn server(options);
  std::string error;
  if (!FLAGS_mgmt_stand_in_fault_script.empty() &&
      !server.LoadFaultScript(FLAGS_mgmt_stand_in_fault_script, &error)) {
    std::cerr << "--mgmt_stand_in_fault_script: " << error << "\n";
    return 1;
  }
  std::cout << "port=" << server.port() << "\nca_file=" << server.ca_file()
            << "\nconnect_to=" << server.ConnectToList() << "\nbase_url=" << server.BaseUrl()
            << std::endl;
  cloud_testing::NextSignal(set);
  return 0;
}
