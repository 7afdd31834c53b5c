/*
 * Implements reference-counted byte buffers whose elements link into a circular doubly linked
 * chain. The factories pair a control block with storage, either in one malloc or around memory
 * the caller hands over, and clones raise the count instead of copying bytes. Window edits change
 * only the element's own data pointer and length, so sharers keep their own view. Destroying an
 * element first takes its chain apart, then drops one reference per element, and the last
 * reference frees the storage.
 */
#include "open_util/base/folly_iobuf.h"

#include <glog/logging.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace folly {

namespace {

// Bytes of a combined allocation start at this alignment after the header.
constexpr std::size_t kCombinedAlign = alignof(std::max_align_t);

constexpr std::size_t CombinedHeaderBytes(std::size_t info_bytes) {
  // Rounds up to a multiple of the alignment: if that is 16, 32 stays 32, while 33 gives (33 + 15)
  // / 16 * 16 = 48.
  return (info_bytes + kCombinedAlign - 1) / kCombinedAlign * kCombinedAlign;
}

}  // namespace

IOBuf::IOBuf(SharedInfo* info, uint8_t* buf, std::size_t capacity,
             uint8_t* data, std::size_t length)
    : info_(info), buf_(buf), capacity_(capacity), data_(data),
      length_(length) {}

std::unique_ptr<IOBuf> IOBuf::create(std::size_t capacity) {
  return createCombined(capacity);
}

std::unique_ptr<IOBuf> IOBuf::createCombined(std::size_t capacity) {
  const std::size_t header = CombinedHeaderBytes(sizeof(SharedInfo));
  void* mem = std::malloc(header + capacity);
  CHECK(mem) << "IOBuf allocation of " << capacity << " bytes failed";
  auto* info = new (mem) SharedInfo();
  // Tells ReleaseStorage that header and bytes came from one malloc, so it must run the destructor
  // by hand and free once instead of using delete.
  info->combined = true;
  auto* buf = static_cast<uint8_t*>(mem) + header;
  return std::unique_ptr<IOBuf>(new IOBuf(info, buf, capacity, buf, 0));
}

std::unique_ptr<IOBuf> IOBuf::takeOwnership(void* buf, std::size_t capacity,
                                            std::size_t length,
                                            FreeFunction free_fn,
                                            void* user_data,
                                            bool free_on_error) {
  CHECK_LE(length, capacity);
  auto* info = new SharedInfo();
  info->free_fn = free_fn;
  info->user_data = user_data;
  auto* bytes = static_cast<uint8_t*>(buf);
  return std::unique_ptr<IOBuf>(new IOBuf(info, bytes, capacity, bytes, length));
}

std::unique_ptr<IOBuf> IOBuf::copyBuffer(const void* data, std::size_t size) {
  auto buf = create(size);
  // For size 0 the caller may pass a null pointer, which memcpy must not be given.
  if (size > 0) std::memcpy(buf->writableData(), data, size);
  buf->append(size);
  return buf;
}

IOBuf::~IOBuf() {
  // Destroying any element destroys the rest of its chain.
  while (next_ != this) {
    // The unlinked neighbour is alone in its ring, so its destructor skips this loop and recursion
    // stays one level deep however long the chain is.
    std::unique_ptr<IOBuf> other = next_->unlink();
  }
  ReleaseStorage();
}

void IOBuf::ReleaseStorage() {
  if (!info_) return;
  // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
  // order makes the other holders' earlier writes visible to the thread that frees.
  if (info_->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    info_ = nullptr;
    return;
  }
  SharedInfo* info = info_;
  info_ = nullptr;
  if (info->combined) {
    info->~SharedInfo();
    std::free(info);
    return;
  }
  if (info->free_fn) {
    info->free_fn(buf_, info->user_data);
  } else {
    std::free(buf_);
  }
  delete info;
}

void IOBuf::append(std::size_t amount) {
  CHECK_LE(amount, tailroom());
  length_ += amount;
}

void IOBuf::prepend(std::size_t amount) {
  CHECK_LE(amount, headroom());
  data_ -= amount;
  length_ += amount;
}

void IOBuf::trimStart(std::size_t amount) {
  CHECK_LE(amount, length_);
  data_ += amount;
  length_ -= amount;
}

void IOBuf::trimEnd(std::size_t amount) {
  CHECK_LE(amount, length_);
  length_ -= amount;
}

void IOBuf::prependChain(std::unique_ptr<IOBuf>&& other) {
  if (!other) return;
  // Links are raw pointers, so ownership moves into the ring here. The head's prev_ is its tail,
  // which makes the splice constant time: A-B taking C-D at A becomes A-B-C-D.
  IOBuf* other_head = other.release();
  IOBuf* other_tail = other_head->prev_;
  IOBuf* my_tail = prev_;
  my_tail->next_ = other_head;
  other_head->prev_ = my_tail;
  other_tail->next_ = this;
  prev_ = other_tail;
}

void IOBuf::appendChain(std::unique_ptr<IOBuf>&& other) {
  if (!other) return;
  // Appending after this element is prepending before the next one.
  next_->prependChain(std::move(other));
}

std::unique_ptr<IOBuf> IOBuf::unlink() {
  next_->prev_ = prev_;
  prev_->next_ = next_;
  next_ = this;
  prev_ = this;
  // The new pointer becomes the owner, so no other unique_ptr may still hold this element.
  return std::unique_ptr<IOBuf>(this);
}

std::unique_ptr<IOBuf> IOBuf::pop() {
  if (next_ == this) return nullptr;
  IOBuf* rest = next_;
  IOBuf* tail = prev_;
  // Closes the ring of the remainder; in a chain of two, rest and tail are the same element and it
  // links to itself.
  rest->prev_ = tail;
  tail->next_ = rest;
  next_ = this;
  prev_ = this;
  return std::unique_ptr<IOBuf>(rest);
}

std::size_t IOBuf::computeChainDataLength() const {
  std::size_t total = length_;
  for (const IOBuf* cur = next_; cur != this; cur = cur->next_) {
    total += cur->length_;
  }
  return total;
}

std::size_t IOBuf::countChainElements() const {
  std::size_t count = 1;
  for (const IOBuf* cur = next_; cur != this; cur = cur->next_) ++count;
  return count;
}

std::vector<iovec> IOBuf::getIov() const {
  std::vector<iovec> iov;
  const IOBuf* cur = this;
  do {
    if (cur->length_ > 0) {
      iov.push_back({const_cast<uint8_t*>(cur->data_), cur->length_});
    }
    cur = cur->next_;
  } while (cur != this);
  return iov;
}

std::unique_ptr<IOBuf> IOBuf::cloneOne() const {
  // Relaxed order suffices because this element already holds a reference, so the count cannot
  // reach zero meanwhile.
  if (info_) info_->refcount.fetch_add(1, std::memory_order_relaxed);
  return std::unique_ptr<IOBuf>(
      new IOBuf(info_, buf_, capacity_, data_, length_));
}

std::unique_ptr<IOBuf> IOBuf::clone() const {
  std::unique_ptr<IOBuf> head = cloneOne();
  for (const IOBuf* cur = next_; cur != this; cur = cur->next_) {
    // Prepending to the head means adding at the end of the ring, which keeps the source order.
    head->prependChain(cur->cloneOne());
  }
  return head;
}

bool IOBuf::isSharedOne() const {
  return info_ && info_->refcount.load(std::memory_order_acquire) > 1;
}

bool IOBuf::isShared() const {
  const IOBuf* cur = this;
  do {
    if (cur->isSharedOne()) return true;
    cur = cur->next_;
  } while (cur != this);
  return false;
}

}  // namespace folly
