// Compression of ZeroCopyBuffer with Snappy, zlib, LZ4 and zstd. Input is
// read in place region by region; output grows in new blocks that are
// appended whole, so neither side needs one contiguous copy of the data.
//
// Compressed payloads come from peers: UnCompress never trusts a length
// from the input for an allocation beyond the output limit, and reports
// every malformed input as a failure (fatal only when the caller asks).

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <lz4.h>
#include <snappy-sinksource.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "open_util/base/zero_copy_buffer.h"

DEFINE_int64(zero_copy_buffer_max_uncompressed_bytes, 1LL << 30,
             "Largest output that UnCompress produces from one payload when "
             "the caller gives no limit of its own; larger payloads are "
             "reported as failures. 0 or less: no limit.");

namespace velantra {

namespace {

// Compressor and decompressor share this unit: CompressLZ4 cuts its input into pieces of this
// size, and UnCompressLZ4 offers each block at most this much room. Lowering it would make the
// decoder refuse full pieces that were written with the present value.
constexpr int64_t kLZ4PieceBytes = 65536;
constexpr int64_t kLZ4OutputBlockBytes = 16 * kLZ4PieceBytes;

// Gives the worst-case size of a compressed block, reached when the data does not compress at all.
// One full piece gives 65536 + 257 + 16 = 65809, the figure UnCompressLZ4 uses as its largest
// block. Inputs beyond LZ4's own maximum give 0.
int64_t LZ4Bound(int64_t x) {
  return x <= LZ4_MAX_INPUT_SIZE ? x + x / 255 + 16 : 0;
}

// Writes byte by byte, lowest first, so the stored form depends neither on the host's byte order
// nor on the alignment of p.
void PutLE32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v);
  p[1] = static_cast<char>(v >> 8);
  p[2] = static_cast<char>(v >> 16);
  p[3] = static_cast<char>(v >> 24);
}

// Reads through unsigned bytes, because a plain char of 0x80 or more could sign-extend and spoil
// the higher bits. Callers cast the result to int32_t, so 0xfffffff0 becomes -16 and can be
// refused as negative.
uint32_t GetLE32(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{u[0]} | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) |
         (uint32_t{u[3]} << 24);
}

// Collects the details of a failure and reports it as the caller chose.
class Failure {
 public:
  Failure(int type, bool fatal) : type_(type), fatal_(fatal) {}

  // Library failures are reported in the library's words.
  ZeroCopyBuffer::Ptr Library(const std::string& text) const {
    Report(text);
    return nullptr;
  }
  // Other failures name the compression type first.
  ZeroCopyBuffer::Ptr Detail(const std::string& text) const {
    std::ostringstream os;
    os << "Uncompress failed (compression type: " << type_ << "): " << text;
    Report(os.str());
    return nullptr;
  }

 private:
  void Report(const std::string& text) const {
    // LOG(FATAL) ends the process, so the nullptr that Library and Detail return reaches the
    // caller only in the non-fatal mode.
    if (fatal_) {
      LOG(FATAL) << text;
    } else {
      LOG(WARNING) << text;
    }
  }

  const int type_;
  const bool fatal_;
};

// The output block currently being written, appended whole when full.
class OutputWindow {
 public:
  // The output is borrowed and must outlive the window.
  explicit OutputWindow(ZeroCopyBuffer* out) : out_(out) {}

  // Replaces the current block without appending it, so bytes already written there are lost
  // unless Flush ran first.
  void Start(int64_t capacity) {
    block_ = std::make_shared<ContiguousBuffer>(capacity);
    used_ = 0;
  }
  // False before the first Start and after each Flush. In that state pos, left and capacity must
  // not be called, since they dereference the block.
  bool active() const { return block_ != nullptr; }
  char* pos() const { return block_->data() + used_; }
  int64_t left() const { return block_->size() - used_; }
  int64_t capacity() const { return block_->size(); }
  void Advance(int64_t n) { used_ += n; }
  // Counts the flushed blocks and the written part of the current one, which lets the limit checks
  // run before a flush.
  int64_t total() const { return out_->size() + used_; }
  // Appends the written part of the block to the output (shared, no copy).
  void Flush() {
    // Only the first used_ bytes become part of the output. A block with nothing written is
    // dropped instead, so no empty bucket is added; the zlib and zstd decoders refuse input that
    // has one.
    if (block_ && used_ > 0) out_->Insert(out_->size(), std::move(block_), 0, used_);
    block_.reset();
    used_ = 0;
  }

 private:
  ZeroCopyBuffer* out_;
  std::shared_ptr<ContiguousBuffer> block_;
  int64_t used_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Snappy adapters.

class ZeroCopyBufferSnappySource : public snappy::Source {
 public:
  // The iovecs point at the buffer's regions, so the buffer must stay alive and unchanged while
  // the library reads.
  explicit ZeroCopyBufferSnappySource(const ZeroCopyBuffer& zcbuf)
      : iov_(zcbuf.GetIOVecArray(0, -1)), left_(zcbuf.size()) {}

  size_t Available() const override { return left_; }

  const char* Peek(size_t* len) override {
    // At the end of the input the library gets a null pointer with length 0. Otherwise it gets the
    // rest of the current region, which may be far less than Available reports.
    if (left_ == 0 || index_ >= iov_.size()) {
      *len = 0;
      return nullptr;
    }
    *len = iov_[index_].iov_len - offset_;
    return static_cast<const char*>(iov_[index_].iov_base) + offset_;
  }

  void Skip(size_t n) override {
    // The counter is unsigned, so n must not exceed Available or the count would wrap around.
    left_ -= n;
    // One skip may cross several regions. With regions of 10 and 5 bytes, Skip(12) uses up the
    // first and stops at index_ 1, offset_ 2.
    while (n > 0 && index_ < iov_.size()) {
      const size_t k = std::min(n, iov_[index_].iov_len - offset_);
      offset_ += k;
      n -= k;
      // A finished region is left at once, so the next Peek does not return the zero bytes that
      // remain at its end.
      if (offset_ == iov_[index_].iov_len) {
        ++index_;
        offset_ = 0;
      }
    }
  }

 private:
  std::vector<iovec> iov_;
  size_t index_ = 0;
  size_t offset_ = 0;
  size_t left_;
};

// Writes Snappy's output into blocks that join the buffer at full capacity before they are filled.
// Until TrimUnwritten runs, the buffer's size therefore includes room that holds no data, and the
// current block must stay the last bucket. data_ is the start of that block and used_ the number
// of bytes written to it.
class ZeroCopyBufferSnappySink : public snappy::Sink {
 public:
  explicit ZeroCopyBufferSnappySink(ZeroCopyBuffer* zcbuf) : zcbuf_(zcbuf) {}

  void Append(const char* bytes, size_t n) override {
    if (n == 0) return;
    // When the library wrote straight into the room that GetAppendBuffer handed out, bytes already
    // equals the write position and only the count moves on. Bytes from anywhere else, such as the
    // scratch buffer, are copied in.
    if (data_ == nullptr || bytes != data_ + used_) {
      MaybeExtendZCBuf(n);
      std::memcpy(data_ + used_, bytes, n);
    }
    used_ += n;
  }

  char* GetAppendBuffer(size_t length, char* scratch) override {
    MaybeExtendZCBuf(length);
    return data_ ? data_ + used_ : scratch;
  }

  char* GetAppendBufferVariable(size_t min_size, size_t desired_size_hint,
                                char* scratch, size_t scratch_size,
                                size_t* allocated_size) override {
    // A large output is not asked for as one block: offered only the
    // scratch room, the library decompresses into 64 KiB blocks of its own
    // and hands them over (AppendAndTakeOwnership), each kept as a bucket.
    if (scattered_ && desired_size_hint > kMaxFlatOutputBytes && min_size <= scratch_size) {
      *allocated_size = scratch_size;
      return scratch;
    }
    // A small output gets one block for the whole hinted size, so the library can decompress into
    // it directly.
    MaybeExtendZCBuf(desired_size_hint);
    if (data_ == nullptr) {
      *allocated_size = scratch_size;
      return scratch;
    }
    *allocated_size = desired_size_hint;
    return data_ + used_;
  }

  void AppendAndTakeOwnership(char* bytes, size_t n,
                              void (*deleter)(void*, const char*, size_t),
                              void* deleter_arg) override {
    // Ownership has passed to the sink even for zero bytes, so the deleter must still run; no
    // empty bucket is appended.
    if (n == 0) {
      deleter(deleter_arg, bytes, n);
      return;
    }
    // The trim has to come before the append, because TrimUnwritten erases from the end of the
    // buffer and would otherwise cut bytes off the block just taken over.
    TrimUnwritten();
    // Forgetting the current block makes the next write open a new one. Continuing in the old one
    // would put later bytes in front of the block appended here.
    data_ = nullptr;
    capacity_ = used_ = 0;
    auto cbuf = std::make_shared<ContiguousBuffer>(0);
    // The library's deleter wants the size as well as the pointer, while the buffer's deleter
    // passes only the pointer, so the lambda keeps n.
    cbuf->Reset(bytes, static_cast<int64_t>(n),
                [deleter, deleter_arg, n](char* p) { deleter(deleter_arg, p, n); });
    zcbuf_->Append(std::move(cbuf));
  }

  // Decompression: large outputs go into blocks of the library's size.
  void set_scattered(bool scattered) { scattered_ = scattered; }

  // Makes sure the current block has room for `n` more bytes.
  void MaybeExtendZCBuf(int64_t n) {
    // A block of 100 bytes with 60 used cannot take 50 more: its 40 unwritten bytes are trimmed
    // and a new block of 50 is appended. Callers must therefore fetch the write position after
    // this call, not before it.
    if (zcbuf_->size() > 0 && data_ && used_ + n <= capacity_) return;
    TrimUnwritten();
    auto cbuf = std::make_shared<ContiguousBuffer>(n);
    data_ = cbuf->data();
    capacity_ = cbuf->size();
    used_ = 0;
    zcbuf_->Append(std::move(cbuf));
  }

  // Drops the bytes of the current block that were never written.
  void TrimUnwritten() {
    // Relies on the current block being the last bucket, since the unwritten bytes are cut from
    // the end of the whole buffer.
    const int64_t unwritten = capacity_ - used_;
    if (data_ && unwritten > 0) {
      zcbuf_->Erase(zcbuf_->size() - unwritten, unwritten);
    }
    // With the capacity lowered to the written size, a second call finds nothing to cut, and the
    // next write of one byte or more opens a new block.
    capacity_ = used_;
  }

 private:
  static constexpr size_t kMaxFlatOutputBytes = 65536;

  ZeroCopyBuffer* zcbuf_;
  char* data_ = nullptr;
  int64_t capacity_ = 0;
  int64_t used_ = 0;
  bool scattered_ = false;
};

// ---------------------------------------------------------------------------
// Compress.

namespace {

ZeroCopyBuffer::Ptr CompressSnappy(const ZeroCopyBuffer& in) {
  auto out = std::make_shared<ZeroCopyBuffer>();
  ZeroCopyBufferSnappySink sink(out.get());
  ZeroCopyBufferSnappySource source(in);
  // The first block has the size set by the flag, unless the worst case for this input is smaller,
  // so that a short payload does not take a full-size block.
  const int64_t first =
      std::min<int64_t>(FLAGS_zero_copy_buffer_snappy_alloc_size,
                        snappy::MaxCompressedLength(in.size()) + 3);
  if (first > 0) sink.MaybeExtendZCBuf(first);
  const size_t bytes_written = snappy::Compress(&source, &sink);
  // Must precede the size check below, as out->size() still counts the unwritten end of the last
  // block.
  sink.TrimUnwritten();
  if (bytes_written > 0) {
    CHECK_EQ(static_cast<int64_t>(bytes_written), out->size())
        << "bytes_written == zcbuf_->size()";
  }
  return out;
}

ZeroCopyBuffer::Ptr CompressZlib(const ZeroCopyBuffer& in, int level) {
  auto out = std::make_shared<ZeroCopyBuffer>();
  z_stream stream;
  // Zeroed allocator fields make zlib use its default allocation functions; left uninitialized,
  // they would be called as pointers.
  std::memset(&stream, 0, sizeof(stream));
  // deflateInit selects the zlib format, without a gzip header, although the type is called kGZip.
  // It accepts levels -1 to 9, where -1 is the library's default; other levels abort here.
  CHECK_EQ(deflateInit(&stream, level), Z_OK)
      << "deflateInit_(&stream, level, \"1.2.8\", sizeof(z_stream))";
  // Each block is a tenth of the input, but at least 3 bytes and at most 1 MiB: 100000 bytes of
  // input give blocks of 10000.
  const int64_t block_size =
      std::clamp<int64_t>(in.size() / 10, 3, 1048576);
  OutputWindow window(out.get());
  window.Start(block_size);
  auto set_window = [&] {
    stream.next_out = reinterpret_cast<Bytef*>(window.pos());
    stream.avail_out = window.left();
  };
  set_window();
  const auto& buckets = in.bucket_list();
  for (auto it = buckets.begin(); it != buckets.end(); ++it) {
    // Only the last bucket may carry Z_FINISH, because it ends the stream and no further input
    // could follow.
    const bool last = std::next(it) == buckets.end();
    stream.next_in = reinterpret_cast<Bytef*>(it->cbuf_region.first);
    stream.avail_in = static_cast<uInt>(it->cbuf_region.second);
    while (true) {
      char* before = reinterpret_cast<char*>(stream.next_out);
      const int err = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is let through on purpose: it only says that a call had nothing to do, which
      // happens when the call before it filled the block exactly and left no output pending.
      CHECK_NE(err, Z_STREAM_ERROR) << (stream.msg ? stream.msg : "");
      window.Advance(reinterpret_cast<char*>(stream.next_out) - before);
      // Room left over means deflate has taken all the input and, with Z_FINISH, has written the
      // end of the stream. A full block may hide pending output, so the loop calls again with a
      // new one.
      if (stream.avail_out != 0) break;
      window.Flush();
      window.Start(block_size);
      set_window();
    }
    CHECK_EQ(stream.avail_in, 0U);
  }
  window.Flush();
  // deflateEnd reports an error if the stream is dropped before it was finished, so this check
  // also confirms that Z_FINISH completed.
  CHECK_EQ(deflateEnd(&stream), Z_OK) << "deflateEnd(&stream) == 0";
  return out;
}

// Writes the total size as four little-endian bytes, then for each piece its compressed size in
// the same form and the block itself. Pieces are compressed independently, so the decoder needs no
// history from earlier ones.
ZeroCopyBuffer::Ptr CompressLZ4(const ZeroCopyBuffer& in) {
  auto out = std::make_shared<ZeroCopyBuffer>();
  const int64_t total = in.size();
  // The decoder reads the total as a signed 32-bit number, so a larger one would come back
  // negative.
  CHECK_LE(total, int64_t{INT32_MAX}) << "LZ4 payloads are limited to 2 GiB";
  std::string scratch(std::min(total, kLZ4PieceBytes), '\0');
  int64_t remaining = total;
  // Returns room for the next piece at its worst case plus its size prefix. If at least half a
  // piece more follows, it adds half of the rest, capped at three times that room. With 200000
  // bytes left the base is 65813 and the extra min(67232, 197439), so the block gets 133045 bytes.
  auto room_for = [](int64_t r) {
    const int64_t piece = std::min(r, kLZ4PieceBytes);
    int64_t room = LZ4Bound(piece) + 4;
    if (2 * r >= 3 * piece) room += std::min((r - piece) / 2, 3 * room);
    return room;
  };
  OutputWindow window(out.get());
  window.Start(room_for(remaining) + 4);
  PutLE32(window.pos(), static_cast<uint32_t>(total));
  window.Advance(4);

  ZeroCopyBuffer::Accessor ac(&in);
  while (remaining > 0) {
    const int64_t p = std::min(remaining, kLZ4PieceBytes);
    const char* src;
    // A piece that lies within one bucket is compressed from there, and the accessor is moved past
    // it by hand. Only a piece that crosses a bucket boundary goes through scratch, because LZ4
    // needs contiguous input.
    if (ac.offset_region().second >= p) {
      src = ac.offset_region().first;
      ac.Seek(ac.Tell() + p);
    } else {
      ac.CopyToBuffer(scratch.data(), p);
      src = scratch.data();
    }
    const int64_t max_compressed_size = LZ4Bound(p);
    // A block and its prefix must be contiguous, so a window too small for the worst case is
    // flushed even if the real result might have fitted.
    if (window.left() < max_compressed_size + 4) {
      window.Flush();
      window.Start(room_for(remaining));
      CHECK_GE(window.left(), max_compressed_size + 4)
          << "remaining_buffer_size >= max_compressed_size + 4";
    }
    // The block goes four bytes past the write position, because its size prefix can be filled in
    // only once the compressed size is known.
    const int compressed_size = LZ4_compress_default(
        src, window.pos() + 4, static_cast<int>(p),
        static_cast<int>(max_compressed_size));
    CHECK_GT(compressed_size, 0);
    PutLE32(window.pos(), compressed_size);
    window.Advance(4 + compressed_size);
    remaining -= p;
  }
  CHECK(!remaining);
  window.Flush();
  return out;
}

ZeroCopyBuffer::Ptr CompressZstd(const ZeroCopyBuffer& in, int level) {
  // This zstd reads negative levels as fast modes; -1 means the default.
  if (level <= 0) level = 3;
  auto out = std::make_shared<ZeroCopyBuffer>();
  ZSTD_CStream* cstream = ZSTD_createCStream();
  CHECK(cstream) << "ZSTD_createCStream() error.";
  CHECK(!ZSTD_isError(ZSTD_initCStream(cstream, level)))
      << "ZSTD_initCStream() error.";
  // The flag chooses between the output size zstd recommends and blocks of 4096 bytes.
  const int64_t block_size = FLAGS_zero_copy_buffer_use_zstd_recommeneded_buffer_size
                                 ? ZSTD_CStreamOutSize()
                                 : 4096;
  OutputWindow window(out.get());
  ZSTD_outBuffer output{nullptr, 0, 0};
  // The output descriptor must be rebuilt with each block, since its position counts from the
  // start of that block. Code that uses it advances the window by the change in output.pos, which
  // keeps the two in step.
  auto new_window = [&](int64_t size) {
    window.Flush();
    window.Start(size);
    output = {window.pos(), static_cast<size_t>(window.left()), 0};
  };
  for (const auto& bucket : in.bucket_list()) {
    ZSTD_inBuffer input{bucket.cbuf_region.first,
                        static_cast<size_t>(bucket.cbuf_region.second), 0};
    while (input.pos < input.size) {
      // The first block is made only when there is input to compress, and a full one is replaced
      // before the call so that zstd has room to make progress.
      if (!window.active() || output.pos == output.size) new_window(block_size);
      const size_t before = output.pos;
      const size_t expected_input_size =
          ZSTD_compressStream(cstream, &output, &input);
      CHECK(!ZSTD_isError(expected_input_size))
          << "ZSTD_compressionStream() error: "
          << ZSTD_getErrorName(expected_input_size);
      window.Advance(output.pos - before);
    }
    CHECK_EQ(input.pos, input.size);
  }
  // zstd may have kept everything so far in its own buffers, so ending the frame needs a block
  // with free room even when no output has appeared yet.
  if (!window.active() || output.pos == output.size) new_window(block_size);
  while (true) {
    const size_t before = output.pos;
    // The result is zstd's estimate of the bytes it still has to flush, and 0 means the frame is
    // complete. If 10000 remain and blocks are 4096, the next block gets 10000 bytes.
    const size_t remains = ZSTD_endStream(cstream, &output);
    CHECK(!ZSTD_isError(remains))
        << "ZSTD_endStream() error: " << ZSTD_getErrorName(remains);
    window.Advance(output.pos - before);
    if (remains == 0) break;
    new_window(std::max<int64_t>(remains, block_size));
  }
  window.Flush();
  ZSTD_freeCStream(cstream);
  return out;
}

}  // namespace

// An empty buffer compresses to an empty one, without any format header, and UnCompress maps it
// back the same way. The level matters only for zlib and zstd. An unknown type aborts, as there is
// no failure mode to choose here.
ZeroCopyBuffer::Ptr ZeroCopyBuffer::Compress(CompressionProto::Type type,
                                             int level) const {
  if (size_ == 0) return std::make_shared<ZeroCopyBuffer>();
  switch (type) {
    case CompressionProto::kSnappy:
      return CompressSnappy(*this);
    case CompressionProto::kGZip:
      return CompressZlib(*this, level);
    case CompressionProto::kLZ4:
      return CompressLZ4(*this);
    case CompressionProto::kZSTD:
      return CompressZstd(*this, level);
  }
  LOG(FATAL) << "Check failed: 0 Unknown compression type: "
             << static_cast<int>(type);
  return nullptr;
}

// ---------------------------------------------------------------------------
// UnCompress.

namespace {

// Reads Snappy's leading varint without consuming the input.
bool SnappyLength(const ZeroCopyBuffer& in, uint64_t* len) {
  ZeroCopyBuffer::Accessor ac(&in);
  *len = 0;
  // Each byte carries seven bits, lowest group first, and five bytes are enough for a 32-bit
  // length. The bytes 0xE8 0x07 give 0x68 + (7 << 7) = 104 + 896 = 1000.
  for (int shift = 0; shift <= 28 && !ac.AtEnd(); shift += 7) {
    const uint8_t c = static_cast<uint8_t>(ac.Pop());
    *len |= uint64_t{c & 0x7fu} << shift;
    // A byte below 0x80 ends the number. The fifth byte can still set bits above the 32nd, hence
    // the range check.
    if (c < 0x80) return *len <= UINT32_MAX;
  }
  return false;
}

ZeroCopyBuffer::Ptr UnCompressSnappy(const ZeroCopyBuffer& in,
                                     const Failure& fail, int64_t limit) {
  uint64_t len = 0;
  // Each Snappy element of n bytes yields at most 64 / 3 * n bytes, so a
  // larger announced length cannot be genuine: refuse it before allocating.
  if (!SnappyLength(in, &len) ||
      (limit > 0 && len > static_cast<uint64_t>(limit)) ||
      len > static_cast<uint64_t>(in.size()) * 22) {
    return fail.Library("Snappy::Uncompress failure.");
  }
  auto out = std::make_shared<ZeroCopyBuffer>();
  ZeroCopyBufferSnappySink sink(out.get());
  // Has to be set before decoding starts, since the library asks for its output room during the
  // Uncompress call.
  sink.set_scattered(true);
  ZeroCopyBufferSnappySource source(in);
  if (!snappy::Uncompress(&source, &sink)) {
    return fail.Library("Snappy::Uncompress failure.");
  }
  // The block offered to the library may be larger than what it filled, and the surplus must not
  // count as output.
  sink.TrimUnwritten();
  return out;
}

ZeroCopyBuffer::Ptr UnCompressZlib(const ZeroCopyBuffer& in,
                                   const Failure& fail, int64_t limit) {
  auto out = std::make_shared<ZeroCopyBuffer>();
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  CHECK_EQ(inflateInit(&stream), Z_OK)
      << "inflateInit_(&stream, \"1.2.8\", sizeof(z_stream))";
  // Ends the stream on the failure paths.
  struct Ender {
    z_stream* stream;
    // Cleared right before the explicit inflateEnd below, so the destructor does not end the
    // stream a second time.
    bool armed = true;
    ~Ender() {
      if (armed) inflateEnd(stream);
    }
  } ender{&stream};

  // The first block is as large as the input, but no larger than the limit; later ones are a fifth
  // of the input, between 3 bytes and 1 MiB. An input of 1000 bytes with a limit of 600 starts
  // with 600 and continues with blocks of 200.
  const int64_t later_size = std::clamp<int64_t>(in.size() / 5, 3, 1048576);
  int64_t first_size = in.size();
  if (limit > 0) first_size = std::min(first_size, limit);
  OutputWindow window(out.get());
  window.Start(std::max<int64_t>(first_size, 3));
  auto set_window = [&] {
    stream.next_out = reinterpret_cast<Bytef*>(window.pos());
    stream.avail_out = window.left();
  };
  set_window();
  int err = Z_OK;
  for (const auto& bucket : in.bucket_list()) {
    if (bucket.cbuf_region.second <= 0) return fail.Detail("empty region");
    stream.next_in = reinterpret_cast<Bytef*>(bucket.cbuf_region.first);
    stream.avail_in = static_cast<uInt>(bucket.cbuf_region.second);
    while (true) {
      char* before = reinterpret_cast<char*>(stream.next_out);
      err = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR is missing from this list because it only means that no progress was possible.
      // If it is still the result after the last bucket, the check for Z_STREAM_END below reports
      // it.
      if (err == Z_STREAM_ERROR || err == Z_NEED_DICT || err == Z_DATA_ERROR ||
          err == Z_MEM_ERROR) {
        std::ostringstream os;
        os << "zlib::inflate failure. err: " << err
           << ", stream.msg: " << (stream.msg ? stream.msg : "");
        return fail.Library(os.str());
      }
      window.Advance(reinterpret_cast<char*>(stream.next_out) - before);
      // Tested after every inflate call, so the output exceeds the limit by no more than one block
      // before decoding stops.
      if (limit > 0 && window.total() > limit) {
        return fail.Detail("uncompressed size above the limit of " +
                           std::to_string(limit));
      }
      if (stream.avail_out != 0) break;
      window.Flush();
      window.Start(later_size);
      set_window();
    }
    // inflate takes nothing more once the stream has ended, so trailing bytes stay in avail_in,
    // whether in the same bucket or a later one.
    if (stream.avail_in != 0) {
      return fail.Detail("stream.avail_in: " + std::to_string(stream.avail_in));
    }
  }
  // Any other status after the last bucket means that the input stopped before the stream did.
  if (err != Z_STREAM_END) return fail.Detail("err: " + std::to_string(err));
  window.Flush();
  ender.armed = false;
  if (inflateEnd(&stream) != Z_OK) {
    std::ostringstream os;
    os << "zlib::inflateEnd failure. err: " << err
       << ", stream.msg: " << (stream.msg ? stream.msg : "");
    return fail.Library(os.str());
  }
  return out;
}

ZeroCopyBuffer::Ptr UnCompressLZ4(const ZeroCopyBuffer& in,
                                  const Failure& fail, int64_t limit) {
  constexpr int64_t kMaxBlockBytes = 65809;  // bound of one full piece
  if (in.size() < 4) return fail.Detail("input shorter than its header");
  ZeroCopyBuffer::Accessor ac(&in);
  std::string scratch;
  const int64_t total = static_cast<int32_t>(GetLE32(ac.FetchData(4, &scratch)));
  ac.Seek(4);

  // Count the blocks first: each yields at most one 64 KiB piece, and at
  // most about 255 bytes per byte of its own (an LZ4 length byte adds at
  // most 255), which bounds the header's total before the one output block
  // is allocated.
  int64_t blocks = 0;
  int64_t max_total = 0;
  // Scans with a copy, so that ac stays at the first block for the decoding pass.
  ZeroCopyBuffer::Accessor scan = ac;
  for (; scan.Remaining() >= 4; ++blocks) {
    const int64_t compressed_size =
        static_cast<int32_t>(GetLE32(scan.FetchData(4, &scratch)));
    if (compressed_size < 0 || compressed_size > kMaxBlockBytes) {
      return fail.Detail("compressed_size: " + std::to_string(compressed_size));
    }
    // The remaining count still includes this block's own prefix, hence the 4 taken off. Once the
    // scan succeeds, the second pass can fetch each block without checking its bounds again.
    if (scan.Remaining() - 4 < compressed_size) {
      return fail.Detail("scratch_input: " + std::to_string(scan.Remaining() - 4) +
                         ", compressed_size: " + std::to_string(compressed_size));
    }
    scan.Seek(scan.Tell() + 4 + compressed_size);
    // A block of 1 byte counts for at most 256 + 64 = 320 bytes, while one of 256 bytes would
    // reach 65600 and is capped at 65536.
    max_total += std::min(kLZ4PieceBytes, 256 * compressed_size + 64);
  }
  // The input ends right after the last block.
  if (scan.Remaining() != 0) {
    return fail.Detail("trailing bytes: " + std::to_string(scan.Remaining()));
  }
  if (total < 0 || total > max_total || (limit > 0 && total > limit)) {
    return fail.Detail("output_size: " + std::to_string(total) +
                       " does not fit " + std::to_string(blocks) + " blocks");
  }

  auto out = std::make_shared<ZeroCopyBuffer>();
  // A header of 0 with no blocks is a complete payload. With blocks present the loop still runs,
  // and each of them must then decode to nothing.
  if (total == 0 && blocks == 0) return out;
  // Pieces decompress in place into output blocks of up to 16 pieces, sized
  // from the checked total: few allocations per call, and blocks small
  // enough for the allocator to hand out again warm (a fresh mapping of the
  // whole output costs a page fault per page on every call).
  OutputWindow window(out.get());
  int64_t written = 0;
  char none = 0;
  std::string block_scratch;
  while (ac.Remaining() > 0) {
    const int64_t compressed_size =
        static_cast<int32_t>(GetLE32(ac.FetchData(4, &scratch)));
    ac.Seek(ac.Tell() + 4);
    const char* src = ac.FetchData(compressed_size, &block_scratch);
    ac.Seek(ac.Tell() + compressed_size);
    // A block holds one piece of at most 64 KiB.
    const int64_t room = std::min(total - written, kLZ4PieceBytes);
    // With no room left, LZ4 still needs a valid pointer to decode a block that yields no bytes.
    // This one byte provides it without opening an output block.
    char* dst = &none;
    if (room > 0) {
      // A piece needs contiguous room, so the window is flushed when the rest of it is too small.
      // The new block is sized by what is still missing from the total.
      if (!window.active() || window.left() < room) {
        window.Flush();
        window.Start(std::min(total - written, kLZ4OutputBlockBytes));
      }
      dst = window.pos();
    }
    // Even a block of no data has one token byte, so a size of 0 is malformed and is treated as a
    // decoding error without calling the library.
    const int n = compressed_size == 0
                      ? -1
                      : LZ4_decompress_safe(src, dst, static_cast<int>(compressed_size),
                                            static_cast<int>(room));
    if (n < 0) return fail.Library("LZ4_decompress_safe failure.");
    if (n > 0) window.Advance(n);
    written += n;
  }
  window.Flush();
  // Room is capped by what is missing from the total, so written cannot exceed it; this catches
  // blocks that yield less than the header announced.
  if (written != total) {
    return fail.Detail("output_size: " + std::to_string(total - written));
  }
  return out;
}

ZeroCopyBuffer::Ptr UnCompressZstd(const ZeroCopyBuffer& in,
                                   const Failure& fail, int64_t limit) {
  // One stream per thread, reset for each call: building one costs more
  // than decompressing a small payload.
  thread_local std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> holder(
      nullptr, ZSTD_freeDStream);
  if (!holder) {
    holder.reset(ZSTD_createDStream());
    CHECK(holder) << "ZSTD_createDStream() error.";
  }
  ZSTD_DStream* dstream = holder.get();
  // Starts a new frame, which also discards what an earlier payload left behind if its decoding
  // failed midway on this thread.
  CHECK(!ZSTD_isError(ZSTD_initDStream(dstream))) << "ZSTD_initDStream() error.";
  const int64_t block_size = FLAGS_zero_copy_buffer_use_zstd_recommeneded_buffer_size
                                 ? ZSTD_DStreamOutSize()
                                 : 4096;
  auto out = std::make_shared<ZeroCopyBuffer>();
  OutputWindow window(out.get());
  ZSTD_outBuffer output{nullptr, 0, 0};
  auto new_window = [&] {
    window.Flush();
    window.Start(block_size);
    output = {window.pos(), static_cast<size_t>(window.left()), 0};
  };
  // Opened before the loop, so that zstd has a valid output even for a frame without content.
  new_window();
  bool frame_done = false;
  for (const auto& bucket : in.bucket_list()) {
    if (bucket.cbuf_region.second <= 0) return fail.Detail("empty region");
    if (frame_done) {
      return fail.Detail("data after the end of the frame");
    }
    ZSTD_inBuffer input{bucket.cbuf_region.first,
                        static_cast<size_t>(bucket.cbuf_region.second), 0};
    bool window_full = false;
    // Also call again after a full window: zstd may hold more output.
    while (input.pos < input.size || window_full) {
      const size_t before = output.pos;
      const size_t ret = ZSTD_decompressStream(dstream, &output, &input);
      if (ZSTD_isError(ret)) {
        return fail.Detail(std::string("ZSTD_decompressStream() error : ") +
                           ZSTD_getErrorName(ret));
      }
      window.Advance(output.pos - before);
      if (limit > 0 && window.total() > limit) {
        return fail.Detail("uncompressed size above the limit of " +
                           std::to_string(limit));
      }
      window_full = output.pos == output.size;
      // A result of 0 means the frame is fully decoded and flushed. Leaving the loop here keeps
      // zstd from starting on a following frame, so the leftover input shows up in the check
      // below.
      if (ret == 0) {
        frame_done = true;
        break;
      }
      if (window_full) new_window();
    }
    if (frame_done && input.pos < input.size) {
      return fail.Detail("input.pos: " + std::to_string(input.pos) +
                         " input.size: " + std::to_string(input.size));
    }
  }
  // Without a result of 0 the frame never ended, even if all the input was consumed without an
  // error.
  if (!frame_done) return fail.Detail("truncated frame");
  window.Flush();
  return out;
}

}  // namespace

ZeroCopyBuffer::Ptr ZeroCopyBuffer::UnCompress(
    CompressionProto::Type type, bool failures_fatal,
    int64_t max_uncompressed_bytes) const {
  if (size_ == 0) return std::make_shared<ZeroCopyBuffer>();
  // A negative argument selects the flag's value, while an explicit 0 turns the limit off, since
  // the decoders apply it only when it is above 0.
  const int64_t limit = max_uncompressed_bytes >= 0
                            ? max_uncompressed_bytes
                            : FLAGS_zero_copy_buffer_max_uncompressed_bytes;
  const Failure fail(static_cast<int>(type), failures_fatal);
  switch (type) {
    case CompressionProto::kSnappy:
      return UnCompressSnappy(*this, fail, limit);
    case CompressionProto::kGZip:
      return UnCompressZlib(*this, fail, limit);
    case CompressionProto::kLZ4:
      return UnCompressLZ4(*this, fail, limit);
    case CompressionProto::kZSTD:
      return UnCompressZstd(*this, fail, limit);
  }
  std::ostringstream os;
  os << "Uncompress failed: Unknown compression type: "
     << static_cast<int>(type);
  // The warning and the nullptr after this line are reached only when failures are not fatal.
  if (failures_fatal) LOG(FATAL) << os.str();
  LOG(WARNING) << os.str();
  return nullptr;
}

}  // namespace velantra
