// The GCP stand-in as a program: serves until stopped and tells where it
// listens and which CA file and connect-to list clients should use. On
// SIGUSR1 it writes what it holds (GcpStandIn::StateJson) to state.json in
// its folder, and every token and JWT it has seen to the secrets file.

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"

// When empty, no state.json is written on SIGUSR1.
DEFINE_string(gcp_stand_in_dir, "", "Folder for the CA file and the connect-to list.");
DEFINE_string(gcp_stand_in_fault_script, "", "File of scripted faults, one a line.");
DEFINE_string(gcp_stand_in_accounts, "",
              "Service accounts it accepts: EMAIL=PUBLIC_KEY_PEM_FILE separated by commas.");
DEFINE_string(gcp_stand_in_token_url, "https://accounts.google.com/o/oauth2/token",
              "The token endpoint's URL as clients name it (the JWT's audience).");
DEFINE_string(gcp_stand_in_request_log, "",
              "File that gets one JSON line per request, tokens and JWTs masked.");
DEFINE_string(gcp_stand_in_subnetworks, "",
              "Subnetworks: PROJECT/REGION/NAME/GATEWAY/CIDR_RANGE, separated by ';'.");
// "p/z/vm1=c1" seeds vm1 with c1 as its cluster name.
DEFINE_string(gcp_stand_in_instances, "",
              "Running VMs of a cluster: PROJECT/ZONE/NAME=CLUSTER (its velantra-cluster-name "
              "metadata), separated by ';'.");
DEFINE_string(gcp_stand_in_images, "", "Ready images: PROJECT/NAME, separated by ';'.");
DEFINE_int32(gcp_stand_in_insert_running_reads, 2,
             "Reads of an inserted VM before it shows RUNNING (-1: it never runs).");
DEFINE_string(gcp_stand_in_tool_token_file, "",
              "File (mode 0600) that gets a token for the command-line tools' stand-ins.");
// When empty, SIGUSR1 writes no secrets.
DEFINE_string(gcp_stand_in_secrets_file, "",
              "File (mode 0600) that gets, on SIGUSR1, every token and JWT seen, one a line.");

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  return velantra::kavix::cloud::testing::SplitText(text, sep, true);
}

// Writes `text` whole under another name first: a reader never sees half.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string tmp = path + ".new";
  // The unnamed stream is closed at the end of this statement, so the text is written out before
  // the mode is set and the file renamed.
  std::ofstream(tmp) << text;
  ::chmod(tmp.c_str(), mode);
  // On POSIX the rename replaces the old file in one step, which needs both names in the same
  // folder; the suffix on the same path ensures that.
  std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  const sigset_t set = velantra::kavix::cloud::testing::BlockStandInSignals();
  using velantra::kavix::cloud::gcp::testing::GcpStandIn;
  GcpStandIn::Options options;
  options.dir = FLAGS_gcp_stand_in_dir;
  options.token_url = FLAGS_gcp_stand_in_token_url;
  options.request_log = FLAGS_gcp_stand_in_request_log;
  for (const auto& entry :
       velantra::kavix::cloud::testing::SplitText(FLAGS_gcp_stand_in_accounts, ',', true)) {
    const size_t eq = entry.find('=');
    // Without a "=" the empty name fails to open, and the test below reports the entry. An
    // unreadable file and an empty one are refused there too.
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
  // Takes the options as they are now, so the accounts must be filled in first.
  GcpStandIn stand_in(options);
  std::string error;
  if (!FLAGS_gcp_stand_in_fault_script.empty() &&
      !stand_in.LoadFaultScript(FLAGS_gcp_stand_in_fault_script, &error)) {
    std::cerr << "--gcp_stand_in_fault_script: " << error << "\n";
    return 1;
  }
  using velantra::kavix::cloud::gcp::testing::GcpDiskFamily;
  for (const auto& entry : Split(FLAGS_gcp_stand_in_subnetworks, ';')) {
    auto w = Split(entry, '/');
    if (w.size() != 6) {
      std::cerr << "--gcp_stand_in_subnetworks: expected PROJECT/REGION/NAME/GATEWAY/CIDR_RANGE, "
                   "got \"" << entry << "\"\n";
      return 1;
    }
    stand_in.PutResource("compute/v1/projects/" + w[0] + "/regions/" + w[1] + "/subnetworks",
                         "{\"name\": \"" + w[2] + "\", \"gatewayAddress\": \"" + w[3] +
                             "\", \"ipCidrRange\": \"" + w[4] + "/" + w[5] + "\"}");
  }
  for (const auto& entry : Split(FLAGS_gcp_stand_in_instances, ';')) {
    const size_t eq = entry.find('=');
    // With no "=" this takes the whole entry, which is harmless as the next test refuses it before
    // eq is used again.
    const auto w = Split(entry.substr(0, eq), '/');
    if (eq == std::string::npos || w.size() != 3) {
      std::cerr << "--gcp_stand_in_instances: expected PROJECT/ZONE/NAME=CLUSTER, got \"" << entry
                << "\"\n";
      return 1;
    }
    GcpDiskFamily::Instance vm;
    vm.project = w[0];
    vm.zone = w[1];
    vm.name = w[2];
    // Split at the first "=", so a cluster name may hold further ones.
    vm.metadata.push_back({"velantra-cluster-name", entry.substr(eq + 1)});
    stand_in.disks().SetInstance(vm);
  }
  for (const auto& entry : Split(FLAGS_gcp_stand_in_images, ';')) {
    const auto w = Split(entry, '/');
    if (w.size() != 2) {
      std::cerr << "--gcp_stand_in_images: expected PROJECT/NAME, got \"" << entry << "\"\n";
      return 1;
    }
    stand_in.AddImage(w[0], w[1]);
  }
  // Concerns VMs inserted through the API; the ones seeded above were set directly.
  stand_in.disks().set_insert_running_reads(FLAGS_gcp_stand_in_insert_running_reads);
  // Written before the lines below are printed, so whoever waits for them finds the token file in
  // place.
  if (!FLAGS_gcp_stand_in_tool_token_file.empty()) {
    WriteFile(FLAGS_gcp_stand_in_tool_token_file, stand_in.IssueToolToken(), 0600);
  }
  // Printed once the seeding is done. The std::endl flushes, without which a parent reading
  // through a pipe might wait for these lines indefinitely.
  std::cout << "port=" << stand_in.port() << "\nca_file=" << stand_in.ca_file()
            << "\nconnect_to=" << stand_in.ConnectToList()
            << "\ntoken_url_loopback=" << stand_in.LoopbackTokenUrl() << std::endl;
  for (;;) {
    const int sig = velantra::kavix::cloud::testing::NextSignal(set);
    // Signals other than SIGUSR1 that NextSignal returns end the program with 0.
    if (sig != SIGUSR1) return 0;
    // Both files are written anew each time, so they show the state at the latest SIGUSR1 and not
    // a log. Secrets go first, state.json second.
    if (!FLAGS_gcp_stand_in_secrets_file.empty()) {
      std::string lines;
      for (const auto& secret : stand_in.KnownSecrets()) lines += secret + "\n";
      WriteFile(FLAGS_gcp_stand_in_secrets_file, lines, 0600);
    }
    if (!stand_in.options().dir.empty()) {
      WriteFile(stand_in.options().dir + "/state.json", stand_in.StateJson() + "\n", 0644);
    }
  }
}
