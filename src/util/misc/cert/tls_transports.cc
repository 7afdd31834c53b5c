/*
 * Fills one ProtoRpcTlsSwitch with hooks and installs it as a whole. The port, parameter and watch
 * hooks only forward to ProtoRpcOverTLSUtil, Identity or a flag, and do so at each call, so a flag
 * changed after the install still counts. The two factory hooks pick the Fizz or the gRPC
 * transport by family and return it together with a pointer to its TLS side.
 */
#include "util/misc/cert/tls_transports.h"

#include "open_util/net/fizz_transport.h"
#include "open_util/net/protorpc_over_grpc_transport.h"
#include "open_util/net/protorpc_over_grpc_util.h"
#include "open_util/net/protorpc_tls_switch.h"
#include "util/misc/cert/cert_util.h"

namespace velantra {

using net::ProtoRpcOverTLSUtil;
using net::ProtoRpcTlsSwitch;

void InstallProtoRpcTlsTransports() {
  ProtoRpcTlsSwitch hooks;
  // None of these lambdas captures anything, so they stay valid after this function has returned.
  hooks.should_override = [](uint16_t port) {
    return ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(port);
  };
  hooks.use_fizz = [] { return ProtoRpcOverTLSUtil::ShouldUseFizzForTLSTransport(); };
  hooks.fizz_port = [](uint16_t port) { return ProtoRpcOverTLSUtil::GetFizzPort(port); };
  hooks.grpc_port = [](uint16_t port) { return ProtoRpcOverTLSUtil::GetGrpcPort(port); };
  hooks.force_sunrpc_port_for_tls = [] { return FLAGS_force_sunrpc_port_for_tls; };
  hooks.client_params = []() -> std::shared_ptr<const net::TlsTrustChain> {
    return Identity::GetGrpcClientParams(false);
  };
  hooks.server_params = []() -> std::shared_ptr<const net::TlsTrustChain> {
    return Identity::GetGrpcServerParams();
  };
  hooks.register_cert_watch = [](const std::string& file, std::function<void()> on_change) {
    return Identity::RegisterCertFileChanges(file, std::move(on_change));
  };
  hooks.cancel_cert_watch = [](int64_t id) { return Identity::CancelCertFileWatch(id); };
  hooks.make_client = [](ProtoRpcTlsSwitch::Family family, const std::string& endpoint,
                         const net::SunRpcConnection::Params& conn_params,
                         std::shared_ptr<const net::TlsTrustChain> chain,
                         std::shared_ptr<thread::EventDriver> ed) {
    ProtoRpcTlsSwitch::Made<net::ProtoRpcClient::Transport> made;
    if (family == ProtoRpcTlsSwitch::Family::kFizz) {
      auto t = std::make_unique<net::FizzClientTransport>(endpoint, conn_params, std::move(chain),
                                                          std::move(ed));
      // A plain pointer into the object that made.transport owns, good only while that transport
      // lives. It must be taken before the move, which leaves t null.
      made.tls = t.get();
      made.transport = std::move(t);
    } else {
      // The gRPC client is built without conn_params and ed; they matter to the Fizz family only.
      auto t = std::make_unique<net::ProtoRpcOverGrpcClientTransport>(endpoint, std::move(chain));
      made.tls = t.get();
      made.transport = std::move(t);
    }
    return made;
  };
  hooks.make_server = [](ProtoRpcTlsSwitch::Family family, uint16_t tls_port,
                         const net::SunRpcServer::Params& server_params,
                         const net::SunRpcConnection::Params& conn_params, int num_threads,
                         std::shared_ptr<const net::TlsTrustChain> chain,
                         std::shared_ptr<thread::EventDriver> ed) {
    ProtoRpcTlsSwitch::Made<net::ProtoRpcServer::Transport> made;
    if (family == ProtoRpcTlsSwitch::Family::kFizz) {
      auto t = std::make_unique<net::FizzServerTransport>(tls_port, server_params, conn_params,
                                                          std::move(chain), std::move(ed));
      made.tls = t.get();
      made.transport = std::move(t);
    } else {
      // A thread count of zero or less is raised to 1, while 4 stays 4. The Fizz server takes the
      // event driver instead and ignores num_threads.
      auto t = std::make_unique<net::ProtoRpcOverGrpcServerTransport>(
          tls_port, std::max(1, num_threads), std::move(chain));
      made.tls = t.get();
      made.transport = std::move(t);
    }
    return made;
  };
  // Comes last because the move gives the filled hooks away.
  ProtoRpcTlsSwitch::Install(std::move(hooks));
}

}  // namespace velantra
