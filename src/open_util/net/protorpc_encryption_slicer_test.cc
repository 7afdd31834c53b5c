/*
 * Checks slicing at three levels: the arithmetic of slice counts, full encrypt and decrypt round
 * trips, and refusal of bad records. The count test needs only a runner that reports a
 * concurrency; the others use real threads and wait on promises. In the round trip, client and
 * server are two slicers sharing a runner, and the steps depend on their order, since a decryption
 * may change the version its slicer remembers for later requests.
 */
#include "open_util/net/protorpc_encryption_slicer.h"

#include <future>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/thread/event_driver.h"

namespace velantra::net {
namespace {

// A runner that only reports a concurrency; slice counts need no threads.
class ConcurrencyRunner : public thread::ClosureRunner {
 public:
  explicit ConcurrencyRunner(int32_t n) : ClosureRunner("concurrency"), n_(n) {}
  void Add(std::function<void()> closure) override { closure(); }
  void AddUnique(folly::Function<void()> closure) override { closure(); }
  std::pair<int32_t, bool> MaxConcurrency() const override { return {n_, false}; }

 private:
  const int32_t n_;
};

// The bytes repeat every 256 positions, and 250000 is not a multiple of 256, so slices joined in
// the wrong order would not match.
std::shared_ptr<ZeroCopyBuffer> Plain(int64_t n) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  std::string s(n, 0);
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7);
  buf->Append(std::move(s));
  return buf;
}

ProtoRpc::Ptr EncryptedRpc() {
  auto rpc = ProtoRpc::CreatePtr(false);
  rpc->mutable_request()->EnableEncryption(testing::TestEncryptor(), testing::kTestKeyLocator);
  return rpc;
}

TEST(ProtoRpcSlicer, SliceCountsAndSizes) {
  struct Case {
    int64_t total;
    int32_t workers;
    int32_t min_flag;
    int32_t count;
    int64_t size;
  };
  // Fields are total, workers, flag, then the expected count and size. The second row is capped by
  // its workers, the fourth is exactly one minimum slice, and the fifth shows the 65536 floor
  // replacing a flag of 1000.
  const std::vector<Case> cases = {
      {1000000, 4, 262144, 4, 250000}, {1000000, 2, 262144, 2, 500000},
      {262145, 8, 262144, 2, 131073},  {262144, 8, 262144, 1, 262144},
      {100000, 4, 1000, 2, 50000},     {1000000, 1, 262144, 1, 1000000},
  };
  // The flag is process-wide, so it is restored for later tests.
  const int32_t saved = FLAGS_protorpc_sliced_rpc_min_size_bytes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    FLAGS_protorpc_sliced_rpc_min_size_bytes = c.min_flag;
    ProtoRPCEncryptionSlicer slicer(std::make_shared<ConcurrencyRunner>(c.workers));
    auto [count, size] = slicer.ComputeSliceCountAndSize(c.total);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(size, c.size);
  }
  FLAGS_protorpc_sliced_rpc_min_size_bytes = saved;
  ProtoRPCEncryptionSlicer no_runner(nullptr);
  EXPECT_EQ(no_runner.ComputeSliceCountAndSize(1000000).first, 1);
}

// Round trips through real runners: the record, the slice size and the
// negotiation rules.
TEST(ProtoRpcSlicer, RoundTripAndNegotiation) {
  auto runner = std::make_shared<thread::EventDriver>(4, "slicer");
  ProtoRPCEncryptionSlicer client(runner);
  ProtoRPCEncryptionSlicer server(runner);
  // Blocks until 'done' has run, which keeps the promise captured by reference alive long enough.
  auto encrypt = [](ProtoRPCEncryptionSlicer* s, const ProtoRpc::Ptr& rpc,
                    std::shared_ptr<ZeroCopyBuffer> buf, bool is_request) {
    std::promise<std::shared_ptr<ZeroCopyBuffer>> p;
    s->Encrypt(rpc, std::move(buf), is_request, kGCM,
               [&](std::shared_ptr<ZeroCopyBuffer> out) { p.set_value(std::move(out)); });
    return p.get_future().get();
  };
  auto decrypt = [](ProtoRPCEncryptionSlicer* s, const ProtoRpc::Ptr& rpc,
                    std::shared_ptr<ZeroCopyBuffer> buf, bool is_request) {
    std::promise<std::pair<int, std::shared_ptr<ZeroCopyBuffer>>> p;
    s->Decrypt(rpc, std::move(buf), is_request,
               [&](int mode, std::shared_ptr<ZeroCopyBuffer> out) { p.set_value({mode, out}); });
    return p.get_future().get();
  };
  const auto plain = Plain(1000000);
  const std::string expected = plain->MakeAccessor()->FetchString(-1);

  // First request: never sliced, carries {1, 1, encrypted length}.
  auto rpc = EncryptedRpc();
  // Encrypt consumes its buffer, so each call gets a clone. The client's version is still 0 here,
  // which forces a single slice.
  auto enc = encrypt(&client, rpc, plain->MakeClone(), true);
  const auto& info = rpc->request()->header().sliced_enc_info();
  EXPECT_EQ(info.sliced_enc_ver(), 1);
  EXPECT_EQ(info.num_enc_slices(), 1);
  EXPECT_EQ(info.slice_size(), enc->size());
  auto [mode, dec] = decrypt(&server, rpc, enc, true);
  EXPECT_EQ(mode, kGCM);
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->MakeAccessor()->FetchString(-1), expected);

  // The server may slice its response now; the client learns version 1.
  auto renc = encrypt(&server, rpc, plain->MakeClone(), false);
  // 1000000 bytes over four workers make slices of 250000 bytes. The record holds the encrypted
  // size, so a separately encrypted piece of that length gives the expected value.
  const auto& rinfo = rpc->response()->header().sliced_enc_info();
  EXPECT_EQ(rinfo.num_enc_slices(), 4);
  auto piece0 = testing::TestEncryptor()->EncryptGCM(Plain(250000)->GetIOVecArray());
  EXPECT_EQ(rinfo.slice_size(), piece0->size());
  // Reading the response record sets the client's version to 1.
  auto [rmode, rdec] = decrypt(&client, rpc, renc, false);
  ASSERT_TRUE(rdec);
  EXPECT_EQ(rdec->MakeAccessor()->FetchString(-1), expected);
  EXPECT_EQ(client.sliced_enc_ver(), 1);

  // The next request is sliced; after an error reset it is not.
  auto rpc2 = EncryptedRpc();
  auto enc2 = encrypt(&client, rpc2, plain->MakeClone(), true);
  EXPECT_EQ(rpc2->request()->header().sliced_enc_info().num_enc_slices(), 4);
  // A clone again, because the same encrypted body is decrypted once more below.
  auto [m2, d2] = decrypt(&server, rpc2, enc2->MakeClone(), true);
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->MakeAccessor()->FetchString(-1), expected);
  // A sliced body decrypted without a runner: inline, before Decrypt returns.
  ProtoRPCEncryptionSlicer inline_slicer(nullptr);
  // No promise is needed: the callback must have set this before Decrypt returns.
  bool ran = false;
  inline_slicer.Decrypt(rpc2, enc2, true, [&](int m, std::shared_ptr<ZeroCopyBuffer> out) {
    ran = out != nullptr && m == kGCM;
  });
  EXPECT_TRUE(ran);
  client.set_sliced_enc_ver(0);
  auto rpc3 = EncryptedRpc();
  encrypt(&client, rpc3, plain->MakeClone(), true);
  EXPECT_EQ(rpc3->request()->header().sliced_enc_info().num_enc_slices(), 1);

  // No runner: no record at all.
  auto rpc4 = EncryptedRpc();
  // The inline slicer has learned version 1 from rpc2, yet it writes no record, because that needs
  // a runner.
  encrypt(&inline_slicer, rpc4, plain->MakeClone(), true);
  EXPECT_FALSE(rpc4->request()->header().has_sliced_enc_info());
}

// Records from a peer that cannot describe the body are refused.
TEST(ProtoRpcSlicer, HostileRecordsAreDecryptionFailures) {
  auto runner = std::make_shared<thread::EventDriver>(2, "hostile");
  ProtoRPCEncryptionSlicer slicer(runner);
  auto body = testing::TestEncryptor()->EncryptGCM(Plain(1000)->GetIOVecArray());
  struct Case {
    const char* name;
    int32_t count;
    int64_t size;
  };
  // Two workers allow at most 64 slices, so both large counts are refused by that limit, before
  // the size is looked at. With three slices, a slice as long as the body cannot fit twice. The
  // last row passes the record check, as two halves fit, and fails only when the slices are
  // decrypted.
  const std::vector<Case> cases = {
      {"zero slices", 0, 10},
      {"huge count", 1 << 30, 0},
      {"negative size", 2, -5},
      {"cut past the end", 3, body->size()},
      {"overflowing cut", 1 << 20, int64_t{1} << 50},
      {"equal cut of garbage", 2, body->size() / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rpc = EncryptedRpc();
    auto* info = rpc->mutable_request()->mutable_header()->mutable_sliced_enc_info();
    info->set_sliced_enc_ver(1);
    info->set_num_enc_slices(c.count);
    info->set_slice_size(c.size);
    std::promise<std::pair<int, bool>> p;
    slicer.Decrypt(rpc, body->MakeClone(), true, [&](int mode, std::shared_ptr<ZeroCopyBuffer> out) {
      p.set_value({mode, out != nullptr});
    });
    // A refusal must still call back, or this wait would hang.
    auto [mode, has] = p.get_future().get();
    EXPECT_EQ(mode, -1);
    EXPECT_FALSE(has);
  }
}

}  // namespace
}  // namespace velantra::net
