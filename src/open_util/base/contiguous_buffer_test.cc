/*
 * Checks the backings of ContiguousBuffer and the block tracker. Comparing data pointers shows
 * that memory is adopted and not copied, and counting deleter calls shows when it is released. The
 * fixture resets the IOBuf flag after each of its tests, as the flag decides which backing a plain
 * size or malloc memory gets.
 */
#include "open_util/base/contiguous_buffer.h"

#include <gflags/gflags.h>
#include <grpcpp/support/slice.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "open_util/base/folly_iobuf.h"

namespace velantra {
namespace {

class IOBufFlagSaver : public ::testing::Test {
 protected:
  ~IOBufFlagSaver() override { FLAGS_contiguous_buffer_use_iobuf = false; }
};

using ContiguousBufferTest = IOBufFlagSaver;

TEST_F(ContiguousBufferTest, HeapBlocks) {
  ContiguousBuffer empty(0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.iobuf(), nullptr);

  ContiguousBuffer block(100);
  ASSERT_NE(block.data(), nullptr);
  EXPECT_EQ(block.size(), 100);
  std::memset(block.data(), 7, 100);
  EXPECT_EQ(block.iobuf(), nullptr);  // heap-backed without the flag
}

TEST_F(ContiguousBufferTest, IOBufBackedBlocksShareMemory) {
  FLAGS_contiguous_buffer_use_iobuf = true;
  ContiguousBuffer empty(0);
  EXPECT_EQ(empty.size(), 0);
  // Unlike an empty heap block, an empty IOBuf-backed one still hands out a clone.
  ASSERT_NE(empty.iobuf(), nullptr);

  ContiguousBuffer block(64);
  ASSERT_EQ(block.size(), 64);
  auto clone = block.iobuf();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(reinterpret_cast<const char*>(clone->data()), block.data());
  EXPECT_EQ(clone->length(), 64u);

  // Adopted malloc memory becomes IOBuf-owned as well.
  char* mem = static_cast<char*>(std::malloc(10));
  // With the flag set the IOBuf takes over the malloc memory at the same address and later frees
  // it.
  block.Reset(mem, 10);
  EXPECT_EQ(block.data(), mem);
  EXPECT_NE(block.iobuf(), nullptr);
}

TEST_F(ContiguousBufferTest, DeleterRunsOnceAtNextResetOrDestruction) {
  int calls = 0;
  char storage[8];
  {
    ContiguousBuffer block(0);
    // The storage is on the stack, so this deleter only counts and must not free.
    block.Reset(storage, sizeof(storage), [&](char* p) {
      EXPECT_EQ(p, storage);
      ++calls;
    });
    EXPECT_EQ(block.data(), storage);
    // Replacing the backing runs the first deleter; the one installed next runs when the block
    // leaves scope, which makes two calls.
    block.Reset(std::string("xyz"));
    EXPECT_EQ(calls, 1);
    block.Reset(storage, sizeof(storage), [&](char*) { ++calls; });
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(ContiguousBufferTest, StringAndSliceSources) {
  // Long enough to live on the heap, so that a move keeps the address. A short string would be
  // stored inside the object and fail the pointer check.
  std::string text(1000, 'q');
  const char* storage = text.data();
  ContiguousBuffer block(0);
  block.Reset(std::move(text));
  EXPECT_EQ(block.data(), storage);  // storage taken over, not copied
  EXPECT_EQ(block.size(), 1000);
  block.Reset(std::string());
  EXPECT_EQ(block.size(), 0);

  {
    // 300 bytes are too many for gRPC to store inline in the slice, so both references point to
    // the same counted memory.
    grpc::Slice slice(std::string(300, 's'));
    block.Reset(slice);
    EXPECT_EQ(block.size(), 300);
    EXPECT_EQ(block.data(), reinterpret_cast<const char*>(slice.begin()));
  }
  // The block's own reference keeps the bytes alive.
  EXPECT_EQ(std::string(block.data(), block.size()), std::string(300, 's'));
  block.Clear();
  EXPECT_EQ(block.data(), nullptr);
}

TEST_F(ContiguousBufferTest, FatalMisuse) {
  ContiguousBuffer block(0);
  block.Reset(static_cast<char*>(nullptr), 0);  // accepted
  EXPECT_EQ(block.size(), 0);
  EXPECT_DEATH(block.Reset(static_cast<char*>(nullptr), 5),
               "Check failed: size == 0 \\|\\| data");
  // Linking a second IOBuf makes a chain, whose bytes are not contiguous and so cannot form one
  // block.
  auto chain = folly::IOBuf::create(1);
  chain->prependChain(folly::IOBuf::create(1));
  EXPECT_DEATH(block.Reset(std::move(chain)),
               "Check failed: !iobuf->isChained()");
}

TEST(CbufMemoryUsageTrackerTest, CountsEachBlockOnce) {
  auto a = std::make_shared<const ContiguousBuffer>(100);
  auto b = std::make_shared<const ContiguousBuffer>(30);
  CbufMemoryUsageTracker tracker;
  tracker.AddContiguousBuffer(a);
  tracker.AddContiguousBuffer(b);
  // The second sighting of this block must not count: the total stays 100 + 30 = 130.
  tracker.AddContiguousBuffer(a);
  EXPECT_EQ(tracker.total_bytes(), 130);
  EXPECT_EQ(tracker.num_blocks(), 2);
  EXPECT_EQ(tracker.largest_block_bytes(), 100);
  EXPECT_EQ(tracker.smallest_block_bytes(), 30);
}

}  // namespace
}  // namespace velantra
