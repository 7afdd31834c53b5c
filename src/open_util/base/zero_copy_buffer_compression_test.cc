/*
 * Round-trips data through the four compression types over many bucket layouts, compares the
 * results with what the libraries produce themselves, and feeds UnCompress empty, malformed and
 * oversized payloads. Text generates repeatable input, Split cuts it into buckets so that headers
 * and blocks fall across boundaries, and LE32 builds LZ4 payloads by hand. Rejections are mostly
 * checked in the non-fatal mode, where they return nullptr; the aborting paths run as death tests.
 */
#include <gtest/gtest.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/base/zero_copy_buffer_testing.h"

namespace velantra {
namespace {

using testing_util::Pieces;
using testing_util::Split;

using Type = CompressionProto::Type;
// The round-trip and limit tests loop over this list, so a new compression type has to be added
// here to be covered by them.
const Type kAllTypes[] = {CompressionProto::kSnappy, CompressionProto::kGZip,
                          CompressionProto::kLZ4, CompressionProto::kZSTD};

// Compressible but not trivial bytes.
std::string Text(int64_t n) {
  std::string s;
  s.reserve(n);
  // The fixed start value yields the same text on every run, and unsigned arithmetic makes the
  // overflow in the generator well defined.
  uint32_t x = 12345;
  while (static_cast<int64_t>(s.size()) < n) {
    x = x * 1103515245 + 12345;
    s += "word" + std::to_string((x >> 16) % 97) + ' ';
  }
  // The last word may run past n, so the surplus is cut off.
  s.resize(n);
  return s;
}

// Spells out the byte order of the LZ4 format without relying on the host: 100000 is 0x186A0 and
// becomes A0 86 01 00.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

TEST(ZeroCopyBufferCompressionTest, RoundTripsOverAnyBucketLayout) {
  struct Layout {
    int64_t size, piece;
  };
  // The sizes lie on both sides of LZ4's 64 KiB piece. Buckets of 65536 line up with the pieces
  // and compress in place, while 70000, 1000 and 3 make pieces cross bucket boundaries and go
  // through the scratch copy.
  const Layout layouts[] = {{1, 1},       {100, 7},       {100000, 100000},
                            {100000, 1000}, {200000, 65536}, {300000, 70000},
                            {70000, 3}};
  for (Type type : kAllTypes) {
    for (const Layout& l : layouts) {
      // Level -1 stands for the default: zlib takes it as it is, and CompressZstd turns it into 3.
      // Snappy and LZ4 ignore the level.
      for (int level : {-1, 1, 9}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " size " << l.size
                                        << " piece " << l.piece << " level " << level);
        const std::string data = Text(l.size);
        const ZeroCopyBuffer in = Split(data, l.piece);
        auto compressed = in.Compress(type, level);
        ASSERT_NE(compressed, nullptr);
        // Uncompress from a differently split copy as well.
        for (int64_t piece : {compressed->size(), int64_t{13}}) {
          const ZeroCopyBuffer wire = Split(compressed->ToString(), piece);
          auto out = wire.UnCompress(type, false);
          ASSERT_NE(out, nullptr);
          EXPECT_EQ(out->ToString(), data);
        }
      }
    }
  }
}

TEST(ZeroCopyBufferCompressionTest, FormatsMatchTheLibraries) {
  const std::string data = Text(100000);
  const ZeroCopyBuffer in = Split(data, 4000);

  std::string snappy_flat;
  snappy::Compress(data.data(), data.size(), &snappy_flat);
  // Byte equality shows that the bucket boundaries of the input leave no trace in the compressed
  // form.
  EXPECT_EQ(in.Compress(CompressionProto::kSnappy)->ToString(), snappy_flat);

  const std::string z = in.Compress(CompressionProto::kGZip)->ToString();
  EXPECT_EQ(static_cast<uint8_t>(z[0]), 0x78);  // zlib header, not gzip
  std::string back(data.size(), '\0');
  // uncompress reads this as the available room and overwrites it with the size it produced.
  uLongf back_len = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &back_len,
                       reinterpret_cast<const Bytef*>(z.data()), z.size()),
            Z_OK);
  EXPECT_EQ(back, data);

  const std::string zs = in.Compress(CompressionProto::kZSTD)->ToString();
  // ZSTD_decompress returns its error codes as very large sizes, so this comparison covers
  // failures too.
  EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), zs.data(), zs.size()),
            data.size());
  EXPECT_EQ(back, data);

  // LZ4: total, then one size-prefixed block per 64 KiB piece.
  const std::string lz = in.Compress(CompressionProto::kLZ4)->ToString();
  ASSERT_GE(lz.size(), 8u);
  EXPECT_EQ(lz.substr(0, 4), LE32(100000));
  uint32_t first;
  std::memcpy(&first, lz.data() + 4, 4);
  // Makes sure that the second size prefix lies within the string before it is read.
  ASSERT_LT(8 + first + 4, lz.size());
  uint32_t second;
  std::memcpy(&second, lz.data() + 8 + first, 4);
  // 100000 bytes make two pieces, 65536 and 34464, so the second block has to end exactly where
  // the payload ends.
  EXPECT_EQ(8 + first + 4 + second, lz.size());
}

// Large Snappy outputs come in blocks of at most 64 KiB, LZ4 outputs in
// blocks of up to 1 MiB; both with the bytes the flat libraries give.
TEST(ZeroCopyBufferCompressionTest, LargeOutputsComeInBlocks) {
  // 65536 is the largest Snappy output that is still asked for as one flat block, and 65537 the
  // first that comes in the library's own blocks. 1 << 20 fills one LZ4 output block of 16 pieces
  // exactly.
  for (const int64_t size : {int64_t{65536}, int64_t{65537}, int64_t{1} << 20, int64_t{1000003}}) {
    const std::string data = Text(size);
    std::string snappy_flat;
    snappy::Compress(data.data(), data.size(), &snappy_flat);
    std::string snappy_back;
    ASSERT_TRUE(snappy::Uncompress(snappy_flat.data(), snappy_flat.size(), &snappy_back));
    for (Type type : {CompressionProto::kSnappy, CompressionProto::kLZ4}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " size " << size);
      // Snappy input can come straight from the library, but the LZ4 size prefixes are this
      // format's own, so that payload has to be made by Compress.
      const ZeroCopyBuffer wire = type == CompressionProto::kSnappy
                                      ? Split(snappy_flat, 4096)
                                      : Split(Split(data, 4096).Compress(type)->ToString(), 4096);
      auto out = wire.UnCompress(type, false);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->ToString(), type == CompressionProto::kSnappy ? snappy_back : data);
      if (type == CompressionProto::kSnappy) {
        EXPECT_LE(out->LargestContiguousBufferSize(), 65536);
      } else {
        // No size in the list exceeds 1 MiB, so each LZ4 output must be one contiguous block.
        EXPECT_EQ(out->LargestContiguousBufferSize(), std::min<int64_t>(size, 1 << 20));
      }
    }
  }
}

TEST(ZeroCopyBufferCompressionTest, EmptyInputAndUnknownTypes) {
  const ZeroCopyBuffer empty;
  // No enumerator is handled for this value. Empty buffers return before the type is looked at, so
  // even this one succeeds on them, with fatal failures switched on as well.
  const auto nine = static_cast<Type>(9);
  for (Type type : {kAllTypes[0], kAllTypes[1], kAllTypes[2], kAllTypes[3], nine}) {
    EXPECT_EQ(empty.Compress(type)->size(), 0);
    EXPECT_EQ(empty.UnCompress(type, true)->size(), 0);
  }
  const ZeroCopyBuffer data = Split("abc", 3);
  EXPECT_EQ(data.UnCompress(nine, false), nullptr);
  // Compress has no non-fatal mode, so an unknown type with data aborts in any case.
  EXPECT_DEATH(data.Compress(nine), "Unknown compression type: 9");
  EXPECT_DEATH(data.UnCompress(nine, true), "Unknown compression type: 9");
}

// Pieces shorter than 64 KiB before the last one (not what Compress writes)
// still decode, also where a piece would cross an output block.
TEST(ZeroCopyBufferCompressionTest, LZ4ShortPiecesBeforeTheLast) {
  // The first piece of 100 bytes shifts the rest. After 15 full pieces 983140 bytes are written
  // and the 1 MiB block has 65436 left, too few for the next 65536, so a second block of the
  // missing 65543 bytes is opened.
  const std::string data = Text(100 + 16 * 65536 + 7);
  std::string wire = LE32(data.size());
  for (size_t off = 0; off < data.size();) {
    const size_t n = off == 0 ? 100 : std::min<size_t>(65536, data.size() - off);
    std::string block(LZ4_compressBound(n), '\0');
    // The string starts at the worst-case size and is cut to the length LZ4 returns, which is also
    // the value of the prefix.
    block.resize(LZ4_compress_default(data.data() + off, block.data(), n, block.size()));
    wire += LE32(block.size()) + block;
    off += n;
  }
  auto out = Split(wire, 4096).UnCompress(CompressionProto::kLZ4, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->ToString(), data);
}

// What each library's own encoder writes for no input decodes to nothing,
// although Compress of an empty buffer writes nothing at all.
TEST(ZeroCopyBufferCompressionTest, LibraryEncodingsOfNoInputDecodeToEmpty) {
  std::string snappy_empty;
  snappy::Compress("", 0, &snappy_empty);
  std::string zlib_empty(compressBound(0), '\0');
  uLongf zlib_len = zlib_empty.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib_empty.data()), &zlib_len,
                     reinterpret_cast<const Bytef*>(""), 0),
            Z_OK);
  zlib_empty.resize(zlib_len);
  std::string zstd_empty(ZSTD_compressBound(0), '\0');
  zstd_empty.resize(ZSTD_compress(zstd_empty.data(), zstd_empty.size(), "", 0, 3));
  // LZ4's block of no bytes is one zero token.
  const std::string lz4_empty = LE32(0) + LE32(1) + std::string(1, '\0');
  // The last case is a header with no block after it, which is accepted as well as the one with a
  // block that yields nothing.
  const std::pair<Type, std::string> cases[] = {{CompressionProto::kSnappy, snappy_empty},
                                                {CompressionProto::kGZip, zlib_empty},
                                                {CompressionProto::kZSTD, zstd_empty},
                                                {CompressionProto::kLZ4, lz4_empty},
                                                {CompressionProto::kLZ4, LE32(0)}};
  for (const auto& [type, wire] : cases) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    ASSERT_FALSE(wire.empty());
    // Buckets of 3 bytes make the four-byte LZ4 header cross a boundary.
    auto out = Split(wire, 3).UnCompress(type, false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->size(), 0);
  }
}

// Payloads a peer could send; none may crash the receiver or allocate what
// the header claims without backing.
TEST(ZeroCopyBufferCompressionTest, HostilePayloadsAreReportedFailures) {
  const std::string text = Text(5000);
  const std::string zlib_ok = Split(text, 5000).Compress(CompressionProto::kGZip)->ToString();
  const std::string zstd_ok = Split(text, 5000).Compress(CompressionProto::kZSTD)->ToString();
  const std::string lz4_ok = Split(text, 5000).Compress(CompressionProto::kLZ4)->ToString();
  // Drops the total but keeps the size prefix and the block, so that cases can put a false total
  // in front of valid data.
  const std::string lz4_block = lz4_ok.substr(4);
  std::string eight_bytes_block;
  {
    const std::string lz = Split("abcdefgh", 8).Compress(CompressionProto::kLZ4)->ToString();
    eight_bytes_block = lz.substr(4);
  }
  struct Case {
    const char* name;
    Type type;
    // Each string becomes a bucket of its own, which separates trailing data in the same bucket
    // from trailing data in the next one.
    std::vector<std::string> regions;
  };
  // Several cases aim at one particular check. The huge Snappy length announces 4294967295 bytes
  // from a few bytes of input. A total of 10 over 8 bytes of data passes the scan, as the block
  // could yield that much, and fails only when the written bytes are counted.
  const std::vector<Case> cases = {
      {"snappy garbage", CompressionProto::kSnappy, {"\x05garbage"}},
      {"snappy huge length", CompressionProto::kSnappy, {"\xff\xff\xff\xff\x0f\x00"}},
      {"zlib garbage", CompressionProto::kGZip, {"not a zlib stream"}},
      {"zlib trailing byte", CompressionProto::kGZip, {zlib_ok + "x"}},
      {"zlib trailing region", CompressionProto::kGZip, {zlib_ok, "x"}},
      {"zlib truncated", CompressionProto::kGZip, {zlib_ok.substr(0, zlib_ok.size() / 2)}},
      {"lz4 short header", CompressionProto::kLZ4, {"\x01\x02"}},
      {"lz4 total above blocks", CompressionProto::kLZ4, {LE32(0x7fffffff) + lz4_block}},
      {"lz4 negative total", CompressionProto::kLZ4, {LE32(0xfffffff0) + lz4_block}},
      {"lz4 total 10, data 8", CompressionProto::kLZ4, {LE32(10) + eight_bytes_block}},
      {"lz4 block past the end", CompressionProto::kLZ4, {LE32(8) + LE32(100) + "abc"}},
      {"lz4 corrupt block", CompressionProto::kLZ4, {LE32(8) + LE32(4) + "\xff\xff\xff\xff"}},
      // The input ends right after the last block; too short to be a block
      // header is no exception.
      {"lz4 1 trailing byte", CompressionProto::kLZ4, {lz4_ok + "x"}},
      {"lz4 3 trailing bytes", CompressionProto::kLZ4, {lz4_ok + "xyz"}},
      {"lz4 trailing region", CompressionProto::kLZ4, {lz4_ok, "xy"}},
      {"lz4 header and 2 bytes", CompressionProto::kLZ4, {LE32(0) + "xy"}},
      {"zstd garbage", CompressionProto::kZSTD, {"definitely not zstd"}},
      {"zstd truncated", CompressionProto::kZSTD, {zstd_ok.substr(0, zstd_ok.size() - 3)}},
      {"zstd trailing bytes", CompressionProto::kZSTD, {zstd_ok + "xy"}},
      {"zstd region after frame", CompressionProto::kZSTD, {zstd_ok, "x"}},
      // The format is one frame: a second one is data after its end.
      {"zstd two frames", CompressionProto::kZSTD, {zstd_ok + zstd_ok}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeroCopyBuffer in;
    for (const std::string& r : c.regions) in.Append(std::string(r));
    EXPECT_EQ(in.UnCompress(c.type, false), nullptr);
  }
  // Blocks of one byte cannot hold 64 KiB each: a total they cannot make is
  // refused before its output block is allocated, not after decoding.
  std::string tiny_blocks = LE32(4 * 65536);
  for (int i = 0; i < 4; ++i) tiny_blocks += LE32(1) + std::string(1, '\0');
  LogCapture log;
  EXPECT_EQ(Split(tiny_blocks, 7).UnCompress(CompressionProto::kLZ4, false), nullptr);
  // Decoding these blocks would end in nullptr too, so the log text is what proves that the early
  // check refused them.
  EXPECT_EQ(log.Count("does not fit 4 blocks"), 1) << log.text();
}

TEST(ZeroCopyBufferCompressionTest, OutputLimitStopsDecompressionBombs) {
  // Zeros compress so well that the payload stays below 64 KiB with all four types while the
  // output is 1 MiB.
  const ZeroCopyBuffer zeros = Split(std::string(1 << 20, '\0'), 1 << 20);
  for (Type type : kAllTypes) {
    SCOPED_TRACE(type);
    auto compressed = zeros.Compress(type);
    EXPECT_LT(compressed->size(), 1 << 16);
    // Snappy and LZ4 are refused by the length they announce, zlib and zstd once their output has
    // passed the limit. The call after it shows that an output of exactly the limit is still
    // accepted.
    EXPECT_EQ(compressed->UnCompress(type, false, 1 << 19), nullptr);
    auto full = compressed->UnCompress(type, false, 1 << 20);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->size(), 1 << 20);
  }
}

TEST(ZeroCopyBufferCompressionTest, FatalModeAbortsOnBadInput) {
  const ZeroCopyBuffer bad = Split("definitely not compressed", 100);
  // Snappy failures are reported in the library's words alone, while the zstd message below begins
  // with the type number, 3 for kZSTD.
  EXPECT_DEATH(bad.UnCompress(CompressionProto::kSnappy, true),
               "Snappy::Uncompress failure.");
  EXPECT_DEATH(bad.UnCompress(CompressionProto::kZSTD, true),
               "Uncompress failed \\(compression type: 3\\)");
}

}  // namespace
}  // namespace velantra
