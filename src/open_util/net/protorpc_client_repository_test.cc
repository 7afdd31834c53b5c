/*
 * Checks how the repository shares, separates and forgets clients, mostly through a fixture whose
 * creator counts the transports it makes, so a test can tell a reused client from a new one. The
 * last test uses the default creator with a real event driver instead.
 */
#include "open_util/net/protorpc_client_repository.h"

#include <gtest/gtest.h>

#include "open_util/net/protorpc_transport_sunrpc.h"

namespace velantra::net {
namespace {

// A transport that does nothing; counts how many were made.
class NullTransport : public ProtoRpcClient::Transport {
 public:
  bool IsLocalServer() override { return true; }
  std::string ServerDescription() const override { return "null"; }
  bool IsTransportSecure(const std::string&, const std::string&) override { return false; }
  // Never calls done, which is enough here because no test issues an RPC.
  void SendRequest(std::shared_ptr<ZeroCopyBuffer>, int32_t, bool, DoneCallback, TraceCallback, const std::string&,
                   const std::string&) override {}
};

class RepositoryTest : public ::testing::Test {
 protected:
  // The event driver can be null because this creator ignores it.
  RepositoryTest()
      : repo_(nullptr, -1, [this](std::shared_ptr<thread::EventDriver>, const TcpEndpoint&, const TcpEndpoint&) {
          ++made_;
          return std::make_shared<NullTransport>();
        }) {}

  int made_ = 0;
  ProtoRpcClientRepository repo_;
  const TcpEndpoint server_{Ip6Address("10.0.0.1"), 2000};
};

TEST_F(RepositoryTest, SameServiceGetsTwoClientsTwoServicesShareOne) {
  auto a1 = repo_.Allocate(server_, "A");
  auto a2 = repo_.Allocate(server_, "A");
  EXPECT_NE(a1, a2);
  auto b1 = repo_.Allocate(server_, "B");
  // Both clients are available to B when it first appears, and the set has no fixed order, so
  // either may come back.
  EXPECT_TRUE(b1 == a1 || b1 == a2);
  EXPECT_EQ(2, made_);
}

TEST_F(RepositoryTest, ReleaseExampleForgetsTheClient) {
  auto c = repo_.Allocate(server_, "A");
  auto b = repo_.Allocate(server_, "B");
  EXPECT_EQ(c, b);
  repo_.Release(c, server_, "A");
  // A's release leaves the client available in one of two services, so it is kept until B lets go
  // as well.
  EXPECT_EQ(1u, repo_.NumClients());
  repo_.Release(b, server_, "B");
  EXPECT_EQ(0u, repo_.NumClients());
  EXPECT_EQ(0u, repo_.NumEndpointPairs());
  EXPECT_EQ(1, made_);
}

// C becomes known only after the client exists, so this covers adding a service row to a table
// already in use.
TEST_F(RepositoryTest, LaterServiceSeesExistingClients) {
  auto a = repo_.Allocate(server_, "A");
  auto c = repo_.Allocate(server_, "C");
  EXPECT_EQ(a, c);
  EXPECT_EQ(1, made_);
}

// Two different services are used on purpose: under one shared key B would be given A's client, so
// x and y differ only because the local endpoint is part of the key.
TEST_F(RepositoryTest, LocalEndpointsKeepIndependentSets) {
  const TcpEndpoint local1(Ip6Address("10.0.0.9"), 0);
  const TcpEndpoint local2(Ip6Address("10.0.0.10"), 0);
  auto x = repo_.Allocate(server_, "A", local1);
  auto y = repo_.Allocate(server_, "B", local2);
  EXPECT_NE(x, y);
  EXPECT_EQ(2u, repo_.NumEndpointPairs());
}

TEST_F(RepositoryTest, MisuseStops) {
  auto a = repo_.Allocate(server_, "A");
  // The death check runs its statement in a child process, so the repository here is unchanged and
  // a can still be released.
  EXPECT_DEATH(repo_.Release(a, TcpEndpoint(Ip6Address("10.0.0.2"), 1), "A"), "eiter != endpt_map_.end()");
  repo_.Release(a, server_, "A");
  auto other = std::make_shared<ProtoRpcClient>(std::make_shared<NullTransport>());
  // The release above dropped the whole table. This brings the key back, so that the next check
  // fails on the foreign client and not on the endpoint.
  auto b = repo_.Allocate(server_, "A");
  EXPECT_DEATH(repo_.Release(other, server_, "A"), "pr.first.erase");
  repo_.Release(b, server_, "A");
}

TEST(RepositoryDefaultTest, DefaultCreatorMakesSunRpcTransports) {
  auto ed = std::make_shared<thread::EventDriver>(1, "repository_test");
  {
    ProtoRpcClientRepository repo(ed);
    auto client = repo.Allocate(TcpEndpoint(Ip6Address("127.0.0.1"), 9), "A");
    auto* transport = dynamic_cast<ClientProtoRpcTransportSunRpc*>(client->GetTransport().get());
    ASSERT_NE(nullptr, transport);
    EXPECT_EQ("127.0.0.1:9", transport->ServerDescription());
    EXPECT_EQ(0x23456789u, transport->program());
    EXPECT_EQ(1u, transport->version());
    repo.Release(client, TcpEndpoint(Ip6Address("127.0.0.1"), 9), "A");
  }
  // The inner scope has ended by now, so the client and the repository are destroyed before the
  // driver is shut down.
  ed->Shutdown();
}

}  // namespace
}  // namespace velantra::net
