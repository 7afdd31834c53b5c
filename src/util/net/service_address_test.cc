#include "util/net/service_address.h"

#include <cstdlib>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"

namespace velantra::util::misc {
namespace {

using ServiceName = configs::ClusterConfigProto_Bulletin_ServiceName;

// The coordination service.
constexpr ServiceName kTolvane = static_cast<ServiceName>(15);

using Resolver = std::function<std::shared_ptr<net::Ip6Address>(const std::string&)>;

TEST(ServiceAddressTest, LoopbackOrNodeAddress) {
  gflags::FlagSaver saver;
  // Outside a container the service number is not looked at, so 99 gets loopback like the others.
  for (const int number : {1, 15, 99}) {
    EXPECT_TRUE(ServiceIP(static_cast<ServiceName>(number))->IsV6LoopbackAddress());
  }
  FLAGS_should_use_node_ip = true;
  // The container flag is varied to show that the node address takes precedence over the host name
  // lookup.
  for (const bool in_container : {false, true}) {
    FLAGS_is_running_as_system_service_container = in_container;
    setenv("HOST_IP", "10.2.3.4", 1);
    EXPECT_EQ(ServiceIP(kTolvane)->IpAddrStr(false), "10.2.3.4");
  }
  unsetenv("HOST_IP");
  EXPECT_DEATH(ServiceIP(kTolvane), "HOST_IP is not set");
  setenv("HOST_IP", "not-an-address", 1);
  EXPECT_DEATH(ServiceIP(kTolvane), "Invalid IPv6 address: not-an-address");
  unsetenv("HOST_IP");
}

TEST(ServiceAddressTest, ContainerResolvesTheServicesHostName) {
  gflags::FlagSaver saver;
  FLAGS_is_running_as_system_service_container = true;
  std::vector<std::string> hosts;
  int sleeps = 0;
  const Resolver first_time = [&](const std::string& host) {
    hosts.push_back(host);
    return std::make_shared<net::Ip6Address>("10.0.0.15");
  };
  LogCapture log;
  const auto addr = internal::ServiceIP(kTolvane, first_time, [&] { ++sleeps; });
  EXPECT_EQ(addr->IpAddrStr(false), "10.0.0.15");
  EXPECT_EQ(hosts, std::vector<std::string>{"tolvane.velantra-tolvane"});
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(log.Count("Service 15 resolved to 10.0.0.15"), 1);
}

TEST(ServiceAddressTest, ContainerLookupRetriesWithSleeps) {
  gflags::FlagSaver saver;
  FLAGS_is_running_as_system_service_container = true;
  int calls = 0;
  int sleeps = 0;
  const Resolver third_time = [&](const std::string&) -> std::shared_ptr<net::Ip6Address> {
    // Two failures and then an answer: the first two attempts run without a pause, so one sleep is
    // expected, before the third.
    if (++calls < 3) return nullptr;
    return std::make_shared<net::Ip6Address>("10.0.0.15");
  };
  EXPECT_NE(internal::ServiceIP(kTolvane, third_time, [&] { ++sleeps; }), nullptr);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sleeps, 1);

  // The last of 123 attempts still counts; 121 one-second sleeps lie between.
  calls = 0;
  sleeps = 0;
  const Resolver last_time = [&](const std::string&) -> std::shared_ptr<net::Ip6Address> {
    return ++calls == 123 ? std::make_shared<net::Ip6Address>("::2") : nullptr;
  };
  EXPECT_NE(internal::ServiceIP(kTolvane, last_time, [&] { ++sleeps; }), nullptr);
  EXPECT_EQ(sleeps, 121);
  const Resolver never = [](const std::string&) -> std::shared_ptr<net::Ip6Address> {
    return nullptr;
  };
  // After 123 null answers the check behind the loop ends the child process; the empty sleep keeps
  // this quick.
  EXPECT_DEATH(internal::ServiceIP(kTolvane, never, [] {}),
               "Unable to resolve tolvane.velantra-tolvane");
}

}  // namespace
}  // namespace velantra::util::misc
