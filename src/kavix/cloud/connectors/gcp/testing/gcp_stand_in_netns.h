#pragma once

// The GCP stand-in program in a network namespace that has only loopback
// (and a mount namespace whose /etc/hosts sends the storage host there),
// for running real command-line tools offline. `ns()` prefixes a command
// so that it runs inside.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp::testing {

class StandInProgramInNetns {
 public:
  // Empty when it serves; else why not (the caller skips or fails).
  std::string Start(const std::string& program, const std::string& dir,
                    const TestServiceAccount& account) {
    dir_ = dir;
    std::ofstream(dir + "/hosts") << "127.0.0.1 localhost storage.googleapis.com\n";
    const std::string ns_pid_file = dir + "/ns.pid";
    // `exec` lets sleep keep the pid that `echo $$` wrote, so the file names the process that
    // holds the namespaces. The trailing `&` hides a failure of unshare from system(); it shows
    // only as a pid file that never fills. After 300 seconds the holder exits and nsenter has no
    // target left.
    if (std::system(("(unshare -rnm sh -c 'ip link set lo up && mount --bind " + dir +
                     "/hosts /etc/hosts && echo $$ > " + ns_pid_file +
                     " && exec sleep 300' > /dev/null 2>&1 &)")
                        .c_str()) != 0) {
      return "cannot make a network namespace (unshare -rnm)";
    }
    for (int i = 0; i < 200 && ns_pid_.empty(); ++i) {
      ns_pid_ = ReadTextFile(ns_pid_file);
      if (ns_pid_.empty()) usleep(10000);
    }
    while (!ns_pid_.empty() && ns_pid_.back() == '\n') ns_pid_.pop_back();
    if (ns_pid_.empty()) return "cannot make a network namespace (unshare -rnm)";
    ns_ = "nsenter -t " + ns_pid_ + " -U -n -m --preserve-credentials ";
    std::ofstream(dir + "/pub.pem") << account.public_pem();
    const std::string standin_dir = dir + "/standin";
    // The launch is in the background, so system() sees the status of the last echo. A program
    // that fails to come up is noticed by the wait below, which returns its stderr.
    if (std::system(("mkdir -p " + standin_dir + " && " + ns_ + program +
                     " --gcp_stand_in_dir=" + standin_dir + " --gcp_stand_in_accounts=" +
                     account.email() + "=" + dir + "/pub.pem --gcp_stand_in_request_log=" +
                     request_log() + " > " + dir + "/standin.out 2> " + dir +
                     "/standin.err & echo $! > " + dir + "/standin.pid")
                        .c_str()) != 0) {
      return "cannot start " + program;
    }
    // Waits up to about 5 seconds (500 times 10 ms). Requiring the newline keeps a half-written
    // URL from being taken.
    for (int i = 0; i < 500 && token_url_.empty(); ++i) {
      const std::string out = ReadTextFile(dir + "/standin.out");
      const size_t at = out.find("token_url_loopback=");
      if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
        token_url_ = out.substr(at + 19, out.find('\n', at) - at - 19);
        const size_t port_at = out.find("port=");
        port_ = out.substr(port_at + 5, out.find('\n', port_at) - port_at - 5);
      } else {
        usleep(10000);
      }
    }
    if (token_url_.empty()) return "the stand-in did not start: " + ReadTextFile(dir + "/standin.err");
    return "";
  }

  ~StandInProgramInNetns() {
    // Start() sets dir_ first, so an empty one means that nothing was launched.
    if (dir_.empty()) return;
    std::system(("kill $(cat " + dir_ + "/standin.pid) " + ns_pid_ + " 2> /dev/null").c_str());
  }

  const std::string& ns() const { return ns_; }
  const std::string& port() const { return port_; }
  // "https://127.0.0.1:<port>/o/oauth2/token"
  const std::string& token_url() const { return token_url_; }
  std::string ca_file() const { return dir_ + "/standin/ca.pem"; }
  // One JSON line per request, tokens masked.
  std::string request_log() const { return dir_ + "/requests.log"; }

 private:
  std::string dir_;
  std::string ns_pid_;
  std::string ns_;
  std::string port_;
  std::string token_url_;
};

}  // namespace velantra::kavix::cloud::gcp::testing
