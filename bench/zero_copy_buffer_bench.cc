// ZeroCopyBuffer costs: append, clone and extract must stay flat in the
// number of bytes (they move bucket descriptions); each codec through the
// buffer next to the same library on one flat array; Adler-32 through the
// buffer next to zlib's adler32.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <list>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>
#include <cstring>

#include "open_util/base/zero_copy_buffer.h"
#include "paired.h"

namespace velantra {
namespace {

std::string Text(int64_t n) {
  std::string s;
  s.reserve(n + 16);
  uint32_t x = 12345;
  while (static_cast<int64_t>(s.size()) < n) {
    x = x * 1103515245 + 12345;
    s += "token" + std::to_string((x >> 16) % 1000) + ' ';
  }
  s.resize(n);
  return s;
}

// One block of `n` bytes.
ZeroCopyBuffer::Ptr OneBlock(int64_t n) { return ZeroCopyBuffer::FromString(Text(n)); }

// `n` bytes in 4 KiB pages.
ZeroCopyBuffer::Ptr Paged(const std::string& data) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  buf->Append(data.data(), data.size());
  return buf;
}

void SizeArgs(benchmark::internal::Benchmark* b) {
  b->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);
}

void BM_AppendShared(benchmark::State& state) {
  auto src = OneBlock(state.range(0));
  for (auto _ : state) {
    ZeroCopyBuffer dst;
    dst.Append(*src, 0, -1);
    benchmark::DoNotOptimize(dst.size());
  }
}
BENCHMARK(BM_AppendShared)->Apply(SizeArgs);

void BM_Clone(benchmark::State& state) {
  auto src = OneBlock(state.range(0));
  for (auto _ : state) {
    auto clone = src->MakeClone(1, state.range(0) - 2);
    benchmark::DoNotOptimize(clone->size());
  }
}
BENCHMARK(BM_Clone)->Apply(SizeArgs);

// Clone plus extract of the middle half (the clone keeps the source whole).
void BM_Extract(benchmark::State& state) {
  auto src = OneBlock(state.range(0));
  const int64_t quarter = state.range(0) / 4;
  ZeroCopyBuffer work;
  for (auto _ : state) {
    src->MakeClone(&work, 0, -1);
    auto part = work.Extract(quarter, 2 * quarter);
    benchmark::DoNotOptimize(part->size());
  }
}
BENCHMARK(BM_Extract)->Apply(SizeArgs);

// Appending bytes copies them: the one operation whose cost is O(bytes).
void BM_AppendBytes(benchmark::State& state) {
  const std::string data = Text(state.range(0));
  for (auto _ : state) {
    ZeroCopyBuffer dst;
    dst.Append(data.data(), data.size());
    benchmark::DoNotOptimize(dst.size());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendBytes)->Apply(SizeArgs);

constexpr int64_t kCodecBytes = 4 << 20;

void BM_Compress(benchmark::State& state) {
  const auto type = static_cast<CompressionProto::Type>(state.range(0));
  auto in = Paged(Text(kCodecBytes));
  for (auto _ : state) benchmark::DoNotOptimize(in->Compress(type, -1));
  state.SetBytesProcessed(state.iterations() * kCodecBytes);
}
BENCHMARK(BM_Compress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_UnCompress(benchmark::State& state) {
  const auto type = static_cast<CompressionProto::Type>(state.range(0));
  auto compressed = Paged(Text(kCodecBytes))->Compress(type, -1);
  for (auto _ : state) benchmark::DoNotOptimize(compressed->UnCompress(type, true));
  state.SetBytesProcessed(state.iterations() * kCodecBytes);
}
BENCHMARK(BM_UnCompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// zstd with the library's recommended block sizes instead of 4 KiB.
void BM_ZstdRecommendedSizes(benchmark::State& state) {
  FLAGS_zero_copy_buffer_use_zstd_recommeneded_buffer_size = true;
  auto in = Paged(Text(kCodecBytes));
  auto compressed = in->Compress(CompressionProto::kZSTD, -1);
  for (auto _ : state) {
    if (state.range(0)) {
      benchmark::DoNotOptimize(compressed->UnCompress(CompressionProto::kZSTD, true));
    } else {
      benchmark::DoNotOptimize(in->Compress(CompressionProto::kZSTD, -1));
    }
  }
  FLAGS_zero_copy_buffer_use_zstd_recommeneded_buffer_size = false;
  state.SetBytesProcessed(state.iterations() * kCodecBytes);
}
BENCHMARK(BM_ZstdRecommendedSizes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same libraries on one flat array.
std::string FlatCompress(int type, const std::string& in) {
  std::string out;
  switch (type) {
    case 0:
      snappy::Compress(in.data(), in.size(), &out);
      break;
    case 1: {
      uLongf len = compressBound(in.size());
      out.resize(len);
      compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                reinterpret_cast<const Bytef*>(in.data()), in.size(),
                Z_DEFAULT_COMPRESSION);
      out.resize(len);
      break;
    }
    case 2: {
      out.resize(LZ4_compressBound(in.size()));
      out.resize(LZ4_compress_default(in.data(), out.data(), in.size(), out.size()));
      break;
    }
    case 3: {
      out.resize(ZSTD_compressBound(in.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
      break;
    }
  }
  return out;
}

void FlatUnCompress(int type, const std::string& in, std::string_view out_view) {
  struct Out {
    char* p;
    size_t n;
    char* data() { return p; }
    size_t size() const { return n; }
  } out_buf{const_cast<char*>(out_view.data()), out_view.size()};
  Out* out = &out_buf;
  switch (type) {
    case 0:
      snappy::RawUncompress(in.data(), in.size(), out->data());
      break;
    case 1: {
      uLongf len = out->size();
      uncompress(reinterpret_cast<Bytef*>(out->data()), &len,
                 reinterpret_cast<const Bytef*>(in.data()), in.size());
      break;
    }
    case 2:
      LZ4_decompress_safe(in.data(), out->data(), in.size(), out->size());
      break;
    case 3:
      ZSTD_decompress(out->data(), out->size(), in.data(), in.size());
      break;
  }
}

void BM_FlatCompress(benchmark::State& state) {
  const std::string in = Text(kCodecBytes);
  for (auto _ : state) benchmark::DoNotOptimize(FlatCompress(state.range(0), in));
  state.SetBytesProcessed(state.iterations() * kCodecBytes);
}
BENCHMARK(BM_FlatCompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_FlatUnCompress(benchmark::State& state) {
  const std::string in = Text(kCodecBytes);
  const std::string compressed = FlatCompress(state.range(0), in);
  for (auto _ : state) {
    // A fresh output per payload, as the buffer makes one.
    std::unique_ptr<char[]> out(new char[kCodecBytes]);
    FlatUnCompress(state.range(0), compressed, {out.get(), size_t(kCodecBytes)});
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(state.iterations() * kCodecBytes);
}
BENCHMARK(BM_FlatUnCompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Adler32Buffer(benchmark::State& state) {
  auto buf = Paged(Text(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(buf->Adler32Checksum());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Adler32Buffer)->Arg(1 << 20);

void BM_Adler32Zlib(benchmark::State& state) {
  const std::string data = Text(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(adler32(1, reinterpret_cast<const Bytef*>(data.data()),
                                     data.size()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Adler32Zlib)->Arg(1 << 20);

// Decompression through the buffer against the flat library on the same
// payload. The peer reads the same framing (LZ4: the buffer's size-prefixed
// 64 KiB pieces, decoded one after the other into one flat output of the
// announced total) and makes a fresh output per call, as the buffer must;
// the compressed input is either in 4 KiB pages or in one block.
// With `reused`, LZ4 decodes into that output (already touched) instead of a
// fresh one: the flat library with no allocation at all.
int64_t FlatDecode(int type, const std::string& in, int64_t total, char* reused = nullptr) {
  if (type == CompressionProto::kLZ4) {
    const char* p = in.data() + 4;
    const char* end = in.data() + in.size();
    std::unique_ptr<char[]> fresh(reused ? nullptr : new char[total]);
    char* const out = reused ? reused : fresh.get();
    int64_t written = 0;
    while (end - p >= 4) {
      int32_t n;
      std::memcpy(&n, p, 4);
      p += 4;
      const int64_t room = std::min<int64_t>(total - written, 65536);
      written += LZ4_decompress_safe(p, out + written, n, static_cast<int>(room));
      p += n;
    }
    benchmark::DoNotOptimize(out);
    return written;
  }
  std::unique_ptr<char[]> out(new char[total]);
  FlatUnCompress(type, in, {out.get(), size_t(total)});
  benchmark::DoNotOptimize(out.get());
  return total;
}

const char* const kCodecNames[] = {"Snappy", "zlib", "LZ4", "zstd"};

bool RegisterDecodePairings() {
  for (int type = 0; type < 4; ++type) {
    for (const int64_t size : {int64_t{64} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
      for (const bool paged : {true, false}) {
        const std::string name = std::string("UnCompress ") + kCodecNames[type] + " " +
                                 (size >= (1 << 20) ? std::to_string(size >> 20) + " MiB"
                                                    : std::to_string(size >> 10) + " KiB") +
                                 (paged ? ", 4 KiB pages" : ", one block") + " / flat library";
        bench::RegisterPairing(name, "byte", [type, size, paged] {
          const auto t = static_cast<CompressionProto::Type>(type);
          const std::string wire = Paged(Text(size))->Compress(t, -1)->ToString();
          auto in = paged ? Paged(wire) : ZeroCopyBuffer::FromString(wire);
          bench::Side ours = [in, t, size] {
            benchmark::DoNotOptimize(in->UnCompress(t, true));
            return size;
          };
          auto flat = std::make_shared<std::string>(wire);
          bench::Side peer = [flat, type, size] { return FlatDecode(type, *flat, size); };
          return std::pair{ours, peer};
        });
      }
    }
  }
  for (const bool paged : {true, false}) {
    const std::string name = std::string("UnCompress LZ4 64 MiB") +
                             (paged ? ", 4 KiB pages" : ", one block") +
                             " / flat library, reused output";
    bench::RegisterPairing(name, "byte", [paged] {
      constexpr int64_t kSize = int64_t{64} << 20;
      const std::string wire = Paged(Text(kSize))->Compress(CompressionProto::kLZ4, -1)->ToString();
      auto in = paged ? Paged(wire) : ZeroCopyBuffer::FromString(wire);
      bench::Side ours = [in] {
        benchmark::DoNotOptimize(in->UnCompress(CompressionProto::kLZ4, true));
        return kSize;
      };
      auto flat = std::make_shared<std::string>(wire);
      auto out = std::make_shared<std::string>(kSize, '\0');
      bench::Side peer = [flat, out] {
        return FlatDecode(CompressionProto::kLZ4, *flat, kSize, out->data());
      };
      return std::pair{ours, peer};
    });
  }
  return true;
}
const bool decode_pairings = RegisterDecodePairings();

// Reading a 64 MiB buffer of 4 KiB pages 4 KiB at a time by offset, against
// one accessor walking it: the offset form keeps a position hint, so it must
// stay linear in the size.
using bench::Side;
VELANTRA_PAIRING("ZeroCopyBuffer read by offset / one Accessor, 64 MiB paged", "byte", [] {
  constexpr int64_t kSize = 64 << 20, kChunk = 4096;
  auto buf = Paged(Text(kSize));
  auto out = std::make_shared<std::string>(kChunk, '\0');
  Side ours = [buf, out] {
    for (int64_t off = 0; off < kSize; off += kChunk) buf->CopyToBuffer(out->data(), off, kChunk);
    benchmark::DoNotOptimize(out->data());
    return kSize;
  };
  Side peer = [buf, out] {
    ZeroCopyBuffer::Accessor ac(buf.get());
    for (int64_t off = 0; off < kSize; off += kChunk) ac.CopyToBuffer(out->data(), kChunk);
    benchmark::DoNotOptimize(out->data());
    return kSize;
  };
  return std::pair{ours, peer};
});


// What a pooled allocator for bucket nodes would save: copying a paged
// buffer's bucket list (one node allocation and one shared_ptr increment per
// bucket, as a clone or shared append does) with the default allocator
// against a per-thread node pool. Above 1, the default allocator is faster.
template <typename Resource>
std::pair<Side, Side> BucketListCopy(int64_t buckets) {
  auto buf = Paged(Text(buckets * 4096));
  auto src = std::make_shared<ZeroCopyBuffer::BucketList>(buf->bucket_list());
  Side ours = [src, buckets] {
    for (int i = 0; i < 64; ++i) {
      ZeroCopyBuffer::BucketList copy(*src);
      benchmark::DoNotOptimize(copy.size());
    }
    return 64 * buckets;
  };
  auto resource = std::make_shared<Resource>();
  Side peer = [src, resource, buckets] {
    for (int i = 0; i < 64; ++i) {
      std::pmr::list<ZeroCopyBuffer::Bucket> copy(src->begin(), src->end(), resource.get());
      benchmark::DoNotOptimize(copy.size());
    }
    return 64 * buckets;
  };
  return {ours, peer};
}
// The simplest node pool: a per-thread free list of fixed-size nodes.
template <typename T>
struct FreeListAllocator {
  using value_type = T;
  FreeListAllocator() = default;
  template <typename U>
  FreeListAllocator(const FreeListAllocator<U>&) {}
  struct Node { Node* next; };
  static Node*& Head() {
    thread_local Node* head = nullptr;
    return head;
  }
  T* allocate(size_t n) {
    if (n == 1 && Head()) {
      Node* node = Head();
      Head() = node->next;
      return reinterpret_cast<T*>(node);
    }
    return static_cast<T*>(::operator new(std::max(sizeof(T), sizeof(Node)) * n));
  }
  void deallocate(T* p, size_t n) {
    if (n != 1) return ::operator delete(p);
    auto* node = reinterpret_cast<Node*>(p);
    node->next = Head();
    Head() = node;
  }
  bool operator==(const FreeListAllocator&) const { return true; }
};

VELANTRA_PAIRING("bucket list copy, 1024 buckets: std::allocator / thread-local free list", "bucket", [] {
  auto buf = Paged(Text(1024 * 4096));
  auto src = std::make_shared<ZeroCopyBuffer::BucketList>(buf->bucket_list());
  Side ours = [src] {
    for (int i = 0; i < 64; ++i) {
      ZeroCopyBuffer::BucketList copy(*src);
      benchmark::DoNotOptimize(copy.size());
    }
    return int64_t{64 * 1024};
  };
  Side peer = [src] {
    for (int i = 0; i < 64; ++i) {
      std::list<ZeroCopyBuffer::Bucket, FreeListAllocator<ZeroCopyBuffer::Bucket>> copy(
          src->begin(), src->end());
      benchmark::DoNotOptimize(copy.size());
    }
    return int64_t{64 * 1024};
  };
  return std::pair{ours, peer};
});
VELANTRA_PAIRING("bucket list copy, 16 buckets: std::allocator / unsynchronized node pool", "bucket",
                 [] { return BucketListCopy<std::pmr::unsynchronized_pool_resource>(16); });
VELANTRA_PAIRING("bucket list copy, 1024 buckets: std::allocator / unsynchronized node pool", "bucket",
                 [] { return BucketListCopy<std::pmr::unsynchronized_pool_resource>(1024); });
VELANTRA_PAIRING("bucket list copy, 1024 buckets: std::allocator / synchronized node pool", "bucket",
                 [] { return BucketListCopy<std::pmr::synchronized_pool_resource>(1024); });

}  // namespace
}  // namespace velantra

VELANTRA_PAIRED_MAIN();
