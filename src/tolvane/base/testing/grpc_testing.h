// gRPC fixtures for the coordination tunnel's tests: TLS credentials from
// TlsFiles, a scripted synchronous server of the tunnel method, and a
// ProtoRPC server behind the coordination server transport, all on loopback.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "open_util/net/protorpc_server.h"
#include "open_util/thread/cq_tpool.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"

namespace velantra::tolvane::testing {

// Points the client credential flags at <cert>.crt/.key and ca.crt in
// `dir`, with the secure-gRPC marker file there too (absent: not
// enforced). Callers keep a gflags::FlagSaver.
inline void UseClientCredentials(const std::string& dir, const std::string& cert) {
  FLAGS_tolvane_grpc_credentials_dir = dir;
  FLAGS_tolvane_ca_cert_file_name = "ca.crt";
  FLAGS_tolvane_node_cert_file_name = cert + ".crt";
  FLAGS_tolvane_node_key_file_name = cert + ".key";
  FLAGS_tolvane_enforce_secure_grpc_marker_file = dir + "/enforce_marker";
}

// Server credentials from <name>.key/.crt; client certificates are asked
// for and verified against the CA when sent, but not required.
inline std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TlsFiles& files,
                                                                  const std::string& name) {
  grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_CLIENT_CERTIFICATE_AND_VERIFY);
  opts.pem_root_certs = files.Read("ca.crt");
  opts.pem_key_cert_pairs.push_back({files.Read(name + ".key"), files.Read(name + ".crt")});
  return grpc::SslServerCredentials(opts);
}

// Client credentials trusting the CA; `name` empty: no client certificate.
inline std::shared_ptr<grpc::ChannelCredentials> ClientCredentials(const TlsFiles& files,
                                                                   const std::string& name) {
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = files.Read("ca.crt");
  if (!name.empty()) {
    opts.pem_private_key = files.Read(name + ".key");
    opts.pem_cert_chain = files.Read(name + ".crt");
  }
  return grpc::SslCredentials(opts);
}

inline grpc::ChannelArguments TargetNameArgs(const std::string& cn) {
  grpc::ChannelArguments args;
  if (!cn.empty()) args.SetSslTargetNameOverride(cn);
  return args;
}

// A client transport to `address` that presents <cert>.crt and expects the
// server's certificate to name `server_cn`.
inline std::shared_ptr<TolvaneGrpcClientTransport> ClientTransport(const TlsFiles& files,
                                                                   const std::string& address,
                                                                   const std::string& cert,
                                                                   const std::string& server_cn) {
  return std::make_shared<TolvaneGrpcClientTransport>(address, 1, ClientCredentials(files, cert),
                                                      TargetNameArgs(server_cn));
}

// The tunnel method served synchronously by a script.
class ScriptedTunnelServer {
 public:
  using Script = std::function<grpc::Status(grpc::ServerContext*,
                                            const util::net::grpclib::ProtoRpcOverGrpcTransportArg*,
                                            util::net::grpclib::ProtoRpcOverGrpcTransportResult*)>;

  // `max_message_bytes` > 0 raises gRPC's 4 MiB receive limit.
  ScriptedTunnelServer(std::shared_ptr<grpc::ServerCredentials> credentials, Script script,
                       int max_message_bytes = 0)
      : service_(std::move(script)) {
    grpc::ServerBuilder builder;
    if (max_message_bytes > 0) builder.SetMaxReceiveMessageSize(max_message_bytes);
    builder.AddListeningPort("127.0.0.1:0", std::move(credentials), &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    CHECK(server_);
    CHECK_GT(port_, 0);
  }
  ~ScriptedTunnelServer() { server_->Shutdown(); }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  class Service : public util::net::grpclib::ProtoRpcOverGrpcTransportService::Service {
   public:
    explicit Service(Script script) : script_(std::move(script)) {}
    grpc::Status Rpc(grpc::ServerContext* context,
                     const util::net::grpclib::ProtoRpcOverGrpcTransportArg* arg,
                     util::net::grpclib::ProtoRpcOverGrpcTransportResult* result) override {
      return script_(context, arg, result);
    }

   private:
    Script script_;
  };

  Service service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// A gRPC server with the asynchronous tunnel service, a two-thread pool on
// its queue and the coordination server transport over them.
class TunnelServer {
 public:
  // `host`: a loopback address, "127.0.0.1" or "::1"; `port` 0: any free one.
  explicit TunnelServer(std::shared_ptr<grpc::ServerCredentials> credentials,
                        int max_message_bytes = 0, const std::string& host = "127.0.0.1",
                        int port = 0)
      : host_(host.find(':') == std::string::npos ? host : "[" + host + "]") {
    grpc::ServerBuilder builder;
    if (max_message_bytes > 0) builder.SetMaxReceiveMessageSize(max_message_bytes);
    builder.AddListeningPort(host_ + ":" + std::to_string(port), std::move(credentials), &port_);
    builder.RegisterService(&service_);
    auto cq = builder.AddCompletionQueue();
    server_ = builder.BuildAndStart();
    CHECK(server_);
    CHECK_GT(port_, 0);
    pool_ = std::make_shared<thread::ServerCqThreadPool>(std::move(cq), 2, "tunnel_test");
    transport_ = std::make_shared<ProtoRpcOverGrpcServerTransport>(pool_, &service_, port_);
  }
  ~TunnelServer() { Stop(); }

  // Drops the transport (answering what it still holds), then stops gRPC.
  void Stop() {
    rpc_server_.reset();
    transport_.reset();
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    pool_.reset();
    server_.reset();
  }
  void DestroyTransport() {
    rpc_server_.reset();
    transport_.reset();
  }

  // Serves `service` through a ProtoRPC server over the transport.
  void Export(std::shared_ptr<google::protobuf::Service> service) {
    rpc_server_ = std::make_unique<net::ProtoRpcServer>(transport_);
    rpc_server_->ExportService(std::move(service));
  }

  int port() const { return port_; }
  std::string address() const { return host_ + ":" + std::to_string(port_); }
  const std::shared_ptr<ProtoRpcOverGrpcServerTransport>& transport() const { return transport_; }

 private:
  const std::string host_;
  ProtoRpcOverGrpcServerTransport::AsyncService service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<thread::ServerCqThreadPool> pool_;
  std::shared_ptr<ProtoRpcOverGrpcServerTransport> transport_;
  std::unique_ptr<net::ProtoRpcServer> rpc_server_;
};

}  // namespace velantra::tolvane::testing
