/*
 * Keeps a byte sequence as a linked list of buckets, each naming a region inside a
 * reference-counted block, so ranges are cloned, joined and cut by moving or copying bucket
 * descriptions instead of bytes. Offsets are resolved by FindBucket, which can start from a hint
 * left by the previous lookup. Code that changes the list keeps num_buckets_ and size_ in step
 * with it and clears the hint when boundaries move. Bytes in a stored block are written only while
 * nobody else shares it. An Accessor caches a position in the list, so changing the buffer's
 * layout can leave it stale.
 */
#include "open_util/base/zero_copy_buffer.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "open_util/base/string_util.h"

DEFINE_int32(zero_copy_buffer_page_size, 4096,
             "Page size used in the ZeroCopyBuffer class when physical pages "
             "are added to it implicitly.");
DEFINE_int32(zero_copy_buffer_page_size_max_scale_factor, 4,
             "When reading data from socket, the maximum page size scale "
             "factor that can be used. Set it to 1 or less to disable "
             "variable page size.");
DEFINE_bool(zero_copy_buffer_use_zstd_recommeneded_buffer_size, false,
            "Use the buffer size recommended by ZSTD manual.");
DEFINE_int32(zero_copy_buffer_inject_parital_read_one_in_chance, 0,
             "If set to a positive value, the ReadFromDescriptor method will "
             "randomly inject partial reads with 1/N chance. This is only "
             "relevant in QA mode.");
DEFINE_int32(zero_copy_buffer_snappy_alloc_size, 1048576,
             "The maximum memory that is allocated initially when compressing "
             "a zcbuf using snappy.");

namespace velantra {

namespace internal {

// Built on first use and never freed, so its page size is fixed by the flag's value at that
// moment. Zero-filled buffers share this one block and other methods recognise it by its data
// pointer. The reference held here keeps use_count above 1 for every other holder, which stops
// Insert and Replace from writing into it.
const ZeroCopyBuffer* zero_data_zbuf() {
  static const ZeroCopyBuffer* const zbuf = [] {
    const int64_t page = std::max(FLAGS_zero_copy_buffer_page_size, 1);
    char* mem = static_cast<char*>(std::calloc(page, 1));
    CHECK(mem);
    auto cbuf = std::make_shared<ContiguousBuffer>(0);
    cbuf->Reset(mem, page);
    auto* buf = new ZeroCopyBuffer();
    buf->Append(std::move(cbuf));
    return buf;
  }();
  return zbuf;
}

// Tests the upper bound only; the signs of offset and len are left to the caller. A violation ends
// the process.
void CheckSumLE(int64_t offset, int64_t len, int64_t limit,
                const char* condition) {
  // Checked without overflowing: a huge length must not wrap past the check.
  int64_t end;
  if (__builtin_add_overflow(offset, len, &end) || end > limit) {
    LOG(FATAL) << "Check failed: " << condition << " (" << offset << " + "
               << len << " vs. " << limit << ")";
  }
}

}  // namespace internal

namespace {

const ContiguousBuffer* ZeroBlock() {
  return internal::zero_data_zbuf()->bucket_list().front().cbuf.get();
}

// The floor of 1 matters to Insert, whose loop advances by at most one block's capacity and would
// make no progress with empty blocks.
int64_t PageSize() { return std::max(FLAGS_zero_copy_buffer_page_size, 1); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and whole-buffer operations.

ZeroCopyBuffer::ZeroCopyBuffer(int64_t length) {
  // A zero or negative length gives an empty buffer.
  if (length <= 0) return;
  const ZeroCopyBuffer* zero = internal::zero_data_zbuf();
  while (size_ < length) Append(*zero);
  // Whole zero pages were appended, so the surplus is trimmed. With 4096-byte pages a length of
  // 10000 takes three pages, 12288 bytes, and 2288 are erased from the end.
  Erase(length, size_ - length);
}

ZeroCopyBuffer::ZeroCopyBuffer(ZeroCopyBuffer&& other) noexcept
    : bucket_list_(std::move(other.bucket_list_)),
      num_buckets_(other.num_buckets_),
      size_(other.size_) {
  // A moved-from list is only guaranteed to be valid, so it is emptied explicitly to agree with
  // the zero counts below.
  other.bucket_list_.clear();
  other.num_buckets_ = 0;
  other.size_ = 0;
  // The old hint refers to a node that now belongs to this buffer's list.
  other.ClearHint();
}

ZeroCopyBuffer& ZeroCopyBuffer::operator=(ZeroCopyBuffer&& other) noexcept {
  if (this == &other) return *this;
  // Emptied first, so the swap leaves other with an empty list that matches the zero counts it is
  // given.
  Clear();
  bucket_list_.swap(other.bucket_list_);
  num_buckets_ = other.num_buckets_;
  size_ = other.size_;
  other.num_buckets_ = 0;
  other.size_ = 0;
  other.ClearHint();
  return *this;
}

void ZeroCopyBuffer::Swap(ZeroCopyBuffer* other) {
  bucket_list_.swap(other->bucket_list_);
  std::swap(num_buckets_, other->num_buckets_);
  std::swap(size_, other->size_);
  // Iterators stay with their nodes in a swap, so each saved hint would now point into the other
  // buffer's list.
  ClearHint();
  other->ClearHint();
}

void ZeroCopyBuffer::Clear() {
  ClearHint();
  bucket_list_.clear();
  num_buckets_ = 0;
  size_ = 0;
}

ZeroCopyBuffer::Ptr ZeroCopyBuffer::FromString(std::string str) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  buf->Append(std::move(str));
  return buf;
}

ZeroCopyBuffer::Ptr ZeroCopyBuffer::MakeClone(int64_t offset,
                                              int64_t length) const {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  MakeClone(buf.get(), offset, length);
  return buf;
}

void ZeroCopyBuffer::MakeClone(ZeroCopyBuffer* target, int64_t zcbuf_offset,
                               int64_t len) const {
  // A negative len means up to the end. An offset beyond the end leaves it negative, which the
  // next check catches: size 10 and offset 12 give -2.
  if (len < 0) len = size_ - zcbuf_offset;
  CHECK_GE(len, 0);
  internal::CheckSumLE(zcbuf_offset, len, size_, "zcbuf_offset + len <= size_");
  // The target is emptied before this buffer is read, so it must be a different object.
  target->Clear();
  target->Append(*this, zcbuf_offset, len);
}

ZeroCopyBuffer::Ptr ZeroCopyBuffer::Extract(int64_t offset, int64_t length) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  // Whole buckets move over to the new buffer; a bucket cut by the range ends up with its block
  // shared by both.
  Erase(offset, length, buf.get());
  return buf;
}

ZeroCopyBuffer::Ptr ZeroCopyBuffer::MakeDeepCopy() const {
  auto copy = std::make_shared<ZeroCopyBuffer>();
  copy->num_buckets_ = num_buckets_;
  copy->size_ = size_;
  const ContiguousBuffer* zero = ZeroBlock();
  // Keyed by block address, so buckets that share a block in the source also share one copy, and a
  // block is duplicated only once however many regions point into it.
  std::unordered_map<const char*, std::shared_ptr<ContiguousBuffer>> copies;
  for (const Bucket& bucket : bucket_list_) {
    const ContiguousBuffer* old_block = bucket.cbuf.get();
    auto [it, inserted] = copies.try_emplace(old_block->data());
    if (inserted) {
      // The common zero page is kept shared, so zero-filled stretches cost no new memory and
      // IsZeroFilled still recognises them by address.
      if (old_block->data() == zero->data()) {
        it->second = bucket.cbuf;
      } else {
        it->second = std::make_shared<ContiguousBuffer>(old_block->size());
        if (old_block->size() > 0) {
          std::memcpy(it->second->data(), old_block->data(),
                      old_block->size());
        }
      }
    }
    // The region keeps its distance from the start of the block: one that began 100 bytes in
    // begins 100 bytes into the copy.
    char* start =
        it->second->data() + (bucket.cbuf_region.first - old_block->data());
    copy->bucket_list_.push_back({it->second, {start, bucket.cbuf_region.second}});
  }
  return copy;
}

// ---------------------------------------------------------------------------
// Internal bucket operations.

namespace {

// Returns the bucket that holds offset together with the offset of its first byte, or the list's
// end and size when offset equals size. hint_offset must be the start of the hint's bucket, or
// size when the hint is the end. With buckets of 10, 20 and 30 bytes and a hint at the front,
// offset 35 is 35 bytes from the hint but 25 from the end, so the walk goes back from 60 to 30 and
// returns the third bucket.
template <typename List, typename Iter>
std::pair<Iter, int64_t> FindBucketIn(List& list, int64_t size, int64_t offset,
                                      Iter hint, int64_t hint_offset) {
  CHECK_GE(offset, 0);
  CHECK_LE(offset, size);
  if (offset == size) return {list.end(), size};
  Iter b = hint;
  int64_t start = hint_offset;
  // The hint is dropped when the nearer end of the buffer is closer to offset than the hint is.
  if (std::abs(offset - hint_offset) > std::min(size - offset, offset)) {
    if (offset < size / 2) {
      b = list.begin();
      start = 0;
    } else {
      b = list.end();
      start = size;
    }
  }
  if (offset >= start && b != list.end()) {
    while (offset >= start + b->cbuf_region.second) {
      start += b->cbuf_region.second;
      ++b;
    }
    return {b, start};
  }
  // Backward walk.
  while (true) {
    if (b == list.begin()) return {b, start};
    --b;
    start -= b->cbuf_region.second;
    CHECK_GE(start, 0) << "trailing_size >= 0";
    if (offset >= start) return {b, start};
  }
}

}  // namespace

std::pair<ZeroCopyBuffer::BucketList::iterator, int64_t>
ZeroCopyBuffer::FindBucket(int64_t offset, BucketList::iterator hint,
                           int64_t hint_offset) {
  return FindBucketIn<BucketList, BucketList::iterator>(
      bucket_list_, size_, offset, hint, hint_offset);
}

std::pair<ZeroCopyBuffer::BucketList::const_iterator, int64_t>
ZeroCopyBuffer::FindBucket(int64_t offset, BucketList::const_iterator hint,
                           int64_t hint_offset) const {
  return FindBucketIn<const BucketList, BucketList::const_iterator>(
      bucket_list_, size_, offset, hint, hint_offset);
}

namespace {
// Few buckets are walked faster than the hint is kept.
constexpr int64_t kMinBucketsForHint = 8;
}  // namespace

// Reader half of a sequence lock: an odd counter means a save is under way, and a counter that
// changed during the two loads means they may not belong together. On failure the outputs may
// already have been overwritten, so the caller must reset them.
bool ZeroCopyBuffer::LoadHint(BucketList::const_iterator* bucket,
                              int64_t* start) const {
  if (num_buckets_ < kMinBucketsForHint) return false;
  const uint32_t seq = hint_.seq.load(std::memory_order_acquire);
  if (seq & 1) return false;
  *bucket = hint_.bucket.load(std::memory_order_relaxed);
  *start = hint_.start.load(std::memory_order_relaxed);
  // Keeps the two loads above from moving past the second read of the counter, which would defeat
  // the comparison.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (hint_.seq.load(std::memory_order_relaxed) != seq) return false;
  // A start outside the buffer counts as having no hint.
  return *start >= 0 && *start < size_;
}

// Writer half of the sequence lock. It is const because lookups by readers save hints too,
// possibly from several threads at once. A save that meets another is simply dropped, since a hint
// affects speed and not results.
void ZeroCopyBuffer::SaveHint(BucketList::const_iterator bucket,
                              int64_t start) const {
  if (num_buckets_ < kMinBucketsForHint || bucket == bucket_list_.end()) return;
  uint32_t seq = hint_.seq.load(std::memory_order_relaxed);
  if ((seq & 1) || !hint_.seq.compare_exchange_strong(
                       seq, seq + 1, std::memory_order_relaxed)) {
    return;  // another reader is saving its own
  }
  // Orders the odd counter before the two stores below, so a reader that sees a new value also
  // sees that the counter has changed.
  std::atomic_thread_fence(std::memory_order_release);
  hint_.bucket.store(bucket, std::memory_order_relaxed);
  hint_.start.store(start, std::memory_order_relaxed);
  // The counter becomes even again and publishes the pair. It is 2 higher than before, so a reader
  // that began earlier notices.
  hint_.seq.store(seq + 2, std::memory_order_release);
}

// Lookups that move steadily through the buffer stay cheap, because each one starts from the
// bucket the last one found.
std::pair<ZeroCopyBuffer::BucketList::const_iterator, int64_t>
ZeroCopyBuffer::FindBucket(int64_t offset) const {
  BucketList::const_iterator hint = bucket_list_.begin();
  int64_t hint_start = 0;
  if (!LoadHint(&hint, &hint_start)) {
    // LoadHint may have stored a mismatched pair before it gave up, so both values go back to the
    // front of the list.
    hint = bucket_list_.begin();
    hint_start = 0;
  }
  auto found = FindBucket(offset, hint, hint_start);
  SaveHint(found.first, found.second);
  return found;
}

// Runs the const search, so the hint is used and saved here too. Erasing an empty range removes
// nothing and yields the mutable iterator.
std::pair<ZeroCopyBuffer::BucketList::iterator, int64_t>
ZeroCopyBuffer::FindBucket(int64_t offset) {
  auto [b, start] = std::as_const(*this).FindBucket(offset);
  // A const position turned into a mutable one in O(1).
  return {bucket_list_.erase(b, b), start};
}

// Puts a new bucket with the first left_split_len bytes in front, while the iterator passed in
// stays valid and now names the remainder. Splitting 10 bytes at 4 leaves the iterator on the last
// 6. size_ does not change, but both halves now share the block, so neither offers free space any
// longer. The caller passes a length above zero so that no empty bucket arises.
void ZeroCopyBuffer::SplitBucket(BucketList::iterator bucket,
                                 int64_t left_split_len) {
  CHECK_LT(left_split_len, bucket->cbuf_region.second);
  ClearHint();
  bucket_list_.insert(bucket,
                      {bucket->cbuf, {bucket->cbuf_region.first, left_split_len}});
  bucket->cbuf_region.first += left_split_len;
  bucket->cbuf_region.second -= left_split_len;
  ++num_buckets_;
}

// Counts the unused bytes of the block before or after the region. A shared block offers none,
// since another holder may be using those bytes. In a 4096-byte block with a region of 1000 bytes
// starting at 100, the front has 100 bytes and the back 2996.
int64_t ZeroCopyBuffer::FetchFreeSpace(const Bucket& bucket, bool front) {
  if (bucket.cbuf.use_count() > 1 || bucket.cbuf->SharedOutside()) return 0;
  const int64_t front_room = bucket.cbuf_region.first - bucket.cbuf->data();
  if (front) return front_room;
  return bucket.cbuf->size() - (front_room + bucket.cbuf_region.second);
}

// cbuf_offset counts from the start of the block, not of the region. The written range must fit in
// the block and touch or overlap the region, because the region grows to span both. Writing 50
// bytes at 1100 next to a region covering 100 to 1100 extends it to 1150 and adds 50 to size_.
// Callers make sure beforehand that the block is not shared.
void ZeroCopyBuffer::WriteToBucket(BucketList::iterator bucket,
                                   int64_t cbuf_offset, const char* data,
                                   int64_t length) {
  if (length == 0) return;
  char* dest = bucket->cbuf->data() + cbuf_offset;
  std::memcpy(dest, data, length);
  char* region_start = bucket->cbuf_region.first;
  char* region_end = region_start + bucket->cbuf_region.second;
  char* new_start = std::min(region_start, dest);
  char* new_end = std::max(region_end, dest + length);
  const int64_t new_length = new_end - new_start;
  // An overwrite inside the region (Replace) moves no bucket boundary.
  if (new_start != region_start || new_end != region_end) ClearHint();
  size_ += new_length - bucket->cbuf_region.second;
  bucket->cbuf_region = {new_start, new_length};
}

// Takes the whole free room of the first or last bucket into the buffer and returns it for the
// caller to fill. size_ already counts these bytes on return, although nothing has been written to
// them yet. An empty buffer, a shared block or a full one gives a null pointer and 0.
std::pair<char*, int64_t> ZeroCopyBuffer::Stretch(bool front) {
  if (bucket_list_.empty()) return {nullptr, 0};
  Bucket& bucket = front ? bucket_list_.front() : bucket_list_.back();
  const int64_t room = FetchFreeSpace(bucket, front);
  if (room == 0) return {nullptr, 0};
  ClearHint();
  size_ += room;
  if (front) {
    bucket.cbuf_region.first -= room;
    bucket.cbuf_region.second += room;
    return {bucket.cbuf_region.first, room};
  }
  char* added = bucket.cbuf_region.first + bucket.cbuf_region.second;
  bucket.cbuf_region.second += room;
  return {added, room};
}

void ZeroCopyBuffer::PushBackBucket(std::shared_ptr<ContiguousBuffer> cbuf,
                                    char* start, int64_t length) {
  ClearHint();
  bucket_list_.push_back({std::move(cbuf), {start, length}});
  ++num_buckets_;
  size_ += length;
}

// ---------------------------------------------------------------------------
// Adding bytes.

void ZeroCopyBuffer::Insert(int64_t zcbuf_offset,
                            std::shared_ptr<ContiguousBuffer> cbuf,
                            int64_t cbuf_offset, int64_t cbuf_len) {
  CHECK_LE(zcbuf_offset, size_);
  // The caller must hand over its only reference, because later insertions may write into the
  // spare room of the block.
  CHECK_EQ(cbuf.use_count(), 1) << "cbuf.use_count() == 1";
  // A negative length takes everything from cbuf_offset to the end of the block.
  if (cbuf_len < 0) {
    cbuf_len = cbuf->size() - cbuf_offset;
  } else {
    internal::CheckSumLE(cbuf_offset, cbuf_len, cbuf->size(),
                         "cbuf_offset + cbuf_len <= bucket.cbuf->size()");
  }
  // A region outside the block would read and write foreign memory.
  CHECK_GE(cbuf_offset, 0);
  CHECK_GE(cbuf_len, 0);
  // An empty region adds nothing, which keeps zero-length buckets out of the list.
  if (cbuf_len == 0) return;
  char* start = cbuf->data() + cbuf_offset;
  Bucket bucket{std::move(cbuf), {start, cbuf_len}};
  if (zcbuf_offset == size_) {
    bucket_list_.push_back(std::move(bucket));
  } else if (zcbuf_offset == 0) {
    bucket_list_.push_front(std::move(bucket));
  } else {
    auto [liter, start_offset] = FindBucket(zcbuf_offset);
    CHECK(liter != bucket_list_.end());
    // When the position falls inside a bucket, the split makes liter begin exactly there, so
    // inserting before it puts the new bytes in the right place.
    if (zcbuf_offset > start_offset) {
      const int64_t left_split_len = zcbuf_offset - start_offset;
      CHECK_GT(left_split_len, 0);
      SplitBucket(liter, left_split_len);
    }
    bucket_list_.insert(liter, std::move(bucket));
  }
  // SplitBucket has counted its own extra bucket, so only the new one is added here.
  ++num_buckets_;
  size_ += cbuf_len;
  ClearHint();
}

void ZeroCopyBuffer::Insert(int64_t zcbuf_offset, const char* data,
                            int64_t len) {
  CHECK_LE(zcbuf_offset, size_);
  if (len == 0) return;
  const int64_t expected_size = size_ + len;
  auto [b, start] = FindBucket(zcbuf_offset);
  // On a bucket boundary, free room in the neighbours is used before any block is allocated. For
  // 100 bytes with 30 free behind the previous bucket and 20 free before the next, the first 30
  // and the last 20 go there, and the middle 50 are left for new blocks.
  if (zcbuf_offset == start) {
    if (b != bucket_list_.begin()) {
      auto prev = std::prev(b);
      const int64_t m = std::min(len, FetchFreeSpace(*prev, /*front=*/false));
      if (m > 0) {
        const int64_t block_offset = prev->cbuf_region.first -
                                     prev->cbuf->data() +
                                     prev->cbuf_region.second;
        WriteToBucket(prev, block_offset, data, m);
        data += m;
        len -= m;
        // The insertion point moves past the bytes just written, since they now lie in front of
        // it.
        zcbuf_offset += m;
      }
    }
    if (b != bucket_list_.end() && len > 0) {
      const int64_t m = std::min(len, FetchFreeSpace(*b, /*front=*/true));
      if (m > 0) {
        const int64_t block_offset =
            b->cbuf_region.first - b->cbuf->data() - m;
        // Takes the end of the data, so the bytes still to be placed stay contiguous. zcbuf_offset
        // does not move because these bytes lie behind it.
        WriteToBucket(b, block_offset, data + len - m, m);
        len -= m;
      }
    }
  }
  const int64_t page = PageSize();
  while (len > 0) {
    auto cbuf = std::make_shared<ContiguousBuffer>(page);
    const int64_t capacity = cbuf->size();
    const int64_t k = std::min(len, capacity);
    int64_t block_offset;
    const char* src;
    bool advance = true;
    if (size_ > 0 && zcbuf_offset == 0) {
      // Prepending: fill the block from its end, leaving front room.
      block_offset = capacity - k;
      src = data + len - k;
      advance = false;
    } else if (size_ > 0 && zcbuf_offset == size_) {
      // Appending: fill from the start, leaving back room.
      block_offset = 0;
      src = data;
    } else {
      // A first or middle piece is centred so both directions can grow.
      block_offset = (capacity - k) / 2;
      const auto base = reinterpret_cast<uintptr_t>(cbuf->data());
      // Rounds the start address down to a multiple of 8. For 100 bytes in an aligned 4096-byte
      // block, 1998 becomes 1992. The test below keeps the start from slipping in front of the
      // block.
      const uintptr_t aligned = (base + block_offset) & ~uintptr_t{7};
      if (aligned >= base) block_offset = aligned - base;
      src = data;
    }
    std::memcpy(cbuf->data() + block_offset, src, k);
    // The block is filled before it is handed over, and the move leaves the single reference that
    // the other Insert demands.
    Insert(zcbuf_offset, std::move(cbuf), block_offset, k);
    if (advance) {
      data += k;
      zcbuf_offset += k;
    }
    len -= k;
  }
  CHECK_EQ(expected_size, size_);
}

void ZeroCopyBuffer::Append(std::string str) {
  if (str.empty()) return;
  auto cbuf = std::make_shared<ContiguousBuffer>(0);
  // The string becomes one block of its own whatever its length, instead of being cut into pages.
  cbuf->Reset(std::move(str));
  Insert(size_, std::move(cbuf), 0, -1);
}

void ZeroCopyBuffer::Append(ZeroCopyBuffer&& other) {
  // Splicing the list onto itself and adding its counts again would corrupt both, so moving a
  // buffer into itself does nothing.
  if (&other == this) return;
  ClearHint();
  other.ClearHint();
  bucket_list_.splice(bucket_list_.end(), other.bucket_list_);
  num_buckets_ += other.num_buckets_;
  size_ += other.size_;
  other.num_buckets_ = 0;
  other.size_ = 0;
}

// Copies of the bucket descriptions of a range of `zcbuf` (block pointers
// shared), trimmed to the range.
ZeroCopyBuffer::BucketList ZeroCopyBuffer::CopyBuckets(
    const ZeroCopyBuffer& zcbuf, int64_t zcbuf_offset, int64_t len) {
  // len must be at least 1, because the end bucket is found through the range's last byte. The
  // second search starts from the first result, so short ranges need few steps.
  auto [start_liter, fs] = zcbuf.FindBucket(zcbuf_offset);
  CHECK(start_liter != zcbuf.bucket_list_.end());
  auto [end_liter, ls] =
      zcbuf.FindBucket(zcbuf_offset + len - 1, start_liter, fs);
  CHECK(end_liter != zcbuf.bucket_list_.end());
  BucketList copies;
  for (auto it = start_liter;; ++it) {
    Bucket& copy = copies.emplace_back(*it);
    if (it == start_liter) {
      // With buckets of 10, 20 and 30 bytes, a range of 20 bytes from offset 5 cuts 5 bytes off
      // the front of the first copy here. The step below cuts 5 off the back of the second,
      // leaving 5 and 15.
      const int64_t trim = zcbuf_offset - fs;
      copy.cbuf_region.first += trim;
      copy.cbuf_region.second -= trim;
    }
    if (it == end_liter) {
      // Measured with the source bucket's full length, not the copy's, so the result is also right
      // when the first and last bucket are the same and the front has already been trimmed.
      copy.cbuf_region.second -=
          ls + it->cbuf_region.second - (zcbuf_offset + len);
      break;
    }
  }
  // Leaves the hint at the end of the range, which suits a caller that copies one range after
  // another.
  zcbuf.SaveHint(end_liter, ls);
  return copies;
}

void ZeroCopyBuffer::Append(const ZeroCopyBuffer& zcbuf, int64_t zcbuf_offset,
                            int64_t len) {
  SpliceShared(zcbuf, zcbuf_offset, len, /*at_end=*/true);
}

void ZeroCopyBuffer::Prepend(const ZeroCopyBuffer& zcbuf, int64_t zcbuf_offset,
                             int64_t len) {
  SpliceShared(zcbuf, zcbuf_offset, len, /*at_end=*/false);
}

void ZeroCopyBuffer::SpliceShared(const ZeroCopyBuffer& zcbuf,
                                  int64_t zcbuf_offset, int64_t len,
                                  bool at_end) {
  if (len < 0) {
    len = zcbuf.size() - zcbuf_offset;
    CHECK_GE(len, 0);
  }
  internal::CheckSumLE(zcbuf_offset, len, zcbuf.size(),
                       "zcbuf_offset + len <= zcbuf.size()");
  if (len == 0) return;
  const int64_t expected_size = size_ + len;
  // Copied first, so appending a buffer to itself is safe.
  BucketList copies = CopyBuckets(zcbuf, zcbuf_offset, len);
  ClearHint();
  // Counted before the splice, which empties copies.
  num_buckets_ += copies.size();
  size_ += len;
  bucket_list_.splice(at_end ? bucket_list_.end() : bucket_list_.begin(), copies);
  CHECK_EQ(size_, expected_size);
}

void ZeroCopyBuffer::Append(Accessor* ac, int64_t len) {
  if (len < 1) return;
  CHECK(ac);
  internal::CheckSumLE(ac->zcbuf_offset_, len, ac->zcbuf_->size(),
                       "ac->zcbuf_offset_ + len <= ac->zcbuf_->size()");
  CHECK(ac->bucket_iter_ != ac->zcbuf_->bucket_list_.end())
      << "start_liter != ac->zcbuf_->bucket_list_.end()";
  const int64_t target = size_ + len;
  ClearHint();
  auto it = ac->bucket_iter_;
  // Only the first bucket is entered part way, at the accessor's position; trim is 0 for the later
  // ones. The accessor itself is not moved.
  int64_t trim = ac->zcbuf_offset_ - ac->bucket_offset_;
  while (size_ < target) {
    Bucket copy = *it;
    copy.cbuf_region.first += trim;
    copy.cbuf_region.second -= trim;
    trim = 0;
    // Bytes of this bucket beyond the target. With 10 of 25 bytes taken and a bucket of 20 next,
    // the excess is 5 and 15 are kept.
    const int64_t excess = size_ + copy.cbuf_region.second - target;
    if (excess > 0) copy.cbuf_region.second -= excess;
    size_ += copy.cbuf_region.second;
    ++num_buckets_;
    bucket_list_.push_back(std::move(copy));
    ++it;
  }
}

// ---------------------------------------------------------------------------
// Changing and removing bytes.

void ZeroCopyBuffer::Erase(int64_t zcbuf_offset, int64_t len,
                           ZeroCopyBuffer* receiver) {
  internal::CheckSumLE(zcbuf_offset, len, size_, "zcbuf_offset + len <= size_");
  if (len == 0) return;
  CHECK_GT(len, 0);
  CHECK(receiver != this);
  const int64_t expected_size = size_ - len;
  auto [b, s] = FindBucket(zcbuf_offset);
  CHECK(b != bucket_list_.end());
  ClearHint();
  if (receiver) receiver->ClearHint();
  if (zcbuf_offset > s) {
    const int64_t w = zcbuf_offset - s;
    // The range lies strictly inside one bucket. After the split b begins at the first byte to
    // erase, and the last step of this method trims those bytes from its front.
    if (zcbuf_offset + len < s + b->cbuf_region.second) {
      SplitBucket(b, w);
    } else {
      // The range runs to the end of this bucket or further, so its tail is cut off and the walk
      // continues with the next one. Erasing 20 bytes at 5 from buckets of 10, 20 and 30 cuts 5
      // here and leaves 15 for the front of the second.
      const int64_t tail = b->cbuf_region.second - w;
      if (receiver) {
        receiver->PushBackBucket(b->cbuf, b->cbuf_region.first + w, tail);
      }
      size_ -= tail;
      len -= tail;
      CHECK_GE(len, 0);
      b->cbuf_region.second = w;
      ++b;
    }
  }
  // len is tested first because b may be the end of the list once everything has been removed.
  while (len > 0 && b->cbuf_region.second <= len) {
    const int64_t blen = b->cbuf_region.second;
    size_ -= blen;
    len -= blen;
    // Fetched before the node moves, since afterwards its successor would be looked up in the
    // receiver's list.
    auto next = std::next(b);
    if (receiver) {
      receiver->bucket_list_.splice(receiver->bucket_list_.end(), bucket_list_,
                                    b);
      ++receiver->num_buckets_;
      receiver->size_ += blen;
    } else {
      bucket_list_.erase(b);
    }
    --num_buckets_;
    b = next;
  }
  if (len > 0) {
    // The receiver gets the removed head and this buffer keeps the rest, so the block is shared
    // from now on and neither side writes into it without copying.
    if (receiver) receiver->PushBackBucket(b->cbuf, b->cbuf_region.first, len);
    b->cbuf_region.first += len;
    b->cbuf_region.second -= len;
    size_ -= len;
  }
  CHECK_EQ(expected_size, size_);
}

void ZeroCopyBuffer::Replace(int64_t zcbuf_offset, const char* data,
                             int64_t data_len) {
  internal::CheckSumLE(zcbuf_offset, data_len, size_,
                       "zcbuf_offset + data_len <= size_");
  if (data_len == 0) return;
  auto [b, s] = FindBucket(zcbuf_offset);
  int64_t p = zcbuf_offset;
  while (data_len > 0) {
    CHECK(b != bucket_list_.end());
    if (b->cbuf.use_count() > 1 || b->cbuf->SharedOutside()) {
      // Copy on write: the other holders keep the old block.
      auto copy = std::make_shared<ContiguousBuffer>(b->cbuf->size());
      if (b->cbuf->size() > 0) {
        std::memcpy(copy->data(), b->cbuf->data(), b->cbuf->size());
      }
      // Computed while b->cbuf still names the old block, because the region's distance from that
      // block's start is needed.
      b->cbuf_region.first = copy->data() + (b->cbuf_region.first - b->cbuf->data());
      b->cbuf = std::move(copy);
    }
    // Stops at the bucket's end. Replacing 10 bytes at offset 5 in buckets of 10 and 20 writes 5
    // bytes into each.
    const int64_t k = std::min(data_len, s + b->cbuf_region.second - p);
    WriteToBucket(b, b->cbuf_region.first - b->cbuf->data() + (p - s), data, k);
    // From the second bucket on, writing starts at the bucket's first byte, so p and s are equal.
    p = s + b->cbuf_region.second;
    data += k;
    data_len -= k;
    s = p;
    ++b;
  }
}

// ---------------------------------------------------------------------------
// Inspection.

int64_t ZeroCopyBuffer::LargestContiguousBufferSize() const {
  int64_t largest = 0;
  for (const Bucket& bucket : bucket_list_) {
    // Measures whole blocks, including bytes outside the region, so a small slice of a large block
    // counts in full.
    largest = std::max(largest, bucket.cbuf->size());
  }
  return largest;
}

bool ZeroCopyBuffer::IsZeroFilled() const {
  const auto& zero_region = internal::zero_data_zbuf()->bucket_list().front().cbuf_region;
  for (const Bucket& bucket : bucket_list_) {
    const char* p = bucket.cbuf_region.first;
    int64_t left = bucket.cbuf_region.second;
    // Regions in the common zero page need no comparison. The others are compared in steps no
    // longer than that page; an empty buffer counts as zero-filled.
    if (bucket.cbuf->data() == zero_region.first) continue;
    while (left > 0) {
      const int64_t k = std::min(left, zero_region.second);
      if (std::memcmp(p, zero_region.first, k) != 0) return false;
      p += k;
      left -= k;
    }
  }
  return true;
}

void ZeroCopyBuffer::GetMemoryUsageByCbufs(
    CbufMemoryUsageTracker* mem_usage_tracker) const {
  CHECK(mem_usage_tracker);
  const char* zero = ZeroBlock()->data();
  for (const Bucket& bucket : bucket_list_) {
    // The zero page is shared by the whole process, so it is not charged to this buffer. Any other
    // block is reported once per bucket that refers to it.
    if (bucket.cbuf->data() == zero) continue;
    mem_usage_tracker->AddContiguousBuffer(bucket.cbuf);
  }
}

std::string ZeroCopyBuffer::TakeString() {
  std::string out;
  if (num_buckets_ == 1) {
    Bucket& bucket = bucket_list_.front();
    ContiguousBuffer* cbuf = bucket.cbuf.get();
    // Takes the string out of the block without the general copy when the block is unshared and
    // the region starts at its first byte. cbuf->TakeString comes last because it alone changes
    // the block, and the other conditions must hold by then.
    if (bucket.cbuf.use_count() == 1 && !cbuf->SharedOutside() &&
        bucket.cbuf_region.first == cbuf->data() && bucket.cbuf_region.second <= cbuf->size() &&
        cbuf->TakeString(&out)) {
      // Cuts off bytes behind the region. This precedes Clear, which destroys the bucket that the
      // reference names.
      out.resize(bucket.cbuf_region.second);
      Clear();
      return out;
    }
  }
  out = ToString();
  Clear();
  return out;
}

std::string ZeroCopyBuffer::ToString() const {
  return Accessor(this).FetchString(-1);
}

std::string ZeroCopyBuffer::ToDebugString(int64_t max_length) const {
  // The limit counts raw bytes, so the escaped text can be longer.
  return CEscape(Accessor(this).FetchString(max_length));
}

void ZeroCopyBuffer::CopyToBuffer(char* dest, int64_t zcbuf_offset,
                                  int64_t len) const {
  if (len < 0) {
    len = size_ - zcbuf_offset;
    CHECK_GE(len, 0);
  }
  internal::CheckSumLE(zcbuf_offset, len, size_, "zcbuf_offset + len <= size_");
  if (len == 0) return;
  auto [b, start] = FindBucket(zcbuf_offset);
  int64_t within = zcbuf_offset - start;
  for (;;) {
    CHECK(b != bucket_list_.end());
    const int64_t k = std::min(len, b->cbuf_region.second - within);
    std::memcpy(dest, b->cbuf_region.first + within, k);
    dest += k;
    len -= k;
    // Leaves before stepping on, so b and start still describe the last bucket read and can be
    // saved as the hint.
    if (len == 0) break;
    start += b->cbuf_region.second;
    ++b;
    within = 0;
  }
  // The next read by offset most likely starts where this one ended.
  SaveHint(b, start);
}

std::shared_ptr<ZeroCopyBuffer::Accessor> ZeroCopyBuffer::MakeAccessor() const {
  // The accessor keeps a plain pointer to this buffer, so the buffer must outlive it.
  return std::make_shared<Accessor>(this);
}

// ---------------------------------------------------------------------------
// Accessor.

ZeroCopyBuffer::Accessor::Accessor(const ZeroCopyBuffer* zcbuf)
    : zcbuf_(zcbuf), bucket_iter_(zcbuf->bucket_list_.begin()) {
  ComputeOffsetRegion();
}

// Derives the readable rest of the current bucket and has to follow each change of position. At
// offset 15 in a bucket of 20 bytes that starts at 10, it is the 15 bytes from the sixth on. At
// the end of the buffer it is a null pointer and 0.
void ZeroCopyBuffer::Accessor::ComputeOffsetRegion() {
  if (bucket_iter_ == zcbuf_->bucket_list_.end()) {
    offset_region_ = {nullptr, 0};
    return;
  }
  const int64_t within = zcbuf_offset_ - bucket_offset_;
  const int64_t len = bucket_iter_->cbuf_region.second - within;
  if (len == 0) {
    offset_region_ = {nullptr, 0};
    return;
  }
  CHECK_GT(len, 0) << "offset_region_.second > 0";
  offset_region_ = {bucket_iter_->cbuf_region.first + within, len};
}

// Tries the current bucket, then its direct neighbour, and searches only if both fail, so stepping
// through the buffer needs no lookup. The search starts from the accessor's own position and
// leaves the buffer's shared hint alone.
void ZeroCopyBuffer::Accessor::Seek(int64_t new_offset) {
  CHECK_LE(new_offset, zcbuf_->size_);
  CHECK_GE(new_offset, 0);
  const auto end = zcbuf_->bucket_list_.end();
  if (new_offset == zcbuf_->size_) {
    // At the end the iterator is the list's end and bucket_offset_ equals the size, so a later
    // step backwards can subtract the last bucket's length as usual.
    bucket_offset_ = new_offset;
    zcbuf_offset_ = new_offset;
    bucket_iter_ = end;
    offset_region_ = {nullptr, 0};
    return;
  }
  bool found = false;
  if (bucket_iter_ != end && new_offset >= bucket_offset_ &&
      new_offset < bucket_offset_ + bucket_iter_->cbuf_region.second) {
    found = true;
  } else if (bucket_iter_ != end && new_offset >= bucket_offset_) {
    auto next = std::next(bucket_iter_);
    const int64_t next_start = bucket_offset_ + bucket_iter_->cbuf_region.second;
    if (next != end && new_offset < next_start + next->cbuf_region.second) {
      bucket_iter_ = next;
      bucket_offset_ = next_start;
      found = true;
    }
  } else if (new_offset < bucket_offset_ &&
             bucket_iter_ != zcbuf_->bucket_list_.begin()) {
    auto prev = std::prev(bucket_iter_);
    const int64_t prev_start = bucket_offset_ - prev->cbuf_region.second;
    if (new_offset >= prev_start) {
      bucket_iter_ = prev;
      bucket_offset_ = prev_start;
      found = true;
    }
  }
  if (!found) {
    std::tie(bucket_iter_, bucket_offset_) =
        zcbuf_->FindBucket(new_offset, bucket_iter_, bucket_offset_);
  }
  zcbuf_offset_ = new_offset;
  ComputeOffsetRegion();
}

// Moves the accessor to the start of the next bucket, skipping what was unread in the current one.
// The result refers to a member, so it changes with the next move.
const std::pair<const char*, int64_t>& ZeroCopyBuffer::Accessor::PeekNext() {
  if (bucket_iter_ == zcbuf_->bucket_list_.end()) return offset_region_;
  bucket_offset_ += bucket_iter_->cbuf_region.second;
  zcbuf_offset_ = bucket_offset_;
  ++bucket_iter_;
  ComputeOffsetRegion();
  return offset_region_;
}

char ZeroCopyBuffer::Accessor::Pop() {
  CHECK_LT(zcbuf_offset_, zcbuf_->size_);
  // Read before Seek, which replaces offset_region_.
  const char c = *offset_region_.first;
  Seek(zcbuf_offset_ + 1);
  return c;
}

// Returns a pointer straight into the block when count bytes lie together, and otherwise gathers
// them in scratch. The result is therefore valid only while both the buffer and scratch stay
// unchanged. The position does not move, and a count of 0 gives a null pointer.
const char* ZeroCopyBuffer::Accessor::FetchData(int64_t count,
                                                std::string* scratch) const {
  if (count == 0) return nullptr;
  if (offset_region_.second >= count) return offset_region_.first;
  internal::CheckSumLE(zcbuf_offset_, count, zcbuf_->size_,
                       "zcbuf_offset_ + count <= zcbuf_->size_");
  scratch->clear();
  scratch->reserve(count);
  scratch->append(offset_region_.first, offset_region_.second);
  auto liter = bucket_iter_;
  ++liter;
  while (static_cast<int64_t>(scratch->size()) < count) {
    CHECK(liter != zcbuf_->bucket_list_.end());
    const int64_t k = std::min<int64_t>(liter->cbuf_region.second,
                                        count - scratch->size());
    scratch->append(liter->cbuf_region.first, k);
    ++liter;
  }
  return scratch->data();
}

std::string ZeroCopyBuffer::Accessor::FetchString(int64_t max_length) const {
  const int64_t remaining = zcbuf_->size_ - zcbuf_offset_;
  const int64_t n =
      (max_length < 0 || max_length > remaining) ? remaining : max_length;
  std::string result;
  const char* data = FetchData(n, &result);
  // FetchData fills result only when the bytes span buckets. If it returned a pointer into a
  // block, they still have to be copied.
  if (n > 0 && data != result.data()) result.assign(data, n);
  return result;
}

ZeroCopyBuffer ZeroCopyBuffer::Accessor::FetchZeroCopyBuffer(
    int64_t length) const {
  ZeroCopyBuffer buf;
  // Works on a copy because Append takes a mutable accessor while this method is const. The
  // returned buffer shares the blocks, and a length below 1 leaves it empty.
  Accessor copy = *this;
  buf.Append(&copy, length);
  return buf;
}

// Unlike FetchData, this moves the accessor past the bytes it copies. A negative or excessive
// length is cut to what remains, and the number copied is returned.
int64_t ZeroCopyBuffer::Accessor::CopyToBuffer(char* dest, int64_t length) {
  if (AtEnd()) return 0;
  const int64_t remaining = zcbuf_->size_ - zcbuf_offset_;
  const int64_t count = (length < 0 || length > remaining) ? remaining : length;
  int64_t left = count;
  while (left > 0) {
    // Strictly greater, so a read that ends exactly on a bucket boundary goes through PeekNext and
    // leaves the accessor at the start of the next bucket.
    if (offset_region_.second > left) {
      std::memcpy(dest, offset_region_.first, left);
      zcbuf_offset_ += left;
      ComputeOffsetRegion();
      break;
    }
    std::memcpy(dest, offset_region_.first, offset_region_.second);
    dest += offset_region_.second;
    left -= offset_region_.second;
    PeekNext();
  }
  return count;
}

// Compares length bytes from the given position and returns exactly -1, 0 or 1, which IsLess
// relies on. Buffer bytes beyond length are ignored, so abcd equals abc at length 3. A buffer that
// runs out first is smaller, so ab against abc gives -1.
int ZeroCopyBuffer::Accessor::CompareInternal(BucketList::const_iterator b,
                                              int64_t offset, const char* data,
                                              int64_t length) const {
  if (length < 0) return -1;
  if (length == 0) return 0;
  const auto end = zcbuf_->bucket_list_.end();
  if (b == end) return -1;
  while (true) {
    const int64_t k = std::min(length, b->cbuf_region.second - offset);
    const int r = std::memcmp(b->cbuf_region.first + offset, data, k);
    if (r != 0) return r > 0 ? 1 : -1;
    length -= k;
    data += k;
    if (length == 0) return 0;
    ++b;
    offset = 0;
    if (b == end) return -1;
  }
}

// A prefix test: true when the next length bytes match, even if more follow. At the end only an
// empty pattern matches.
bool ZeroCopyBuffer::Accessor::Compare(const char* data, int64_t length) const {
  if (bucket_iter_ == zcbuf_->bucket_list_.end()) return length == 0;
  return CompareInternal(bucket_iter_, zcbuf_offset_ - bucket_offset_, data,
                         length) == 0;
}

bool ZeroCopyBuffer::Accessor::IsLess(const char* data, int64_t length) const {
  if (bucket_iter_ == zcbuf_->bucket_list_.end()) return length != 0;
  return CompareInternal(bucket_iter_, zcbuf_offset_ - bucket_offset_, data,
                         length) == -1;
}

// Returns the distance from the current position, not an offset in the buffer, or -1 when there is
// no match. The accessor stays where it is.
int64_t ZeroCopyBuffer::Accessor::Find(const char* data, int64_t length) const {
  const auto end = zcbuf_->bucket_list_.end();
  if (bucket_iter_ == end) return -1;
  if (length == 0) return 0;
  const int64_t remaining = zcbuf_->size_ - zcbuf_offset_;
  if (length > remaining) return -1;
  auto b = bucket_iter_;
  int64_t within = zcbuf_offset_ - bucket_offset_;
  // Stops once fewer than length bytes are left: with 10 remaining and a pattern of 4, the last
  // start tried is 6. CompareInternal follows a match across bucket boundaries.
  for (int64_t i = 0; remaining - i >= length; ++i) {
    if (within == b->cbuf_region.second) {
      ++b;
      CHECK(b != end);
      within = 0;
    }
    // A cheap first-byte test before the full comparison.
    if (b->cbuf_region.first[within] == data[0] &&
        CompareInternal(b, within, data, length) == 0) {
      return i;
    }
    ++within;
  }
  return -1;
}

bool ZeroCopyBuffer::Accessor::Compare(const std::vector<iovec>& iov) {
  // The pieces are compared one after another by moving the accessor, so each exit after a move
  // must seek back to this position.
  const int64_t s = zcbuf_offset_;
  if (bucket_iter_ == zcbuf_->bucket_list_.end()) {
    for (const iovec& v : iov) {
      if (v.iov_len != 0) return false;
    }
    return true;
  }
  int64_t total = 0;
  for (const iovec& v : iov) {
    if (!Compare(static_cast<const char*>(v.iov_base), v.iov_len)) {
      Seek(s);
      return false;
    }
    total += v.iov_len;
    if (s + total > zcbuf_->size_) {
      Seek(s);
      return false;
    }
    Seek(s + total);
  }
  Seek(s);
  return true;
}

bool ZeroCopyBuffer::Accessor::Compare(const iovec* iov, int count) {
  return Compare(std::vector<iovec>(iov, iov + count));
}

bool ZeroCopyBuffer::Accessor::IsLess(const std::vector<iovec>& iov) {
  const int64_t s = zcbuf_offset_;
  if (iov.empty()) return false;
  if (bucket_iter_ == zcbuf_->bucket_list_.end()) {
    // Less unless every piece is empty (equal is not less).
    for (const iovec& v : iov) {
      if (v.iov_len != 0) return true;
    }
    return false;
  }
  // The pieces are treated as one joined pattern, and the first that differs decides. If all of
  // them match, the result stays false.
  int64_t total = 0;
  bool result = false;
  for (std::size_t i = 0; i < iov.size(); ++i) {
    if (bucket_iter_ == zcbuf_->bucket_list_.end()) {
      // Out of bytes with pattern left: smaller, unless only empty pieces
      // remain.
      result = false;
      for (std::size_t j = i; j < iov.size(); ++j) {
        if (iov[j].iov_len != 0) result = true;
      }
      break;
    }
    const int r = CompareInternal(bucket_iter_, zcbuf_offset_ - bucket_offset_,
                                  static_cast<const char*>(iov[i].iov_base),
                                  iov[i].iov_len);
    if (r != 0) {
      result = r == -1;
      break;
    }
    total += iov[i].iov_len;
    if (s + total > zcbuf_->size_) {
      result = true;
      break;
    }
    Seek(s + total);
  }
  // The loop leaves only by break or by running out of pieces, so this one call restores the
  // position in every case.
  Seek(s);
  return result;
}

bool ZeroCopyBuffer::Accessor::IsLess(const iovec* iov, int count) {
  return IsLess(std::vector<iovec>(iov, iov + count));
}

std::shared_ptr<ZeroCopyBuffer::Accessor> ZeroCopyBuffer::Accessor::MakeClone()
    const {
  // The clone starts at the same position in the same buffer and then moves independently.
  return std::make_shared<Accessor>(*this);
}

void ZeroCopyBuffer::Accessor::MakeClone(Accessor* other) const {
  *other = *this;
}

}  // namespace velantra
