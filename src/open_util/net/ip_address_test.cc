/*
 * Exercises the address values and the transport endpoints built on them, mostly through tables of
 * texts with expected results, where SCOPED_TRACE or a message names the failing row. Many rows
 * check several methods on one value, so a change to one parser can show up in several columns.
 * Fatal paths run as death tests, beside the non-fatal calls that must refuse bad text quietly.
 */
#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/net/ip4_address.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::net {
namespace {

// Checks two notions of validity side by side: Reset() takes the classic short and hex forms,
// IsValidIp4Address() only four decimal parts.
TEST(Ip4Address, ParseAndPrint) {
  struct Case {
    const char* text;
    bool ok;
    const char* canonical;  // of the parsed address
    bool strict;            // IsValidIp4Address
  };
  // In a short form the last part fills all remaining bytes: in "10.1" the 1 spans 24 bits, which
  // gives 10.0.0.1.
  const Case cases[] = {
      {"10.0.0.1", true, "10.0.0.1", true},
      {"10.1", true, "10.0.0.1", false},  // classic short form
      {"0x7f.1", true, "127.0.0.1", false},
      {"255.255.255.255", true, "255.255.255.255", true},
      {"0.0.0.0", true, "0.0.0.0", true},
      {"256.1.1.1", false, "", false},
      {"", false, "", false},
      // The C parser stops at white space; nothing may follow the address.
      {"1.2.3.4 ", false, "", false},
      {"1.2.3.4 junk", false, "", false},
      {"1.2.3.4\t", false, "", false},
      {"1.2.3.4\n", false, "", false},
      {" 1.2.3.4", false, "", false},
      {"1.2.3.4x", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ip4Address a(htonl(0x01020304));
    EXPECT_EQ(a.Reset(std::string(c.text)), c.ok);
    EXPECT_EQ(Ip4Address::IsValidIp4Address(c.text), c.strict);
    if (c.ok) {
      EXPECT_EQ(a.ToString(), c.text);  // text kept as given
      EXPECT_EQ(Ip4Address::FormatAddress(a.addr()), c.canonical);
    } else {
      EXPECT_EQ(a.ToString(), "1.2.3.4");  // unchanged
      EXPECT_FALSE(Ip4Address::Parse(c.text).has_value());
    }
  }
  EXPECT_EQ(Ip4Address().ToString(), "0.0.0.0");
  Ip4Address z(htonl(1));
  // The typed zero is needed: a plain 0 converts equally well to uint32_t and to const char*,
  // which would make the call ambiguous.
  z.Reset(uint32_t{0});
  EXPECT_EQ(z.ToString(), "0.0.0.0");
  // Every byte value formats like the C library does.
  for (uint32_t v = 0; v < 256; ++v) {
    in_addr a;
    // Puts v in the first, second and fourth parts and 255 - v in the third, so each position sees
    // all 256 values; v = 1 gives 1.1.254.1.
    a.s_addr = htonl(v << 24 | v << 16 | (255 - v) << 8 | v);
    EXPECT_EQ(Ip4Address(a).ToString(), inet_ntoa(a));
  }
  EXPECT_DEATH(Ip4Address("bad"), "Invalid IPv4 address: bad");
}

TEST(Ip4Address, LoopbackCompareSubnetCidr) {
  EXPECT_TRUE(Ip4Address("127.255.0.1").IsLoopbackAddress());
  EXPECT_FALSE(Ip4Address("128.0.0.1").IsLoopbackAddress());

  Ip4Address a("10.1.2.3");
  // The third parts are 2 (00000010) and 200 (11001000). They differ in their top bit, which is
  // bit 17 of the address, so /16 matches and /17 does not.
  EXPECT_TRUE(a.IsEqual(std::string("10.1.200.200"), 16));
  EXPECT_FALSE(a.IsEqual(std::string("10.1.200.200"), 17));
  EXPECT_TRUE(a.IsEqual(Ip4Address("192.168.0.1"), 0));
  EXPECT_TRUE(a.IsEqual(Ip4Address("10.1.2.3"), 32));
  EXPECT_TRUE(a.IsEqual("10.1.2.77", "255.255.255.0"));
  EXPECT_FALSE(a.IsEqual("10.1.3.77", "255.255.255.0"));
  EXPECT_FALSE(a.IsEqual("bogus", "255.255.255.0"));  // reported, not fatal

  EXPECT_EQ(Ip4Address::GetSubnetIp("10.1.2.3", 24), "10.1.2.0");
  EXPECT_EQ(Ip4Address::GetSubnetIp("10.1.2.3", 32), "10.1.2.3");
  EXPECT_EQ(Ip4Address::GetSubnetIp("10.1.2.3", 0), "0.0.0.0");
  // Bit 9 is the top bit of the second part; it is clear in 1, so that part becomes 0.
  EXPECT_EQ(Ip4Address::GetSubnetIp("10.1.2.3", 9), "10.0.0.0");
  EXPECT_EQ(Ip4Address::GetSubnetIp("x", 9), "");

  EXPECT_EQ(Ip4Address::GetCIDRIp("10.1.2.0", "255.255.255.0"), "10.1.2.0/24");
  EXPECT_EQ(Ip4Address::GetCIDRIp("10.1.2.0", "0.0.0.0"), "10.1.2.0/0");
  EXPECT_EQ(Ip4Address::GetCIDRIp("10.1.2.0", "255.255.255.255"), "10.1.2.0/32");
  EXPECT_EQ(Ip4Address::GetCIDRIp("10.1.2.0", "255.0.255.0"), "");
  EXPECT_EQ(NetmaskToCidrMapping().size(), 33u);
  EXPECT_EQ(NetmaskToCidrMapping().at("128.0.0.0"), "/1");
  EXPECT_EQ(NetmaskToCidrMapping().at("255.255.255.254"), "/31");
}

TEST(Ip6Address, ParseAndClassify) {
  struct Case {
    const char* text;
    const char* stored;
    const char* ip_addr_str_brackets;
    bool mapped, compatible, loopback, link_local, valid6;
  };
  // Several rows sit on class borders. "::2" is the lowest IPv4-compatible address, since "::" and
  // "::1" are excluded; febf is the last first group that is link-local and fec0 the first one
  // past it. Dotted text parses but has valid6 false, because inet_pton(AF_INET6) refuses it.
  const Case cases[] = {
      {"10.0.0.1", "::ffff:10.0.0.1", "10.0.0.1", true, false, false, false, false},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1", true, false, true, false, true},
      {"127.1.2.3", "::ffff:127.1.2.3", "127.1.2.3", true, false, true, false, false},
      {"::2", "::2", "0.0.0.2", false, true, false, false, true},
      {"::1", "::1", "[::1]", false, false, true, false, true},
      {"::", "::", "[::]", false, false, false, false, true},
      {"FE80::0001", "FE80::0001", "[FE80::0001]", false, false, false, true, true},
      {"febf::1", "febf::1", "[febf::1]", false, false, false, true, true},
      {"fec0::1", "fec0::1", "[fec0::1]", false, false, false, false, true},
      {"2001:db8::1:2", "2001:db8::1:2", "[2001:db8::1:2]", false, false, false, false, true},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4", "1.2.3.4", true, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ip6Address a;
    ASSERT_TRUE(a.Reset(std::string(c.text)));
    EXPECT_EQ(a.ToString(), c.stored);
    EXPECT_EQ(a.IpAddrStr(true), c.ip_addr_str_brackets);
    EXPECT_EQ(a.IsV4MappedAddress(), c.mapped);
    EXPECT_EQ(a.IsV4CompatibleAddress(), c.compatible);
    EXPECT_EQ(a.IsV6Address(), !c.mapped && !c.compatible);
    EXPECT_EQ(a.IsLoopbackAddress(), c.loopback);
    EXPECT_EQ(IsLoopbackAddress(a), c.loopback);
    EXPECT_EQ(a.IsLinkLocalAddress(), c.link_local);
    EXPECT_EQ(Ip6Address::IsValidIp6Address(c.text), c.valid6);
  }
  EXPECT_EQ(Ip6Address("10.0.0.1").IpAddrStr(false), "10.0.0.1");
  // Every spelling of a mapped address prints its canonical dotted form.
  for (const char* mapped : {"::ffff:10.0.0.1", "::FFFF:10.0.0.1", "::ffff:a00:1",
                             "0:0:0:0:0:ffff:10.0.0.1", "10.0.0.1", "10.1"}) {
    // "::ffff:a00:1" carries the IPv4 part as hex groups 0x0a00 and 0x0001, so IpAddrStr() cannot
    // cut it from the stored text and must format the bytes.
    Ip6Address a(mapped);
    EXPECT_EQ(a.IpAddrStr(true), a.Ip4AddrStr()) << mapped;
    EXPECT_EQ(a.IpAddrStr(true), "10.0.0.1") << mapped;
  }
  // IpAddrStr() cuts the dotted tail straight out of the stored text, which is canonical only as
  // long as the parser refuses leading zeros.
  EXPECT_FALSE(Ip6Address::Parse("::ffff:010.0.0.1").has_value());
  EXPECT_EQ(Ip6Address("10.0.0.1").Ip4AddrInt(), 0x0a000001u);
  EXPECT_EQ(Ip6Address().ToString(), "::");
  EXPECT_EQ(Ip6Address(uint128{0}).ToString(), "::");
  EXPECT_DEATH(Ip6Address("2001::1").Ip4AddrStr(), "IsV4MappedAddress");

  // A zone, brackets and a prefix length are not part of an address text. Entries without a colon
  // reach the IPv4 parser, which must refuse trailing characters too.
  for (const char* bad : {"fe80::1%eth0", "[::1]", "::1/64", "1::2::3", "", "1.2.3.256", ":::",
                          "1.2.3.4 junk", "1.2.3.4\n", "::1 junk"}) {
    SCOPED_TRACE(bad);
    Ip6Address a("::5");
    EXPECT_FALSE(a.Reset(std::string(bad)));
    EXPECT_EQ(a.ToString(), "::5");
    EXPECT_FALSE(Ip6Address::Parse(bad).has_value());
  }
  EXPECT_DEATH(Ip6Address(std::string("fe80::1%eth0")), "Invalid IPv6 addressfe80::1%eth0");
}

TEST(Ip6Address, ByteLevelForms) {
  in6_addr raw;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::ff", &raw), 1);
  Ip6Address a(raw);
  EXPECT_EQ(a.ToString(), "2001:db8::ff");
  // The image holds the network-order bytes; the reversal gives a number
  // whose top bits are the first address bits.
  const uint128 host = Ip6Address::MaybeReverseByteOrder(a.AddrImage());
  // Shifting by 112 leaves the first 16 address bits, the group 2001; the low 16 bits are the last
  // group, ff.
  EXPECT_EQ(static_cast<uint64_t>(host >> 112), 0x2001u);
  EXPECT_EQ(static_cast<uint64_t>(host & 0xffff), 0xffu);
  EXPECT_EQ(Ip6Address(a.AddrImage()), a);
  EXPECT_EQ(Ip6Address(htonl(0x0a000001)).ToString(), "::ffff:10.0.0.1");
  EXPECT_EQ(Ip6Address(Ip4Address("10.1")).ToString(), "::ffff:10.0.0.1");
}

TEST(Ip6Address, PrefixCompareAndSubnet) {
  struct Case {
    const char* a;
    const char* b;
    int prefix;
    bool equal;
  };
  // Several pairs are tried on both sides of their first differing bit: final groups 1 and 2
  // differ from bit 127, db8 and db9 at bit 32, and 8000 in the fifth group sets bit 65, the first
  // of the low 64-bit half. Mapped addresses share their first 96 bits, so /120 compares 24 bits
  // of the IPv4 part.
  const Case cases[] = {
      {"10.0.0.1", "192.168.1.1", 0, true},
      {"10.0.0.1", "192.168.1.1", 24, true},  // both mapped: prefix over 128 bits
      {"10.0.0.1", "192.168.1.1", 96, true},
      {"10.0.0.1", "10.0.0.200", 120, true},
      {"10.0.0.1", "10.0.1.1", 120, false},
      {"2001:db8::1", "2001:db8::2", 126, true},
      {"2001:db8::1", "2001:db8::2", 127, false},
      {"2001:db8::1", "2001:db9::1", 31, true},
      {"2001:db8::1", "2001:db9::1", 32, false},
      {"2001:db8::1", "2001:db8:0:0:8000::1", 64, true},
      {"2001:db8::1", "2001:db8:0:0:8000::1", 65, false},
      {"FE80::1", "fe80::1", 128, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b + " /" + std::to_string(c.prefix));
    EXPECT_EQ(Ip6Address(c.a).IsEqual(Ip6Address(c.b), c.prefix), c.equal);
    EXPECT_EQ(Ip6Address(c.a).IsEqual(std::string(c.b), c.prefix), c.equal);
  }
  EXPECT_TRUE(Ip6Address("::1").IsEqual(std::string("not an address"), 0));
  EXPECT_FALSE(Ip6Address("::1").IsEqual(std::string("not an address"), 64));

  EXPECT_EQ(Ip6Address::GetSubnetIp("2001:db8:1:2::5", 48), "2001:db8:1::");
  EXPECT_EQ(Ip6Address::GetSubnetIp("2001:db8::1", 0), "::");
  EXPECT_EQ(Ip6Address::GetSubnetIp("2001:db8::1", 128), "2001:db8::1");
  // For both IPv4 spellings the prefix counts over 32 bits here, unlike in IsEqual(), where it
  // counts over 128.
  EXPECT_EQ(Ip6Address::GetSubnetIp("10.1.2.3", 24), "10.1.2.0");
  EXPECT_EQ(Ip6Address::GetSubnetIp("::ffff:10.1.2.3", 24), "10.1.2.0");
  EXPECT_EQ(Ip6Address::GetSubnetIp("nope", 24), "");
}

TEST(Ip6Address, GetFormattedHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"node-1", "node-1"},
      {"10.0.0.1", "10.0.0.1"},
      {"10.0.0.1:80", "10.0.0.1:80"},
      {"[::1]", "[::1]"},
      {"", ""},
      {"fe80::1", "[fe80::1]"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"fe80::1%eth0", "[fe80::1%eth0]"},  // not an address: bracketed, not fatal
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(GetFormattedHost(in), out) << in;
}

TEST(TransportEndpoint, PrintAndParseBack) {
  IpTransportEndpoint v6(Ip6Address("fe80::1"), 8080);
  IpTransportEndpoint v4(Ip6Address("10.0.0.1"), 80);
  EXPECT_EQ(v6.ToString(), "[fe80::1]:8080");
  EXPECT_EQ(v4.ToString(), "10.0.0.1:80");
  EXPECT_TRUE(IpTransportEndpoint(v6.ToString()).IsEqual(v6));
  EXPECT_TRUE(IpTransportEndpoint(v4.ToString()).IsEqual(v4));
  // The text differs from v6 in letter case, yet the endpoints must be equal.
  EXPECT_TRUE(TcpEndpoint("[FE80::1]:8080").IsEqual(v6));
  EXPECT_EQ(TransportEndpoint(443).ToString(), "443");

  TcpEndpoint lo("[::1]:0");
  EXPECT_TRUE(lo.ip().IsV6LoopbackAddress());
  EXPECT_EQ(lo.port(), 0);
  TcpEndpoint bare("::1:80");  // last colon separates the port
  EXPECT_EQ(bare.ip().ToString(), "::1");
  EXPECT_EQ(bare.port(), 80);
  TcpEndpoint host("node-1:80");  // address part does not parse: "::"
  EXPECT_EQ(host.ip().ToString(), "::");
  EXPECT_EQ(host.port(), 80);
}

TEST(TransportEndpoint, BadTextRejected) {
  // The bad ports have a leading zero, a sign, a value above 65535, no digits or a space; the
  // other texts lack the port separator or a closing bracket. Each must fail both ways, as nullopt
  // from Parse() and as a fatal exit from the constructor.
  for (const char* bad : {"10.0.0.1:080", "10.0.0.1:+80", "10.0.0.1:65536", "10.0.0.1:",
                          "[::1]80", "[::1]", "10.0.0.1", "", "[::1:80", "10.0.0.1: 80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TcpEndpoint::Parse(bad).has_value());
    EXPECT_DEATH(TcpEndpoint{std::string(bad)}, "");
  }
  // The strict parser also rejects what the constructor lets through.
  for (const char* bad : {"node-1:80", "[10.0.0.1]:80", "[fe80::1%eth0]:80"}) {
    EXPECT_FALSE(TcpEndpoint::Parse(bad).has_value()) << bad;
  }
  // 65535 is the highest port 16 bits can hold; port 0 is accepted as well.
  auto ok = TcpEndpoint::Parse("[2001:db8::1]:65535");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->ToString(), "[2001:db8::1]:65535");
  EXPECT_EQ(TcpEndpoint::Parse("10.0.0.1:0")->ToString(), "10.0.0.1:0");
}

TEST(TransportEndpoint, ParseEndpointSplits) {
  using P = std::pair<std::string, std::string>;
  // A bare "fe80::1" stays whole with no port, whereas the TcpEndpoint constructor splits "::1:80"
  // at its last colon. Brackets remove the ambiguity and are stripped from the result.
  const std::pair<const char*, P> cases[] = {
      {"10.0.0.1:80", {"10.0.0.1", "80"}},
      {"node-1", {"node-1", ""}},
      {"node-1:", {"node-1", ""}},
      {"fe80::1", {"fe80::1", ""}},
      {"[::1]:80", {"::1", "80"}},
      {"[::1]", {"::1", ""}},
      {"", {"", ""}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ParseEndpoint(in), out) << in;
  // TryParseEndpoint() reports the unclosed bracket, while ParseEndpoint() returns a default pair;
  // a caller that must detect bad text needs the former.
  EXPECT_FALSE(TryParseEndpoint("[::1:80").has_value());
  EXPECT_EQ(ParseEndpoint("[::1:80"), P());
}

}  // namespace
}  // namespace velantra::net
