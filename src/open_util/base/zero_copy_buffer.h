// ZeroCopyBuffer: the byte container of every I/O layer.
//
// A buffer is an ordered list of buckets; each bucket names a region of one
// ContiguousBuffer block and holds a shared pointer to it. Moving bytes
// between buffers (append, prepend, clone, extract, erase into a receiver)
// copies bucket descriptions, never bytes, so its cost is O(buckets). Bytes
// are written in place only into a block that exactly one bucket in the
// process refers to (use count 1); shared blocks are copied first.
//
// One thread at a time per buffer; buffers sharing blocks may be used from
// different threads.
#pragma once

#include <gflags/gflags_declare.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "open_util/base/compression_types.pb.h"
#include "open_util/base/contiguous_buffer.h"

struct __rpc_xdr;
typedef struct __rpc_xdr XDR;

namespace folly {
class IOBuf;
}  // namespace folly

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace grpc {
class ByteBuffer;
class Status;
}  // namespace grpc

DECLARE_int32(zero_copy_buffer_page_size);
DECLARE_int32(zero_copy_buffer_page_size_max_scale_factor);
DECLARE_bool(zero_copy_buffer_use_zstd_recommeneded_buffer_size);
DECLARE_int32(zero_copy_buffer_inject_parital_read_one_in_chance);
DECLARE_int32(zero_copy_buffer_snappy_alloc_size);
DECLARE_int64(zero_copy_buffer_max_uncompressed_bytes);

namespace velantra {

class ZeroCopyBuffer {
 public:
  using Ptr = std::shared_ptr<ZeroCopyBuffer>;
  using PtrConst = std::shared_ptr<const ZeroCopyBuffer>;

  struct Bucket {
    std::shared_ptr<ContiguousBuffer> cbuf;
    // First byte and length of the block's bytes that belong to the buffer.
    std::pair<char*, int64_t> cbuf_region;
  };
  using BucketList = std::list<Bucket>;

  class Accessor;
  class ProtoParser;
  class ProtoSerializer;

  // `length` zero bytes on the shared zero block; <= 0 gives an empty buffer.
  explicit ZeroCopyBuffer(int64_t length = 0);
  ~ZeroCopyBuffer() = default;
  ZeroCopyBuffer(ZeroCopyBuffer&& other) noexcept;
  ZeroCopyBuffer& operator=(ZeroCopyBuffer&& other) noexcept;
  ZeroCopyBuffer(const ZeroCopyBuffer&) = delete;
  ZeroCopyBuffer& operator=(const ZeroCopyBuffer&) = delete;

  void Swap(ZeroCopyBuffer* other);
  void Clear();

  // A new buffer owning the string's storage as one block.
  static Ptr FromString(std::string str);

  // A new buffer sharing [offset, offset + length) (length < 0: to the end).
  Ptr MakeClone(int64_t offset = 0, int64_t length = -1) const;
  // Clears `target`, then makes it share the range.
  void MakeClone(ZeroCopyBuffer* target, int64_t offset,
                 int64_t length) const;
  // Removes the range; the new buffer holds the removed bytes (shared).
  Ptr Extract(int64_t offset, int64_t length);
  // A copy whose bytes lie in new blocks (the zero block stays shared).
  Ptr MakeDeepCopy() const;

  // Copies `length` bytes in at `offset`, into free room or new blocks.
  void Insert(int64_t offset, const char* data, int64_t length);
  // Inserts a region of `cbuf` as one bucket; nothing else may refer to the
  // block (use count 1). cbuf_length < 0: to the end of the block.
  void Insert(int64_t offset, std::shared_ptr<ContiguousBuffer> cbuf,
              int64_t cbuf_offset, int64_t cbuf_length);
  void Append(const char* data, int64_t length) {
    Insert(size_, data, length);
  }
  void Append(std::shared_ptr<ContiguousBuffer> cbuf) {
    Insert(size_, std::move(cbuf), 0, -1);
  }
  // One new block takes over the string's storage.
  void Append(std::string str);
  // Moves all buckets of `other` to the end; `other` becomes empty.
  void Append(ZeroCopyBuffer&& other);
  // Appends (shares) a range of another buffer.
  void Append(const ZeroCopyBuffer& other, int64_t offset = 0,
              int64_t length = -1);
  // Appends (shares) `length` bytes following the accessor's position.
  void Append(Accessor* accessor, int64_t length);
  // Puts (shares) a range of another buffer in front of this one's bytes.
  void Prepend(const ZeroCopyBuffer& other, int64_t offset = 0,
               int64_t length = -1);

  // Removes the range; with a receiver the removed bytes are appended to it.
  void Erase(int64_t offset, int64_t length,
             ZeroCopyBuffer* receiver = nullptr);
  // Overwrites bytes in place; shared blocks are copied first.
  void Replace(int64_t offset, const char* data, int64_t length);

  int64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int64_t num_buckets() const { return num_buckets_; }
  const BucketList& bucket_list() const { return bucket_list_; }

  int64_t LargestContiguousBufferSize() const;
  bool IsZeroFilled() const;
  // Adds every block the buckets refer to, except the zero block.
  void GetMemoryUsageByCbufs(CbufMemoryUsageTracker* mem_usage_tracker) const;
  std::string ToString() const;
  // The bytes as a string, leaving the buffer empty. Moved out without a
  // copy when the buffer is the start of one block that holds a string
  // (Append(std::string) makes one) and nothing else refers to the block;
  // copied otherwise.
  std::string TakeString();
  // The first bytes up to `max_length` (< 0: all), C-escaped.
  std::string ToDebugString(int64_t max_length = -1) const;
  void CopyToBuffer(char* dest, int64_t offset = 0, int64_t length = -1) const;

  std::shared_ptr<Accessor> MakeAccessor() const;

  // --- Stream adapters ---

  std::shared_ptr<ProtoParser> MakeProtoParser(int64_t offset = 0,
                                               int64_t length = -1) const;
  std::shared_ptr<ProtoSerializer> MakeProtoSerializer();
  static Ptr FromProto(const google::protobuf::Message& proto);

  // XDR streams over the buffer (decode reads it, encode appends to it).
  std::shared_ptr<XDR> MakeParserXDR() const;
  std::shared_ptr<XDR> MakeSerializerXDR();
  // XDR filter for a buffer sent as counted opaque data; works only on the
  // streams made by the two calls above.
  static int XDRZeroCopyBuffer(XDR* xdrs, ZeroCopyBuffer* zcbuf);

  // Refers to the byte buffer's slices without copying.
  grpc::Status Reset(const grpc::ByteBuffer& byte_buffer);
  // Fills `byte_buffer` with slices over this buffer's blocks (no copy).
  void PopulateGrpcByteBuffer(grpc::ByteBuffer* byte_buffer) const;

  static Ptr FromIOBuf(std::unique_ptr<folly::IOBuf> iobuf);
  void Append(std::unique_ptr<folly::IOBuf> iobuf);
  // IOBuf-backed blocks are shared, others copied.
  std::unique_ptr<folly::IOBuf> CopyToIOBuf() const;

  std::vector<iovec> GetIOVecArray(int64_t offset = 0,
                                   int64_t length = -1) const;

  // Reads up to `length` bytes (< 0: until a short read) at `file_offset`
  // (< 0: the descriptor's position). False with errno set on failure; the
  // bytes of earlier passes stay.
  bool ReadFromDescriptor(int fd, int64_t length = -1,
                          int64_t file_offset = -1);
  // (success, bytes written).
  std::pair<bool, int64_t> WriteToDescriptor(int fd,
                                             int64_t file_offset = -1) const;

  // --- Compression ---

  // `level` goes to zlib and zstd (-1: the library default).
  Ptr Compress(CompressionProto::Type type, int level = -1) const;
  // Null after a failure reported as a warning (fatal when
  // `failures_fatal`). `max_uncompressed_bytes` caps the output (< 0: the
  // --zero_copy_buffer_max_uncompressed_bytes limit).
  Ptr UnCompress(CompressionProto::Type type, bool failures_fatal,
                 int64_t max_uncompressed_bytes = -1) const;

  // --- Checksums ---

  uint32_t Adler32Checksum(int64_t offset = 0, int64_t length = -1) const;
  void Sha1Checksum(void* dest, int64_t offset = 0, int64_t length = -1) const;
  std::string Sha1Checksum(int64_t offset = 0, int64_t length = -1) const;
  void Sha256Checksum(void* dest, int64_t offset = 0,
                      int64_t length = -1) const;
  std::string Sha256Checksum(int64_t offset = 0, int64_t length = -1) const;
  std::string MD5Checksum(int64_t offset = 0, int64_t length = -1) const;
  void MD5Checksum(void* dest, int64_t offset = 0, int64_t length = -1) const;

 private:
  friend class Accessor;
  friend class ProtoSerializer;
  friend class ZeroCopyBufferSnappySink;
  friend struct XDRAccess;

  // The bucket holding `offset` and its start, starting from a hint.
  std::pair<BucketList::iterator, int64_t> FindBucket(
      int64_t offset, BucketList::iterator hint, int64_t hint_offset);
  std::pair<BucketList::const_iterator, int64_t> FindBucket(
      int64_t offset, BucketList::const_iterator hint,
      int64_t hint_offset) const;
  // These start from the position hint (or the nearer end) and leave the
  // hint at the bucket found.
  std::pair<BucketList::iterator, int64_t> FindBucket(int64_t offset);
  std::pair<BucketList::const_iterator, int64_t> FindBucket(
      int64_t offset) const;
  // The bucket where the last offset lookup ended and its start, so that
  // sequential access by offset does not walk the list. Buffers shared
  // read-only may be read by several threads at once: a sequence word keeps
  // the pair consistent, and a reader that loses a race simply walks.
  struct PositionHint {
    std::atomic<uint32_t> seq{0};
    std::atomic<BucketList::const_iterator> bucket{};
    std::atomic<int64_t> start{-1};
  };
  bool LoadHint(BucketList::const_iterator* bucket, int64_t* start) const;
  void SaveHint(BucketList::const_iterator bucket, int64_t start) const;
  // Every change to the bucket list or to a bucket's length calls this.
  void ClearHint() { hint_.start.store(-1, std::memory_order_relaxed); }
  void SplitBucket(BucketList::iterator bucket, int64_t left_split_len);
  static int64_t FetchFreeSpace(const Bucket& bucket, bool front);
  void WriteToBucket(BucketList::iterator bucket, int64_t cbuf_offset,
                     const char* data, int64_t length);
  // Grows the first (front) or last bucket over all of its room; the
  // result is the newly covered bytes.
  std::pair<char*, int64_t> Stretch(bool front);
  // Shares [offset, offset + len) of `zcbuf` at the end or the front.
  void SpliceShared(const ZeroCopyBuffer& zcbuf, int64_t offset, int64_t len,
                    bool at_end);
  static BucketList CopyBuckets(const ZeroCopyBuffer& zcbuf,
                                int64_t zcbuf_offset, int64_t len);
  void PushBackBucket(std::shared_ptr<ContiguousBuffer> cbuf, char* start,
                      int64_t length);

  BucketList bucket_list_;
  int64_t num_buckets_ = 0;
  int64_t size_ = 0;
  mutable PositionHint hint_;
};

// A read cursor over one buffer. The buffer must not change while it is used.
class ZeroCopyBuffer::Accessor {
 public:
  explicit Accessor(const ZeroCopyBuffer* zcbuf);

  void Seek(int64_t new_offset);
  char Pop();
  // Moves to the start of the next bucket and returns its region; (null, 0)
  // at the end.
  const std::pair<const char*, int64_t>& PeekNext();
  bool AtEnd() const { return zcbuf_offset_ == zcbuf_->size_; }
  // `count` contiguous bytes from the position: in place when they lie in
  // one bucket, else gathered into `scratch`.
  const char* FetchData(int64_t count, std::string* scratch) const;
  std::string FetchString(int64_t max_length = -1) const;
  ZeroCopyBuffer FetchZeroCopyBuffer(int64_t length) const;
  // Copies up to `length` bytes (< 0: all) and moves past them.
  int64_t CopyToBuffer(char* dest, int64_t length);
  bool Compare(const char* data, int64_t length) const;
  bool IsLess(const char* data, int64_t length) const;
  // Distance from the position to the first match, or -1.
  int64_t Find(const char* data, int64_t length) const;
  bool Compare(const std::vector<iovec>& iov);
  bool Compare(const iovec* iov, int count);
  bool IsLess(const std::vector<iovec>& iov);
  bool IsLess(const iovec* iov, int count);
  std::shared_ptr<Accessor> MakeClone() const;
  void MakeClone(Accessor* other) const;

  int64_t Tell() const { return zcbuf_offset_; }
  int64_t Remaining() const { return zcbuf_->size_ - zcbuf_offset_; }
  const std::pair<const char*, int64_t>& offset_region() const {
    return offset_region_;
  }
  const ZeroCopyBuffer* zcbuf() const { return zcbuf_; }

 private:
  friend class ZeroCopyBuffer;

  void ComputeOffsetRegion();
  int CompareInternal(BucketList::const_iterator bucket, int64_t offset,
                      const char* data, int64_t length) const;

  const ZeroCopyBuffer* zcbuf_;
  int64_t zcbuf_offset_ = 0;
  std::pair<const char*, int64_t> offset_region_{nullptr, 0};
  BucketList::const_iterator bucket_iter_;
  int64_t bucket_offset_ = 0;
};

// Protobuf input over a range of a buffer; hands out bucket regions in place.
class ZeroCopyBuffer::ProtoParser
    : public google::protobuf::io::ZeroCopyInputStream {
 public:
  ProtoParser(const ZeroCopyBuffer* zcbuf, int64_t offset, int64_t length);
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override;

 private:
  const ZeroCopyBuffer* zcbuf_;
  std::shared_ptr<Accessor> accessor_;
  int64_t remaining_;
  int64_t start_offset_;
};

// Protobuf output appending to a buffer: the last block's room, then pages.
class ZeroCopyBuffer::ProtoSerializer
    : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  explicit ProtoSerializer(ZeroCopyBuffer* zcbuf);
  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override;

 private:
  ZeroCopyBuffer* zcbuf_;
  int64_t start_size_;
};

namespace internal {
// The process-wide buffer over the zero-filled block.
const ZeroCopyBuffer* zero_data_zbuf();
// Fatal unless offset + len <= limit, computed without overflow; the
// message names `condition`.
void CheckSumLE(int64_t offset, int64_t len, int64_t limit,
                const char* condition);
}  // namespace internal

}  // namespace velantra
