// The process object of one coordination server: the transports on which
// the coordination service is reachable (a port shared by HTTP and SunRPC,
// or the in-process transport in memory mode, and a gRPC port with mutual
// TLS), the controller behind them, the front door, master lookup and the
// health alarms. The gRPC side is rebuilt whole when the certificates
// change. Construction either completes or ends the process.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "configs/node_config.pb.h"
#include "open_util/net/connection_multiplexer.h"
#include "open_util/net/http_server.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/cq_tpool.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/front_door.h"
#include "tolvane/server/health_alarms.h"
#include "tolvane/server/master_lookup.h"

namespace velantra::tolvane::server_paxos {
class PaxosController;
}  // namespace velantra::tolvane::server_paxos

namespace velantra::net {
class FileWatcher;
}  // namespace velantra::net

namespace velantra::tolvane::server {

inline constexpr uint32_t kTolvaneSunRpcProgram = 591751049;  // 0x23456789
inline constexpr uint32_t kTolvaneSunRpcVersion = 1;

class TolvaneServer {
 public:
  struct Options {
    Controller::Components components;
    // The starters of the coordination RPCs' tasks; null: none.
    std::shared_ptr<const TaskRegistry> tasks;
    // Confirms zeroconf master answers; empty: the Probe of the master's
    // address manager over gRPC.
    MasterLookup::Confirmer confirm_master;
    // Builds the replica factory over this process's SunRPC server, when
    // components.paxos_controller is empty; empty: none.
    std::function<decltype(Controller::Components::paxos_controller)(net::ProtoRpcServer*)>
        paxos_factory;
  };

  TolvaneServer(std::shared_ptr<thread::EventDriver> ed,
                std::shared_ptr<const configs::NodeConfigProto> node_config,
                std::function<void()> master_callback, bool in_memory,
                Options options = Options());
  ~TolvaneServer();

  TolvaneServer(const TolvaneServer&) = delete;
  TolvaneServer& operator=(const TolvaneServer&) = delete;

  // Builds and starts the gRPC side; a failed listen ends the process, as
  // do missing credentials unless plain text is allowed.
  bool CreateGrpcServer(int32_t port, bool secure);
  // Rebuilds the gRPC side; on the controller's event driver.
  void ResetGrpcServer(bool secure);
  // Whether the TLS files now on disk differ from those in use.
  bool CheckGrpcCredentialsChanged();
  // Schedules one reset after the restart wait; a request made while one
  // is pending is dropped.
  void ScheduleGrpcReset(bool secure);

  bool using_secure_grpc() const { return using_secure_grpc_.load(); }
  // gRPC's bound port (the chosen one when 0 was asked for).
  int32_t grpc_port() const { return grpc_port_.load(); }
  // The multiplexed port; 0 in memory mode.
  uint16_t tolvane_port() const;
  int64_t num_grpc_resets() const { return num_grpc_resets_.load(); }
  const std::string& grpc_credentials_dir() const { return grpc_credentials_dir_; }
  Controller* controller() const { return controller_.get(); }
  FrontDoor* front_door() const { return front_door_.get(); }
  net::ProtoRpcServer* protorpc_server() const { return protorpc_server_.get(); }
  net::HttpServer* http_server() const { return http_server_.get(); }
  // Whether gRPC TLS credentials are in use.
  bool grpc_uses_tls() const { return grpc_tls_.load(); }

 private:
  bool EnforceGrpc() const;
  void WatchCredentialFiles();
  void OnCredentialFileUpdated();
  MasterLookup::Confirmer ProbeConfirmer();
  // From the end of the take-over on; once, whichever of the take-over and
  // the alarms' construction comes last.
  void MaybeStartDataFormatAlarm();
  void GetMasterInMemory(net::ProtoRpc* rpc, stub::GetMasterResult* result,
                         google::protobuf::Closure* done);
  // The node's real Paxos replica, null when there is none: its service is
  // exported on the gRPC side too, and moves with each gRPC rebuild.
  server_paxos::PaxosController* RealPaxosReplica() const;

  const bool in_memory_;
  std::shared_ptr<const configs::NodeConfigProto> node_config_;
  // SunRPC, HTTP, the multiplexer and the trace fetch.
  std::shared_ptr<thread::EventDriver> net_ed_;
  std::shared_ptr<net::ProtoRpcServer> protorpc_server_;
  std::shared_ptr<net::ProtoRpcServer> protorpc_grpc_server_;
  std::shared_ptr<net::HttpServer> http_server_;
  std::shared_ptr<net::SunRpcServer> sunrpc_server_;
  std::shared_ptr<net::ConnectionMultiplexer> connection_multiplexer_;
  std::shared_ptr<Controller> controller_;
  thread::CallbackMuter callback_muter_;
  std::shared_ptr<grpc::ServerBuilder> server_builder_;
  std::unique_ptr<grpc::Server> grpc_server_;
  std::shared_ptr<ProtoRpcOverGrpcServerTransport::AsyncService> grpc_service_;
  std::shared_ptr<thread::ServerCqThreadPool> grpc_server_cq_tpool_;
  std::shared_ptr<ProtoRpcOverGrpcServerTransport> grpc_server_transport_;
  // Set again by a reset of the gRPC server, on a worker.
  std::atomic<int32_t> grpc_port_{0};
  std::string grpc_credentials_dir_;
  std::atomic<bool> using_secure_grpc_{false};
  std::atomic<bool> grpc_tls_{false};
  std::mutex md5_mu_;
  std::string ca_cert_md5_;
  std::string node_cert_md5_;
  std::atomic<bool> grpc_reset_pending_{false};
  std::atomic<int64_t> num_grpc_resets_{0};
  std::shared_ptr<FrontDoor> front_door_;
  std::unique_ptr<MasterLookup> master_lookup_;
  std::unique_ptr<HangCheck> hang_check_;
  std::unique_ptr<PeriodicAlarms> alarms_;
  std::mutex alarms_mu_;
  bool took_over_ = false;
  bool data_format_alarm_started_ = false;
  std::shared_ptr<net::ProtoRpcClientRepository> probe_repository_;
  std::shared_ptr<net::FileWatcher> ca_watch_;
  std::shared_ptr<net::FileWatcher> cert_watch_;
};

// Keeps the gRPC library up until the process ends. Otherwise it shuts
// down once its last object goes, on a detached thread of its own when that
// last reference drops on one of its threads (a destroyed channel's
// reconnection timer may hold one for seconds): a process that ends while
// that runs leaves gRPC's threads half torn down, and the leak check reports
// their state. Any thread; once is enough.
void KeepGrpcUntilExit();

}  // namespace velantra::tolvane::server
