/*
 * Implements a memory block that can be backed by malloc memory, caller memory with a deleter, a
 * string, a gRPC slice or an IOBuf. Each Reset releases the previous backing through Clear and
 * then sets data_ and size_ to the new one, so readers need not know which kind it is. The usage
 * tracker at the end sums blocks by address.
 */
#include "open_util/base/contiguous_buffer.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <grpcpp/support/slice.h>

#include <algorithm>
#include <cstdlib>

#include "open_util/base/folly_iobuf.h"

DEFINE_bool(contiguous_buffer_use_iobuf, false,
            "Whether the contiguous buffer should be backed by a folly::IOBuf "
            "by default.");

namespace velantra {

ContiguousBuffer::ContiguousBuffer(int64_t size) : slice_(grpc_empty_slice()) {
  Reset(size);
}

ContiguousBuffer::~ContiguousBuffer() { Clear(); }

void ContiguousBuffer::Clear() {
  // Runs while data_ still holds the address to release, and is then dropped so that it cannot run
  // twice.
  if (deleter_) {
    deleter_(data_);
    deleter_ = nullptr;
  }
  // Swapping with a temporary gives the storage back, whereas clear() could keep the capacity.
  std::string().swap(str_);
  if (slice_held_) {
    slice_held_ = false;
    grpc_slice old = slice_;
    slice_ = grpc_empty_slice();
    grpc_slice_unref(old);
  }
  iobuf_.reset();
  data_ = nullptr;
  size_ = 0;
}

void ContiguousBuffer::Reset(int64_t size) {
  Clear();
  if (FLAGS_contiguous_buffer_use_iobuf) {
    const std::size_t n = std::max<int64_t>(size, 0);
    auto buf = folly::IOBuf::createCombined(n);
    // A new IOBuf has length 0; append only moves the end, leaving the bytes uninitialized.
    buf->append(n);
    Reset(std::move(buf));
    return;
  }
  if (size <= 0) return;
  data_ = static_cast<char*>(std::malloc(size));
  CHECK(data_);
  size_ = size;
  deleter_ = [](char* p) { std::free(p); };
}

void ContiguousBuffer::Reset(char* data, int64_t size) {
  CHECK(size == 0 || data);
  if (FLAGS_contiguous_buffer_use_iobuf) {
    // With no free function given, the IOBuf releases the memory with free().
    Reset(folly::IOBuf::takeOwnership(data, size, size, nullptr, nullptr,
                                      /*free_on_error=*/true));
    return;
  }
  Reset(data, size, [](char* p) { std::free(p); });
}

void ContiguousBuffer::Reset(char* data, int64_t size, Deleter deleter) {
  CHECK(size == 0 || data);
  Clear();
  data_ = data;
  size_ = size;
  deleter_ = std::move(deleter);
}

void ContiguousBuffer::Reset(std::string str) {
  Clear();
  str_ = std::move(str);
  size_ = str_.size();
  // Taken after the move, because a short string keeps its characters inside the object and so
  // changes address.
  data_ = str_.empty() ? nullptr : str_.data();
}

bool ContiguousBuffer::TakeString(std::string* out) {
  // A block made from an empty string also answers false.
  if (str_.empty() || data_ != str_.data()) return false;
  *out = std::move(str_);
  std::string().swap(str_);
  data_ = nullptr;
  size_ = 0;
  return true;
}

void ContiguousBuffer::Reset(const grpc::Slice& slice) {
  Clear();
  // c_slice() hands out a new reference, which this block now holds.
  slice_ = slice.c_slice();
  slice_held_ = true;
  data_ = reinterpret_cast<char*>(GRPC_SLICE_START_PTR(slice_));
  size_ = GRPC_SLICE_LENGTH(slice_);
  if (size_ == 0) data_ = nullptr;
}

void ContiguousBuffer::Reset(std::unique_ptr<folly::IOBuf> iobuf) {
  CHECK(iobuf);
  CHECK(!iobuf->isChained());
  Clear();
  iobuf_ = std::move(iobuf);
  size_ = iobuf_->length();
  data_ = size_ == 0 ? nullptr
                     : reinterpret_cast<char*>(iobuf_->writableData());
}

bool ContiguousBuffer::SharedOutside() const {
  // A held slice always counts as shared, even if nobody else refers to it.
  return slice_held_ || (iobuf_ && iobuf_->isSharedOne());
}

std::unique_ptr<folly::IOBuf> ContiguousBuffer::iobuf() const {
  if (!iobuf_) return nullptr;
  return iobuf_->cloneOne();
}

void CbufMemoryUsageTracker::AddContiguousBuffer(
    const std::shared_ptr<const ContiguousBuffer>& cbuf) {
  const int64_t size = cbuf->size();
  // The address is the key, so a known block adds nothing. Empty blocks with null data all share
  // one entry.
  if (!block_sizes_.emplace(cbuf->data(), size).second) return;
  total_bytes_ += size;
  largest_block_bytes_ = std::max(largest_block_bytes_, size);
  smallest_block_bytes_ = std::min(smallest_block_bytes_, size);
}

}  // namespace velantra
