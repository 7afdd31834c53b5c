#include <sys/mman.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/machine_info.h"
#include "open_util/base/sha1.h"
#include "open_util/base/sha1_multi_buf.h"
#include "open_util/base/sha1_multi_buf_inl.h"

namespace velantra {
namespace {

struct Variant {
  const char* name;
  int streams;
  std::shared_ptr<Sha1> (*create)();
  MachineInfo::CPUFlag needs;
};

// Variants whose flag is missing are left out, so the comparisons run only on instruction sets
// this processor has.
std::vector<Variant> Variants() {
  std::vector<Variant> all = {
      {"sse2", 4, sha1_multi_buf_sse2::CreateSha1MultiBufSSE2, MachineInfo::kSSSE3},
      {"avx", 4, sha1_multi_buf_avx::CreateSha1MultiBufAVX, MachineInfo::kAVX},
      {"avx2", 8, sha1_multi_buf_avx2::CreateSha1MultiBufAVX2, MachineInfo::kAVX2},
  };
  std::vector<Variant> supported;
  for (const Variant& v : all) {
    if (MachineInfo::HasCPUFlag(v.needs)) supported.push_back(v);
  }
  return supported;
}

std::string Reference(const std::string& s) { return Sha1::ComputeChecksum(s.data(), s.size()); }

// Cuts 's' into iovecs at random points, with empty iovecs sprinkled in
// (also first and last).
std::vector<iovec> RandomSplit(const std::string& s, std::mt19937* rng) {
  // Gives zero-length iovecs a valid address; it is static because the iovecs outlive this call.
  // The others point into s, which must stay alive and unchanged while they are in use.
  static char empty;
  std::vector<iovec> iovs;
  if ((*rng)() % 3 == 0) iovs.push_back({&empty, 0});
  size_t off = 0;
  while (off < s.size()) {
    const size_t sizes[] = {1, 7, 63, 64, 65, 200, 1000};
    // Adding 0 to 2 moves cuts across block boundaries: 63 becomes 63, 64 or 65. The minimum trims
    // the last piece, so with 100 bytes left a draw of 200 gives 100.
    size_t n = std::min(s.size() - off, sizes[(*rng)() % 7] + (*rng)() % 3);
    iovs.push_back({const_cast<char*>(s.data()) + off, n});
    off += n;
    if ((*rng)() % 4 == 0) iovs.push_back({&empty, 0});
  }
  return iovs;
}

std::string RandomMessage(std::mt19937* rng) {
  // The lengths crowd around block and padding limits. With 55 bytes, the 0x80 marker and the
  // 8-byte length still fit in one 64-byte block; 56 bytes need a second one.
  const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 640, 1000, 4096, 7777};
  std::string s(lengths[(*rng)() % 14] + ((*rng)() % 2 ? (*rng)() % 70 : 0), '\0');
  for (char& c : s) c = static_cast<char>((*rng)());
  return s;
}

TEST(Sha1MultiBufTest, StreamListsMatchSingleStream) {
  std::mt19937 rng(1234);
  for (const Variant& v : Variants()) {
    std::shared_ptr<Sha1> sha1 = v.create();
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<std::string> messages(v.streams);
      std::vector<std::vector<iovec>> input(v.streams);
      // Up to three calls per message.
      const int calls = 1 + rng() % 3;
      std::vector<std::vector<std::vector<iovec>>> per_call(calls, std::vector<std::vector<iovec>>(v.streams));
      for (int i = 0; i < v.streams; ++i) {
        for (int c = 0; c < calls; ++c) {
          // Keep the pieces alive in 'messages'; each call hashes its own part.
          const std::string part = RandomMessage(&rng);
          messages[i] += part;
        }
      }
      // Split every stream's message into 'calls' contiguous parts.
      for (int i = 0; i < v.streams; ++i) {
        // Splitting waits until the message is complete, since a later append could move the
        // string's storage and leave the iovecs dangling.
        std::vector<iovec> all = RandomSplit(messages[i], &rng);
        for (size_t k = 0; k < all.size(); ++k) {
          // The call index never decreases with k, so byte order is kept: 5 iovecs over 3 calls go
          // to calls 0, 0, 1, 1, 2. With fewer iovecs than calls, some calls get an empty list for
          // this stream, which sends the other streams' data in that call through OpenSSL.
          per_call[std::min<size_t>(k * calls / std::max<size_t>(all.size(), 1), calls - 1)][i].push_back(all[k]);
        }
      }
      for (int c = 0; c < calls; ++c) sha1->Accumulate(per_call[c]);
      const std::vector<std::string> digests = sha1->FetchChecksum();
      ASSERT_EQ(digests.size(), static_cast<size_t>(v.streams));
      for (int i = 0; i < v.streams; ++i) {
        ASSERT_EQ(Sha1::ToAscii(digests[i].data()), Sha1::ToAscii(Reference(messages[i]).data()))
            << v.name << " trial " << trial << " stream " << i << " length "
            << messages[i].size();
      }
    }
  }
}

TEST(Sha1MultiBufTest, ArrayCallsMatchSingleStream) {
  std::mt19937 rng(99);
  for (const Variant& v : Variants()) {
    std::shared_ptr<Sha1> sha1 = v.create();
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<std::string> messages(v.streams);
      const int calls = 1 + rng() % 4;
      for (int c = 0; c < calls; ++c) {
        std::vector<std::string> parts(v.streams);
        std::vector<const void*> data(v.streams);
        std::vector<int64_t> len(v.streams);
        // Equal block-multiple lengths half of the time: the all-SIMD path.
        const bool equal = rng() % 2;
        const std::string shared = RandomMessage(&rng);
        for (int i = 0; i < v.streams; ++i) {
          // Filling each stream with its own index makes swapped lanes show up as wrong digests.
          // Equal parts grow with the call, 64 bytes in call 0 and 128 in call 1, and may land on
          // buffers that earlier random parts left unevenly filled.
          parts[i] = equal ? std::string(64 * (1 + c), static_cast<char>(i)) : RandomMessage(&rng);
          data[i] = parts[i].data();
          len[i] = parts[i].size();
          messages[i] += parts[i];
        }
        // The parts die at the end of this iteration, so the hasher must have copied any tail it
        // still has to compress.
        sha1->Accumulate(data.data(), len.data());
      }
      // Digests come back to back in stream order, with stream i starting at kDigestBytes * i.
      std::string out(Sha1::kDigestBytes * v.streams, '\0');
      sha1->FetchChecksum(out.data());
      for (int i = 0; i < v.streams; ++i) {
        ASSERT_EQ(out.substr(Sha1::kDigestBytes * i, Sha1::kDigestBytes), Reference(messages[i]))
            << v.name << " trial " << trial << " stream " << i;
      }
    }
  }
}

TEST(Sha1MultiBufTest, FactoryAndAdvice) {
  ASSERT_NE(Sha1::CreatePtr(4), nullptr);
  EXPECT_EQ(Sha1::CreatePtr(8) != nullptr, MachineInfo::HasCPUFlag(MachineInfo::kAVX2));
  EXPECT_EQ(Sha1::NumIdealStreams(1), 1);
  if (MachineInfo::HasCPUFlag(MachineInfo::kAVX2)) {
    // Five streams do not fill eight lanes, yet the advice is to round up to the full width.
    EXPECT_EQ(Sha1::NumIdealStreams(5), 8);
  }
  if (MachineInfo::HasCPUFlag(MachineInfo::kAVX)) {
    EXPECT_EQ(Sha1::NumIdealStreams(2), 4);
  }

  // Empty streams, and a fresh message after each fetch.
  std::shared_ptr<Sha1> sha1 = Sha1::CreatePtr(4);
  // Stream 0 gets no iovecs and must give the empty-message digest. The second round would fail if
  // the first "abc" survived the fetch.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<iovec>> input(4);
    const std::string abc = "abc";
    input[1].push_back({const_cast<char*>(abc.data()), abc.size()});
    sha1->Accumulate(input);
    const std::vector<std::string> d = sha1->FetchChecksum();
    EXPECT_EQ(Sha1::ToAscii(d[0].data()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1::ToAscii(d[1].data()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  }
}

// A processor without the kernel's instructions: everything goes through
// OpenSSL stream by stream, with the same digests.
struct UnsupportedKernel {
  static constexpr int kNumStreams = 4;
  static bool Supported() { return false; }
  // Reaching this ends the process, so the test also proves that Supported() is asked before the
  // kernel is used.
  static void Compress(uint32_t (*)[4], const uint8_t* const*, int64_t) {
    LOG(FATAL) << "kernel must not run";
  }
};

TEST(Sha1MultiBufTest, WithoutSimdFallsBackToOpenSSL) {
  sha1_multi_buf::Sha1MultiBufSSE<UnsupportedKernel> sha1(4);
  std::mt19937 rng(5);
  std::vector<std::string> messages(4);
  std::vector<std::vector<iovec>> input(4);
  std::vector<const void*> data(4);
  std::vector<int64_t> len(4);
  std::vector<std::string> first(4), second(4);
  for (int i = 0; i < 4; ++i) {
    first[i] = RandomMessage(&rng);
    data[i] = first[i].data();
    len[i] = first[i].size();
    second[i] = RandomMessage(&rng);
    input[i] = RandomSplit(second[i], &rng);
    messages[i] = first[i] + second[i];
  }
  // The array call moves the chaining words into the OpenSSL contexts; the iovec call must carry
  // on from there rather than start again.
  sha1.Accumulate(data.data(), len.data());
  sha1.Accumulate(input);
  const std::vector<std::string> digests = sha1.FetchChecksum();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(digests[i], Reference(messages[i])) << i;
}

// Counts blocks instead of compressing them, so that gigabytes of input
// cost nothing.
struct CountingKernel {
  static constexpr int kNumStreams = 4;
  // Shared by all instances of the hasher, so a test has to zero it before counting.
  static inline int64_t blocks = 0;
  static bool Supported() { return true; }
  static void Compress(uint32_t (*)[4], const uint8_t* const*, int64_t num_blocks) {
    blocks += num_blocks;
  }
};

TEST(Sha1MultiBufTest, ArraysOfTwoGigabytesGoThroughTheKernelOnce) {
  // 2^31 is one more than a signed 32-bit integer can hold, so a length narrowed to int on the way
  // would show.
  constexpr int64_t kBytes = int64_t{1} << 31;
  // Never touched: zero pages cost no memory.
  void* map = mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  CountingKernel::blocks = 0;
  sha1_multi_buf::Sha1MultiBufSSE<CountingKernel> sha1(4);
  const void* data[4] = {map, map, map, map};
  const int64_t len[4] = {kBytes, kBytes, kBytes, kBytes};
  sha1.Accumulate(data, len);
  // Compress counts blocks per stream, not per lane: 2^31 / 64 = 33554432, although four streams
  // were given.
  EXPECT_EQ(CountingKernel::blocks, kBytes / 64);

  // The kernel left the chaining words as they started: every digest is that
  // of the initial state with a 2 GiB length and nothing buffered.
  SHA_CTX ctx;
  ASSERT_TRUE(SHA1_Init(&ctx));
  // The length is kept in bits: 8 * 2^31 = 2^34, so Nh becomes 4 and Nl 0.
  ctx.Nh = static_cast<uint32_t>((8 * kBytes) >> 32);
  ctx.Nl = static_cast<uint32_t>(8 * kBytes);
  std::string want(Sha1::kDigestBytes, '\0');
  ASSERT_TRUE(SHA1_Final(reinterpret_cast<unsigned char*>(want.data()), &ctx));
  const std::vector<std::string> digests = sha1.FetchChecksum();
  munmap(map, kBytes);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(digests[i], want) << i;
}

TEST(Sha1MultiBufDeathTest, WrongStreamCount) {
  for (const Variant& v : Variants()) {
    std::shared_ptr<Sha1> sha1 = v.create();
    // The death statement runs in a child process, so the hasher here is still usable for the
    // second check.
    EXPECT_DEATH(sha1->Accumulate(std::vector<std::vector<iovec>>(v.streams - 1)), "input.size");
    EXPECT_DEATH(sha1->Accumulate(std::vector<std::vector<iovec>>(v.streams + 1)), "input.size");
  }
}

}  // namespace
}  // namespace velantra
