// Checksums, digests and AES encryption on 64 KiB, each beside its
// reference: CRC-32C per implementation, SHA-1 single-stream (OpenSSL)
// against the 4- and 8-lane multi-buffer aggregate, the Adler-32 vector
// kernel against zlib, and the AES encryptors against OpenSSL's EVP called
// directly with the same per-buffer work (fresh context, random IV).
#include <sys/uio.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "open_util/base/adler32.h"
#include "open_util/base/aes_encryptor_openssl.h"
#include "open_util/base/crc32c_sse42.h"
#include "open_util/base/sha1.h"
#include "open_util/base/sha1_multi_buf.h"

namespace velantra {
namespace {

// Bytes per stream and per iteration; the multi-lane SHA-1 runs process this much in each lane.
constexpr size_t kBytes = 64 * 1024;

// Built on the first call and then shared by all benchmarks here, so nothing may write to it. It
// holds 8 * 64 KiB = 524288 bytes, enough to give each of eight lanes its own stream. The string
// is deliberately left allocated, so no destructor runs at exit.
const std::string& Data() {
  static const std::string* data = [] {
    auto* s = new std::string(kBytes * 8, '\0');
    std::mt19937 rng(7);
    for (char& c : *s) c = static_cast<char>(rng());
    return s;
  }();
  return *data;
}

template <uint32_t (*Fn)(uint32_t, const char*, size_t)>
void BM_Crc32c(benchmark::State& state) {
  const std::string& d = Data();
  uint32_t crc = 0;
  for (auto _ : state) {
    // The result seeds the next iteration, which makes each call depend on the one before and
    // keeps the work from being hoisted out of the loop.
    crc = Fn(crc, d.data(), kBytes);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK_TEMPLATE(BM_Crc32c, crc32c::Extend)->Name("Crc32c_64KiB/Extend");
BENCHMARK_TEMPLATE(BM_Crc32c, crc32c::ExtendSse42ThreeWay)->Name("Crc32c_64KiB/sse42_3way");
BENCHMARK_TEMPLATE(BM_Crc32c, crc32c::ExtendSse42)->Name("Crc32c_64KiB/sse42");
BENCHMARK_TEMPLATE(BM_Crc32c, crc32c::ExtendTable)->Name("Crc32c_64KiB/table");

// One 64 KiB stream per lane; bytes counted over all lanes.
void RunSha1(benchmark::State& state, const std::shared_ptr<Sha1>& sha1, int streams) {
  const std::string& d = Data();
  std::vector<const void*> data(streams);
  std::vector<int64_t> len(streams, kBytes);
  // Lane i starts at i * 65536, so the lanes read disjoint data. Lane 7 ends at 524288, exactly
  // the size of Data(), which makes 8 the largest stream count allowed.
  for (int i = 0; i < streams; ++i) data[i] = d.data() + i * kBytes;
  std::string out(Sha1::kDigestBytes * streams, '\0');
  for (auto _ : state) {
    // Takes one pointer and one length per lane, so streams has to match the lane count of the
    // object passed in. The digests are fetched inside the loop and are therefore part of the
    // measured time.
    sha1->Accumulate(data.data(), len.data());
    sha1->FetchChecksum(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes * streams);
}

void BM_Sha1SingleStreamOpenSSL(benchmark::State& state) {
  RunSha1(state, Sha1::CreatePtr(1), 1);
}
BENCHMARK(BM_Sha1SingleStreamOpenSSL)->Name("Sha1_64KiB/single_openssl");

void BM_Sha1MultiBufSSE2(benchmark::State& state) {
  // Created directly rather than through Sha1::CreatePtr, which pins the run to this
  // implementation.
  RunSha1(state, sha1_multi_buf_sse2::CreateSha1MultiBufSSE2(), 4);
}
BENCHMARK(BM_Sha1MultiBufSSE2)->Name("Sha1_64KiB/4lane_sse2_aggregate");

void BM_Sha1MultiBufAVX(benchmark::State& state) {
  RunSha1(state, sha1_multi_buf_avx::CreateSha1MultiBufAVX(), 4);
}
BENCHMARK(BM_Sha1MultiBufAVX)->Name("Sha1_64KiB/4lane_avx_aggregate");

void BM_Sha1MultiBufAVX2(benchmark::State& state) {
  std::shared_ptr<Sha1> sha1 = Sha1::CreatePtr(8);
  // RunSha1 dereferences the pointer without a check, so a null result has to end the benchmark
  // here, as a reported skip.
  if (!sha1) {
    state.SkipWithError("no AVX2");
    return;
  }
  RunSha1(state, sha1, 8);
}
BENCHMARK(BM_Sha1MultiBufAVX2)->Name("Sha1_64KiB/8lane_avx2_aggregate");

void BM_Adler32SSE(benchmark::State& state) {
  const std::string& d = Data();
  // 1 is the Adler-32 value of empty input, the proper start for a running sum.
  uint32_t adler = 1;
  for (auto _ : state) {
    adler = Adler32::Adler32SSE(adler, d.data(), kBytes);
    benchmark::DoNotOptimize(adler);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Adler32SSE)->Name("Adler32_64KiB/sse");

void BM_Adler32Zlib(benchmark::State& state) {
  const std::string& d = Data();
  uLong adler = 1;
  for (auto _ : state) {
    adler = adler32(adler, reinterpret_cast<const Bytef*>(d.data()), kBytes);
    benchmark::DoNotOptimize(adler);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Adler32Zlib)->Name("Adler32_64KiB/zlib");

template <typename Encryptor>
void BM_Encryptor(benchmark::State& state) {
  // 32 key bytes select AES-256. The encryptor is built outside the loop, so its construction is
  // not timed.
  Encryptor enc(std::string(32, 'k'));
  const std::string& d = Data();
  // iov_base is a non-const pointer, hence the cast; the bytes are still the shared Data() and
  // must only be read.
  const std::vector<iovec> plain = {{const_cast<char*>(d.data()), kBytes}};
  for (auto _ : state) {
    // The buffer is released at the end of each iteration, so its allocation and release both
    // count, as the malloc and free in RunEvp do.
    std::shared_ptr<ZeroCopyBuffer> out = enc.Encrypt(plain);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK_TEMPLATE(BM_Encryptor, AESEncryptorOpenSSLGCM)->Name("AesGcm256_64KiB/encryptor");

// The same work through EVP directly: a context, a random IV, one update,
// the final step and (GCM) the tag, into a fresh output block.
void RunEvp(benchmark::State& state, const EVP_CIPHER* cipher, int iv_bytes, bool gcm,
            int out_offset) {
  const std::string key(32, 'k');
  const std::string& d = Data();
  for (auto _ : state) {
    // The 64 spare bytes cover the offset plus padding: GCM at offset 41 ends at 41 + 65536 =
    // 65577, and CBC at offset 26 ends at 26 + 65536 + 16 = 65578, both within 65600.
    std::unique_ptr<unsigned char, decltype(&free)> block(
        static_cast<unsigned char*>(malloc(kBytes + 64)), &free);
    unsigned char* out = block.get() + out_offset;
    // Sized for the larger case: CBC fills all 16 bytes, GCM the first 12, which is EVP's default
    // GCM IV length and so needs no extra control call.
    unsigned char iv[16];
    RAND_bytes(iv, iv_bytes);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(d.data()), kBytes);
    // Writes after the n bytes already produced. CBC adds a full 16-byte padding block here, since
    // 65536 is a multiple of the block size; GCM adds nothing.
    EVP_EncryptFinal_ex(ctx, out + n, &m);
    if (gcm) {
      unsigned char tag[16];
      // The tag exists only after the final step and must be read before the context is freed.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
      benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

// Output at an aligned address, and at the offset the buffer format puts
// the cipher text at (prefix and header: 41 bytes for GCM, 26 for CBC).
void BM_EvpGcm(benchmark::State& state) { RunEvp(state, EVP_aes_256_gcm(), 12, true, 0); }
BENCHMARK(BM_EvpGcm)->Name("AesGcm256_64KiB/evp_direct");
// malloc's 16-byte alignment plus 41 leaves the output 9 bytes past a 16-byte boundary, so
// comparing with BM_EvpGcm shows the cost of that placement alone.
void BM_EvpGcmAtOffset(benchmark::State& state) { RunEvp(state, EVP_aes_256_gcm(), 12, true, 41); }
BENCHMARK(BM_EvpGcmAtOffset)->Name("AesGcm256_64KiB/evp_direct_at_format_offset");

BENCHMARK_TEMPLATE(BM_Encryptor, AESEncryptorOpenSSLCBC)->Name("AesCbc256_64KiB/encryptor");

void BM_EvpCbc(benchmark::State& state) { RunEvp(state, EVP_aes_256_cbc(), 16, false, 0); }
BENCHMARK(BM_EvpCbc)->Name("AesCbc256_64KiB/evp_direct");
// 26 puts the output 10 bytes past a 16-byte boundary; the cipher work is the same as in
// BM_EvpCbc.
void BM_EvpCbcAtOffset(benchmark::State& state) { RunEvp(state, EVP_aes_256_cbc(), 16, false, 26); }
BENCHMARK(BM_EvpCbcAtOffset)->Name("AesCbc256_64KiB/evp_direct_at_format_offset");

}  // namespace
}  // namespace velantra

BENCHMARK_MAIN();
