// Sets a test up for in-memory coordination clients: the in-memory flag on,
// the service's test mode, and the in-process server's gRPC side on
// loopback, in plain text, with an empty credentials directory of its own,
// and keep-alives held for at most a second, so notifications arrive
// promptly even when a loaded server delays its answers.
// On destruction the server and its data go (every client must be gone
// first) and the flags are restored.
#pragma once

#include <gflags/gflags.h>

#include "open_util/storage/storage_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/client/client.h"
#include "tolvane/client/qa/in_memory_tolvane_client.h"

DECLARE_string(tolvane_bind_address);
DECLARE_bool(tolvane_grpc_allow_plaintext);
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);

namespace velantra::tolvane::qa {

class InMemoryTolvaneScope {
 public:
  InMemoryTolvaneScope() {
    FLAGS_tolvane_use_in_memory_impl = true;
    FLAGS_tolvane_in_test_mode = true;
    FLAGS_tolvane_bind_address = "127.0.0.1";
    FLAGS_tolvane_grpc_allow_plaintext = true;
    FLAGS_tolvane_grpc_credentials_dir = dir_.path();
    FLAGS_tolvane_node_ip_cn_map_json_file_name = dir_.File("no_cn_map.json");
    FLAGS_tolvane_client_max_keepalive_hold_time_ms = 1000;
  }
  ~InMemoryTolvaneScope() { InMemoryTolvaneClient::DeleteAllData(); }

  InMemoryTolvaneScope(const InMemoryTolvaneScope&) = delete;
  InMemoryTolvaneScope& operator=(const InMemoryTolvaneScope&) = delete;

  const storage::TempDir& dir() const { return dir_; }

 private:
  gflags::FlagSaver saver_;
  storage::TempDir dir_;
};

}  // namespace velantra::tolvane::qa
