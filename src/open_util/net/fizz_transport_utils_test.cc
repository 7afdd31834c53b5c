/*
 * Checks the framing, thread pool and certificate helpers of the TLS transport. The framing tests
 * build wire bytes with Frame, feed them whole, split or damaged to a PayloadExtractor, and look
 * at the id, payload and error that come back. The pool tests cover the sizing rule and the
 * lifetime of a pool beside its EventDriver. The certificate test parses files issued by a
 * temporary PKI.
 */
#include "open_util/net/fizz_transport_utils.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/cert/cert_testing.h"

DECLARE_int32(sunrpc_max_message_size);

namespace velantra::net {
namespace {

std::string Flatten(const folly::IOBuf& chain) {
  ZeroCopyBuffer buf(0);
  buf.Append(chain.clone());
  return buf.ToString();
}

std::string Frame(int64_t id, const std::string& payload) {
  return Flatten(*FizzTransportCommon::ConstructIOBufForWritingToWire(
      id, ZeroCopyBuffer::FromString(payload)));
}

std::unique_ptr<folly::IOBuf> Bytes(const std::string& s) {
  return folly::IOBuf::copyBuffer(s.data(), s.size());
}

TEST(FizzFrameTest, WireBytes) {
  // Layout: version at byte 0, big-endian id at 1, big-endian size at 9, magic at 13, payload at
  // 17. The length 20 is explicit because the literal holds NULs, and it is split before abc
  // because those letters would extend the hex escape.
  const std::string want("\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x03\xDD\xBC\xAA\xFF"
                         "abc",
                         20);
  EXPECT_EQ(Frame(1, "abc"), want);
}

TEST(FizzFrameTest, ByteByByteAndBackToBack) {
  PayloadExtractor ex;
  const std::string frame = Frame(7, "hello");
  // A partial frame is not an error: each proper prefix must give id -1 with error unset.
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    ex.Append(Bytes(frame.substr(i, 1)));
    auto r = ex.ExtractNextRpc();
    ASSERT_EQ(r.rpc_id, -1) << i;
    ASSERT_FALSE(r.error);
  }
  ex.Append(Bytes(frame.substr(frame.size() - 1)));
  auto r = ex.ExtractNextRpc();
  EXPECT_EQ(r.rpc_id, 7);
  EXPECT_EQ(r.payload->ToString(), "hello");

  ex.Append(Bytes(Frame(8, "one") + Frame(9, "two") + Frame(10, "th")));
  EXPECT_EQ(ex.ExtractNextRpc().payload->ToString(), "one");
  EXPECT_EQ(ex.ExtractNextRpc().payload->ToString(), "two");
  EXPECT_EQ(ex.ExtractNextRpc().payload->ToString(), "th");
  EXPECT_EQ(ex.ExtractNextRpc().rpc_id, -1);
  EXPECT_EQ(ex.accumulated_bytes(), 0);
}

TEST(FizzFrameTest, MalformedHeadersFailForGood) {
  gflags::FlagSaver saver;
  FLAGS_sunrpc_max_message_size = 100;
  const std::string good = Frame(5, "abc");
  // Overwrites bytes in place, so the frame keeps its length and only the chosen field is damaged.
  auto with = [&](int offset, const std::string& bytes) {
    std::string f = good;
    f.replace(offset, bytes.size(), bytes);
    return f;
  };
  // With the limit at 100, size 0x65 is 101, one too many. Strings that start with NUL need an
  // explicit length.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"version 2", with(0, "\x02")},
      {"magic big-endian", with(13, "\xFF\xAA\xBC\xDD")},
      {"size above limit", with(9, std::string("\x00\x00\x00\x65", 4))},
      {"size 0", with(9, std::string(4, '\0'))},
      {"negative rpc id", with(1, "\xFF")},
  };
  for (const auto& c : kCases) {
    PayloadExtractor ex;
    ex.Append(Bytes(c.bytes));
    auto r = ex.ExtractNextRpc();
    EXPECT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.rpc_id, -1) << c.name;
    // Even a good frame must fail after a bad header, since the extractor cannot tell where the
    // next frame starts.
    ex.Append(Bytes(good));
    EXPECT_TRUE(ex.ExtractNextRpc().error) << c.name;
  }
  // The limit is inclusive: 100 bytes pass.
  PayloadExtractor at_limit;
  at_limit.Append(Bytes(Frame(1, std::string(100, 'x'))));
  EXPECT_EQ(at_limit.ExtractNextRpc().payload->size(), 100);
}

TEST(FizzPoolTest, ThreadCountPolicy) {
  gflags::FlagSaver saver;
  // Before the policy is changed, the smaller count wins but never below one: 16 and 8 give 8, 0
  // and 8 give 1.
  EXPECT_EQ(FollyThreadPoolRegistry::PoolThreads(16, 8), 8);
  EXPECT_EQ(FollyThreadPoolRegistry::PoolThreads(4, 8), 4);
  EXPECT_EQ(FollyThreadPoolRegistry::PoolThreads(0, 8), 1);
  FLAGS_fizz_transport_thread_count_policy = "equal";
  EXPECT_EQ(FollyThreadPoolRegistry::PoolThreads(16, 8), 16);
}

TEST(FizzPoolTest, PoolPerEventDriverGoesWithIt) {
  auto* registry = FollyThreadPoolRegistry::Singleton();
  // Drops leftovers of earlier tests, which could otherwise vanish later and upset the count.
  registry->ClearUnused();
  const int before = registry->NumPools();
  {
    auto ed = std::make_shared<thread::EventDriver>(2, "fizz_pool_test");
    folly::EventBase* a = FollyThreadPoolRegistry::PickRandomEventBase(ed.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(registry->NumPools(), before + 1);
    FollyThreadPoolRegistry::PickRandomEventBase(ed.get());
    EXPECT_EQ(registry->NumPools(), before + 1);
  }
  // The driver died with the scope above, so its pool now counts as unused.
  registry->ClearUnused();
  EXPECT_EQ(registry->NumPools(), before);
}

TEST(FizzCertsTest, StoreAndSelfCert) {
  testing::CertTempDir dir;
  testing::TestPki pki(dir.path());
  pki.Issue("a", "node-a");
  pki.Issue("b", "node-b");
  const std::string ca = testing::TestPki::ReadFile(pki.CaCertPath());
  const std::string a_crt = testing::TestPki::ReadFile(pki.Path("a.crt"));
  EXPECT_TRUE(FizzTransportCommon::ConstructX509CertStore(ca + a_crt + "trailing garbage"));
  LogCapture logs;
  EXPECT_FALSE(FizzTransportCommon::ConstructX509CertStore("no certificate here"));
  EXPECT_TRUE(logs.Logged(google::GLOG_INFO, "Could not load certs."));

  const std::string a_key = testing::TestPki::ReadFile(pki.Path("a.key"));
  const std::string b_key = testing::TestPki::ReadFile(pki.Path("b.key"));
  // Leaf first, then the CA, for a chain of two.
  auto self = FizzTransportCommon::ParseSelfCert(a_crt + ca, a_key);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->chain.size(), 2u);
  EXPECT_FALSE(FizzTransportCommon::ParseSelfCert(a_crt, b_key));
  EXPECT_FALSE(FizzTransportCommon::ParseSelfCert("", a_key));
}

}  // namespace
}  // namespace velantra::net
