// One block of memory with a single owner object: the unit of sharing of
// ZeroCopyBuffer. Blocks are never copied; they are shared through
// shared_ptr, and a block that more than one owner refers to is never
// written.
#pragma once

#include <gflags/gflags_declare.h>
#include <grpc/slice.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

namespace folly {
class IOBuf;
}  // namespace folly

namespace grpc {
class Slice;
}  // namespace grpc

DECLARE_bool(contiguous_buffer_use_iobuf);

namespace velantra {

class ContiguousBuffer {
 public:
  using Deleter = std::function<void(char*)>;

  // A block of `size` bytes of heap memory (contents undefined).
  explicit ContiguousBuffer(int64_t size = 0);
  ~ContiguousBuffer();

  ContiguousBuffer(const ContiguousBuffer&) = delete;
  ContiguousBuffer& operator=(const ContiguousBuffer&) = delete;

  // Heap memory of `size` bytes, or an IOBuf of that size when
  // --contiguous_buffer_use_iobuf is set.
  void Reset(int64_t size);
  // Adopts malloc-allocated memory, released with free().
  void Reset(char* data, int64_t size);
  // Adopts caller memory; `deleter` is called with `data` to release it.
  void Reset(char* data, int64_t size, Deleter deleter);
  // Takes over the storage of `str` (no copy).
  void Reset(std::string str);
  // Refers to the bytes of a gRPC slice and holds a reference on it.
  void Reset(const grpc::Slice& slice);
  // Takes ownership of one unchained IOBuf.
  void Reset(std::unique_ptr<folly::IOBuf> iobuf);

  // Releases whatever memory the block holds.
  void Clear();

  // For a block made by Reset(std::string): moves the string out, leaving
  // the block empty. False, with nothing changed, for any other block.
  bool TakeString(std::string* out);

  // A new IOBuf sharing the block's memory, or null when the block is not
  // IOBuf-backed.
  std::unique_ptr<folly::IOBuf> iobuf() const;

  // True when memory outside this object may refer to the bytes: a gRPC
  // slice (others may hold it) or an IOBuf with live clones. Such a block
  // is read-only for its buffers, whatever its use count.
  bool SharedOutside() const;

  char* data() const { return data_; }
  int64_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::string str_;
  grpc_slice slice_;
  bool slice_held_ = false;
  std::unique_ptr<folly::IOBuf> iobuf_;
  Deleter deleter_;
  int64_t size_ = 0;
};

// Totals the distinct blocks that a set of buffers refers to; a block reached
// through several buckets or buffers counts once.
class CbufMemoryUsageTracker {
 public:
  void AddContiguousBuffer(const std::shared_ptr<const ContiguousBuffer>& cbuf);

  int64_t total_bytes() const { return total_bytes_; }
  int64_t largest_block_bytes() const { return largest_block_bytes_; }
  int64_t smallest_block_bytes() const { return smallest_block_bytes_; }
  int64_t num_blocks() const { return block_sizes_.size(); }

 private:
  std::unordered_map<const void*, int64_t> block_sizes_;
  int64_t total_bytes_ = 0;
  int64_t largest_block_bytes_ = 0;
  int64_t smallest_block_bytes_ = std::numeric_limits<int64_t>::max();
};

}  // namespace velantra
