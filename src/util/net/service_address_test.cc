#include "util/net/service_address.h"

#include <cstdlib>

#include <gflags/gflags.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace velantra::util::misc {
namespace {

TEST(ServiceAddressTest, LoopbackOrNodeAddress) {
  gflags::FlagSaver saver;
  EXPECT_TRUE(ServiceIPByName(15, "tolvane")->IsV6LoopbackAddress());
  // Any protobuf enumeration names the service.
  EXPECT_TRUE(ServiceIP(google::protobuf::FieldDescriptorProto::TYPE_BOOL)
                  ->IsV6LoopbackAddress());
  FLAGS_should_use_node_ip = true;
  FLAGS_is_running_as_system_service_container = true;
  setenv("HOST_IP", "10.2.3.4", 1);
  EXPECT_EQ(ServiceIPByName(15, "tolvane")->IpAddrStr(false), "10.2.3.4");
  unsetenv("HOST_IP");
  EXPECT_DEATH(ServiceIPByName(15, "tolvane"), "HOST_IP is not set");
}

TEST(ServiceAddressTest, ContainerLookupRetriesWithSleeps) {
  gflags::FlagSaver saver;
  FLAGS_is_running_as_system_service_container = true;
  std::vector<std::string> hosts;
  int sleeps = 0;
  auto third_time = [&](const std::string& host) -> std::shared_ptr<net::Ip6Address> {
    hosts.push_back(host);
    if (hosts.size() < 3) return nullptr;
    return std::make_shared<net::Ip6Address>("10.0.0.15");
  };
  const auto addr =
      internal::ServiceIPByName(15, "tolvane", third_time, [&] { ++sleeps; });
  EXPECT_EQ(addr->IpAddrStr(false), "10.0.0.15");
  EXPECT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], "tolvane.velantra-tolvane");
  EXPECT_EQ(sleeps, 1);

  // The last of 123 attempts still counts; 121 one-second sleeps lie between.
  int calls = 0;
  sleeps = 0;
  auto last_time = [&](const std::string&) -> std::shared_ptr<net::Ip6Address> {
    return ++calls == 123 ? std::make_shared<net::Ip6Address>("::2") : nullptr;
  };
  EXPECT_NE(internal::ServiceIPByName(15, "tolvane", last_time, [&] { ++sleeps; }),
            nullptr);
  EXPECT_EQ(sleeps, 121);
  EXPECT_DEATH(internal::ServiceIPByName(
                   15, "tolvane",
                   [](const std::string&) -> std::shared_ptr<net::Ip6Address> {
                     return nullptr;
                   },
                   [] {}),
               "Unable to resolve tolvane.velantra-tolvane");
}

}  // namespace
}  // namespace velantra::util::misc
