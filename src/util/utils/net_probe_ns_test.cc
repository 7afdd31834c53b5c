// Duplicate-address and neighbour probes against real arping and ndisc6 in
// network namespaces of the test: the address is held on the far end of a
// veth pair, in a second namespace.
#include <sched.h>
#include <sys/syscall.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/misc/cert/cert_testing.h"
#include "util/misc/subprocess.h"
#include "util/utils/exec_utils.h"
#include "util/utils/net_probe.h"
#include "util/utils/testing/fake_exec.h"
#include "util/utils/testing/netns_testing.h"

namespace velantra::utils {
namespace {

// The link text identifies the namespace, so two processes share one exactly when the texts are
// equal. A failed read gives an empty string instead of throwing.
std::string NetNs(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
}

// ASSERT_FALSE returns only from this helper: a failed command marks the test as failed, but the
// caller carries on with its next step.
void RunOrFail(const std::string& program, const std::vector<std::string>& args) {
  ExecuteUtils real;
  ExecResult r = real.Execute(program, args);
  ASSERT_FALSE(r.err) << r.err.text();
}

// Builds a veth pair with eth1 on this side and peer1 in the peer namespace, then runs the probes
// for a held address, a free one and a missing interface.
TEST(ProbeNamespaceTest, RealArpingAndNdisc6AgainstAPeerNamespace) {
  // A missing tool fails the test instead of skipping it, so a badly prepared machine is noticed.
  for (const char* tool : {"/usr/bin/arping", "/usr/bin/ndisc6", "/usr/sbin/ip", kSudo}) {
    if (::access(tool, X_OK) != 0) GTEST_FAIL() << tool << " is missing: run scripts/install-deps";
  }
  const std::string skip = testing::RunInNetns([] {
    // The peer namespace lives as long as its sleeper.
    Subprocess peer({"/usr/bin/unshare", "-n", "/bin/sleep", "120"});
    // Serves as a scope guard: the sleeper is killed and reaped even when an ASSERT leaves the
    // lambda early. It is declared after `peer`, so it runs while that object still exists.
    auto stop_peer = std::unique_ptr<Subprocess, void (*)(Subprocess*)>(&peer, [](Subprocess* p) {
      p->kill();
      p->wait();
    });
    // Network namespaces belong to threads, so the calling thread's id is used, not the process
    // id.
    const std::string mine = NetNs(static_cast<pid_t>(::syscall(SYS_gettid)));
    // Until unshare has done its work, the child still shows the namespace it inherited. Moving
    // peer1 by pid before that would leave it on this side.
    ASSERT_TRUE(velantra::testing::WaitFor([&] {
      const std::string ns = NetNs(peer.pid());
      return !ns.empty() && ns != mine && NetNs(::getpid()) != ns;
    }));
    const std::string pid = std::to_string(peer.pid());
    const std::string nsenter = "/usr/bin/nsenter";
    RunOrFail("/usr/sbin/ip", {"link", "set", "lo", "up"});
    RunOrFail("/usr/sbin/ip", {"link", "add", "eth1", "type", "veth", "peer", "name", "peer1"});
    RunOrFail("/usr/sbin/ip", {"link", "set", "peer1", "netns", pid});
    // Addresses are added after the move, because an interface loses them when it changes
    // namespace.
    RunOrFail(nsenter, {"-t", pid, "-n", "/usr/sbin/ip", "addr", "add", "10.9.0.2/24", "dev", "peer1"});
    // "nodad" makes the address usable at once, without waiting for duplicate address detection.
    RunOrFail(nsenter, {"-t", pid, "-n", "/usr/sbin/ip", "-6", "addr", "add", "fd00::2/64", "dev",
                  "peer1", "nodad"});
    RunOrFail(nsenter, {"-t", pid, "-n", "/usr/sbin/ip", "link", "set", "peer1", "up"});
    RunOrFail("/usr/sbin/ip", {"-6", "addr", "add", "fd00::1/64", "dev", "eth1", "nodad"});
    RunOrFail("/usr/sbin/ip", {"link", "set", "eth1", "up"});
    ExecuteUtils real;
    // sysfs shows the namespace it was mounted in; ip tells the address.
    std::string peer_mac;
    peer_mac = real.Execute(nsenter, {"-t", pid, "-n", "/usr/sbin/ip", "-br", "link", "show",
                                      "peer1"})
                   .output;
    // The first colon follows the first two hex digits, so stepping back two finds the start of
    // the 17-character MAC address.
    peer_mac = peer_mac.substr(peer_mac.find(':') - 2, 17);
    // The probes return the MAC as the tools print it, in upper case, and the comparisons below
    // are case-sensitive.
    for (char& c : peer_mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(velantra::testing::WaitFor([&] {
      return real.Execute("/usr/sbin/ip", {"-br", "link", "show", "eth1"}).output.find("UP") !=
             std::string::npos;
    }));

    testing::FakeExecScope scope;
    // The probes name the tools under /usr/sbin, while the test looked for them under /usr/bin, so
    // each path is redirected.
    scope.exec().PassThrough("/usr/sbin/arping", "/usr/bin/arping");
    scope.exec().PassThrough("/usr/sbin/ndisc6", "/usr/bin/ndisc6");

    DuplicateCheck held = CheckDuplicateIp("10.9.0.2/24", "eth1", 10);
    EXPECT_TRUE(held.duplicate);
    EXPECT_EQ(held.mac, peer_mac);
    EXPECT_TRUE(held.err.text().find("is already in use") != std::string::npos)
        << held.err.text();
    DuplicateCheck free = CheckDuplicateIp("10.9.0.7", "eth1", 10);
    EXPECT_FALSE(free.duplicate) << free.err.text();
    DuplicateCheck missing = CheckDuplicateIp("10.9.0.7", "eth9", 10);
    EXPECT_TRUE(missing.duplicate);
    EXPECT_EQ(missing.mac, "");
    EXPECT_NE(missing.err.text().find("could not be checked"), std::string::npos)
        << missing.err.text();

    NdiscProbe up = IsIpReachableByNdisc("fd00::2", "eth1", 10);
    EXPECT_TRUE(up.reachable);
    EXPECT_EQ(up.mac, peer_mac);
    EXPECT_FALSE(IsIpReachableByNdisc("fd00::9", "eth1", 10).reachable);
    EXPECT_EQ(scope.exec().CommandLines().front(),
              "/usr/bin/sudo -n /usr/bin/timeout 10 /usr/sbin/arping -D -w 2 -I eth1 -c 2 "
              "10.9.0.2");
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace velantra::utils
