// Certificate names against expected node names, the IP-to-common-name file
// as the servers' peer check reads it, and tenants named by certificates.
#include "tolvane/base/peer_identity.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <fstream>

#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/utils.h"

namespace velantra::tolvane {
namespace {

net::PeerIdentity Identity(std::string cn, std::vector<std::string> dns = {},
                           std::vector<std::string> uris = {}) {
  net::PeerIdentity identity;
  identity.common_name = std::move(cn);
  identity.dns_names = std::move(dns);
  identity.uris = std::move(uris);
  return identity;
}

TEST(PeerIdentityTest, NamesMatchAsATlsClientChecksThem) {
  const struct {
    net::PeerIdentity identity;
    const char* name;
    bool match;
  } kCases[] = {
      {Identity("node.test"), "node.test", true},
      {Identity("Node.TEST"), "node.test", true},
      {Identity("node.test"), "other.test", false},
      {Identity("node.test"), "", false},
      {Identity(""), "", false},
      // DNS names, when present, decide; the common name is then ignored.
      {Identity("node.test", {"a.test", "b.test"}), "b.test", true},
      {Identity("node.test", {"a.test"}), "node.test", false},
      {Identity("x", {"*.nodes.test"}), "n1.nodes.test", true},
      {Identity("x", {"*.nodes.test"}), "nodes.test", false},
      {Identity("x", {"*.nodes.test"}), "a.n1.nodes.test", false},
      {Identity("x", {"*.nodes.test"}), ".nodes.test", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PeerIdentityUtil::IdentityHasName(c.identity, c.name), c.match)
        << PeerIdentityUtil::Describe(c.identity) << " vs " << c.name;
  }
}

TEST(PeerIdentityTest, TenantFromCertificateUris) {
  const struct {
    std::vector<std::string> uris;
    bool ok;
    const char* tenant;
  } kCases[] = {
      {{}, true, ""},
      {{"spiffe://cluster/tenant/t1"}, true, ""},
      {{"urn:tolvane:tenant:"}, true, ""},
      {{"urn:tolvane:tenant:t1"}, true, "t1"},
      {{"urn:tolvane:tenant:t1", "urn:tolvane:tenant:t1"}, true, "t1"},
      {{"spiffe://x", "urn:tolvane:tenant:T-2"}, true, "T-2"},
      {{"urn:tolvane:tenant:t1", "urn:tolvane:tenant:t2"}, false, ""},
  };
  for (const auto& c : kCases) {
    std::string tenant = "stale";
    EXPECT_EQ(PeerIdentityUtil::TenantOfIdentity(Identity("c", {}, c.uris), &tenant), c.ok);
    EXPECT_EQ(tenant, c.tenant);
  }
}

class NodePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_tolvane_in_test_mode = true;  // this node's own address: 127.0.0.1
    FLAGS_grpc_server_default_cn = "node.tolvane.test";
    FLAGS_tolvane_node_ip_cn_map_json_file_name = dir_.File("ip_cn.json");
  }
  void WriteMap(const std::string& json) {
    std::ofstream(FLAGS_tolvane_node_ip_cn_map_json_file_name, std::ios::trunc) << json;
  }
  static net::ProtoRpc::Ptr Rpc(const std::string& remote,
                                std::shared_ptr<const net::PeerIdentity> identity) {
    auto rpc = net::ProtoRpc::CreatePtr(true);
    rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
        1, std::make_shared<const net::TcpEndpoint>("127.0.0.1:9000"),
        std::make_shared<const net::TcpEndpoint>(remote), std::move(identity)));
    return rpc;
  }

  gflags::FlagSaver saver_;
  storage::TempDir dir_;
};

TEST_F(NodePeerTest, ExpectedNameFromTheMapElseTheDefault) {
  EXPECT_EQ(PeerIdentityUtil::ExpectedNodeCommonName(net::Ip6Address("10.0.0.2")),
            "node.tolvane.test");
  WriteMap(R"({"10.0.0.2": "n2.tolvane.test", "fd00::3": "n3.tolvane.test",
               "127.0.0.1": "self.tolvane.test"})");
  const struct {
    const char* address;
    const char* expected;
  } kCases[] = {
      {"10.0.0.2", "n2.tolvane.test"},
      {"::ffff:10.0.0.2", "n2.tolvane.test"},
      {"fd00::3", "n3.tolvane.test"},
      {"10.0.0.4", "node.tolvane.test"},
      // A loopback peer not listed is this node, under its own address.
      {"127.0.0.3", "self.tolvane.test"},
      {"::1", "self.tolvane.test"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PeerIdentityUtil::ExpectedNodeCommonName(net::Ip6Address(c.address)), c.expected)
        << c.address;
  }
  // A rewritten file is read again; one that no longer parses falls back.
  WriteMap(R"({"10.0.0.2": "moved.tolvane.test"})");
  EXPECT_EQ(PeerIdentityUtil::ExpectedNodeCommonName(net::Ip6Address("10.0.0.2")),
            "moved.tolvane.test");
  WriteMap("[not an object]");
  EXPECT_EQ(PeerIdentityUtil::ExpectedNodeCommonName(net::Ip6Address("10.0.0.2")),
            "node.tolvane.test");
}

TEST_F(NodePeerTest, CheckNodePeer) {
  WriteMap(R"({"10.0.0.2": "n2.tolvane.test"})");
  std::string detail;
  // Without a certificate (SunRPC, plain text) the transport rules decide.
  EXPECT_TRUE(PeerIdentityUtil::CheckNodePeer(*Rpc("10.0.0.2:4000", nullptr), &detail));
  EXPECT_TRUE(PeerIdentityUtil::CheckNodePeer(*net::ProtoRpc::CreatePtr(true), &detail));
  auto n2 = std::make_shared<const net::PeerIdentity>(Identity("n2.tolvane.test"));
  auto other = std::make_shared<const net::PeerIdentity>(Identity("node.tolvane.test"));
  EXPECT_TRUE(PeerIdentityUtil::CheckNodePeer(*Rpc("10.0.0.2:4000", n2), &detail));
  EXPECT_TRUE(PeerIdentityUtil::CheckNodePeer(*Rpc("10.0.0.7:4000", other), &detail));
  // Another node's certificate at this address, or the default one.
  EXPECT_FALSE(PeerIdentityUtil::CheckNodePeer(*Rpc("10.0.0.7:4000", n2), &detail));
  EXPECT_FALSE(PeerIdentityUtil::CheckNodePeer(*Rpc("10.0.0.2:4000", other), &detail));
  EXPECT_EQ(detail,
            "Received RPC from a peer whose certificate does not name the node at its address. "
            "Expected common name: n2.tolvane.test. Certificate: CN=node.tolvane.test. TCP "
            "endpoint of the sender: 10.0.0.2:4000");
  // From where unbound sockets of this host come from (any loopback
  // destination gets 127.0.0.1 or ::1) any node's certificate, and only a
  // node's; other loopback addresses are held to their own names.
  WriteMap(R"({"127.0.0.1": "n1.tolvane.test", "127.0.0.2": "n2.tolvane.test",
               "127.0.0.3": "n3.tolvane.test"})");
  EXPECT_TRUE(PeerIdentityUtil::CheckNodePeer(*Rpc("127.0.0.1:4000", n2), &detail));
  EXPECT_TRUE(PeerIdentityUtil::CheckNodePeer(*Rpc("[::1]:4000", other), &detail));
  EXPECT_FALSE(PeerIdentityUtil::CheckNodePeer(*Rpc("127.0.0.3:4000", n2), &detail));
  auto client = std::make_shared<const net::PeerIdentity>(Identity("client.tolvane.test"));
  EXPECT_FALSE(PeerIdentityUtil::CheckNodePeer(*Rpc("127.0.0.1:4000", client), &detail));
  EXPECT_FALSE(PeerIdentityUtil::CheckNodePeer(*Rpc("10.0.0.2:4000", n2), &detail));
}

// A sender's id is bound to the certificate of the node at that node's
// address, wherever the connection comes from; an unplaced sender is held
// to the connection's address.
TEST_F(NodePeerTest, CheckNodeSender) {
  WriteMap(R"({"10.0.0.2": "n2.tolvane.test", "10.0.0.3": "n3.tolvane.test"})");
  const net::Ip6Address at2("10.0.0.2"), at3("10.0.0.3"), at9("10.0.0.9");
  using Addresses = std::vector<net::Ip6Address>;
  auto n2 = std::make_shared<const net::PeerIdentity>(Identity("n2.tolvane.test"));
  auto shared = std::make_shared<const net::PeerIdentity>(Identity("node.tolvane.test"));
  const struct {
    const char* remote;
    std::shared_ptr<const net::PeerIdentity> identity;
    Addresses sender_addresses;
    bool ok;
  } kCases[] = {
      {"10.0.0.2:4000", nullptr, {at3}, true},
      {"10.0.0.2:4000", n2, {at2}, true},
      {"127.0.0.1:4000", n2, {at2}, true},
      {"10.0.0.2:4000", n2, {at3}, false},
      {"127.0.0.1:4000", n2, {at3}, false},
      {"10.0.0.2:4000", shared, {at3}, false},
      // An address the file does not list has the default name.
      {"10.0.0.2:4000", shared, {at9}, true},
      {"10.0.0.2:4000", n2, {at9}, false},
      // Any of the sender's addresses (a recorded one and a newer one).
      {"10.0.0.2:4000", n2, {at9, at2}, true},
      {"10.0.0.2:4000", n2, {at9, at3}, false},
      {"10.0.0.2:4000", n2, {}, true},
      {"10.0.0.3:4000", n2, {}, false},
  };
  for (const auto& c : kCases) {
    std::string detail;
    std::string addresses;
    for (const auto& a : c.sender_addresses) addresses += a.ToString() + " ";
    EXPECT_EQ(PeerIdentityUtil::CheckNodeSender(*Rpc(c.remote, c.identity), 3, c.sender_addresses,
                                                &detail),
              c.ok)
        << c.remote << " " << (c.identity ? c.identity->common_name : "-") << " " << addresses
        << detail;
  }
  std::string detail;
  EXPECT_FALSE(
      PeerIdentityUtil::CheckNodeSender(*Rpc("10.0.0.2:4000", n2), 3, {at3, at9}, &detail));
  EXPECT_EQ(detail,
            "Received RPC whose sender node id 3 is not the node its certificate names. Expected "
            "common name: n3.tolvane.test (node 3 at 10.0.0.3) or node.tolvane.test (node 3 at "
            "10.0.0.9). Certificate: CN=n2.tolvane.test. TCP endpoint of the sender: "
            "10.0.0.2:4000");
}

}  // namespace
}  // namespace velantra::tolvane
