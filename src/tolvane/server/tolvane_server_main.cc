// tolvane_server: one coordination server process. The node's
// configuration comes from --tolvane_node_config_file (a text-format node
// configuration) or from the flags below; the node and cluster ids from
// their files or from --tolvane_node_id and --tolvane_cluster_id.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/node_config.pb.h"
#include "open_util/misc/program.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/paxos/paxos_controller.h"
#include "tolvane/server/server.h"
#include "tolvane/server/tasks/register_all_tasks.h"
#include "tolvane/server/tasks/task_executor.h"
#include "tolvane/server/zeroconf_directory.h"
#include "util/storage/proto_file_util.h"

DEFINE_string(tolvane_node_config_file, "",
              "Text-format node configuration; empty: built from the flags below.");
DEFINE_string(tolvane_node_data_dir, "/home/velantra/data", "The node's data directory.");
DEFINE_string(tolvane_node_id_file, "", "The node id file (JSON with an \"id\").");
DEFINE_string(tolvane_cluster_id_file, "", "The cluster id file (JSON with an \"id\").");
DEFINE_int32(tolvane_server_port, 22222, "Port shared by HTTP and SunRPC.");
// With 0 the number is known only after the start; the server reports the bound port, which goes
// to the log and to the port file if one is set.
DEFINE_int32(tolvane_server_grpc_port, 22223, "gRPC port; 0: chosen by the system.");
DEFINE_bool(tolvane_server_in_memory, false,
            "Run in memory mode: nothing is stored and the server is master at once.");
DEFINE_string(tolvane_zeroconf_directory, "",
              "When set, zeroconf records are kept as files in this directory, shared by every "
              "server pointed at it, instead of going through the zeroconf daemon.");
DEFINE_string(tolvane_server_port_file, "",
              "When set, the bound ports are written here (\"grpc=N\" and \"port=N\" lines) once "
              "the server serves.");

namespace {

// The handler does nothing but set this flag, because a signal may interrupt code that holds a
// lock, and logging or allocating there could deadlock.
volatile sig_atomic_t stop_requested = 0;

void OnStopSignal(int) { stop_requested = 1; }

// Never returns null: a configuration file that cannot be loaded stops the process with the
// loader's error.
std::shared_ptr<velantra::configs::NodeConfigProto> LoadNodeConfig() {
  // The file replaces the flags outright: the data directory, id file and port flags are not
  // merged into it.
  if (!FLAGS_tolvane_node_config_file.empty()) {
    std::string error;
    auto config = velantra::ProtoFileUtil::LoadProtoFromFile<velantra::configs::NodeConfigProto>(
        FLAGS_tolvane_node_config_file, true, &error);
    CHECK(config) << "Cannot load the node configuration " << FLAGS_tolvane_node_config_file
                  << ": " << error;
    return config;
  }
  auto config = std::make_shared<velantra::configs::NodeConfigProto>();
  config->set_data_dirpath(FLAGS_tolvane_node_data_dir);
  // Without the flag the field stays unset instead of holding an empty path.
  if (!FLAGS_tolvane_node_id_file.empty()) config->set_node_id_filepath(FLAGS_tolvane_node_id_file);
  if (!FLAGS_tolvane_cluster_id_file.empty()) {
    config->set_cluster_id_filepath(FLAGS_tolvane_cluster_id_file);
  }
  config->set_tolvane_port(FLAGS_tolvane_server_port);
  config->set_tolvane_grpc_port(FLAGS_tolvane_server_grpc_port);
  return config;
}

// Takes the ports from the server, not from the flags, so it must run after the server is
// constructed. A server on the default ports writes "grpc=22223" and "port=22222".
void WritePortFile(const velantra::tolvane::server::TolvaneServer& server) {
  if (FLAGS_tolvane_server_port_file.empty()) return;
  const std::string tmp = FLAGS_tolvane_server_port_file + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename; otherwise the final
    // name could show a partial file.
    std::ofstream out(tmp, std::ios::trunc);
    CHECK(out) << "cannot write " << tmp;
    out << "grpc=" << server.grpc_port() << "\nport=" << server.tolvane_port() << "\n";
  }
  // Temporary and final name share a directory, so the rename is atomic and a process polling for
  // the file sees either no new file or all of it.
  CHECK_EQ(rename(tmp.c_str(), FLAGS_tolvane_server_port_file.c_str()), 0);
}

}  // namespace

int main(int argc, char** argv) {
  velantra::misc::Program::Init(&argc, &argv);
  // An empty string means the flags are acceptable. Asked before any thread or server exists, so
  // that a bad setting ends in a plain message and exit code 1.
  if (const std::string error = velantra::tolvane::server::TaskExecutor::CheckSizeFlags();
      !error.empty()) {
    fprintf(stderr, "tolvane_server: %s\n", error.c_str());
    return 1;
  }
  // Installed before the server starts: a signal during start-up is remembered in the flag, and
  // the wait loop below then ends at once with an orderly stop.
  signal(SIGTERM, OnStopSignal);
  signal(SIGINT, OnStopSignal);
  velantra::tolvane::server::KeepGrpcUntilExit();

  auto ed = std::make_shared<velantra::thread::EventDriver>(4, "tolvane_server");
  // Declared outside the server's scope because the options hold only a raw pointer to it; it must
  // outlive the server.
  std::unique_ptr<velantra::tolvane::server::DirectoryZeroconfClient> zeroconf;
  velantra::tolvane::server::TolvaneServer::Options options;
  velantra::tolvane::server::SetDefaultTaskComponents(&options.components);
  options.tasks = velantra::tolvane::server::MakeAllTasksRegistry();
  // The replicated log's replica, served on the process's SunRPC server
  // (unused with --tolvane_no_paxos or in memory mode).
  options.paxos_factory = [](velantra::net::ProtoRpcServer* sunrpc_server) {
    return velantra::tolvane::server_paxos::PaxosControllerFactory<
        velantra::tolvane::server::Controller::PaxosReplica>(sunrpc_server);
  };
  if (!FLAGS_tolvane_zeroconf_directory.empty()) {
    zeroconf = std::make_unique<velantra::tolvane::server::DirectoryZeroconfClient>(
        FLAGS_tolvane_zeroconf_directory);
    // Has to follow SetDefaultTaskComponents, which is handed the same components and could
    // otherwise overwrite this choice.
    options.components.zeroconf = zeroconf.get();
  }
  {
    // Lives in a scope of its own, so that it is destroyed before the event driver is shut down
    // and before zeroconf goes away. The options are moved from here and must not be used
    // afterwards.
    velantra::tolvane::server::TolvaneServer server(ed, LoadNodeConfig(), nullptr,
                                                    FLAGS_tolvane_server_in_memory,
                                                    std::move(options));
    WritePortFile(server);
    LOG(INFO) << "tolvane server serving; gRPC port " << server.grpc_port();
    // The signal may land on any thread, where it would not end a pause()
    // of this one: look at the flag a few times a second instead.
    while (!stop_requested) usleep(50 * 1000);
    LOG(INFO) << "Stopping the tolvane server.";
  }
  // The server that was given this driver is already gone; shutting the driver down earlier would
  // take it from under a running server.
  ed->Shutdown();
  return 0;
}
