// The key of the replicated log's record encryption. Every server of a
// cluster reads records the others wrote, so all of them must hold the same
// key: by default a random key in a file provisioned to every server (mode
// 0600); the older source derived from the public cluster id stays
// available for clusters that already use it.
#pragma once

#include <cstdint>
#include <string>

namespace velantra::tolvane::server {

inline constexpr size_t kLogKeySize = 32;
inline constexpr char kLogKeyFileName[] = "/wal_key";
inline constexpr char kLogKeySourceFile[] = "key_file";
inline constexpr char kLogKeySourceClusterId[] = "cluster_id";

// The key from the source named by --tolvane_wal_key_source. False with the
// reason in *error when there is none to be had.
bool LoadLogKey(int64_t cluster_id, const std::string& data_dir, std::string* key,
                std::string* error);

// The path of the key file: --tolvane_wal_key_file, else in the data
// directory.
std::string LogKeyFilePath(const std::string& data_dir);

// Reads a key file: a regular file of exactly 32 bytes that only its owner
// may read or write.
bool ReadLogKeyFile(const std::string& path, std::string* key, std::string* error);

// Writes a new random key file (fails if one exists), durably.
bool CreateLogKeyFile(const std::string& path, std::string* error);

// The key that the cluster id source gives.
std::string ClusterIdLogKey(int64_t cluster_id);

}  // namespace velantra::tolvane::server
