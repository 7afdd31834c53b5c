#include "util/utils/net/cluster_ssh_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <glog/logging.h>

#include "util/utils/ip_util.h"
#include "util/utils/program_services.h"
#include "util/utils/secret_file.h"

namespace velantra::utils::net {

std::string DefaultPrivateSshKeyPath() {
  if (BuildInfo().build_type == "qa") {
    const char* top = std::getenv("TOP");
    std::string t = top ? top : "";
    if (!t.empty() && t.back() != '/') t += '/';
    std::string path = t + "main/kavix/installer/rpm/trevo/ssh_keys/id_rsa";
    if (RegularFileExists(path)) {
      if (::chmod(path.c_str(), 0600) != 0) {
        LOG(ERROR) << "Error setting SSH key file mode: " << std::strerror(errno);
      }
      return path;
    }
  }
  return "/home/velantra/.ssh/id_rsa";
}

}  // namespace velantra::utils::net

namespace {
const std::string kDefaultKeyPath = velantra::utils::net::DefaultPrivateSshKeyPath();
}  // namespace

DEFINE_string(default_cluster_username, "velantra", "Default cluster username to use.");
DEFINE_string(default_private_ssh_key_path, kDefaultKeyPath,
              "Path to the default private SSH key to use.");
DEFINE_string(default_cluster_password, "", "Default cluster password to use.");
DEFINE_string(default_cluster_password_file, "",
              "File holding the default cluster password (mode 0600); used when "
              "-default_cluster_password is not given. Also VELANTRA_CLUSTER_PASSWORD.");
DEFINE_string(default_vm_username, "root", "Default vm username to use.");
DEFINE_string(default_vm_password, "", "Default vm password to use.");
DEFINE_string(default_vm_password_file, "",
              "File holding the default vm password (mode 0600); used when -default_vm_password "
              "is not given. Also VELANTRA_VM_PASSWORD.");
DEFINE_string(sshd_config_path, "/etc/ssh/sshd_config",
              "Configuration file of the local SSH server, read for its port.");

namespace velantra::utils::net {

std::string ClusterPassword() {
  auto [pw, err] = ResolveSecret(FLAGS_default_cluster_password,
                                 FLAGS_default_cluster_password_file,
                                 "VELANTRA_CLUSTER_PASSWORD", "");
  if (err) LOG(ERROR) << err.text();
  return pw;
}

int32_t SshPortFromConfig(const std::string& text) {
  static const std::regex kPort(R"(Port \s*(\d+))");
  std::istringstream in(text);
  int32_t port = 22;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Port")) continue;
    std::smatch m;
    if (!std::regex_search(line, m, kPort)) continue;
    char* end = nullptr;
    errno = 0;
    const std::string digits = m[1].str();
    long v = std::strtol(digits.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > INT32_MAX) continue;
    if (v == 22) {
      LOG(INFO) << "Returning sshPort 22";
      return 22;
    }
    port = static_cast<int32_t>(v);
    found = true;
  }
  if (!found) port = 22;
  LOG(INFO) << "sshPort " << port;
  return port;
}

int32_t GetSshPort() {
  std::ifstream in(FLAGS_sshd_config_path);
  if (!in) {
    LOG(WARNING) << "ssh config read failed open " << FLAGS_sshd_config_path << ": "
                 << std::strerror(errno);
    return 22;
  }
  std::stringstream s;
  s << in.rdbuf();
  return SshPortFromConfig(s.str());
}

std::vector<Result> ClusterExecuteDualIpStack(const std::string& cmd,
                                              const std::vector<std::string>& ips,
                                              int timeout_secs, bool skip_ip_parsing,
                                              const std::vector<int>& ports) {
  SshClientConfig config =
      Config(FLAGS_default_cluster_username, ClusterPassword(), FLAGS_default_private_ssh_key_path);
  std::vector<int> p = ports;
  if (p.empty()) p.push_back(GetSshPort());
  return ExecuteDualIpStack(cmd, ips, config, timeout_secs, skip_ip_parsing, p);
}

std::vector<Result> ClusterSshUtils::Execute(const std::string& cmd,
                                             const std::vector<std::string>& ips,
                                             int timeout_secs, const std::vector<int>& ports) {
  return ClusterExecuteDualIpStack(cmd, ips, timeout_secs, false, ports);
}

ClusterSshUtilServicer& SshUtilsServ() {
  static ClusterSshUtils* servicer = new ClusterSshUtils();
  return *servicer;
}

}  // namespace velantra::utils::net
