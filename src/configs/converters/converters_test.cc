/*
 * Checks the converters by presence as well as by value, since an unset mask and an empty one mean
 * different things to the code that reads them. Small subnets built by one helper go through the
 * subnet, network and route conversions in turn, with null input included for the first two.
 */
#include "configs/converters/converters.h"

#include <gtest/gtest.h>

namespace velantra::configs::converters {
namespace {

using CcSubnet = ClusterConfigProto::Subnet;

// A null pointer or nullopt leaves its field unset, whereas an empty mask string sets the field to
// an empty value. The conversion cases need that difference.
CcSubnet Make(const char* ip, std::optional<int32_t> bits, const char* mask = nullptr) {
  CcSubnet s;
  if (ip) s.set_ip(ip);
  if (bits) s.set_netmask_bits(*bits);
  if (mask) s.set_netmask_ip4(mask);
  return s;
}

TEST(ConvertersTest, ToNodeNetworkAndBack) {
  struct Case {
    CcSubnet in;
    // Comparing optionals keeps unset apart from empty: prefix 40 is too long for IPv4 and gives a
    // mask that is present but empty.
    std::optional<std::string> mask;  // netmask_ip4 of the result, absent: unset
    std::optional<int32_t> bits;
  };
  const Case cases[] = {
      {Make("10.1.0.0", 24), "255.255.255.0", std::nullopt},
      {Make("10.1.0.0", std::nullopt), "0.0.0.0", std::nullopt},
      {Make("10.1.0.0", std::nullopt, ""), "0.0.0.0", std::nullopt},
      {Make("10.1.0.0", 40), "", std::nullopt},
      {Make("fd00:1::", 64), std::nullopt, 64},
      {Make(nullptr, 64), std::nullopt, 64},
  };
  for (const auto& c : cases) {
    auto out = ConvertSubnetProtoToNetworkConfigSubnet(&c.in);
    EXPECT_EQ(out->has_netmask_ip4() ? std::optional(out->netmask_ip4()) : std::nullopt, c.mask) << c.in.ip();
    EXPECT_EQ(out->has_netmask_bits() ? std::optional(out->netmask_bits()) : std::nullopt, c.bits) << c.in.ip();
    // Only the address is compared on the way back, because an IPv4 prefix does not return in its
    // old form: 24 comes back as 255.255.255.0.
    auto back = ConvertNetworkConfigSubnetToSubnetProto(out.get());
    EXPECT_EQ(back->ip(), c.in.ip());
    EXPECT_FALSE(back->has_description());
  }
  EXPECT_EQ(ConvertSubnetProtoToNetworkConfigSubnet(nullptr), nullptr);
  EXPECT_EQ(ConvertNetworkConfigSubnetToSubnetProto(nullptr), nullptr);
}

TEST(ConvertersTest, Networks) {
  const CcSubnet host = Make("10.1.2.5", 24);
  auto [net, err] = ConvertSubnetProtoToSubnet(&host);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(net->ToString(), "10.1.2.0/24");
  // The two masks disagree on purpose: a result of /16 shows that the prefix length was used, as
  // the dotted mask would give /24.
  const CcSubnet both = Make("10.1.2.5", 16, "255.255.255.0");
  EXPECT_EQ(ConvertSubnetProtoToSubnet(&both).first->ToString(), "10.1.0.0/16");
  // In order: no mask at all, a link-local address and the unspecified address.
  for (const CcSubnet& bad : {Make("fd00:1::", std::nullopt), Make("169.254.0.0", 16), Make("0.0.0.0", 8)}) {
    auto [none, bad_err] = ConvertSubnetProtoToSubnet(&bad);
    EXPECT_FALSE(none);
    EXPECT_TRUE(bad_err.text().starts_with("Error while validating subnet: ")) << bad.ip() << ": " << bad_err.text();
  }
  EXPECT_FALSE(ConvertSubnetProtoToSubnet(nullptr).first);
  EXPECT_FALSE(ConvertSubnetProtoToSubnet(nullptr).second);
  // Private addresses pass: the global unicast test refuses only the
  // special ranges.
  const CcSubnet priv = Make("192.168.1.0", 24);
  EXPECT_FALSE(ConvertSubnetProtoToSubnet(&priv).second);
}

TEST(ConvertersTest, Routes) {
  ClusterConfigProto::StaticRoute route;
  *route.mutable_dest_subnet() = Make("10.9.0.0", 16);
  route.set_next_hop("10.0.0.1");
  route.set_mtu(1400);
  // The route conversion does not copy the description, so it must be absent from the result; the
  // interface group, never set here, must stay unset too.
  route.set_description("kept nowhere");
  const RouteConfig out = ConvertStaticRouteToRouteConfig(route);
  EXPECT_EQ(out.dest_network().netmask_ip4(), "255.255.0.0");
  EXPECT_EQ(out.next_hop(), "10.0.0.1");
  EXPECT_EQ(out.mtu(), 1400);
  EXPECT_FALSE(out.has_description());
  EXPECT_FALSE(out.has_interface_group());
}

}  // namespace
}  // namespace velantra::configs::converters
