// SSH with the cluster defaults: the cluster account from settings and the
// port of the local SSH server's configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>

#include "util/utils/net/ssh_util.h"

DECLARE_string(default_cluster_username);
DECLARE_string(default_private_ssh_key_path);
DECLARE_string(default_cluster_password);
DECLARE_string(default_cluster_password_file);
DECLARE_string(default_vm_username);
DECLARE_string(default_vm_password);
DECLARE_string(default_vm_password_file);
DECLARE_string(sshd_config_path);

namespace velantra::utils::net {

class ClusterSshUtilServicer {
 public:
  virtual ~ClusterSshUtilServicer() = default;
  virtual std::vector<Result> Execute(const std::string& cmd, const std::vector<std::string>& ips,
                                      int timeout_secs, const std::vector<int>& ports = {}) = 0;
};

class ClusterSshUtils : public ClusterSshUtilServicer {
 public:
  std::vector<Result> Execute(const std::string& cmd, const std::vector<std::string>& ips,
                              int timeout_secs, const std::vector<int>& ports = {}) override;
};

// The process's servicer, a ClusterSshUtils from start-up on.
ClusterSshUtilServicer& SshUtilsServ();

// With the cluster account; the port from GetSshPort() when none is given.
std::vector<Result> ClusterExecuteDualIpStack(const std::string& cmd,
                                              const std::vector<std::string>& ips,
                                              int timeout_secs, bool skip_ip_parsing,
                                              const std::vector<int>& ports = {});

// The last "Port N" line of the SSH server's configuration (22 as soon as a
// line names 22; 22 when there is none or the file cannot be read).
int32_t GetSshPort();
// The same over a configuration text.
int32_t SshPortFromConfig(const std::string& text);

// The cluster password: the flag, its 0600 file, VELANTRA_CLUSTER_PASSWORD,
// or empty.
std::string ClusterPassword();

// The default key path as worked out at start-up.
std::string DefaultPrivateSshKeyPath();

}  // namespace velantra::utils::net
