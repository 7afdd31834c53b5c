#include <arpa/inet.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <dbus/dbus.h>
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/walltime.h"
#include "util/net/avahi_connector.h"
#include "util/net/qa/in_memory_zeroconf.h"
#include "util/net/zeroconf.h"
#include "util/net/zeroconf_interface.h"
#include "util/net/zeroconf_resolve_cache.h"
#include "util/misc/subprocess.h"

DECLARE_bool(zeroconf_use_in_memory_impl);

namespace velantra::net {
namespace {

using Z = ZeroconfClientInterface;

std::shared_ptr<const TcpEndpoint> Ep(const char* ip, uint16_t port) {
  return std::make_shared<const TcpEndpoint>(Ip6Address(ip), port);
}

TEST(ZeroconfResolveCache, AddRemoveResolve) {
  ZeroconfResolveCache cache;
  using K = ZeroconfResolveCache::Key;
  cache.Add(K("svc", 1, 3, 0), {Ep("10.0.0.3", 80), {{"k", "v"}}});
  cache.Add(K("svc", 1, 2, 0), {Ep("10.0.0.2", 80), {}});
  cache.Add(K("svc", 1, 2, 0), {Ep("10.0.0.9", 81), {}});  // replaces
  cache.Add(K("svc", 2, 2, 1), {Ep("fe80::1", 90), {}});
  cache.Add(K("svc", 3, 2, 1), {Ep("::1", 90), {}});
  cache.Add(K("other", 1, 2, 0), {Ep("127.0.0.1", 1), {}});
  EXPECT_EQ(cache.NumEntriesForTest(), 5u);

  auto r = cache.Resolve("svc", 1, true);
  ASSERT_EQ(r.size(), 2u);  // interface order
  EXPECT_EQ(std::get<0>(r[0]), 2);
  EXPECT_EQ(std::get<1>(r[0])->ToString(), "10.0.0.9:81");
  EXPECT_EQ(std::get<2>(r[1]).at("k"), "v");
  EXPECT_TRUE(cache.Resolve("svc", 2, true).empty());    // link-local skipped
  EXPECT_EQ(cache.Resolve("svc", 2, false).size(), 1u);
  EXPECT_TRUE(cache.Resolve("svc", 3, false).empty());   // ::1 never
  EXPECT_EQ(cache.Resolve("other", 1, true).size(), 1u); // IPv4 loopback is fine
  EXPECT_TRUE(cache.Resolve("none", 1, false).empty());
  auto all = cache.ResolveAll("svc", false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::get<0>(all[2]), 2);

  cache.RemoveLazy(K("svc", 1, 3, 0), 0);
  EXPECT_EQ(cache.Resolve("svc", 1, true).size(), 1u);
  cache.RemoveLazy(K("missing", 1, 3, 0), 0);  // ignored
  EXPECT_EQ(cache.NumEntriesForTest(), 4u);
  cache.Clear();
  EXPECT_EQ(cache.NumEntriesForTest(), 0u);
}

TEST(ZeroconfResolveCache, LazyRemovalDeadlines) {
  ZeroconfResolveCache cache;
  using K = ZeroconfResolveCache::Key;
  const int64_t now = WallTime::NowUsecs() / 1000;
  const K a("svc", 1, 1, 0), b("svc", 2, 1, 0), c("svc", 3, 1, 0);
  for (const K& k : {a, b, c}) cache.Add(k, {Ep("10.0.0.1", 1), {}});

  cache.RemoveLazy(a, 5000);
  cache.RemoveLazy(a, 1000);  // moves earlier
  cache.RemoveLazy(b, 1000);
  cache.RemoveLazy(b, 5000);  // stays at 1000
  cache.RemoveLazy(c, 1000);
  cache.Add(c, {Ep("10.0.0.1", 2), {}});  // cancels
  EXPECT_EQ(cache.Resolve("svc", 1, false).size(), 1u);  // still resolvable

  cache.GarbageCollectForTest(now + 500);
  EXPECT_EQ(cache.NumEntriesForTest(), 3u);
  cache.GarbageCollectForTest(now + 3000);
  EXPECT_TRUE(cache.Resolve("svc", 1, false).empty());
  EXPECT_TRUE(cache.Resolve("svc", 2, false).empty());
  EXPECT_EQ(cache.Resolve("svc", 3, false).size(), 1u);
}

TEST(ZeroconfClientInterface, GetInstanceIsOnePerProcess) {
  gflags::FlagSaver saver;
  FLAGS_zeroconf_use_in_memory_impl = true;
  Z* a = nullptr;
  Z* b = nullptr;
  std::thread t1([&] { a = Z::GetInstance(); });
  std::thread t2([&] { b = Z::GetInstance(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_NE(dynamic_cast<qa::InMemoryZeroconfClient*>(a), nullptr);
}

TEST(AvahiConnector, TxtListConversion) {
  EXPECT_EQ(AvahiConnector::ConstructTXTStringList({}), nullptr);
  AvahiStringList* list = AvahiConnector::ConstructTXTStringList({{"a", "1"}, {"b", ""}});
  auto back = AvahiConnector::ParseTXTStringList(list);
  EXPECT_EQ(back, (Z::TxtRecords{{"a", "1"}, {"b", ""}}));
  avahi_string_list_free(list);

  // The element nearer the end of the list wins; a key without '=' reads
  // as empty. avahi_string_list_add puts the new element at the head.
  AvahiStringList* peer = avahi_string_list_add(nullptr, "k=end");
  peer = avahi_string_list_add(peer, "k=head");
  peer = avahi_string_list_add(peer, "bare");
  back = AvahiConnector::ParseTXTStringList(peer);
  EXPECT_EQ(back.at("k"), "end");
  EXPECT_EQ(back.at("bare"), "");
  avahi_string_list_free(peer);
  EXPECT_TRUE(AvahiConnector::ParseTXTStringList(nullptr).empty());
}

// The message-bus library reads the system bus address once and keeps it:
// forget it once the client is gone, or a later test's private bus is never
// asked.
struct ForgetBusAddress {
  ~ForgetBusAddress() { dbus_shutdown(); }
};

// Without a reachable daemon the client stays connecting: publications are
// recorded and will be announced once a connection is ready.
TEST(ZeroconfClient, RecordsWhileConnecting) {
  // The client's threads log while it connects: a child forked in the middle
  // of that inherits a held logging lock and hangs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gflags::FlagSaver saver;
  FLAGS_avahi_daemon_connection_failure_retry_count = 0;
  ForgetBusAddress forget;
  ZeroconfClient z;
  if (z.IsReadyForTest()) GTEST_SKIP() << "an Avahi daemon is running here";
  // No daemon and no system bus in the test environment: the connector
  // cannot be created, which must not end the program.
  z.Publish("svc", 1, 8080, {{"a", "1"}});
  z.Publish("svc", 1, 8080, {{"a", "1"}});  // identical duplicate: ignored
  EXPECT_DEATH(z.Publish("svc", 1, 8081, {{"a", "1"}}), "port == it->second.first");
  EXPECT_DEATH(z.Publish("svc", 1, 8080, {{"a", "2"}}), "TXT record mismatch detected with key a");
  EXPECT_TRUE(z.Revoke("svc", 1));
  EXPECT_FALSE(z.Revoke("svc", 1));
  EXPECT_TRUE(z.Resolve("svc", 1, false).empty());
  z.Reconnect();  // connecting: nothing happens
  z.Disconnect();
  z.Disconnect();  // no connector left: only the id moves
  z.Reconnect();
  EXPECT_FALSE(z.IsReadyForTest());
}

// A private Avahi daemon: its own D-Bus bus on a socket file, and, in a
// network namespace of its own, only the loopback interface, so nothing is
// announced outside this host.
class PrivateAvahiDaemon {
 public:
  static std::string SkipReason() {
    if (geteuid() != 0) return "needs root for a private network namespace";
    for (const char* tool : {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon", "/usr/bin/unshare",
                             "/usr/sbin/ip"}) {
      if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    }
    // Root inside a container may still be refused new namespaces.
    if (std::system("/usr/bin/unshare -m -n -p --fork /bin/true >/dev/null 2>&1") != 0) {
      return "private namespaces are not permitted here";
    }
    return "";
  }

  PrivateAvahiDaemon() {
    namespace fs = boost::filesystem;
    dir_ = (fs::temp_directory_path() / fs::unique_path("avahi_test_%%%%%%%%")).string();
    fs::create_directories(dir_);
    bus_ = dir_ + "/bus";
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig><type>system</type><listen>unix:path=" << bus_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
           "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "</policy></busconfig>\n";
    std::ofstream(dir_ + "/avahi.conf")
        << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
           "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    std::ofstream(dir_ + "/run.sh")
        // The daemons must not hold the test's output open.
        << "exec >" << dir_ << "/daemons.log 2>&1\n"
        << "set -e\nip link set lo up\nip link set lo multicast on\n"
           "mkdir -p /run/avahi-daemon\nmount -t tmpfs tmpfs /run/avahi-daemon\n"
           "dbus-daemon --config-file=" << dir_ << "/bus.conf --nofork --nopidfile &\n"
           "while [ ! -S " << bus_ << " ]; do sleep 0.05; done\n"
           "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=" << bus_ << "\n"
           "avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " << dir_ << "/avahi.conf &\n"
           "wait\n";
    proc_ = std::make_unique<Subprocess>(
        // A pid namespace of its own: when its first process goes, for
        // whatever reason, the kernel ends both daemons too.
        std::vector<std::string>{"/usr/bin/unshare", "-m", "-n", "-p", "--fork", "--kill-child",
                                 "--propagation", "private", "/bin/sh", dir_ + "/run.sh"},
        Subprocess::Options().newProcessGroup(true).deathSignal(SIGKILL));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus_).c_str(), 1);
  }
  ~PrivateAvahiDaemon() {
    // unshare's child (the shell) is killed with it, and the namespace with it.
    proc_->kill();
    proc_->wait();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    boost::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
  std::string bus_;
  std::unique_ptr<Subprocess> proc_;
};

// Polls 'cond' for up to ten seconds.
template <typename F>
bool Eventually(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    usleep(10000);
  }
  return false;
}

TEST(ZeroconfClientWithDaemon, PublishResolveReconnectRevoke) {
  const std::string skip = PrivateAvahiDaemon::SkipReason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  gflags::FlagSaver saver;
  // Retries span the ten seconds the test waits: under load the private
  // daemons take seconds to come up.
  FLAGS_avahi_daemon_connection_failure_retry_count = 50;
  FLAGS_avahi_daemon_connection_retry_delay_msecs = 200;
  ForgetBusAddress forget;  // this daemon's bus, once it is gone
  PrivateAvahiDaemon daemon;
  {
    ZeroconfClient z;
    ASSERT_TRUE(Eventually([&] { return z.IsReadyForTest(); })) << "daemon never became ready";
    z.Publish("zc-test", 5, 4242, {{"role", "master"}});
    ASSERT_TRUE(Eventually([&] { return !z.Resolve("zc-test", 5, true).empty(); }));
    auto r = z.Resolve("zc-test", 5, true);
    EXPECT_EQ(std::get<1>(r[0])->port(), 4242);
    EXPECT_EQ(std::get<1>(r[0])->ip().IpAddrStr(), "127.0.0.1");
    EXPECT_EQ(std::get<2>(r[0]).at("role"), "master");
    auto all = z.ResolveAll("zc-test", true);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(std::get<0>(all[0]), 5);

    // A new connection announces the recorded instances again.
    z.Disconnect();
    EXPECT_TRUE(z.Resolve("zc-test", 5, true).empty());
    z.Reconnect();
    ASSERT_TRUE(Eventually([&] { return !z.Resolve("zc-test", 5, true).empty(); }));

    EXPECT_TRUE(z.Revoke("zc-test", 5));
    EXPECT_TRUE(Eventually([&] { return z.Resolve("zc-test", 5, true).empty(); }));
    EXPECT_FALSE(z.Revoke("zc-test", 5));
  }
}

}  // namespace
}  // namespace velantra::net
