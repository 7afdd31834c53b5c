// The GCP stand-in as a program: serves until stopped and tells where it
// listens and which CA file and connect-to list clients should use.

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"

DEFINE_string(gcp_stand_in_dir, "", "Folder for the CA file and the connect-to list.");
DEFINE_string(gcp_stand_in_fault_script, "", "File of scripted faults, one a line.");
DEFINE_string(gcp_stand_in_accounts, "",
              "Service accounts it accepts: EMAIL=PUBLIC_KEY_PEM_FILE separated by commas.");
DEFINE_string(gcp_stand_in_token_url, "https://accounts.google.com/o/oauth2/token",
              "The token endpoint's URL as clients name it (the JWT's audience).");
DEFINE_string(gcp_stand_in_request_log, "",
              "File that gets one JSON line per request, tokens and JWTs masked.");

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  using velantra::kavix::cloud::gcp::testing::GcpStandIn;
  GcpStandIn::Options options;
  options.dir = FLAGS_gcp_stand_in_dir;
  options.token_url = FLAGS_gcp_stand_in_token_url;
  options.request_log = FLAGS_gcp_stand_in_request_log;
  for (const auto& entry :
       velantra::kavix::cloud::testing::SplitText(FLAGS_gcp_stand_in_accounts, ',', true)) {
    const size_t eq = entry.find('=');
    std::ifstream in(eq == std::string::npos ? "" : entry.substr(eq + 1));
    std::stringstream pem;
    pem << in.rdbuf();
    if (eq == std::string::npos || !in || pem.str().empty()) {
      std::cerr << "--gcp_stand_in_accounts: expected EMAIL=PUBLIC_KEY_FILE, got \"" << entry
                << "\"\n";
      return 1;
    }
    options.accounts[entry.substr(0, eq)] = pem.str();
  }
  GcpStandIn stand_in(options);
  std::string error;
  if (!FLAGS_gcp_stand_in_fault_script.empty() &&
      !stand_in.LoadFaultScript(FLAGS_gcp_stand_in_fault_script, &error)) {
    std::cerr << "--gcp_stand_in_fault_script: " << error << "\n";
    return 1;
  }
  std::cout << "port=" << stand_in.port() << "\nca_file=" << stand_in.ca_file()
            << "\nconnect_to=" << stand_in.ConnectToList()
            << "\ntoken_url_loopback=" << stand_in.LoopbackTokenUrl() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
