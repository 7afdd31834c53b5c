/*
 * Exercises the reading, matching and watching of certificate files on disk. One PKI, shared by
 * the whole suite, issues the node identities a and b; each test copies what it needs into its own
 * temporary directory, so a file rewritten by one test is not seen by another. The earlier tests
 * call the readers directly and check their results and log lines. The watch tests register
 * callbacks with a registry of their own, change files, and poll until the callbacks have run.
 */
#include "util/misc/cert/cert_util.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/misc/cert/cert_testing.h"

namespace velantra {
namespace {

using testing::CertTempDir;
using testing::TestPki;
using testing::WaitFor;


class CertUtilTest : public ::testing::Test {
 protected:
  // The PKI is built on the path of tmp_, so the directory has to be made first and, in
  // TearDownTestSuite, deleted last.
  static void SetUpTestSuite() {
    tmp_ = new CertTempDir();
    pki_ = new TestPki(tmp_->path());
    pki_->Issue("a", "node-a");
    pki_->Issue("b", "node-b");
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete tmp_;
  }

  // Puts the gflags back when the fixture object goes, so a test may assign FLAGS_ values without
  // undoing them.
  gflags::FlagSaver saver_;
  // New for each test, because gtest makes a fresh fixture object per test; tmp_ lives as long as
  // the suite.
  CertTempDir dir_;
  static CertTempDir* tmp_;
  static TestPki* pki_;
};
CertTempDir* CertUtilTest::tmp_ = nullptr;
TestPki* CertUtilTest::pki_ = nullptr;

TEST_F(CertUtilTest, ReadsChainAndRefusesMissingOrEmptyFiles) {
  pki_->InstallNode("a", dir_.path());
  auto chain = Identity::ReadCertificateChain(dir_.path(), "server.key", "server.crt", "ca.crt");
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->pem_key_cert_pairs.size(), 1u);
  EXPECT_EQ(chain->pem_key_cert_pairs[0].private_key, TestPki::ReadFile(pki_->Path("a.key")));
  EXPECT_EQ(chain->pem_key_cert_pairs[0].cert_chain, TestPki::ReadFile(pki_->Path("a.crt")));
  EXPECT_EQ(chain->pem_root_certs, TestPki::ReadFile(pki_->CaCertPath()));
  EXPECT_TRUE(chain->filepath_to_watch.empty());
  EXPECT_TRUE(Identity::KeyMatchesCertificate(*chain));

  // Any non-empty certificate text is taken here; only empty or missing fails.
  TestPki::WriteFile(dir_.path() + "/server.crt", "not pem");
  EXPECT_TRUE(Identity::ReadCertificateChain(dir_.path(), "server.key", "server.crt", "ca.crt"));
  for (const char* name : {"ca.crt", "server.key"}) {
    TestPki::WriteFile(dir_.path() + "/" + name, "");
    EXPECT_FALSE(Identity::ReadCertificateChain(dir_.path(), "server.key", "server.crt", "ca.crt"))
        << name;
  }
  EXPECT_FALSE(Identity::ReadCertificateChain(dir_.path(), "nokey", "server.crt", "ca.crt"));
}

TEST_F(CertUtilTest, KeyMustMatchCertificate) {
  Identity::CertificateTrustChain chain;
  grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
  // Both texts are whole and well formed; they fail only because the key is node b's and the
  // certificate node a's.
  pair.private_key = TestPki::ReadFile(pki_->Path("b.key"));
  pair.cert_chain = TestPki::ReadFile(pki_->Path("a.crt"));
  chain.pem_key_cert_pairs.push_back(pair);
  EXPECT_FALSE(Identity::KeyMatchesCertificate(chain));
  // push_back copied the pair, so pair still has the full key length here. Half a PEM text is no
  // usable key, and the check must answer false for it as well.
  chain.pem_key_cert_pairs[0].private_key.resize(pair.private_key.size() / 2);
  EXPECT_FALSE(Identity::KeyMatchesCertificate(chain));
}

TEST_F(CertUtilTest, MaybeReadFileRanges) {
  const std::string path = dir_.path() + "/ten";
  TestPki::WriteFile(path, "0123456789");
  auto all = Identity::MaybeReadFile(path);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->ToString(), "0123456789");
  // The size comes before the offset: 3 bytes from offset 2 of 0123456789 are 234.
  EXPECT_EQ(Identity::MaybeReadFile(path, 3, 2)->ToString(), "234");
  // A size of -1 demands no fixed count, so offset 50, beyond the 10 bytes, yields an empty buffer
  // and not a failure.
  auto past_end = Identity::MaybeReadFile(path, -1, 50);
  ASSERT_TRUE(past_end);
  EXPECT_EQ(past_end->size(), 0);
  ASSERT_TRUE(Identity::MaybeReadFile(path, 0, 0));
  LogCapture logs;
  // A size given outright must be met exactly: 20 bytes wanted from a file of 10 is a failure, not
  // a short result.
  EXPECT_FALSE(Identity::MaybeReadFile(path, 20, 0));
  EXPECT_EQ(logs.Count("Error while reading from file: " + path +
                       "\nExpected read size: 20\nActual read size: 10"),
            1);
  EXPECT_FALSE(Identity::MaybeReadFile(dir_.path() + "/absent"));
  EXPECT_TRUE(logs.Logged(google::GLOG_INFO, "Unable to open file: " + dir_.path() + "/absent"));
}

TEST_F(CertUtilTest, SslTargetNameFromClusterIdFile) {
  const std::string path = dir_.path() + "/cluster_id.json";
  // An object without an id still yields a name, with nothing where the id would stand. JSON that
  // is no object, text that does not parse and, below, an absent file yield an empty string.
  const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {R"({"id": "c1"})", "spiffe://c1/svc"},
      {"{}", "spiffe:///svc"},
      {"[1, 2]", ""},
      {"{not json", ""},
  };
  for (const auto& c : kCases) {
    TestPki::WriteFile(path, c.text);
    EXPECT_EQ(Identity::GetSslTargetNameFromFile(path, "svc"), c.want) << c.text;
  }
  EXPECT_EQ(Identity::GetSslTargetNameFromFile(dir_.path() + "/absent", "svc"), "");
}

TEST_F(CertUtilTest, SpireChosenOnlyWithFlagWithoutFipsAndWithBothFiles) {
  const std::string svid_dir = dir_.path() + "/prog";
  pki_->InstallSpire("a", svid_dir);
  {
    SpireIdentity spire(dir_.path(), "prog", false);
    EXPECT_TRUE(spire.usable());
    // The bundle is the file to watch, not the key or the certificate beside it.
    EXPECT_EQ(spire.FilepathToWatchForCertChanges(), svid_dir + "/svid_bundle.pem");
    auto chain = spire.ReadCertificateChain();
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->pem_key_cert_pairs[0].cert_chain, TestPki::ReadFile(pki_->Path("a.crt")));
  }
  LogCapture logs;
  EXPECT_FALSE(SpireIdentity(dir_.path(), "prog", /*restricted_crypto_mode=*/true).usable());
  EXPECT_TRUE(logs.Logged(google::GLOG_INFO, "Spire identities disabled."));
  FLAGS_use_spire_service_identity = false;
  EXPECT_FALSE(SpireIdentity(dir_.path(), "prog", false).usable());
  // Back on, so that the key file removed next is the only reason left for refusing the identity.
  FLAGS_use_spire_service_identity = true;
  ASSERT_EQ(unlink((svid_dir + "/svid_key.pem").c_str()), 0);
  EXPECT_FALSE(SpireIdentity(dir_.path(), "prog", false).usable());
  EXPECT_TRUE(logs.Logged(google::GLOG_INFO, "Using node certificates."));
}

TEST_F(CertUtilTest, PathParts) {
  EXPECT_EQ(GetParentDir("/a/b/c.pem"), "/a/b");
  EXPECT_EQ(GetFileName("/a/b/c.pem"), "c.pem");
  // A bare name has an empty parent, which is what makes the watch on server.key below die.
  EXPECT_EQ(GetParentDir("server.key"), "");
  // A trailing slash gives a dot, neither an empty name nor the last directory.
  EXPECT_EQ(GetFileName("/a/b/"), ".");
}

TEST_F(CertUtilTest, WatchIdsAndCancel) {
  FileWatcherRegistry registry;
  const std::string path = dir_.path() + "/watched";
  LogCapture logs;
  const int64_t a = registry.RegisterWatch(path, [] {});
  const int64_t b = registry.RegisterWatch(path, [] {});
  EXPECT_EQ(b, a + 1);
  // Two watches on one path share a single file watcher.
  EXPECT_EQ(logs.Count("Created a new file watcher to watch: "), 1);
  EXPECT_TRUE(registry.CancelCertFileWatch(a));
  EXPECT_FALSE(registry.CancelCertFileWatch(a));
  EXPECT_TRUE(registry.CancelCertFileWatch(b));
  // Cancelling both watches neither frees their ids nor drops the file watcher: the next id is b +
  // 1, and the log still shows one creation.
  EXPECT_EQ(registry.RegisterWatch(path, [] {}), b + 1);
  EXPECT_EQ(logs.Count("Created a new file watcher to watch: "), 1);
}

TEST_F(CertUtilTest, BareFileNameCannotBeWatched) {
  FileWatcherRegistry registry;
  // The statement runs in a child process, so the failed check does not end the test run. The
  // message is matched as a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(registry.RegisterWatch("server.key", [] {}), "Check failed: !parent_dir.empty\\(\\) ");
}

// A rename onto the watched name is one rotation: each callback runs once.
TEST_F(CertUtilTest, RenameRotationRunsEachCallbackOnce) {
  FLAGS_certificate_rotate_reload_sleep_in_secs = 0;
  FileWatcherRegistry registry;
  const std::string path = dir_.path() + "/bundle.pem";
  std::atomic<int> first{0}, second{0};
  registry.RegisterWatch(path, [&] { ++first; });
  registry.RegisterWatch(path, [&] { ++second; });
  TestPki::WriteFile(dir_.path() + "/other", "x");  // not the watched name
  TestPki::Copy(pki_->CaCertPath(), path);
  ASSERT_TRUE(WaitFor([&] { return first == 1 && second == 1; }));
  // The wait above ends as soon as both counts are 1; this pause gives an unwanted second run time
  // to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// The node key rewritten in place: events fire mid-write, while the pair
// does not match yet. No callback runs on the half-written key; once the
// writer is done and the files have been quiet for the delay, the callbacks
// run once with a good pair.
TEST_F(CertUtilTest, InPlaceKeyRewriteDeliversOnlyTheFinishedPair) {
  FLAGS_certificate_rotate_reload_sleep_in_secs = 1;
  // Installed before the watch begins, so that these writes do not count as a change.
  pki_->InstallNode("a", dir_.path());
  FileWatcherRegistry registry;
  std::atomic<int> calls{0};
  std::shared_ptr<Identity::CertificateTrustChain> seen;
  registry.RegisterWatch(dir_.path() + "/server.key", [&] {
    // The chain is stored before calls is raised, and the test reads seen only after it saw calls
    // above 0. The atomic counter thus orders the two threads; swapping these lines would break
    // that.
    seen = Identity::ReadCertificateChain(dir_.path(), "server.key", "server.crt", "ca.crt");
    ++calls;
  });
  LogCapture logs;
  // The renewer writes the certificate, then the key in two pieces.
  TestPki::Copy(pki_->Path("b.crt"), dir_.path() + "/server.crt");
  const std::string key = TestPki::ReadFile(pki_->Path("b.key"));
  {
    std::ofstream out(dir_.path() + "/server.key", std::ios::binary | std::ios::trunc);
    out << key.substr(0, key.size() / 2) << std::flush;
    // Waits until the watcher has examined the half-written key and refused it; without this, a
    // count of 0 could just mean that nothing had been noticed yet.
    ASSERT_TRUE(WaitFor([&] { return logs.Count("are incomplete or do not match") > 0; }));
    EXPECT_EQ(calls, 0);
    out << key.substr(key.size() / 2) << std::flush;
  }
  ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
  // Longer than the one second delay, so a second delivery still pending would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(Identity::KeyMatchesCertificate(*seen));
  EXPECT_EQ(seen->pem_key_cert_pairs[0].private_key, key);
}

// Several events within the delay are one delivery.
TEST_F(CertUtilTest, BurstOfEventsIsOneDelivery) {
  FLAGS_certificate_rotate_reload_sleep_in_secs = 1;
  FileWatcherRegistry registry;
  const std::string path = dir_.path() + "/plain.txt";
  std::atomic<int> calls{0};
  registry.RegisterWatch(path, [&] { ++calls; });
  // Five writes 50 ms apart take about a quarter of a second, well inside the one second delay.
  for (int i = 0; i < 5; ++i) {
    TestPki::WriteFile(path, std::string(i + 1, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velantra
