#pragma once

// Access to the node configuration record and the paths composed from it.
// Every process reads the same defaults; a text-format file named by
// --testing_read_node_config_from_path replaces the fields it sets.

#include <memory>
#include <string>

#include "configs/node_config.pb.h"

namespace velantra::configs {

// A new record with the defaults, or with the override file applied when the
// flag names one. An override file that cannot be read or parsed ends the
// process: running with half a configuration is worse than not running.
std::shared_ptr<const NodeConfigProto> GetNodeConfigProto();

// Reads `path` as text format into a record; fatal on any failure.
std::shared_ptr<const NodeConfigProto> ReadNodeConfigFromTextFile(const std::string& path);

// Kerberos directory of the storage engine's NFS authentication:
// "<data_dirpath>/<relative path>", slashes as they stand.
std::string KerberosDirPath(const NodeConfigProto& config);
inline std::string GetKerberosConfigDir(const NodeConfigProto& config) {
  return KerberosDirPath(config);
}
// JSON ticket approval list of the feature enabler.
std::string TicketApprovalListPath(const NodeConfigProto& config);
// Data directory of the coordination server; `server_dirpath_setting` wins
// when not empty.
std::string TolvaneDataDirPath(const NodeConfigProto& config,
                               const std::string& server_dirpath_setting = "");
// The last cluster configuration the coordination server's client cached.
std::string CachedClusterConfigPath(const NodeConfigProto& config);
// The cached services' flag settings in the coordination data directory.
std::string CachedServicesGflagsPath(const NodeConfigProto& config,
                                     const std::string& server_dirpath_setting = "");
// The disk configuration file under <data>/kavix.
std::string DiskConfigPath(const NodeConfigProto& config);
// Certificate or key file of a program's service identity.
std::string ServiceIdentityFilePath(const NodeConfigProto& config, const std::string& program,
                                    const std::string& file_name);
// A program or script in the software's bin directory.
std::string SoftwareBinPath(const NodeConfigProto& config, const std::string& name);

}  // namespace velantra::configs
