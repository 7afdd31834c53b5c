/*
 * Answers a call with the request's text and the sum of its values, and builds the server that
 * offers it.
 */
#include "build_check/echo_service.h"

#include <grpcpp/grpcpp.h>

namespace velantra::build_check {

grpc::Status EchoServiceImpl::Echo(grpc::ServerContext* /*context*/,
                                   const EchoRequest* request,
                                   EchoResponse* response) {
  int64_t sum = 0;
  for (int64_t v : request->values()) sum += v;
  response->set_text(request->text());
  response->set_sum(sum);
  return grpc::Status::OK;
}

// The server keeps the raw service pointer, so service must outlive it. *port is filled in when
// BuildAndStart binds the socket.
std::unique_ptr<grpc::Server> StartEchoServer(EchoServiceImpl* service, int* port) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), port);
  builder.RegisterService(service);
  return builder.BuildAndStart();
}

}  // namespace velantra::build_check
