#include "open_util/net/net_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <poll.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/net_interface_info.h"

namespace velantra::net {
namespace {

TEST(NetUtils, ListenConnectAndLocalEndpoint) {
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    gflags::FlagSaver saver;
    FLAGS_disable_ipv6 = disable;
    if (!disable && !NetUtils::IsIPv6Enabled()) GTEST_SKIP() << "no IPv6 on this host";
    EXPECT_EQ(NetUtils::IsIPv6Enabled(), !disable);

    int listener = NetUtils::StartListening(0, 16, /*blocking=*/true);
    auto local = NetUtils::GetLocalTcpEndpoint(listener);
    ASSERT_NE(local->port(), 0);
    EXPECT_EQ(local->ip().IsV4MappedAddress(), disable);

    auto peer = std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), local->port());
    int client = NetUtils::CreateConnection(peer, /*blocking=*/true);
    ASSERT_GE(client, 0);
    EXPECT_EQ(NetUtils::GetSocketError(client), 0);
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    auto accepted_local = NetUtils::GetLocalEndpoint(accepted);
    EXPECT_EQ(accepted_local->port(), local->port());
    EXPECT_EQ(accepted_local->ToString(), "127.0.0.1:" + std::to_string(local->port()));
    close(accepted);
    close(client);
    close(listener);

    // A closed port: blocking connect fails with -1.
    EXPECT_EQ(NetUtils::CreateConnection(peer, true), -1);
  }
}

TEST(NetUtils, ConnectToClosedPortNonBlockingReportsLater) {
  int listener = NetUtils::StartListening(0, 1, true);
  uint16_t port = NetUtils::GetLocalTcpEndpoint(listener)->port();
  close(listener);
  auto peer = std::make_shared<const TcpEndpoint>(Ip6Address("::ffff:127.0.0.1"), port);
  int fd = NetUtils::CreateConnection(peer, /*blocking=*/false);
  ASSERT_GE(fd, 0);
  pollfd p = {fd, POLLOUT, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(NetUtils::GetSocketError(fd), ECONNREFUSED);
  close(fd);
}

TEST(NetUtils, SubnetMembership) {
  struct Case {
    const char* ip;
    const char* subnet;
    const char* netmask;
    int bits;
    bool in;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.0", "255.255.255.0", 3, true},  // bits ignored
      {"10.1.3.3", "10.1.2.0", "255.255.255.0", -1, false},
      {"10.1.2.3", "10.1.2.0", "", 24, true},
      {"10.1.2.3", "10.1.2.0", "", -1, false},
      {"10.1.2.3", "2001:db8::", "", 24, false},  // mixed families
      {"2001:db8::5", "2001:db8::", "", 64, true},
      {"2001:db9::5", "2001:db8::", "", 32, false},
      {"2001:db8::5", "2001:db8::", "", -1, false},
      {"node-1", "node-2", "", 24, false},
      {"", "10.0.0.0", "255.0.0.0", -1, false},
      {"10.1.2.3", "10.1.2.0", "garbage", -1, false},
      {"10.1.2.3", "10.1.2.0", "", 33, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIpBelongsToSubnet(c.ip, c.subnet, c.netmask, c.bits), c.in)
        << c.ip << " " << c.subnet << " " << c.netmask << " " << c.bits;
  }
  EXPECT_EQ(GetSubnetBits("255.255.255.0"), 24);
  EXPECT_EQ(GetSubnetBits("0.0.0.0"), 0);
  EXPECT_EQ(GetSubnetBits("255.255.255.255"), 32);
  EXPECT_EQ(GetSubnetBits("255.0.255.0"), -1);
  EXPECT_EQ(GetSubnetBits("nope"), -1);
}

// A hand-built interface list.
class FakeIfaddrs {
 public:
  void Add(const char* name, unsigned flags, const sockaddr* addr,
           const sockaddr* mask = nullptr) {
    auto& e = entries_.emplace_back();
    e.ifa.ifa_name = const_cast<char*>(name);
    e.ifa.ifa_flags = flags;
    if (addr != nullptr) {
      memcpy(&e.addr, addr, sizeof(e.addr));
      e.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&e.addr);
    }
    if (mask != nullptr) {
      memcpy(&e.mask, mask, sizeof(e.mask));
      e.ifa.ifa_netmask = reinterpret_cast<sockaddr*>(&e.mask);
    }
  }
  void Packet(const char* name, unsigned flags, int index, const unsigned char mac[6]) {
    sockaddr_storage ss = {};
    auto* ll = reinterpret_cast<sockaddr_ll*>(&ss);
    ll->sll_family = AF_PACKET;
    ll->sll_ifindex = index;
    memcpy(ll->sll_addr, mac, 6);
    Add(name, flags, reinterpret_cast<sockaddr*>(&ss));
  }
  void V4(const char* name, unsigned flags, const char* addr, const char* mask) {
    sockaddr_storage a = {}, m = {};
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* m4 = reinterpret_cast<sockaddr_in*>(&m);
    a4->sin_family = m4->sin_family = AF_INET;
    inet_pton(AF_INET, addr, &a4->sin_addr);
    inet_pton(AF_INET, mask, &m4->sin_addr);
    Add(name, flags, reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&m));
  }
  void V6(const char* name, unsigned flags, const char* addr, int prefix) {
    sockaddr_storage a = {}, m = {};
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    auto* m6 = reinterpret_cast<sockaddr_in6*>(&m);
    a6->sin6_family = m6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, addr, &a6->sin6_addr);
    for (int i = 0; i < prefix; ++i) m6->sin6_addr.s6_addr[i / 8] |= 0x80 >> (i % 8);
    Add(name, flags, reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&m));
  }
  const ifaddrs* list() {
    ifaddrs* prev = nullptr;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      it->ifa.ifa_next = prev;
      prev = &it->ifa;
    }
    return prev;
  }

 private:
  struct Entry {
    ifaddrs ifa = {};
    sockaddr_storage addr = {};
    sockaddr_storage mask = {};
  };
  std::list<Entry> entries_;
};

TEST(NetInterfaceInfo, BuildsRecordsFromTheList) {
  const unsigned char mac[6] = {0x02, 0xab, 0x00, 0x10, 0xff, 0x01};
  FakeIfaddrs f;
  f.Packet("lo", IFF_UP | IFF_LOOPBACK, 1, mac);
  f.V4("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
  f.V6("lo", IFF_UP | IFF_LOOPBACK, "::1", 128);
  f.Packet("eth0", IFF_UP, 2, mac);
  f.V4("eth0", IFF_UP, "10.1.2.3", "255.255.255.0");
  f.V6("eth0", IFF_UP, "fe80::1", 64);
  f.V6("eth0", IFF_UP, "2001:db8::1", 64);
  f.V6("eth0", IFF_UP, "2001:db8::2", 64);
  f.V6("eth1", IFF_UP, "fe80::2", 64);
  auto map = NetInterfaceInfo::BuildInterfaceMap(f.list());

  const auto& lo = *map->at("lo");
  EXPECT_EQ(lo.index, 1u);
  EXPECT_EQ(lo.mac_address, "");
  EXPECT_EQ(lo.GetGlobalIpv4Address().ToString(), "0.0.0.0");
  EXPECT_EQ(lo.GetGlobalIpv6Address().ToString(), "::");
  EXPECT_EQ(lo.ip6_addresses.size(), 1u);

  const auto& eth0 = *map->at("eth0");
  EXPECT_EQ(eth0.index, 2u);
  EXPECT_EQ(eth0.mac_address, "02:ab:00:10:ff:01");
  EXPECT_EQ(eth0.ip4_address.ToString(), "10.1.2.3");
  EXPECT_EQ(eth0.ip4_netmask.ToString(), "255.255.255.0");
  ASSERT_EQ(eth0.ip6_addresses.size(), 2u);  // link-local skipped
  EXPECT_EQ(eth0.ip6_addresses[0].second, 64);
  EXPECT_EQ(eth0.GetGlobalIpv6Address().ToString(), "2001:db8::2");
  EXPECT_EQ(eth0.GetAllGlobalIpv6Addresses().size(), 2u);
  EXPECT_TRUE(map->at("eth1")->ip6_addresses.empty());
}

TEST(NetInterfaceInfo, LiveQueriesOnThisHost) {
  auto v4 = NetInterfaceInfo::GetLiveIp4Addresses("", "", /*include_loopback=*/true);
  bool has_loopback = false;
  for (const auto& a : v4) has_loopback |= a.IsLoopbackAddress();
  EXPECT_TRUE(has_loopback);
  for (const auto& a : NetInterfaceInfo::GetLiveIp4Addresses()) {
    EXPECT_FALSE(a.IsLoopbackAddress());
  }
  EXPECT_EQ(NetInterfaceInfo::GetLiveIp4Addresses("127.0.0.0", "255.0.0.0", true).size(), 1u);
  EXPECT_TRUE(NetInterfaceInfo::GetLiveIp4Addresses("127.0.0.0", "", true).empty());
  for (const auto& a : NetInterfaceInfo::GetLiveIp6Addresses()) {
    EXPECT_FALSE(a.IsLinkLocalAddress());
    EXPECT_FALSE(a.IsV6LoopbackAddress());
  }

  EXPECT_TRUE(NetInterfaceInfo::IsAddressOnSameNode(Ip6Address("::1")));
  EXPECT_TRUE(NetInterfaceInfo::IsAddressOnSameNode(Ip6Address("127.0.0.1")));
  EXPECT_FALSE(NetInterfaceInfo::IsAddressOnSameNode(Ip6Address("::")));
  EXPECT_FALSE(NetInterfaceInfo::IsAddressOnSameNode(Ip6Address("0.0.0.0")));
  EXPECT_FALSE(NetInterfaceInfo::IsAddressOnSameNode(Ip6Address("192.0.2.77")));
  for (const auto& a : NetInterfaceInfo::GetLiveIp4Addresses()) {
    EXPECT_TRUE(NetInterfaceInfo::IsAddressOnSameNode(Ip6Address(a))) << a.ToString();
  }
  // Snapshots stay valid across loads.
  auto snap = NetInterfaceInfo::GetInterfaceMap(true);
  auto fresh = NetInterfaceInfo::GetInterfaceMap(false);
  EXPECT_NE(snap.get(), fresh.get());
  EXPECT_EQ(NetInterfaceInfo::GetInterfaceMap(true).get(), fresh.get());
  EXPECT_TRUE(snap->count("lo"));
}

}  // namespace
}  // namespace velantra::net
