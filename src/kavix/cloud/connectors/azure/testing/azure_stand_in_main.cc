// The Azure stand-in as a program: serves until stopped and tells where it
// listens and which CA file and connect-to list clients should use.

#include <csignal>
#include <iostream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"

DEFINE_string(azure_stand_in_dir, "", "Folder for the CA file and the connect-to list.");
DEFINE_string(azure_stand_in_fault_script, "", "File of scripted faults, one a line.");
DEFINE_string(azure_stand_in_client_secret, "", "Client secret the token services accept; "
              "empty: the built-in test value.");

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  velantra::kavix::cloud::azure::testing::AzureStandIn::Options options;
  options.dir = FLAGS_azure_stand_in_dir;
  if (!FLAGS_azure_stand_in_client_secret.empty()) {
    options.client_secret = FLAGS_azure_stand_in_client_secret;
  }
  velantra::kavix::cloud::azure::testing::AzureStandIn stand_in(options);
  if (!FLAGS_azure_stand_in_fault_script.empty() &&
      !stand_in.LoadFaultScript(FLAGS_azure_stand_in_fault_script)) {
    LOG(ERROR) << "Cannot read " << FLAGS_azure_stand_in_fault_script;
    return 1;
  }
  std::cout << "port=" << stand_in.port() << "\nca_file=" << stand_in.ca_file()
            << "\nconnect_to=" << stand_in.ConnectToList() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
