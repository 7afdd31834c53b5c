// The Azure stand-in as a program: serves until stopped and tells where it
// listens and which CA file and connect-to list clients should use. SIGUSR1
// writes what it holds to <dir>/state.json.

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"

DEFINE_string(azure_stand_in_dir, "", "Folder for the CA file and the connect-to list.");
DEFINE_string(azure_stand_in_fault_script, "", "File of scripted faults, one a line.");
DEFINE_string(azure_stand_in_client_secret, "", "Client secret the token services accept; "
              "empty: the built-in test value.");
DEFINE_int32(azure_stand_in_node_port, 0,
             "Port a running VM listens on at its private address (0: none).");
DEFINE_bool(azure_stand_in_run_scripts, false,
            "Run commands run their script under /bin/sh instead of canned outputs.");
DEFINE_string(azure_stand_in_vpn, "",
              "The VPN network to seed: resource group, network, subnet and address prefix, "
              "separated by commas.");
DEFINE_string(azure_stand_in_deployment_states, "",
              "States the first deployment reports in turn, separated by commas; further ones "
              "follow after a ';'.");
DEFINE_string(azure_stand_in_request_log, "",
              "File that gets one JSON line per request (method, url, headers, body, status, "
              "reply), secrets masked.");
DEFINE_string(azure_stand_in_token_reply, "",
              "How the token services answer: empty (normally) or \"other_audience\" (tokens "
              "good for another audience than asked).");
DEFINE_bool(azure_stand_in_stale_list_keys, false,
            "listKeys answers keys that are no longer the accounts' own.");
DEFINE_string(azure_stand_in_secrets_file, "",
              "File that SIGUSR1 fills with every secret the stand-in handed out, one a line "
              "(for tests that look for leaks).");
DEFINE_string(azure_stand_in_dead_nodes, "",
              "Addresses of VMs that never run, separated by commas.");

namespace {
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, sep);) out.push_back(piece);
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  const sigset_t set = velantra::kavix::cloud::testing::BlockStandInSignals();
  using velantra::kavix::cloud::azure::testing::AzureStandIn;
  AzureStandIn::Options options;
  options.dir = FLAGS_azure_stand_in_dir;
  options.node_port = FLAGS_azure_stand_in_node_port;
  options.run_scripts = FLAGS_azure_stand_in_run_scripts;
  options.request_log = FLAGS_azure_stand_in_request_log;
  if (!FLAGS_azure_stand_in_client_secret.empty()) {
    options.client_secret = FLAGS_azure_stand_in_client_secret;
  }
  AzureStandIn stand_in(options);
  if (!FLAGS_azure_stand_in_fault_script.empty() &&
      !stand_in.LoadFaultScript(FLAGS_azure_stand_in_fault_script)) {
    LOG(ERROR) << "Cannot read " << FLAGS_azure_stand_in_fault_script;
    return 1;
  }
  if (!FLAGS_azure_stand_in_vpn.empty()) {
    const auto vpn = Split(FLAGS_azure_stand_in_vpn, ',');
    if (vpn.size() != 4) {
      LOG(ERROR) << "--azure_stand_in_vpn needs four values: " << FLAGS_azure_stand_in_vpn;
      return 1;
    }
    stand_in.SeedVpnNetwork(vpn[0], vpn[1], vpn[2], vpn[3]);
  }
  for (const auto& script : Split(FLAGS_azure_stand_in_deployment_states, ';')) {
    stand_in.ScriptDeploymentStates(Split(script, ','));
  }
  if (FLAGS_azure_stand_in_token_reply == "other_audience") {
    stand_in.SetTokenReply(AzureStandIn::TokenReply::kOtherAudience);
  } else if (!FLAGS_azure_stand_in_token_reply.empty()) {
    LOG(ERROR) << "Unknown --azure_stand_in_token_reply: " << FLAGS_azure_stand_in_token_reply;
    return 1;
  }
  stand_in.SetStaleListKeys(FLAGS_azure_stand_in_stale_list_keys);
  if (!FLAGS_azure_stand_in_dead_nodes.empty()) {
    const auto dead = Split(FLAGS_azure_stand_in_dead_nodes, ',');
    stand_in.SetDeadNodes(std::set<std::string>(dead.begin(), dead.end()));
  }
  std::cout << "port=" << stand_in.port() << "\nca_file=" << stand_in.ca_file()
            << "\nconnect_to=" << stand_in.ConnectToList() << std::endl;
  while (true) {
    const int sig = velantra::kavix::cloud::testing::NextSignal(set);
    if (sig != SIGUSR1) break;
    stand_in.SyncNodeListeners();
    // The secrets first: a reader waits for state.json.
    if (!FLAGS_azure_stand_in_secrets_file.empty()) {
      {
        std::ofstream out(FLAGS_azure_stand_in_secrets_file + ".tmp");
        for (const auto& secret : stand_in.KnownSecrets()) out << secret << "\n";
      }
      std::rename((FLAGS_azure_stand_in_secrets_file + ".tmp").c_str(),
                  FLAGS_azure_stand_in_secrets_file.c_str());
    }
    const std::string path = stand_in.ca_file().substr(0, stand_in.ca_file().rfind('/')) + "/state.json";
    {
      std::ofstream(path + ".tmp") << stand_in.StateSummaryJson() << "\n";
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
  }
  return 0;
}
