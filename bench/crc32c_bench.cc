// CRC-32C against the read bandwidth of a plain memory scan of the same
// bytes (the ratio is the fraction of bandwidth the checksum keeps), and the
// folding paths against the three-way path they replace for long runs, over
// one flat block and over a buffer of separately allocated 4 KiB pages.
#include <immintrin.h>
#include <sys/uio.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "paired.h"
#include "open_util/base/crc32c_sse42.h"

namespace velantra {
namespace {

using bench::Side;

// The unit of every allocation and iovec below, and the factor by which the paged sides turn a
// region count back into bytes.
constexpr size_t kPageBytes = 4096;

// Reads every byte once, 128 bytes per turn.
__attribute__((target("avx2"))) uint64_t Scan(const char* p, size_t n) {
  // Four separate accumulators keep the ORs in independent chains, so a load need not wait for the
  // one before it to be merged.
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
  const auto* v = reinterpret_cast<const __m256i*>(p);
  // The index counts 32-byte vectors, not bytes: a 4096-byte page is 128 vectors, hence 32 turns.
  // A tail shorter than 128 bytes is not read, so sizes should be multiples of 128, as the ones
  // registered below are.
  for (size_t i = 0; i + 4 <= n / 32; i += 4) {
    a0 = _mm256_or_si256(a0, _mm256_loadu_si256(v + i));
    a1 = _mm256_or_si256(a1, _mm256_loadu_si256(v + i + 1));
    a2 = _mm256_or_si256(a2, _mm256_loadu_si256(v + i + 2));
    a3 = _mm256_or_si256(a3, _mm256_loadu_si256(v + i + 3));
  }
  const __m256i a = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
  // The result is no checksum, just a value that depends on the loads; callers hand it to
  // DoNotOptimize so that the scan has a use.
  return static_cast<uint64_t>(_mm256_extract_epi64(a, 0) | _mm256_extract_epi64(a, 3));
}

// The fixed seed gives the same bytes for the same size on each call, so separate pairings work on
// equal data. When n is not a multiple of 8, the last n % 8 bytes stay zero.
std::shared_ptr<std::string> Flat(size_t n) {
  auto s = std::make_shared<std::string>(n, '\0');
  std::mt19937_64 rng(3);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t r = rng();
    memcpy(s->data() + i, &r, 8);
  }
  return s;
}

// Pages allocated one by one, as a paged buffer holds them.
struct Pages {
  // Owns the memory that iov points into, so the two vectors have to live and change together.
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<iovec> iov;
};

std::shared_ptr<Pages> MakePages(size_t n) {
  auto flat = Flat(n);
  auto pages = std::make_shared<Pages>();
  // n must be a multiple of kPageBytes, because each turn copies a whole page out of the flat
  // string. 64 KiB gives 16 pages and 64 MiB gives 16384.
  for (size_t off = 0; off < n; off += kPageBytes) {
    pages->blocks.emplace_back(new char[kPageBytes]);
    memcpy(pages->blocks.back().get(), flat->data() + off, kPageBytes);
    // The pointer stays valid when blocks grows: reallocation moves the unique_ptrs, not the
    // arrays they own.
    pages->iov.push_back({pages->blocks.back().get(), kPageBytes});
  }
  return pages;
}

using ExtendFn = uint32_t (*)(uint32_t, const char*, size_t);

Side FlatCrc(std::shared_ptr<std::string> d, ExtendFn fn) {
  // The closure holds its own shared_ptr, so the buffer lives as long as the Side does. Each run
  // starts again from CRC 0 and returns the bytes it covered, the amount that the "byte" unit
  // refers to.
  return [d, fn] {
    benchmark::DoNotOptimize(fn(0, d->data(), d->size()));
    return static_cast<int64_t>(d->size());
  };
}

Side FlatScan(std::shared_ptr<std::string> d) {
  return [d] {
    benchmark::DoNotOptimize(Scan(d->data(), d->size()));
    return static_cast<int64_t>(d->size());
  };
}

Side PagesCrc(std::shared_ptr<Pages> p) {
  return [p] {
    benchmark::DoNotOptimize(crc32c::ExtendRegions(0, p->iov.data(), p->iov.size()));
    return static_cast<int64_t>(p->iov.size() * kPageBytes);
  };
}

// Each page through one Extend call.
Side PagesPerCall(std::shared_ptr<Pages> p, ExtendFn fn) {
  return [p, fn] {
    uint32_t crc = 0;
    // Each page's result seeds the next call, so the pages form one running checksum and cannot be
    // reordered or computed apart.
    for (const iovec& v : p->iov) crc = fn(crc, static_cast<const char*>(v.iov_base), v.iov_len);
    benchmark::DoNotOptimize(crc);
    return static_cast<int64_t>(p->iov.size() * kPageBytes);
  };
}

Side PagesScan(std::shared_ptr<Pages> p) {
  return [p] {
    uint64_t x = 0;
    // Scan is entered once per page, so this reference also pays for page boundaries, unlike
    // FlatScan.
    for (const iovec& v : p->iov) x |= Scan(static_cast<const char*>(v.iov_base), v.iov_len);
    benchmark::DoNotOptimize(x);
    return static_cast<int64_t>(p->iov.size() * kPageBytes);
  };
}

bool RegisterCrcPairings() {
  // Short runs, where the folds' set-up must not cost more than they save.
  for (size_t size : {1024, 4096, 8192, 16384}) {
    bench::RegisterPairing("CRC32C Extend / three-way (before), flat " + std::to_string(size) + " B",
                           "byte", [size] {
                             auto d = Flat(size);
                             return std::pair{FlatCrc(d, crc32c::Extend),
                                              FlatCrc(d, crc32c::ExtendSse42ThreeWay)};
                           });
  }
  for (size_t size : {size_t{64} << 10, size_t{64} << 20}) {
    // Picks the label's unit: 67108864 is at least 1 << 20 and shifts down to "64 MiB", while
    // 65536 falls to the other branch and becomes "64 KiB".
    const std::string sz = size >= (1 << 20) ? std::to_string(size >> 20) + " MiB"
                                             : std::to_string(size >> 10) + " KiB";
    bench::RegisterPairing("CRC32C Extend / memory scan, flat " + sz, "byte", [size] {
      auto d = Flat(size);
      // Both sides share one buffer, so they differ in the code run and not in where the data
      // lies.
      return std::pair{FlatCrc(d, crc32c::Extend), FlatScan(d)};
    });
    bench::RegisterPairing("CRC32C three-way (before) / memory scan, flat " + sz, "byte", [size] {
      auto d = Flat(size);
      return std::pair{FlatCrc(d, crc32c::ExtendSse42ThreeWay), FlatScan(d)};
    });
    bench::RegisterPairing("CRC32C Extend / three-way (before), flat " + sz, "byte", [size] {
      auto d = Flat(size);
      return std::pair{FlatCrc(d, crc32c::Extend), FlatCrc(d, crc32c::ExtendSse42ThreeWay)};
    });
    // The set of registered pairings depends on the processor: this one appears only where
    // VPCLMULQDQ is reported.
    if (crc32c::HasVPCLMULQDQ()) {
      bench::RegisterPairing("CRC32C 128-bit fold / three-way (before), flat " + sz, "byte",
                             [size] {
                               auto d = Flat(size);
                               return std::pair{FlatCrc(d, crc32c::ExtendClmulFold),
                                                FlatCrc(d, crc32c::ExtendSse42ThreeWay)};
                             });
    }
    // The same bytes in pages and flat: the share of the flat rate that a
    // paged buffer keeps.
    bench::RegisterPairing("CRC32C ExtendRegions, 4 KiB pages / Extend, flat " + sz, "byte",
                           [size] {
                             auto p = MakePages(size);
                             auto d = std::make_shared<std::string>();
                             // The flat copy is gathered from the pages themselves, so both sides
                             // checksum the same bytes in the same order and return equal byte
                             // counts.
                             for (const iovec& v : p->iov) {
                               d->append(static_cast<const char*>(v.iov_base), v.iov_len);
                             }
                             return std::pair{PagesCrc(p), FlatCrc(d, crc32c::Extend)};
                           });
    // The 128-bit forms, as a processor without the 256-bit multiply runs.
    bench::RegisterPairing(
        "CRC32C 128-bit ExtendRegions, 4 KiB pages / 128-bit Extend, flat " + sz, "byte", [size] {
          auto p = MakePages(size);
          auto d = std::make_shared<std::string>();
          for (const iovec& v : p->iov) d->append(static_cast<const char*>(v.iov_base), v.iov_len);
          // Declared as Side rather than auto so that std::pair deduces the same type for both
          // members; a bare lambda would give the pair its closure type.
          Side ours = [p] {
            benchmark::DoNotOptimize(
                crc32c::ExtendRegionsClmulFold(0, p->iov.data(), p->iov.size()));
            return static_cast<int64_t>(p->iov.size() * kPageBytes);
          };
          return std::pair{ours, FlatCrc(d, crc32c::ExtendClmulFold)};
        });
    bench::RegisterPairing("CRC32C ExtendRegions / memory scan, 4 KiB pages " + sz, "byte", [size] {
      auto p = MakePages(size);
      return std::pair{PagesCrc(p), PagesScan(p)};
    });
    bench::RegisterPairing("CRC32C three-way per page (before) / memory scan, 4 KiB pages " + sz,
                           "byte", [size] {
                             auto p = MakePages(size);
                             return std::pair{PagesPerCall(p, crc32c::ExtendSse42ThreeWay),
                                              PagesScan(p)};
                           });
    bench::RegisterPairing("CRC32C ExtendRegions / three-way per page (before), 4 KiB pages " + sz,
                           "byte", [size] {
                             auto p = MakePages(size);
                             return std::pair{PagesCrc(p),
                                              PagesPerCall(p, crc32c::ExtendSse42ThreeWay)};
                           });
    bench::RegisterPairing("CRC32C ExtendRegions / Extend per page, 4 KiB pages " + sz, "byte",
                           [size] {
                             auto p = MakePages(size);
                             // Same pages on both sides, divided differently: one call for the
                             // whole list against one call per page, which is 16 calls at 64 KiB
                             // and 16384 at 64 MiB.
                             return std::pair{PagesCrc(p), PagesPerCall(p, crc32c::Extend)};
                           });
  }
  return true;
}
// Initialising this constant is what runs the registration, ahead of main; the stored value itself
// is not read.
const bool crc_pairings = RegisterCrcPairings();

}  // namespace
}  // namespace velantra

VELANTRA_PAIRED_MAIN()
