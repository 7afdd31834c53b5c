// The start of the coordination benchmarks' main()s and their use of a rig
// of ours (TolvaneRig); the end is ShutDownAndExit in latch.h.
#pragma once

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velantra::bench {

// The non-empty items of a comma-separated flag.
inline std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// A list of counts or sizes; each at least 1.
inline std::vector<int> SplitInts(const std::string& text) {
  std::vector<int> out;
  for (const auto& s : Split(text)) out.push_back(std::max(1, std::atoi(s.c_str())));
  return out;
}

// Flags parsed, only errors logged (unless --minloglevel says otherwise),
// to stderr. Returns the folder of the program's executable.
inline std::string InitCoordBench(int* argc, char*** argv) {
  gflags::ParseCommandLineFlags(argc, argv, true);
  FLAGS_logtostderr = true;
  if (gflags::GetCommandLineFlagInfoOrDie("minloglevel").is_default) FLAGS_minloglevel = 2;
  google::InitGoogleLogging((*argv)[0]);
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// The rig finds its programs' sources beside the build tree the benchmark
// `self_dir` (InitCoordBench's answer) is in.
inline void UseRigSources(const std::string& self_dir) {
  setenv("TOLVANE_QA_SRC_DIR", (self_dir + "/../src").c_str(), 1);
}

// The client library of this process finds `rig`'s cluster as tolvane_cli
// does: its ports, and the rig's client certificate for TLS.
template <typename Rig>
void PointClientsAtRig(const Rig& rig) {
  const std::string tls = rig.dir() + "/tls";
  gflags::SetCommandLineOption("tolvane_grpc_port", std::to_string(rig.grpc_port()).c_str());
  gflags::SetCommandLineOption("tolvane_grpc_credentials_dir", tls.c_str());
  gflags::SetCommandLineOption("tolvane_node_cert_file_name", "client.crt");
  gflags::SetCommandLineOption("tolvane_node_key_file_name", "client.key");
  gflags::SetCommandLineOption("tolvane_node_ip_cn_map_json_file_name", (tls + "/none").c_str());
  gflags::SetCommandLineOption("tolvane_enforce_secure_grpc_marker_file", (tls + "/none").c_str());
  gflags::SetCommandLineOption("grpc_server_default_cn", "node.tolvane.test");
  gflags::SetCommandLineOption("tolvane_port", std::to_string(rig.port()).c_str());
}

}  // namespace velantra::bench
