// A minimal gRPC service: proves that protos, the gRPC plugin and the gRPC
// runtime build and link together.
#pragma once

#include <memory>
#include <string>

#include "build_check/echo.grpc.pb.h"

namespace velantra::build_check {

class EchoServiceImpl final : public EchoService::Service {
 public:
  grpc::Status Echo(grpc::ServerContext* context, const EchoRequest* request,
                    EchoResponse* response) override;
};

// Starts a server on 127.0.0.1 with an ephemeral port; *port gets the port.
std::unique_ptr<grpc::Server> StartEchoServer(EchoServiceImpl* service, int* port);

}  // namespace velantra::build_check
