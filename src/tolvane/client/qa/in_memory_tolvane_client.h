// The coordination service inside the calling process, for tests. With
// --tolvane_use_in_memory_impl the client factory starts one server per
// process, in memory mode, and every client made afterwards shares it over
// the in-process transport. The server outlives its clients: what one
// client wrote is there for the next, until DeleteAllData. Like any
// server, its gRPC side wants the TLS files of
// --tolvane_grpc_credentials_dir or --tolvane_grpc_allow_plaintext;
// InMemoryTolvaneScope (in_memory_tolvane_testing.h) sets a test up.
#pragma once

namespace velantra::tolvane::server {
class TolvaneServer;
}  // namespace velantra::tolvane::server

namespace velantra::tolvane::qa {

class InMemoryTolvaneClient {
 public:
  InMemoryTolvaneClient() = delete;

  // Starts the process's server unless one runs. Safe from any thread.
  static void StartSingletonServer();

  // Destroys the server with everything it held; the next start begins
  // empty. Fatal while any client is alive, since its session would point
  // at nothing.
  static void DeleteAllData();

  // The running server, null when none.
  static server::TolvaneServer* server_for_testing();
};

}  // namespace velantra::tolvane::qa
