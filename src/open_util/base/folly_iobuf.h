// A small reference-counted byte buffer with chains, standing in for the
// folly IOBuf calls the code base makes.
//
// An IOBuf names a window [data(), data() + length()) of a storage block of
// capacity() bytes. Clones share the block (its reference count is atomic).
// IOBufs form a circular chain; the head owns the others, and destroying any
// element destroys its whole chain.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace folly {

class IOBuf {
 public:
  using FreeFunction = void (*)(void* buf, void* user_data);

  // A buffer of at least `capacity` bytes, length 0, headroom 0.
  static std::unique_ptr<IOBuf> create(std::size_t capacity);
  // Same as create: control block and bytes share one allocation.
  static std::unique_ptr<IOBuf> createCombined(std::size_t capacity);
  // Adopts `buf`; `free_fn` (or free() when null) releases it with the last
  // reference. `free_on_error` is kept for the call's shape: allocation
  // failures here are fatal.
  static std::unique_ptr<IOBuf> takeOwnership(void* buf, std::size_t capacity,
                                              std::size_t length,
                                              FreeFunction free_fn = nullptr,
                                              void* user_data = nullptr,
                                              bool free_on_error = true);
  static std::unique_ptr<IOBuf> copyBuffer(const void* data, std::size_t size);

  IOBuf(const IOBuf&) = delete;
  IOBuf& operator=(const IOBuf&) = delete;
  ~IOBuf();

  const uint8_t* data() const { return data_; }
  uint8_t* writableData() { return data_; }
  const uint8_t* tail() const { return data_ + length_; }
  uint8_t* writableTail() { return data_ + length_; }
  const uint8_t* buffer() const { return buf_; }
  const uint8_t* bufferEnd() const { return buf_ + capacity_; }
  std::size_t length() const { return length_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t headroom() const { return data_ - buf_; }
  std::size_t tailroom() const { return bufferEnd() - tail(); }
  bool empty() const { return length_ == 0; }

  // Window edits; each fatal when it would leave the block.
  void append(std::size_t amount);
  void prepend(std::size_t amount);
  void trimStart(std::size_t amount);
  void trimEnd(std::size_t amount);

  // Chain.
  bool isChained() const { return next_ != this; }
  IOBuf* next() { return next_; }
  const IOBuf* next() const { return next_; }
  IOBuf* prev() { return prev_; }
  const IOBuf* prev() const { return prev_; }
  // Puts `other`'s whole chain before this element, that is at the end of a
  // chain whose head is this element.
  void prependChain(std::unique_ptr<IOBuf>&& other);
  // Puts `other`'s whole chain right after this element.
  void appendChain(std::unique_ptr<IOBuf>&& other);
  // Takes this element out of its chain; the caller owns it alone.
  std::unique_ptr<IOBuf> unlink();
  // Detaches this head from the rest of its chain and returns the rest (null
  // when there is none).
  std::unique_ptr<IOBuf> pop();
  std::size_t computeChainDataLength() const;
  std::size_t countChainElements() const;
  // One iovec per element with data, in chain order.
  std::vector<iovec> getIov() const;

  // A new unchained IOBuf sharing this element's block and window.
  std::unique_ptr<IOBuf> cloneOne() const;
  // Clones of every element, chained in the same order.
  std::unique_ptr<IOBuf> clone() const;
  // True when another IOBuf refers to this element's block.
  bool isSharedOne() const;
  bool isShared() const;

 private:
  struct SharedInfo {
    std::atomic<uint32_t> refcount{1};
    FreeFunction free_fn = nullptr;
    void* user_data = nullptr;
    bool combined = false;  // bytes follow the SharedInfo in one allocation
  };

  IOBuf(SharedInfo* info, uint8_t* buf, std::size_t capacity, uint8_t* data,
        std::size_t length);
  void ReleaseStorage();

  IOBuf* next_ = this;
  IOBuf* prev_ = this;
  SharedInfo* info_ = nullptr;
  uint8_t* buf_ = nullptr;
  std::size_t capacity_ = 0;
  uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace folly
