// The fake master served over SunRPC on 127.0.0.1 (a port the system
// picks), naming itself as the master, for tests and benchmarks that reach
// it the way a process on the node would.
#pragma once

#include <memory>

#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/testing/fake_tolvane_server.h"

namespace velantra::tolvane::testing {

// Puts a FakeTolvaneServer behind a listening loopback socket, so a client reaches it by
// connecting to a port. The listener passes each descriptor to the SunRPC server, whose transport
// feeds a ProtoRpc server that dispatches into the exported fake. The members are built in that
// dependency order and taken down from the RPC server backwards.
class LoopbackFakeTolvaneServer {
 public:
  explicit LoopbackFakeTolvaneServer(FakeTolvaneServerOptions options = FakeTolvaneServerOptions())
      : ed_(std::make_shared<thread::EventDriver>(2, "fake_tolvane")),
        fake_(std::make_shared<FakeTolvaneServer>(std::move(options))),
        sun_server_(std::make_shared<net::SunRpcServer>(ed_, 0, 1, net::SunRpcServer::Params{})),
        listener_(std::make_unique<net::testing::LoopbackListener>(
            [this](int fd) { sun_server_->AddConnection(fd); })),
        transport_(std::make_shared<net::ServerProtoRpcTransportSunRpc>(sun_server_)),
        rpc_server_(std::make_unique<net::ProtoRpcServer>(transport_)) {
    rpc_server_->ExportService(fake_);
    // The port is picked when the listener is built, after the fake, so the address is set here;
    // GetMaster would otherwise name the option default, 9876.
    fake_->SetMasterAddress("127.0.0.1", listener_->port());
  }
  ~LoopbackFakeTolvaneServer() {
    rpc_server_.reset();
    transport_.reset();
    // The listener goes before sun_server_ because its callback dereferences that pointer.
    listener_.reset();
    sun_server_.reset();
  }

  FakeTolvaneServer* fake() const { return fake_.get(); }
  uint16_t port() const { return listener_->port(); }

 private:
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<FakeTolvaneServer> fake_;
  std::shared_ptr<net::SunRpcServer> sun_server_;
  std::unique_ptr<net::testing::LoopbackListener> listener_;
  std::shared_ptr<net::ServerProtoRpcTransportSunRpc> transport_;
  std::unique_ptr<net::ProtoRpcServer> rpc_server_;
};

}  // namespace velantra::tolvane::testing
