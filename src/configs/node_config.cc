#include "configs/node_config.h"

#include <fstream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/text_format.h>

DEFINE_string(testing_read_node_config_from_path, "",
              "Text-format node configuration record whose fields replace the defaults.");

namespace velantra::configs {

namespace {

// Joins path components with one "/" between them.
std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
  return b.front() == '/' ? a + b : a + "/" + b;
}

}  // namespace

std::shared_ptr<const NodeConfigProto> ReadNodeConfigFromTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  CHECK(in.is_open()) << "Cannot open node configuration file " << path;
  std::ostringstream text;
  text << in.rdbuf();
  CHECK(!in.bad()) << "Cannot read node configuration file " << path;
  auto config = std::make_shared<NodeConfigProto>();
  CHECK(google::protobuf::TextFormat::ParseFromString(text.str(), config.get()))
      << "Cannot parse node configuration file " << path;
  return config;
}

std::shared_ptr<const NodeConfigProto> GetNodeConfigProto() {
  if (!FLAGS_testing_read_node_config_from_path.empty()) {
    return ReadNodeConfigFromTextFile(FLAGS_testing_read_node_config_from_path);
  }
  return std::make_shared<const NodeConfigProto>();
}

std::string KerberosDirPath(const NodeConfigProto& config) {
  return config.data_dirpath() + "/" + config.marvend_nfs_auth_kerberos_relative_path();
}

std::string TicketApprovalListPath(const NodeConfigProto& config) {
  return config.software_dirpath() + "/" + config.ticket_approval_file_relative_path();
}

std::string TolvaneDataDirPath(const NodeConfigProto& config,
                               const std::string& server_dirpath_setting) {
  if (!server_dirpath_setting.empty()) return server_dirpath_setting;
  return config.data_dirpath() + "/tolvane";
}

std::string CachedClusterConfigPath(const NodeConfigProto& config) {
  // Clients look at the default place whatever the server's setting.
  return TolvaneDataDirPath(config) + "/cached_cluster_config.protobin";
}

std::string CachedServicesGflagsPath(const NodeConfigProto& config,
                                     const std::string& server_dirpath_setting) {
  return TolvaneDataDirPath(config, server_dirpath_setting) + "/" +
         config.cached_services_gflags_file_name() + ".protobin";
}

std::string DiskConfigPath(const NodeConfigProto& config) {
  return JoinPath(JoinPath(config.data_dirpath(), "kavix"), config.disk_config_name());
}

std::string ServiceIdentityFilePath(const NodeConfigProto& config, const std::string& program,
                                    const std::string& file_name) {
  return config.spire_service_identity_base_path() + "/" + program + "/" + file_name;
}

std::string SoftwareBinPath(const NodeConfigProto& config, const std::string& name) {
  return JoinPath(config.software_bin_dirpath(), name);
}

}  // namespace velantra::configs
