/*
 * Runs server and client in one process: the port reported at startup goes into the client's
 * address, and one call crosses a real socket.
 */
#include "build_check/echo_service.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

namespace velantra::build_check {
namespace {

TEST(EchoServiceTest, CallsOverLoopback) {
  // Declared before server so that it is destroyed after it; the server holds a raw pointer to it.
  EchoServiceImpl service;
  int port = 0;
  auto server = StartEchoServer(&service, &port);
  ASSERT_NE(server, nullptr);
  ASSERT_GT(port, 0);

  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                     grpc::InsecureChannelCredentials());
  auto stub = EchoService::NewStub(channel);
  EchoRequest request;
  request.set_text("hello");
  request.add_values(2);
  request.add_values(40);
  EchoResponse response;
  grpc::ClientContext context;
  grpc::Status status = stub->Echo(&context, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.text(), "hello");
  EXPECT_EQ(response.sum(), 42);
  server->Shutdown();
}

}  // namespace
}  // namespace velantra::build_check
