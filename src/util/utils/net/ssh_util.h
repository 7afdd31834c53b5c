// Shell commands over SSH on many nodes at once, IPv4 and IPv6 alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>

#include "util/utils/err.h"

DECLARE_int32(default_ssh_connection_timeout_secs);
DECLARE_int32(max_num_concurrent_ssh_cmds);
DECLARE_string(ssh_known_hosts_file);

struct ssh_key_struct;

namespace velantra::utils::net {

// A parsed private key.
using Signer = std::shared_ptr<ssh_key_struct>;

// Client settings: the login methods in order and the host-key source.
struct SshClientConfig {
  std::string user;
  Signer key;                 // null: no key login
  bool password_auth = false;
  std::string password;       // offered only when not empty
  std::string known_hosts_file;
};

// Reads and parses the private key in `path`.
std::pair<Signer, Err> PrivateKeyFile(const std::string& path);

// Key login when the key file parses, password login when the password is
// not empty; host keys are checked against ssh_known_hosts_file, and an
// unknown or changed key refuses the login.
SshClientConfig Config(const std::string& user, const std::string& password,
                       const std::string& key_path);

struct Result {
  bool CommandCompleted = false;
  int Rv = 0;
  std::string Stdout;
  std::string Stderr;
  Err err;
  bool Success() const { return Rv == 0 && !err; }
};

Result ExecCommandDualIpStack(const std::string& cmd, const std::string& ip,
                              const SshClientConfig& config, int timeout_secs,
                              bool skip_ip_parsing, const std::vector<int>& ports = {});

// One result per address, in the addresses' order; at most
// max_num_concurrent_ssh_cmds sessions at a time.
std::vector<Result> ExecuteDualIpStack(const std::string& cmd, const std::vector<std::string>& ips,
                                       const SshClientConfig& config, int timeout_secs,
                                       bool skip_ip_parsing, const std::vector<int>& ports = {});
// Command i runs on address i.
std::vector<Result> ExecuteMixedDualIpStack(const std::vector<std::string>& cmds,
                                            const std::vector<std::string>& ips,
                                            const SshClientConfig& config, int timeout_secs,
                                            bool skip_ip_parsing,
                                            const std::vector<int>& ports = {});

// The most sessions that were open at once so far (for tests).
int PeakConcurrentSessionsForTesting();
void ResetPeakConcurrentSessionsForTesting();

}  // namespace velantra::utils::net
