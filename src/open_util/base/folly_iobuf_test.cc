/*
 * Exercises the buffers' windows, block sharing and chain links, reading bytes back as strings and
 * counting calls of the free function.
 */
#include "open_util/base/folly_iobuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace folly {
namespace {

std::string Bytes(const IOBuf& buf) {
  return std::string(reinterpret_cast<const char*>(buf.data()), buf.length());
}

TEST(IOBufTest, WindowEditsStayInsideTheBlock) {
  auto buf = IOBuf::create(16);
  EXPECT_EQ(buf->length(), 0u);
  EXPECT_GE(buf->capacity(), 16u);
  std::memcpy(buf->writableTail(), "abcdef", 6);
  buf->append(6);
  buf->trimStart(2);
  buf->trimEnd(1);
  EXPECT_EQ(Bytes(*buf), "cde");
  EXPECT_EQ(buf->headroom(), 2u);
  // Trimming left "ab" in the block, so moving the start back by 2 makes it visible again.
  buf->prepend(2);
  EXPECT_EQ(Bytes(*buf), "abcde");
  // Only five bytes remain, so trimming six must fail. The death runs in a child process, and buf
  // here keeps its state.
  EXPECT_DEATH(buf->trimEnd(6), "Check failed");
  EXPECT_DEATH(buf->append(buf->tailroom() + 1), "Check failed");
}

// Reached through the user_data pointer, so a counter must outlive the buffers that refer to it.
struct FreeCounter {
  int calls = 0;
  static void Free(void* buf, void* user) {
    std::free(buf);
    ++static_cast<FreeCounter*>(user)->calls;
  }
};

TEST(IOBufTest, CloneSharesTheBlockAndLastReferenceFrees) {
  FreeCounter counter;
  void* mem = std::malloc(8);
  std::memcpy(mem, "12345678", 8);
  auto buf = IOBuf::takeOwnership(mem, 8, 8, &FreeCounter::Free, &counter);
  EXPECT_FALSE(buf->isSharedOne());
  auto clone = buf->cloneOne();
  EXPECT_TRUE(buf->isSharedOne());
  EXPECT_EQ(clone->data(), buf->data());
  clone->trimStart(4);
  EXPECT_EQ(Bytes(*clone), "5678");
  EXPECT_EQ(Bytes(*buf), "12345678");
  // Drops the count from 2 to 1; the free function must wait for the clone, although the clone's
  // window covers only half the block.
  buf.reset();
  EXPECT_EQ(counter.calls, 0);
  EXPECT_FALSE(clone->isSharedOne());
  clone.reset();
  EXPECT_EQ(counter.calls, 1);
}

TEST(IOBufTest, ChainsKeepOrderAndDetach) {
  auto head = IOBuf::copyBuffer("ab", 2);
  head->prependChain(IOBuf::copyBuffer("cd", 2));
  auto tail = IOBuf::copyBuffer("ef", 2);
  // The empty element counts towards the chain's 4 but gets no iovec, so "ef" is still at index 2.
  tail->prependChain(IOBuf::create(4));  // an element without data
  head->prependChain(std::move(tail));
  EXPECT_EQ(head->countChainElements(), 4u);
  EXPECT_EQ(head->computeChainDataLength(), 6u);
  auto iov = head->getIov();
  ASSERT_EQ(iov.size(), 3u);
  EXPECT_EQ(std::string(static_cast<char*>(iov[2].iov_base), iov[2].iov_len),
            "ef");

  auto copy = head->clone();
  EXPECT_EQ(copy->countChainElements(), 4u);
  EXPECT_TRUE(head->isShared());

  std::string joined;
  std::unique_ptr<IOBuf> cur = std::move(head);
  while (cur) {
    // pop leaves cur alone in its ring, so the assignment below destroys just that element and not
    // the rest.
    std::unique_ptr<IOBuf> rest = cur->pop();
    EXPECT_FALSE(cur->isChained());
    joined += Bytes(*cur);
    cur = std::move(rest);
  }
  EXPECT_EQ(joined, "abcdef");
  EXPECT_FALSE(copy->isShared());
}

}  // namespace
}  // namespace folly
