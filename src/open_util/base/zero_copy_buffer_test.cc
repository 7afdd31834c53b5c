/*
 * Checks a byte buffer kept as a list of buckets, where a bucket is a region of a
 * reference-counted block and several buckets or buffers may share one block. The tests build a
 * buffer with a known bucket layout, run an operation, then compare the bytes with a plain
 * std::string and often the layout too: bucket count, block identity, offset inside the block. The
 * layout checks tell sharing and moving from copying, which equal bytes cannot show. Further tests
 * cover the accessor, which reads from a position, a random run against a flat string model, and
 * use from several threads.
 */
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/base/zero_copy_buffer_testing.h"

#include "open_util/base/acm_random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velantra {
namespace {

using testing_util::Pieces;
using testing_util::Split;

// The letters repeat every 26 bytes, so a byte taken from a wrong offset shows up unless the error
// is a multiple of 26.
std::string Pattern(int64_t n) {
  std::string s(n, 0);
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Distance from the start of the block to the start of the bucket's region, which is the number of
// block bytes in front of the bucket.
int64_t BlockOffset(const ZeroCopyBuffer::Bucket& b) {
  return b.cbuf_region.first - b.cbuf->data();
}

TEST(ZeroCopyBufferTest, LengthConstructorSharesTheZeroBlock) {
  ZeroCopyBuffer buf(10000);
  EXPECT_EQ(buf.size(), 10000);
  // Buckets hold at most one 4096-byte page here: 10000 = 4096 + 4096 + 1808.
  ASSERT_EQ(buf.num_buckets(), 3);
  EXPECT_EQ(buf.bucket_list().back().cbuf_region.second, 1808);
  EXPECT_TRUE(buf.IsZeroFilled());
  CbufMemoryUsageTracker tracker;
  buf.GetMemoryUsageByCbufs(&tracker);
  // The shared zero block is not charged to the buffers that use it, so 10000 bytes of zeros count
  // as none.
  EXPECT_EQ(tracker.total_bytes(), 0);
  EXPECT_EQ(ZeroCopyBuffer(0).size(), 0);
  EXPECT_EQ(ZeroCopyBuffer(-3).num_buckets(), 0);

  // A deep copy keeps the zero block shared, so it is still free.
  auto copy = buf.MakeDeepCopy();
  CbufMemoryUsageTracker copy_tracker;
  copy->GetMemoryUsageByCbufs(&copy_tracker);
  EXPECT_EQ(copy_tracker.total_bytes(), 0);
}

TEST(ZeroCopyBufferTest, ByteInsertsGrowIntoFreeRoom) {
  const std::string data = Pattern(100);
  ZeroCopyBuffer buf;
  buf.Append(data.data(), 100);
  ASSERT_EQ(buf.num_buckets(), 1);
  const auto& first = buf.bucket_list().front();
  // Centring 100 bytes in a 4096-byte block gives offset (4096 - 100) / 2 = 1998. Rounding the
  // start down to an 8-byte boundary moves it by at most 7, so 1991 to 1998 is accepted.
  EXPECT_LE(BlockOffset(first), 1998);
  EXPECT_GT(BlockOffset(first), 1990);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first.cbuf_region.first) % 8, 0u);

  buf.Append(data.data(), 100);          // back room
  buf.Insert(0, "0123456789", 10);       // front room
  EXPECT_EQ(buf.num_buckets(), 1);
  EXPECT_EQ(buf.ToString(), "0123456789" + data + data);

  buf.Insert(5, "XY", 2);  // middle: a new centred block between two halves
  EXPECT_EQ(buf.num_buckets(), 3);
  EXPECT_EQ(buf.ToString(), "01234XY56789" + data + data);
}

TEST(ZeroCopyBufferTest, LargeAppendsAndPrependsFillWholePages) {
  const std::string data = Pattern(10000);
  ZeroCopyBuffer appended;
  appended.Append(data.data(), data.size());
  std::vector<std::pair<int64_t, int64_t>> layout;
  for (const auto& b : appended.bucket_list()) {
    layout.emplace_back(BlockOffset(b), b.cbuf_region.second);
  }
  // Appending starts at offset 0 of each page and leaves the spare room at the back of the last
  // one.
  EXPECT_EQ(layout, (std::vector<std::pair<int64_t, int64_t>>{
                        {0, 4096}, {0, 4096}, {0, 1808}}));
  EXPECT_EQ(appended.ToString(), data);

  // In front of a shared block: pages filled from their end.
  ZeroCopyBuffer prepended = Pieces({"tail"});
  // The clone holds a second reference to the "tail" block, which is what makes that block shared
  // during the insert.
  auto keep = prepended.MakeClone();
  prepended.Insert(0, data.data(), data.size());
  layout.clear();
  for (const auto& b : prepended.bucket_list()) {
    layout.emplace_back(BlockOffset(b), b.cbuf_region.second);
  }
  // The short page comes first and its 1808 bytes end at the page end, at offset 4096 - 1808 =
  // 2288, so the spare room lies in front, where a further prepend would need it.
  EXPECT_EQ(layout, (std::vector<std::pair<int64_t, int64_t>>{
                        {4096 - 1808, 1808}, {0, 4096}, {0, 4096}, {0, 4}}));
  EXPECT_EQ(prepended.ToString(), data + "tail");
}

TEST(ZeroCopyBufferTest, ClonesShareBlocksAndCopyOnWrite) {
  ZeroCopyBuffer buf;
  buf.Append("hello world", 11);
  auto clone = buf.MakeClone();
  EXPECT_EQ(clone->bucket_list().front().cbuf, buf.bucket_list().front().cbuf);

  // Shared blocks have no room: an insert makes a new block.
  buf.Append("!", 1);
  // The page has plenty of room after 11 bytes, but writing there would touch memory the clone
  // also refers to, so "!" gets its own block.
  EXPECT_EQ(buf.num_buckets(), 2);
  EXPECT_EQ(clone->ToString(), "hello world");

  buf.Replace(0, "J", 1);
  EXPECT_EQ(buf.ToString(), "Jello world!");
  EXPECT_EQ(clone->ToString(), "hello world");
  EXPECT_NE(clone->bucket_list().front().cbuf, buf.bucket_list().front().cbuf);

  // Once unshared again, the clone writes in place.
  auto* block = clone->bucket_list().front().cbuf.get();
  clone->Replace(10, "D", 1);
  EXPECT_EQ(clone->bucket_list().front().cbuf.get(), block);
  EXPECT_EQ(clone->ToString(), "hello worlD");
}

TEST(ZeroCopyBufferTest, RangeOperationsShareBuckets) {
  struct Case {
    int64_t offset, length;
  };
  const ZeroCopyBuffer src = Pieces({"abc", "defg", "h", "ijklm"});
  const std::string all = src.ToString();
  // The buckets start at offsets 0, 3, 7 and 8, and the size is 13. The cases take everything,
  // with -1 meaning up to the end, then a range across a bucket boundary (1,5), exactly one bucket
  // (3,4), the inside of a bucket (4,1), a one-byte bucket (7,1), the last byte, and an empty
  // range at the end.
  for (const Case& c : std::vector<Case>{{0, -1}, {0, 13}, {1, 5}, {3, 4},
                                         {4, 1}, {7, 1}, {12, 1}, {13, 0}}) {
    SCOPED_TRACE(testing::Message() << c.offset << "," << c.length);
    // Erase and Extract get the resolved length n below, while the calls that take c.length must
    // resolve -1 themselves.
    const int64_t n = c.length < 0 ? all.size() - c.offset : c.length;
    const std::string want = all.substr(c.offset, n);
    EXPECT_EQ(src.MakeClone(c.offset, c.length)->ToString(), want);

    ZeroCopyBuffer appended = Pieces({"<"});
    appended.Append(src, c.offset, c.length);
    EXPECT_EQ(appended.ToString(), "<" + want);

    ZeroCopyBuffer prepended = Pieces({">"});
    prepended.Prepend(src, c.offset, c.length);
    EXPECT_EQ(prepended.ToString(), want + ">");

    // The erase works on a clone that shares src's blocks, so src must keep its bytes for the next
    // case.
    ZeroCopyBuffer work;
    src.MakeClone(&work, 0, -1);
    ZeroCopyBuffer removed;
    work.Erase(c.offset, n, &removed);
    EXPECT_EQ(removed.ToString(), want);
    EXPECT_EQ(work.ToString(), all.substr(0, c.offset) + all.substr(c.offset + n));
    EXPECT_EQ(work.size() + removed.size(), src.size());

    // The clone is a temporary that dies at the end of this statement, so the extracted buffer
    // must hold its own references to the blocks.
    auto extracted = src.MakeClone()->Extract(c.offset, n);
    EXPECT_EQ(extracted->ToString(), want);

    std::string copied(n, '?');
    src.CopyToBuffer(copied.data(), c.offset, c.length);
    EXPECT_EQ(copied, want);
  }

  // Self-append and self-prepend duplicate the bytes.
  ZeroCopyBuffer self = Pieces({"ab", "cd"});
  // Source and destination are one list here, so the range must be fixed before the list grows.
  // Prepending bytes 2 to 4 of "abcdabcd" then puts "cda" in front.
  self.Append(self);
  EXPECT_EQ(self.ToString(), "abcdabcd");
  self.Prepend(self, 2, 3);
  EXPECT_EQ(self.ToString(), "cdaabcdabcd");
}

TEST(ZeroCopyBufferTest, EraseMovesWholeBucketsAndSplitsInside) {
  ZeroCopyBuffer buf = Pieces({"0123456789", "abc", "XYZ"});
  const ContiguousBuffer* first_block = buf.bucket_list().front().cbuf.get();
  buf.Erase(3, 4);  // inside one bucket: two buckets on one block
  // "0123456789" becomes "012" and "789", two regions of the same block, with "abc" and "XYZ"
  // behind them.
  ASSERT_EQ(buf.num_buckets(), 4);
  EXPECT_EQ(buf.bucket_list().front().cbuf.get(), first_block);
  EXPECT_EQ(std::next(buf.bucket_list().begin())->cbuf.get(), first_block);
  EXPECT_EQ(buf.ToString(), "012789abcXYZ");

  // Whole buckets move to the receiver without reference count changes.
  ZeroCopyBuffer removed;
  // Pointer and count are read without copying the shared_ptr, since a copy would itself change
  // the count compared below.
  const auto abc_block = std::next(buf.bucket_list().begin(), 2)->cbuf.get();
  const long uses = std::next(buf.bucket_list().begin(), 2)->cbuf.use_count();
  buf.Erase(6, 3, &removed);
  ASSERT_EQ(removed.num_buckets(), 1);
  EXPECT_EQ(removed.bucket_list().front().cbuf.get(), abc_block);
  EXPECT_EQ(removed.bucket_list().front().cbuf.use_count(), uses);
  EXPECT_EQ(buf.ToString(), "012789XYZ");
  // Nine bytes are left, so 5 + 5 runs past the end. The death test runs its statement in a child
  // process, so buf stays as it was here.
  EXPECT_DEATH(buf.Erase(5, 5), "Check failed");
}

TEST(ZeroCopyBufferTest, MovesSwapsAndStringAppends) {
  ZeroCopyBuffer a = Pieces({"ab", "cd"});
  ZeroCopyBuffer b = Pieces({"x"});
  b.Append(std::move(a));
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.num_buckets(), 0);
  EXPECT_EQ(b.ToString(), "xabcd");
  EXPECT_EQ(b.num_buckets(), 3);

  ZeroCopyBuffer c(std::move(b));
  EXPECT_EQ(b.size(), 0);
  b = Pieces({"new"});
  c.Swap(&b);
  EXPECT_EQ(c.ToString(), "new");
  EXPECT_EQ(b.ToString(), "xabcd");

  // 5000 bytes are too many for a string's inline storage, so they live on the heap and keep their
  // address when the string is moved. The equal pointer below thus proves that the string was
  // adopted and not copied.
  std::string big(5000, 'z');
  const char* storage = big.data();
  auto from = ZeroCopyBuffer::FromString(std::move(big));
  EXPECT_EQ(from->bucket_list().front().cbuf_region.first, storage);
  from->Append(std::string());
  // An empty string must not leave an empty bucket behind.
  EXPECT_EQ(from->num_buckets(), 1);
}

// TakeString moves a string block out only when that cannot be seen by
// anyone else; every other shape is copied. Same bytes as ToString always.
TEST(ZeroCopyBufferTest, TakeStringMovesAnUnsharedStringBlockElseCopies) {
  std::string text(5000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    // Turns a buffer holding one 5000-byte string block into the shape under test. The vector
    // keeps clones alive until the checks are done, so that their blocks stay shared.
    std::function<void(ZeroCopyBuffer*, std::vector<ZeroCopyBuffer::Ptr>*)> shape;
    bool moves;
  };
  const Case cases[] = {
      {"one string block", [](ZeroCopyBuffer*, auto*) {}, true},
      {"its prefix", [](ZeroCopyBuffer* b, auto*) { b->Erase(4000, 1000); }, true},
      {"a suffix", [](ZeroCopyBuffer* b, auto*) { b->Erase(0, 10); }, false},
      {"shared with a clone",
       [](ZeroCopyBuffer* b, auto* keep) { keep->push_back(b->MakeClone()); }, false},
      {"two blocks", [](ZeroCopyBuffer* b, auto*) { b->Append("tail", 4); }, false},
      {"pages",
       [&text](ZeroCopyBuffer* b, auto*) {
         // Appending through a pointer copies the bytes into the buffer's own pages, so no string
         // is left to hand out.
         b->Clear();
         b->Append(text.data(), static_cast<int64_t>(text.size()));
       },
       false},
      {"empty", [](ZeroCopyBuffer* b, auto*) { b->Clear(); }, false},
  };
  for (const Case& c : cases) {
    ZeroCopyBuffer buf;
    std::string copy = text;
    const char* storage = copy.data();
    buf.Append(std::move(copy));
    std::vector<ZeroCopyBuffer::Ptr> keep;
    c.shape(&buf, &keep);
    // Must be read first, because TakeString empties the buffer whether it moves or copies.
    const std::string want = buf.ToString();
    const std::string got = buf.TakeString();
    EXPECT_EQ(got, want) << c.name;
    EXPECT_EQ(got.data() == storage, c.moves) << c.name;
    EXPECT_EQ(buf.size(), 0) << c.name;
    EXPECT_EQ(buf.num_buckets(), 0) << c.name;
    for (const auto& clone : keep) EXPECT_EQ(clone->ToString(), text) << c.name;
  }
}

TEST(ZeroCopyBufferTest, BlockInsertRules) {
  ZeroCopyBuffer buf = Pieces({"abcd"});
  auto block = std::make_shared<ContiguousBuffer>(0);
  block->Reset(std::string("0123456789"));
  // Offset 3 and length 4 select "3456" from the block. The insert point lies inside "abcd", which
  // splits into "ab" and "cd".
  buf.Insert(2, std::move(block), 3, 4);
  EXPECT_EQ(buf.ToString(), "ab3456cd");
  EXPECT_EQ(buf.num_buckets(), 3);

  auto shared = std::make_shared<ContiguousBuffer>(8);
  // The second reference breaks the rule that an inserted block has no other owner, who could
  // otherwise still change its bytes.
  auto other_ref = shared;
  EXPECT_DEATH(buf.Insert(0, shared, 0, -1), "cbuf.use_count\\(\\) == 1");
  EXPECT_DEATH(buf.Insert(buf.size() + 1, "x", 1), "Check failed");
}

// Lengths so large that offset + length wraps must still fail the range
// checks instead of slipping past them into foreign memory.
TEST(ZeroCopyBufferTest, RangeChecksDoNotOverflow) {
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
  ZeroCopyBuffer buf = Pieces({"abcd", "efgh"});
  const ZeroCopyBuffer other = Pieces({"xyz"});
  char dest[16];
  std::string scratch;
  // The sum 1 + kHuge does not fit in int64_t. If it wraps, it is negative and would pass a plain
  // comparison with the size of 8. The expected texts name the check that has to stop the call,
  // with the plus signs escaped because they are patterns.
  EXPECT_DEATH(buf.MakeClone(1, kHuge), "zcbuf_offset \\+ len <= size_");
  EXPECT_DEATH(buf.CopyToBuffer(dest, 1, kHuge), "zcbuf_offset \\+ len <= size_");
  EXPECT_DEATH(buf.Erase(1, kHuge), "zcbuf_offset \\+ len <= size_");
  EXPECT_DEATH(buf.Replace(1, "x", kHuge), "zcbuf_offset \\+ data_len <= size_");
  EXPECT_DEATH(buf.Append(other, 1, kHuge), "zcbuf_offset \\+ len <= zcbuf.size\\(\\)");
  EXPECT_DEATH(buf.Prepend(other, 1, kHuge), "zcbuf_offset \\+ len <= zcbuf.size\\(\\)");
  EXPECT_DEATH(
      {
        auto ac = buf.MakeAccessor();
        ac->Seek(1);
        ac->FetchData(kHuge, &scratch);
      },
      "zcbuf_offset_ \\+ count <= zcbuf_->size_");
  EXPECT_DEATH(
      {
        auto ac = buf.MakeAccessor();
        ac->Seek(1);
        ZeroCopyBuffer sink;
        sink.Append(ac.get(), kHuge);
      },
      "ac->zcbuf_offset_ \\+ len <= ac->zcbuf_->size\\(\\)");
  EXPECT_DEATH(buf.MakeProtoParser(1, kHuge), "offset \\+ remaining_ <= zcbuf->size\\(\\)");

  // A block region must lie inside the block.
  auto block = [] {
    auto b = std::make_shared<ContiguousBuffer>(0);
    b->Reset(std::string("0123456789"));
    return b;
  };
  EXPECT_DEATH(buf.Insert(0, block(), 1, kHuge), "cbuf_offset \\+ cbuf_len");
  // The end, -4 + 6 = 2, lies inside the 10-byte block, so only a separate check of the offset
  // catches this.
  EXPECT_DEATH(buf.Insert(0, block(), -4, 6), "cbuf_offset >= 0");
  // A length of -1 asks for the rest of the block, which is 10 - 12 = -2 bytes from offset 12.
  EXPECT_DEATH(buf.Insert(0, block(), 12, -1), "cbuf_len >= 0");
  EXPECT_EQ(buf.ToString(), "abcdefgh");
}

TEST(ZeroCopyBufferTest, InspectionAndDeepCopy) {
  ZeroCopyBuffer buf;
  buf.Append("x", 1);
  // The whole block counts, not the single byte stored in it.
  EXPECT_EQ(buf.LargestContiguousBufferSize(), 4096);
  EXPECT_FALSE(buf.IsZeroFilled());
  EXPECT_EQ(ZeroCopyBuffer().LargestContiguousBufferSize(), 0);
  EXPECT_TRUE(ZeroCopyBuffer().IsZeroFilled());

  ZeroCopyBuffer zeros = Pieces({std::string(5000, '\0')});
  EXPECT_TRUE(zeros.IsZeroFilled());
  // Only the very last byte differs from zero, so a scan that stops early would miss it.
  zeros.Replace(4999, "\1", 1);
  EXPECT_FALSE(zeros.IsZeroFilled());

  // Buckets sharing a block share its one copy.
  ZeroCopyBuffer split = Pieces({"0123456789"});
  split.Erase(4, 2);
  auto deep = split.MakeDeepCopy();
  EXPECT_EQ(deep->ToString(), "01236789");
  EXPECT_EQ(deep->num_buckets(), 2);
  EXPECT_EQ(deep->bucket_list().front().cbuf, deep->bucket_list().back().cbuf);
  EXPECT_NE(deep->bucket_list().front().cbuf, split.bucket_list().front().cbuf);
  CbufMemoryUsageTracker tracker;
  split.GetMemoryUsageByCbufs(&tracker);
  deep->GetMemoryUsageByCbufs(&tracker);
  // One tracker sees both buffers. The two buckets of each share a block, which counts once and
  // with its full 10 bytes, including the 2 erased ones: 2 blocks, 20 bytes.
  EXPECT_EQ(tracker.num_blocks(), 2);
  EXPECT_EQ(tracker.total_bytes(), 20);
}

TEST(ZeroCopyBufferTest, DebugStringEscapesUpToTheLimit) {
  // The explicit length is needed because a string built from a plain pointer would end at the
  // zero byte.
  ZeroCopyBuffer buf = Pieces({"a\n", std::string("\0b", 2)});
  EXPECT_EQ(buf.ToDebugString(-1), "a\\012\\000b");
  // The limit counts bytes of the buffer, not characters of the escaped text, and -1 means no
  // limit.
  EXPECT_EQ(buf.ToDebugString(1), "a");
  EXPECT_EQ(buf.ToDebugString(0), "");
}

// Buffers sharing blocks are used from different threads: each thread only
// reads shared blocks and writes its own copies.
TEST(ZeroCopyBufferTest, ClonesOnDifferentThreadsDoNotInterfere) {
  const std::string data = Pattern(50000);
  ZeroCopyBuffer source;
  source.Append(data.data(), data.size());
  std::vector<ZeroCopyBuffer::Ptr> clones;
  for (int i = 0; i < 4; ++i) clones.push_back(source.MakeClone());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Everything
    // else is captured by reference and must live until the joins.
    threads.emplace_back([&, i] {
      ZeroCopyBuffer& mine = *clones[i];
      const char mark = static_cast<char>('0' + i);
      for (int64_t off = i; off < mine.size(); off += 997) {
        mine.Replace(off, &mark, 1);
      }
      mine.Append(&mark, 1);
      mine.Erase(0, 10);
      // The checksum depends on the bytes alone, so the fragmented clone and its deep copy must
      // agree.
      EXPECT_EQ(mine.Adler32Checksum(), mine.MakeDeepCopy()->Adler32Checksum());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(source.ToString(), data);
  for (int i = 0; i < 4; ++i) {
    std::string want = data;
    for (size_t off = i; off < want.size(); off += 997) want[off] = '0' + i;
    want += static_cast<char>('0' + i);
    // The marks at offsets 0 to 3 fall into the 10 erased bytes. The first one that survives is at
    // 997 + i in the unerased text.
    EXPECT_EQ(clones[i]->ToString(), want.substr(10));
  }
}

// --- Accessor ---

TEST(ZeroCopyBufferAccessorTest, WalkSeekAndPop) {
  const ZeroCopyBuffer buf = Pieces({"abc", "de", "fghi"});
  auto ac = buf.MakeAccessor();
  std::string walked;
  // offset_region gives what is left of the current bucket, and PeekNext moves on to the next
  // bucket and returns its region. A null pointer marks the end.
  for (auto region = ac->offset_region(); region.first; region = ac->PeekNext()) {
    walked.append(region.first, region.second);
  }
  EXPECT_EQ(walked, "abcdefghi");
  EXPECT_TRUE(ac->AtEnd());
  EXPECT_EQ(ac->PeekNext().first, nullptr);  // stays at the end
  EXPECT_EQ(ac->Tell(), 9);

  // The order jumps back and forth and includes the bucket starts 3 and 5 as well as the end, 9,
  // which is a valid position.
  for (int64_t pos : {8, 0, 4, 3, 5, 2, 9, 1}) {
    ac->Seek(pos);
    EXPECT_EQ(ac->FetchString(), buf.ToString().substr(pos)) << pos;
  }
  ac->Seek(2);
  EXPECT_EQ(ac->Pop(), 'c');
  EXPECT_EQ(ac->Pop(), 'd');
  EXPECT_DEATH(ac->Seek(10), "Check failed");
}

TEST(ZeroCopyBufferAccessorTest, FetchDataInPlaceOrGathered) {
  const ZeroCopyBuffer buf = Pieces({"abcdefgh", "ijkl"});
  auto ac = buf.MakeAccessor();
  std::string scratch;
  // The 6 bytes lie inside the first bucket, so the result points straight into it. From position
  // 5 they span two buckets ("fgh" and "ijk") and have to be gathered in scratch.
  const char* p = ac->FetchData(6, &scratch);
  EXPECT_EQ(p, buf.bucket_list().front().cbuf_region.first);
  ac->Seek(5);
  p = ac->FetchData(6, &scratch);
  EXPECT_EQ(p, scratch.data());
  EXPECT_EQ(std::string(p, 6), "fghijk");
  // The Fetch calls clip or read without moving the position, so this one still starts at 5 and
  // returns the 12 - 5 = 7 bytes left.
  EXPECT_EQ(ac->FetchString(1000), "fghijkl");
  EXPECT_EQ(ac->FetchZeroCopyBuffer(4).ToString(), "fghi");
  EXPECT_EQ(ac->Tell(), 5);

  char out[20];
  // Unlike the Fetch calls, this one moves the position. It returns the number of bytes copied,
  // here the 7 left and not the 100 asked for.
  EXPECT_EQ(ac->CopyToBuffer(out, 100), 7);
  EXPECT_EQ(std::string(out, 7), "fghijkl");
  EXPECT_TRUE(ac->AtEnd());
  EXPECT_EQ(ac->CopyToBuffer(out, 1), 0);
  ac->Seek(1);
  EXPECT_EQ(ac->CopyToBuffer(out, 3), 3);
  EXPECT_EQ(ac->Tell(), 4);
  EXPECT_EQ(ac->FetchString(2), "ef");
}

TEST(ZeroCopyBufferAccessorTest, CompareIsLessAndFind) {
  const ZeroCopyBuffer ab = Pieces({"a", "b"});
  auto ac = ab.MakeAccessor();
  // Compare wants everything from the position to the end to match, so a mere prefix is not equal.
  // IsLess orders bytes like a dictionary, with a prefix before the longer text.
  EXPECT_FALSE(ac->Compare("abc", 3));
  EXPECT_TRUE(ac->IsLess("abc", 3));
  EXPECT_FALSE(ac->IsLess("aa", 2));
  EXPECT_TRUE(ac->Compare("ab", 2));
  EXPECT_FALSE(ac->IsLess("ab", 2));
  ac->Seek(2);
  EXPECT_TRUE(ac->Compare("", 0));
  EXPECT_FALSE(ac->IsLess("", 0));
  EXPECT_TRUE(ac->IsLess("xyz", 3));
  // At the end even an empty needle is not found, while at a position with bytes left it is found
  // at 0, as below.
  EXPECT_EQ(ac->Find("", 0), -1);

  const ZeroCopyBuffer text = Pieces({"hello wo", "rld, world"});
  auto tc = text.MakeAccessor();
  EXPECT_EQ(tc->Find("", 0), 0);
  EXPECT_EQ(tc->Find("world", 5), 6);  // straddles two buckets
  EXPECT_EQ(tc->Find("xyz", 3), -1);
  // The needle has 19 bytes and the text only 18.
  EXPECT_EQ(tc->Find("hello world, world!", 19), -1);
  tc->Seek(7);
  // Results count from the position, which Find leaves alone: the second "world" is at 13, and 13
  // - 7 = 6. The "d" at 10 likewise gives 3.
  EXPECT_EQ(tc->Find("world", 5), 6);
  EXPECT_EQ(tc->Find("d", 1), 3);
}

TEST(ZeroCopyBufferAccessorTest, IovecComparisonsRestorePosition) {
  const ZeroCopyBuffer abc = Pieces({"ab", "c"});
  auto ac = abc.MakeAccessor();
  char a[] = "ab", c[] = "c", d[] = "d";
  // The pieces are compared as one joined text, here "abc", and the empty piece in the middle must
  // not end the comparison.
  std::vector<iovec> equal{{a, 2}, {nullptr, 0}, {c, 1}};
  EXPECT_TRUE(ac->Compare(equal));
  EXPECT_EQ(ac->Tell(), 0);
  std::vector<iovec> bigger{{a, 2}, {d, 1}};
  EXPECT_FALSE(ac->Compare(bigger));
  EXPECT_TRUE(ac->IsLess(bigger));
  EXPECT_FALSE(ac->IsLess(equal));
  std::vector<iovec> longer{{a, 2}, {c, 1}, {d, 1}};
  EXPECT_FALSE(ac->Compare(longer.data(), 3));
  EXPECT_TRUE(ac->IsLess(longer.data(), 3));
  EXPECT_EQ(ac->Tell(), 0);

  // Empty pieces add nothing: at the end they are equal, not less.
  std::vector<iovec> empty_pieces{{nullptr, 0}, {nullptr, 0}};
  std::vector<iovec> trailing_empty{{a, 2}, {c, 1}, {nullptr, 0}};
  EXPECT_FALSE(ac->IsLess(trailing_empty));
  ac->Seek(3);
  EXPECT_TRUE(ac->Compare(empty_pieces));
  EXPECT_FALSE(ac->IsLess(empty_pieces));
  EXPECT_TRUE(ac->IsLess(longer));
  EXPECT_EQ(ac->Tell(), 3);
}

// Offset operations start from a position hint the buffer keeps; a random
// mix of reads and changes by offset must give what a flat model gives and
// what a fresh accessor (which never uses the hint) reads.
TEST(ZeroCopyBufferTest, OffsetOperationsMatchAFlatModel) {
  // The fixed seed makes a failing step repeatable.
  ACMRandom rnd(20261227);
  std::string model = Pattern(3000);
  ZeroCopyBuffer buf = Split(model, 7);
  auto accessor_read = [&](int64_t off, int64_t len) {
    ZeroCopyBuffer::Accessor ac(&buf);
    ac.Seek(off);
    std::string out(len, '\0');
    ac.CopyToBuffer(out.data(), len);
    return out;
  };
  for (int step = 0; step < 4000; ++step) {
    const int64_t size = static_cast<int64_t>(model.size());
    ASSERT_EQ(buf.size(), size);
    const int64_t off = rnd.Uniform(static_cast<int32_t>(size));
    // The length is at most 39 and stays below size - off, so the ranges drawn here lie inside the
    // buffer.
    const int64_t len = rnd.Uniform(static_cast<int32_t>(std::min<int64_t>(size - off, 40)));
    const int64_t next = std::min(off + len, size);
    switch (rnd.Uniform(8)) {
      case 0: {  // sequential reads from a random start
        int64_t pos = off;
        for (int i = 0; i < 5 && pos < size; ++i) {
          // Using len + 1 makes each read at least one byte long. Each read starts where the
          // previous one ended, so the hint left by one is of use to the next.
          const int64_t k = std::min<int64_t>(len + 1, size - pos);
          std::string out(k, '\0');
          buf.CopyToBuffer(out.data(), pos, k);
          ASSERT_EQ(out, model.substr(pos, k)) << "step " << step;
          ASSERT_EQ(out, accessor_read(pos, k));
          pos += k;
        }
        break;
      }
      case 1: {
        std::string joined;
        for (const iovec& v : buf.GetIOVecArray(off, len)) {
          joined.append(static_cast<const char*>(v.iov_base), v.iov_len);
        }
        ASSERT_EQ(joined, model.substr(off, len)) << "step " << step;
        break;
      }
      case 2:
        ASSERT_EQ(buf.MakeClone(off, len)->ToString(), model.substr(off, len)) << "step " << step;
        break;
      case 3: {
        const std::string data = Pattern(len + 3).substr(3);
        buf.Insert(off, data.data(), len);
        model.insert(off, data);
        break;
      }
      case 4:
        buf.Erase(off, len);
        model.erase(off, len);
        break;
      case 5:
        ASSERT_EQ(buf.Extract(off, len)->ToString(), model.substr(off, len));
        model.erase(off, len);
        break;
      case 6: {
        const std::string data(len, static_cast<char>('A' + step % 26));
        buf.Replace(off, data.data(), len);
        model.replace(off, len, data);
        break;
      }
      case 7: {  // share a range of itself at either end
        // Copied before the change, since the range refers to the offsets of the old content. A
        // prepend then shifts the existing bytes by len, which would expose a hint that was not
        // adjusted.
        const std::string piece = model.substr(off, len);
        if (step % 2) {
          buf.Append(buf, off, len);
          model += piece;
        } else {
          buf.Prepend(buf, off, len);
          model.insert(0, piece);
        }
        break;
      }
      case 8:
        ASSERT_EQ(accessor_read(off, next - off), model.substr(off, next - off));
        break;
    }
    // Keeps the text from growing without bound, and adds an erase that spans many small buckets.
    if (model.size() > 6000) {
      buf.Erase(0, 3000);
      model.erase(0, 3000);
    }
  }
  EXPECT_EQ(buf.ToString(), model);
}

// Readers of one shared buffer race on its position hint; each must still
// read its own range.
TEST(ZeroCopyBufferTest, ConcurrentOffsetReadersOfOneBuffer) {
  const std::string data = Pattern(64 * 1024);
  // 128 buckets of 512 bytes, so finding an offset takes a real walk and the hint matters.
  const ZeroCopyBuffer shared = Split(data, 512);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string out(300, '\0');
      for (int round = 0; round < 200; ++round) {
        // The threads start 7919 bytes apart and step by 613, wrapping early enough that a
        // 300-byte read fits.
        const int64_t off = (t * 7919 + round * 613) % (data.size() - out.size());
        shared.CopyToBuffer(out.data(), off, out.size());
        if (out != data.substr(off, out.size())) ++wrong;
        if (shared.MakeClone(off, 100)->ToString() != data.substr(off, 100)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace velantra
