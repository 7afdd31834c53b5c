/*
 * Tests the ports page as text and through a live HTTP server, plus the Kerberos directory helper.
 * The golden test renders the page with default ports, normalizes it with Body and compares it
 * with the template that Golden fills in for each host form. The server test registers the
 * handler, fetches the page over a socket pair, then mutes the handler and fetches again. A
 * changed label, default port, row order or table attribute shows up as a golden mismatch.
 */
#include "configs/portz.h"

#include <memory>
#include <regex>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/node_config.h"
#include "open_util/net/http_test_util.h"
#include "open_util/thread/event_driver.h"

namespace velantra::configs {
namespace {

// The page body with the table's generated id as ID and the node address
// as HOST.
constexpr char kGoldenBody[] = R"golden(<body >
<p >
<table text="black" bgcolor="#aabbff" width="100%" align="center">
<tr align="center">
<td><font size="+3">Portz</font></td>
</tr>
</table> </p>
<script> $(document).ready(function() {$('#ID').dataTable( {'aaSorting': [[ 0, 'asc' ]],
'bFilter': false,
'bPaginate': false,
'bLengthChange': false,
'showNEntries': false,
'bInfo': false,
}); });
</script>
<table id='ID' width=800px cellpadding=0 cellspacing=0 border=0>
<thead><tr>
<th align='left'>Service</th>
<th align='center'>URI</th>
</tr>
</thead> <tbody>
<tr>
<td align='left'>Tolvane</td>
<td align='center'><a href=http://HOST:22222>HOST:22222</a></td>
</tr>
<tr>
<td align='left'>NewVendrel</td>
<td align='center'><a href=http://HOST:12222>HOST:12222</a></td>
</tr>
<tr>
<td align='left'>Marvend</td>
<td align='center'><a href=http://HOST:11111>HOST:11111</a></td>
</tr>
<tr>
<td align='left'>Marvend Proxy</td>
<td align='center'><a href=http://HOST:11116>HOST:11116</a></td>
</tr>
<tr>
<td align='left'>Brevast</td>
<td align='center'><a href=http://HOST:20000>HOST:20000</a></td>
</tr>
<tr>
<td align='left'>Zolt</td>
<td align='center'><a href=http://HOST:25999>HOST:25999</a></td>
</tr>
<tr>
<td align='left'>Dravik</td>
<td align='center'><a href=http://HOST:24680>HOST:24680</a></td>
</tr>
<tr>
<td align='left'>Stats</td>
<td align='center'><a href=http://HOST:25566>HOST:25566</a></td>
</tr>
<tr>
<td align='left'>Wistrel grpc</td>
<td align='center'><a href=http://HOST:25567>HOST:25567</a></td>
</tr>
<tr>
<td align='left'>Alerts</td>
<td align='center'><a href=http://HOST:21111>HOST:21111</a></td>
</tr>
<tr>
<td align='left'>Kavix</td>
<td align='center'><a href=http://HOST:23456>HOST:23456</a></td>
</tr>
<tr>
<td align='left'>Tezmar</td>
<td align='center'><a href=http://HOST:22000>HOST:22000</a></td>
</tr>
<tr>
<td align='left'>Ivra Proxy</td>
<td align='center'><a href=http://HOST:24567>HOST:24567</a></td>
</tr>
<tr>
<td align='left'>OldVendrel</td>
<td align='center'><a href=http://HOST:12345>HOST:12345</a></td>
</tr>
<tr>
<td align='left'>Storage Proxy</td>
<td align='center'><a href=http://HOST:20001>HOST:20001</a></td>
</tr>
<tr>
<td align='left'>SMB2 Proxy</td>
<td align='center'><a href=http://HOST:20007>HOST:20007</a></td>
</tr>
<tr>
<td align='left'>Tamble</td>
<td align='center'><a href=http://HOST:26999>HOST:26999</a></td>
</tr>
<tr>
<td align='left'>Bextor</td>
<td align='center'><a href=http://HOST:26000>HOST:26000</a></td>
</tr>
<tr>
<td align='left'>Pexor</td>
<td align='center'><a href=http://HOST:20005>HOST:20005</a></td>
</tr>
<tr>
<td align='left'>Throttler</td>
<td align='center'><a href=http://HOST:20008>HOST:20008</a></td>
</tr>
<tr>
<td align='left'>Sollex</td>
<td align='center'><a href=http://HOST:64003>HOST:64003</a></td>
</tr>
<tr>
<td align='left'>Varsil</td>
<td align='center'><a href=http://HOST:26002>HOST:26002</a></td>
</tr>
<tr>
<td align='left'>Ostravin</td>
<td align='center'><a href=http://HOST:26200>HOST:26200</a></td>
</tr>
<tr>
<td align='left'>Kolvern</td>
<td align='center'><a href=http://HOST:29999>HOST:29999</a></td>
</tr>
<tr>
<td align='left'>Morwick</td>
<td align='center'><a href=http://HOST:64001>HOST:64001</a></td>
</tr>
<tr>
<td align='left'>Riruvidure</td>
<td align='center'><a href=http://HOST:64002>HOST:64002</a></td>
</tr>
<tr>
<td align='left'>Node Exporter</td>
<td align='center'><a href=http://HOST:9100>HOST:9100</a></td>
</tr>
<tr>
<td align='left'>Calvix</td>
<td align='center'><a href=http://HOST:25681>HOST:25681</a></td>
</tr>
<tr>
<td align='left'>Patch</td>
<td align='center'><a href=http://HOST:30000>HOST:30000</a></td>
</tr>
<tr>
<td align='left'>Thessil</td>
<td align='center'><a href=http://HOST:25555>HOST:25555</a></td>
</tr>
<tr>
<td align='left'>Ivra HTTPS</td>
<td align='center'><a href=https://HOST:443>HOST:443</a></td>
</tr>
</tbody> </table>
</body>
</html>)golden";

// Keeps the text from "<body" through "</html>" and turns the table's generated id into ID. The
// pattern needs quotes around five or more digits, so '#12345' becomes '#ID' while ports such as
// 22222, which stand unquoted, are left alone. A page lacking one of the markers gives "", which
// cannot equal the golden text.
std::string Body(const std::string& page) {
  const size_t begin = page.find("<body");
  const size_t end = page.find("</html>");
  if (begin == std::string::npos || end == std::string::npos) return "";
  return std::regex_replace(page.substr(begin, end + 7 - begin), std::regex("'(#?)[0-9]{5,}'"),
                            "'$1ID'");
}

std::string Golden(const std::string& host) {
  std::string golden = kGoldenBody;
  // The search resumes where the host was just put in, so `host` must not contain "HOST" itself,
  // or the loop would not end.
  for (size_t at = golden.find("HOST"); at != std::string::npos; at = golden.find("HOST", at)) {
    golden.replace(at, 4, host);
  }
  return golden;
}

TEST(PortzTest, GoldenPagesForIpv4AndIpv6Hosts) {
  const NodeConfigProto defaults;
  // The IPv6 host must come out bracketed, since its colons would otherwise run into the one
  // before the port.
  for (const auto& [address, host] :
       {std::pair<net::Ip6Address, std::string>{net::Ip6Address("10.1.2.3"), "10.1.2.3"},
        {net::Ip6Address("fd00::5"), "[fd00::5]"}}) {
    SCOPED_TRACE(host);
    const std::string page = PortzPage(defaults, address.IpAddrStr(true));
    // Body drops the head of the page, so the title is checked apart.
    EXPECT_NE(page.find("<title>Portz</title>"), std::string::npos);
    EXPECT_EQ(Body(page), Golden(host));
  }
}

TEST(PortzTest, PortsComeFromTheRecordUnchecked) {
  NodeConfigProto config;
  config.set_tolvane_port(1234);
  // Zero and negative ports still get a link, so a bad value in the record shows on the page.
  config.set_marvend_port(0);
  config.set_zolt_port(-5);
  const std::string page = PortzPage(config, "10.1.2.3");
  EXPECT_NE(page.find("<a href=http://10.1.2.3:1234>10.1.2.3:1234</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=http://10.1.2.3:0>10.1.2.3:0</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=http://10.1.2.3:-5>10.1.2.3:-5</a>"), std::string::npos);
}

// One GET of "/portz" through the server on a loopback socket pair.
std::string Fetch(net::HttpServer* server, int wait_msecs = 5000) {
  auto [client, server_fd] = net::testing::TcpPair();
  server->AddConnection(server_fd);
  net::testing::WriteAll(client, "GET /portz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // Stays empty when nothing arrives within `wait_msecs`; callers see that as a reply without the
  // page.
  std::string reply;
  if (net::testing::WaitReadable(client, wait_msecs)) {
    reply = net::testing::ReadSome(client, 1 << 20);
  }
  close(client);
  return reply;
}

TEST(PortzTest, ServedThroughTheHttpServerUntilMuted) {
  auto ed = std::make_shared<thread::EventDriver>(1, "portz_test", 1);
  auto server = std::make_shared<net::HttpServer>(ed, 0, 1, net::HttpServer::Params());
  thread::CallbackMuter muter;
  // The remote flag stays at its default, so the 200 below also shows that a loopback peer passes
  // the local check.
  ExportPortzHandler(server, &muter, net::Ip6Address("fd00::5"),
                     std::make_shared<const NodeConfigProto>());
  const std::string reply = Fetch(server.get());
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("<a href=https://[fd00::5]:443>[fd00::5]:443</a>"), std::string::npos);
  muter.MuteCallbacks();
  muter.WaitForCompletion();
  // An empty reply passes too, as find gives npos on it, so the test does not fix how the server
  // answers for a muted handler. The wait is 300 ms rather than 5000 so that silence does not hold
  // the test up.
  EXPECT_EQ(Fetch(server.get(), 300).find("Portz"), std::string::npos);
  // The server goes before the event driver it was built with, and both before `muter`, which the
  // registered handler was wrapped by.
  server.reset();
  ed.reset();
}

TEST(PortzTest, NullArgumentsEndTheProcess) {
  thread::CallbackMuter muter;
  // Each death statement runs in a child process, so the test goes on after it. `cb_muter` is
  // checked first, so the null server and config of this call are not reached; the second call
  // passes a muter to get to the config check.
  EXPECT_DEATH(ExportPortzHandler(nullptr, nullptr, net::Ip6Address("10.1.2.3"), nullptr),
               "Check failed: cb_muter ");
  EXPECT_DEATH(ExportPortzHandler(nullptr, &muter, net::Ip6Address("10.1.2.3"), nullptr),
               "Check failed: node_config_proto ");
}

TEST(NodeConfigTest, KerberosConfigDir) {
  NodeConfigProto config;
  // The default data directory is /home/velantra/data. Setting the field to "" is not the same as
  // leaving it unset: the default is not used and the path starts at /marvend.
  EXPECT_EQ(GetKerberosConfigDir(config), "/home/velantra/data/marvend/nfs/auth/kerberos");
  config.set_data_dirpath("");
  EXPECT_EQ(GetKerberosConfigDir(config), "/marvend/nfs/auth/kerberos");
}

}  // namespace
}  // namespace velantra::configs
