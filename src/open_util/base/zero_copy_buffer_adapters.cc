// Stream adapters of ZeroCopyBuffer: protobuf streams, XDR streams, gRPC byte
// buffers, IOBuf chains, iovec arrays and descriptors. Wherever the other
// side can refer to memory, blocks are shared instead of copied.

#include <glog/logging.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>
#include <rpc/xdr.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "open_util/base/folly_iobuf.h"
#include "open_util/base/int_math.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/base/tsan_annotations.h"

namespace velantra {

// ---------------------------------------------------------------------------
// Protobuf streams.

ZeroCopyBuffer::ProtoParser::ProtoParser(const ZeroCopyBuffer* zcbuf,
                                         int64_t offset, int64_t length)
    : zcbuf_(zcbuf),
      accessor_(zcbuf->MakeAccessor()),
      remaining_(length == -1 ? zcbuf->size() - offset : length),
      start_offset_(offset) {
  // The accessor carries the position and remaining_ the distance to the end of the range. Each
  // later call moves both together, so Tell() + remaining_ stays constant. Offset 10 with length
  // -1 on a 100-byte buffer starts with remaining_ 90.
  accessor_->Seek(offset);
  CHECK_GE(remaining_, 0);
  internal::CheckSumLE(offset, remaining_, zcbuf->size(),
                       "offset + remaining_ <= zcbuf->size()");
}

bool ZeroCopyBuffer::ProtoParser::Next(const void** data, int* size) {
  if (accessor_->AtEnd() || remaining_ == 0) return false;
  // This is a reference into the accessor, and Seek recomputes the region. Pointer and length must
  // be taken from it before the position moves.
  const auto& region = accessor_->offset_region();
  // The size goes out as an int, so a longer region is handed out over several calls. The cut at
  // remaining_ ends the stream inside a bucket when the range does.
  const int64_t n =
      std::min<int64_t>({remaining_, region.second, INT_MAX});
  *data = region.first;
  *size = static_cast<int>(n);
  remaining_ -= n;
  accessor_->Seek(accessor_->Tell() + n);
  return true;
}

void ZeroCopyBuffer::ProtoParser::BackUp(int count) {
  CHECK_GE(count, 0);
  // The position may not go back past the start of the range, even when the buffer has earlier
  // bytes.
  CHECK_LE(count, accessor_->Tell() - start_offset_);
  accessor_->Seek(accessor_->Tell() - count);
  remaining_ += count;
}

bool ZeroCopyBuffer::ProtoParser::Skip(int count) {
  if (count < 0) return false;
  // With 10 bytes left, Skip(15) moves 10 and returns false, while Skip(10) moves 10 and returns
  // true.
  const int64_t n = std::min<int64_t>(count, remaining_);
  accessor_->Seek(accessor_->Tell() + n);
  remaining_ -= n;
  // Protobuf's contract: false only when the range ended before `count`
  // bytes were skipped. Landing exactly on the end is a full skip.
  return n == count;
}

int64_t ZeroCopyBuffer::ProtoParser::ByteCount() const {
  return accessor_->Tell() - start_offset_;
}

ZeroCopyBuffer::ProtoSerializer::ProtoSerializer(ZeroCopyBuffer* zcbuf)
    : zcbuf_(zcbuf), start_size_(zcbuf->size()) {}

// The area handed out counts as part of the buffer at once, before protobuf has written to it.
// Until BackUp returns the unused tail, the buffer ends in bytes without meaning.
bool ZeroCopyBuffer::ProtoSerializer::Next(void** data, int* size) {
  auto [room, room_len] = zcbuf_->Stretch(/*front=*/false);
  if (room_len > INT_MAX) {
    // Stretch has already added all of the room to the buffer, so the part that an int cannot
    // describe is taken off the end again.
    zcbuf_->Erase(zcbuf_->size() - (room_len - INT_MAX), room_len - INT_MAX);
    room_len = INT_MAX;
  }
  // Without room at the end a new block is added. The lower bound of 1 keeps a zero or negative
  // flag from producing an empty area. Pointer and size are read before the move, which leaves
  // cbuf null and the buffer with the only reference, as Insert requires.
  if (room_len == 0) {
    auto cbuf = std::make_shared<ContiguousBuffer>(
        std::max(FLAGS_zero_copy_buffer_page_size, 1));
    room = cbuf->data();
    room_len = cbuf->size();
    zcbuf_->Append(std::move(cbuf));
  }
  *data = room;
  *size = static_cast<int>(room_len);
  return true;
}

void ZeroCopyBuffer::ProtoSerializer::BackUp(int count) {
  // Cuts from the end of the buffer, so nothing else may be appended between Next and BackUp, or
  // those bytes would go instead.
  zcbuf_->Erase(zcbuf_->size() - count, count);
}

int64_t ZeroCopyBuffer::ProtoSerializer::ByteCount() const {
  return zcbuf_->size() - start_size_;
}

std::shared_ptr<ZeroCopyBuffer::ProtoParser> ZeroCopyBuffer::MakeProtoParser(
    int64_t offset, int64_t length) const {
  // The parser keeps a plain pointer to this buffer, which must outlive it and stay unchanged
  // while it is read.
  return std::make_shared<ProtoParser>(this, offset, length);
}

std::shared_ptr<ZeroCopyBuffer::ProtoSerializer>
ZeroCopyBuffer::MakeProtoSerializer() {
  return std::make_shared<ProtoSerializer>(this);
}

ZeroCopyBuffer::Ptr ZeroCopyBuffer::FromProto(
    const google::protobuf::Message& proto) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  // The temporary serializer lives until the whole expression ends, so the raw pointer stays valid
  // for the call. A failed serialization ends the process.
  CHECK(proto.SerializeToZeroCopyStream(buf->MakeProtoSerializer().get()))
      << "Proto:\n"
      << proto.DebugString();
  return buf;
}

// ---------------------------------------------------------------------------
// XDR streams.

namespace {

struct ParserXDRState {
  const ZeroCopyBuffer* zcbuf_;
  std::shared_ptr<ZeroCopyBuffer::Accessor> accessor;
};

// Stream positions count from start_size, so bytes that were in the buffer before the stream was
// made can be neither reported nor erased through it.
struct SerializerXDRState {
  ZeroCopyBuffer* zcbuf_;
  int64_t start_size;
};

// The cast is right only for a stream that uses kParserOps, since x_private holds a different type
// on the encode side.
ParserXDRState* Parser(XDR* xdrs) {
  return static_cast<ParserXDRState*>(xdrs->x_private);
}

SerializerXDRState* Serializer(XDR* xdrs) {
  return static_cast<SerializerXDRState*>(xdrs->x_private);
}

[[noreturn]] void UnexpectedInParsing() {
  LOG(FATAL) << "Unexpected function call during parsing";
  abort();
}

[[noreturn]] void UnexpectedInSerialization() {
  LOG(FATAL) << "Unexpected function call during serialization";
  abort();
}

// The deleter of both stream kinds. x_destroy frees the state and the XDR object itself, so
// nothing may touch xdrs afterwards and callers must not run xdr_destroy on the stream themselves.
void XDRDestructor(XDR* xdrs) {
  if (xdrs->x_ops && xdrs->x_ops->x_destroy) xdrs->x_ops->x_destroy(xdrs);
}

}  // namespace

// Reaches the buffer's internals for the encode table.
struct XDRAccess {
  static std::pair<char*, int64_t> Stretch(ZeroCopyBuffer* zcbuf) {
    return zcbuf->Stretch(/*front=*/false);
  }
};

namespace {

// Decode table.

bool_t ParseGetLong(XDR* xdrs, long* lp) {
  auto* ac = Parser(xdrs)->accessor.get();
  if (ac->Remaining() < 4) return FALSE;
  // Receives the four bytes when they straddle buckets. It must live as long as p, which may point
  // into it.
  std::string scratch;
  const auto* p = reinterpret_cast<const uint8_t*>(ac->FetchData(4, &scratch));
  // XDR integers are big-endian. The step through int32_t extends the sign into a 64-bit long: FF
  // FF FF FE becomes -2, not 4294967294.
  const uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                     (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  *lp = static_cast<int32_t>(v);
  ac->Seek(ac->Tell() + 4);
  return TRUE;
}

bool_t ParsePutLong(XDR*, const long*) { UnexpectedInParsing(); }

bool_t ParseGetBytes(XDR* xdrs, char* addr, u_int len) {
  auto* ac = Parser(xdrs)->accessor.get();
  if (ac->Remaining() < static_cast<int64_t>(len)) return FALSE;
  // CopyToBuffer also advances the position, so no Seek follows.
  ac->CopyToBuffer(addr, len);
  return TRUE;
}

bool_t ParsePutBytes(XDR*, const char*, u_int) { UnexpectedInParsing(); }

u_int ParseGetPos(XDR* xdrs) {
  // Decode positions are offsets from the start of the buffer, unlike encode positions, which are
  // relative to start_size.
  return static_cast<u_int>(Parser(xdrs)->accessor->Tell());
}

bool_t ParseSetPos(XDR* xdrs, u_int pos) {
  ParserXDRState* state = Parser(xdrs);
  if (pos > state->zcbuf_->size()) return FALSE;
  state->accessor->Seek(pos);
  return TRUE;
}

// Gives direct access only when the bytes lie in one bucket and are aligned for int32_t. On null
// the position is unchanged and the caller falls back to reading item by item. The block may be
// shared, so the result must only be read, despite its non-const type.
int32_t* ParseInline(XDR* xdrs, u_int len) {
  auto* ac = Parser(xdrs)->accessor.get();
  const auto& region = ac->offset_region();
  if (ac->Remaining() < static_cast<int64_t>(len) || region.second < len ||
      reinterpret_cast<uintptr_t>(region.first) % 4 != 0) {
    return nullptr;
  }
  auto* result = reinterpret_cast<int32_t*>(const_cast<char*>(region.first));
  ac->Seek(ac->Tell() + len);
  return result;
}

void ParseDestroy(XDR* xdrs) {
  delete Parser(xdrs);
  delete xdrs;
}

// libtirpc's table has x_control where the int32 slots would be; the int32
// operations go through x_getlong/x_putlong there.
bool_t NoControl(XDR*, int, void*) { return FALSE; }

// The entries are positional and must follow the member order of xdr_ops. The table's address also
// identifies the stream kind: XDRZeroCopyBuffer compares it before casting x_private.
const __rpc_xdr::xdr_ops kParserOps = {ParseGetLong,  ParsePutLong, ParseGetBytes,
                            ParsePutBytes, ParseGetPos,  ParseSetPos,
                            ParseInline,   ParseDestroy, NoControl};

// Encode table.

bool_t SerializeGetLong(XDR*, long*) { UnexpectedInSerialization(); }

bool_t SerializePutLong(XDR* xdrs, const long* lp) {
  // Keeps the low 32 bits and writes the highest byte first: 258 becomes 00 00 01 02, and -2
  // becomes FF FF FF FE, which ParseGetLong reads back as -2.
  const uint32_t v = static_cast<uint32_t>(*lp);
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  ZeroCopyBuffer* zcbuf = Serializer(xdrs)->zcbuf_;
  zcbuf->Insert(zcbuf->size(), bytes, 4);
  return TRUE;
}

bool_t SerializeGetBytes(XDR*, char*, u_int) { UnexpectedInSerialization(); }

bool_t SerializePutBytes(XDR* xdrs, const char* addr, u_int len) {
  ZeroCopyBuffer* zcbuf = Serializer(xdrs)->zcbuf_;
  zcbuf->Insert(zcbuf->size(), addr, len);
  return TRUE;
}

u_int SerializeGetPos(XDR* xdrs) {
  SerializerXDRState* state = Serializer(xdrs);
  return static_cast<u_int>(state->zcbuf_->size() - state->start_size);
}

// Moving back discards everything after the new position, so this cannot be used to patch an
// earlier field and then return. With start_size 100 and size 160, position 20 gives target 120
// and erases 40 bytes. Moving past the end fails.
bool_t SerializeSetPos(XDR* xdrs, u_int pos) {
  SerializerXDRState* state = Serializer(xdrs);
  const int64_t target = state->start_size + pos;
  if (target > state->zcbuf_->size()) return FALSE;
  state->zcbuf_->Erase(target, state->zcbuf_->size() - target);
  return TRUE;
}

int32_t* SerializeInline(XDR* xdrs, u_int len) {
  ZeroCopyBuffer* zcbuf = Serializer(xdrs)->zcbuf_;
  // Stretch adds the entire room to the buffer, so each path below must give back what it does not
  // use. For 24 bytes out of a room of 100, the last 76 are erased. The caller must then fill all
  // 24, as they already count as output.
  auto [room, room_len] = XDRAccess::Stretch(zcbuf);
  if (room_len < static_cast<int64_t>(len) ||
      reinterpret_cast<uintptr_t>(room) % 4 != 0) {
    // Without this, a refused request would leave the unwritten room in the encoded data.
    if (room_len > 0) zcbuf->Erase(zcbuf->size() - room_len, room_len);
    return nullptr;
  }
  const int64_t extra = room_len - len;
  if (extra > 0) zcbuf->Erase(zcbuf->size() - extra, extra);
  return reinterpret_cast<int32_t*>(room);
}

void SerializeDestroy(XDR* xdrs) {
  delete Serializer(xdrs);
  delete xdrs;
}

const __rpc_xdr::xdr_ops kSerializerOps = {
    SerializeGetLong,  SerializePutLong, SerializeGetBytes,
    SerializePutBytes, SerializeGetPos,  SerializeSetPos,
    SerializeInline,   SerializeDestroy, NoControl};

}  // namespace

std::shared_ptr<XDR> ZeroCopyBuffer::MakeParserXDR() const {
  auto* xdrs = new XDR{};
  xdrs->x_op = XDR_DECODE;
  xdrs->x_ops = &kParserOps;
  xdrs->x_private = new ParserXDRState{this, MakeAccessor()};
  return std::shared_ptr<XDR>(xdrs, XDRDestructor);
}

std::shared_ptr<XDR> ZeroCopyBuffer::MakeSerializerXDR() {
  auto* xdrs = new XDR{};
  xdrs->x_op = XDR_ENCODE;
  xdrs->x_ops = &kSerializerOps;
  xdrs->x_private = new SerializerXDRState{this, size_};
  return std::shared_ptr<XDR>(xdrs, XDRDestructor);
}

// The encoded form is a 4-byte length, the bytes, then zeros up to a multiple of 4. Both
// directions share the blocks of the payload and copy only the length word.
int ZeroCopyBuffer::XDRZeroCopyBuffer(XDR* xdrs, ZeroCopyBuffer* zcbuf) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      CHECK(xdrs->x_ops == &kSerializerOps)
          << "not a stream of MakeSerializerXDR";
      u_int len = static_cast<u_int>(zcbuf->size());
      if (!xdr_u_int(xdrs, &len)) return FALSE;
      ZeroCopyBuffer* out = Serializer(xdrs)->zcbuf_;
      out->Append(*zcbuf);
      // A length of 5 needs 3 fill bytes. A length of 8 gives 4 - 0 = 4, which the outer remainder
      // turns into 0.
      const int64_t fill = (4 - len % 4) % 4;
      if (fill > 0) out->Append(ZeroCopyBuffer(fill));
      return TRUE;
    }
    case XDR_DECODE: {
      CHECK(xdrs->x_ops == &kParserOps) << "not a stream of MakeParserXDR";
      u_int len = 0;
      if (!xdr_u_int(xdrs, &len)) return FALSE;
      ParserXDRState* state = Parser(xdrs);
      auto* ac = state->accessor.get();
      // The length was read from the stream, so it is compared with what is left before any range
      // is built from it. A refusal here leaves the position behind the length word.
      if (static_cast<int64_t>(len) > ac->Remaining()) return FALSE;
      const int64_t start = ac->Tell();
      const int64_t fill = (4 - len % 4) % 4;
      // The fill bytes must be present too, although their values are not looked at.
      if (start + len + fill > state->zcbuf_->size()) return FALSE;
      auto clone = state->zcbuf_->MakeClone(start, len);
      ac->Seek(start + len + fill);
      // Replaces whatever zcbuf held. This comes after all checks, so a failed decode leaves the
      // target as it was.
      clone->MakeClone(zcbuf, 0, -1);
      return TRUE;
    }
    // Nothing to release: the blocks belong to the buffer's buckets, and the buffer itself stays
    // with the caller.
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------
// gRPC byte buffers.

namespace {

// gRPC counts a slice's references in its own code: the holder is handed
// over to the thread that drops the last one.
void cbuf_shared_ptr_destroy_func(void* user_data) {
  // Pairs with the HandOver of the same pointer in PopulateGrpcByteBuffer and must precede the
  // delete.
  TakeOver(user_data);
  delete static_cast<std::shared_ptr<ContiguousBuffer>*>(user_data);
}

}  // namespace

grpc::Status ZeroCopyBuffer::Reset(const grpc::ByteBuffer& byte_buffer) {
  std::vector<grpc::Slice> slices;
  grpc::Status status = byte_buffer.Dump(&slices);
  if (!status.ok()) return status;
  // Cleared only once Dump has succeeded, so on an error the old contents remain.
  Clear();
  for (const grpc::Slice& slice : slices) {
    // An empty slice would become an empty bucket, which PopulateGrpcByteBuffer and CopyToIOBuf
    // report as unexpected.
    if (slice.size() == 0) continue;
    auto cbuf = std::make_shared<ContiguousBuffer>(0);
    cbuf->Reset(slice);
    Append(std::move(cbuf));
  }
  return grpc::Status::OK;
}

void ZeroCopyBuffer::PopulateGrpcByteBuffer(
    grpc::ByteBuffer* byte_buffer) const {
  std::vector<grpc::Slice> slices;
  if (size_ == 0) {
    slices.emplace_back();
  } else {
    slices.reserve(num_buckets_);
    for (const Bucket& bucket : bucket_list_) {
      if (bucket.cbuf_region.second <= 0) {
        LOG(ERROR) << "Unexpected";
        continue;
      }
      // Each slice keeps its block alive until gRPC releases it.
      auto* holder = new std::shared_ptr<ContiguousBuffer>(bucket.cbuf);
      HandOver(holder);
      slices.emplace_back(bucket.cbuf_region.first, bucket.cbuf_region.second,
                          cbuf_shared_ptr_destroy_func, holder);
    }
  }
  grpc::ByteBuffer tmp(slices.data(), slices.size());
  // The previous contents of byte_buffer end up in tmp and are released on return.
  byte_buffer->Swap(&tmp);
}

// ---------------------------------------------------------------------------
// IOBuf chains.

ZeroCopyBuffer::Ptr ZeroCopyBuffer::FromIOBuf(
    std::unique_ptr<folly::IOBuf> iobuf) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  while (iobuf) {
    // pop() detaches the first element and returns the rest of the chain, or null after the last.
    // It must run before iobuf is moved away, so that each block wraps a single element.
    std::unique_ptr<folly::IOBuf> rest = iobuf->pop();
    if (iobuf->length() > 0) {
      auto cbuf = std::make_shared<ContiguousBuffer>(0);
      cbuf->Reset(std::move(iobuf));
      buf->Append(std::move(cbuf));
    }
    iobuf = std::move(rest);
  }
  return buf;
}

// A null chain appends nothing.
void ZeroCopyBuffer::Append(std::unique_ptr<folly::IOBuf> iobuf) {
  Append(std::move(*FromIOBuf(std::move(iobuf))));
}

std::unique_ptr<folly::IOBuf> ZeroCopyBuffer::CopyToIOBuf() const {
  if (size_ == 0) return folly::IOBuf::create(0);
  std::unique_ptr<folly::IOBuf> head;
  for (const Bucket& bucket : bucket_list_) {
    const int64_t len = bucket.cbuf_region.second;
    if (len <= 0) {
      LOG(ERROR) << "Unexpected";
      continue;
    }
    std::unique_ptr<folly::IOBuf> piece = bucket.cbuf->iobuf();
    if (piece) {
      // Narrows the IOBuf to the bucket's region. For a block of 100 bytes with a region of 60
      // starting at 10, trimStart(10) leaves 90 and trimEnd(30) leaves 60. The second amount
      // depends on the first trim having been done.
      const int64_t front = bucket.cbuf_region.first - bucket.cbuf->data();
      piece->trimStart(front);
      piece->trimEnd(piece->length() - len);
    } else {
      piece = folly::IOBuf::copyBuffer(bucket.cbuf_region.first, len);
    }
    if (head) {
      // An IOBuf chain is circular, so inserting in front of the head places the piece at the tail
      // and keeps bucket order.
      head->prependChain(std::move(piece));
    } else {
      head = std::move(piece);
    }
  }
  return head;
}

// ---------------------------------------------------------------------------
// iovec arrays and descriptors.

std::vector<iovec> ZeroCopyBuffer::GetIOVecArray(int64_t offset,
                                                 int64_t length) const {
  std::vector<iovec> iov;
  if (length < 0) length = size_ - offset;
  // Computed before offset is clamped, so offset -5 with length 10 describes [0, 5) and not [0,
  // 10).
  int64_t end = offset + length;
  // Only the part of the range inside the buffer is described.
  if (offset < 0) offset = 0;
  if (end > size_) end = size_;
  if (offset >= end) return iov;
  // A short range of a long buffer must not reserve room for every bucket.
  iov.reserve(offset == 0 && end == size_ ? num_buckets_
                                          : std::min<int64_t>(num_buckets_, 16));
  auto [b, start] = FindBucket(offset);
  for (;;) {
    // The first entry may start inside its bucket and the last may end inside its own. For two
    // buckets of 100 bytes, the range [80, 130) gives 20 bytes at position 80 of the first and 30
    // at the start of the second.
    const int64_t from = std::max(offset, start);
    const int64_t to = std::min(end, start + b->cbuf_region.second);
    iov.push_back({b->cbuf_region.first + (from - start),
                   static_cast<size_t>(to - from)});
    // Leaves before advancing, so b is still a real bucket when SaveHint stores it. A following
    // range can start its lookup there.
    if (to == end) break;
    start += b->cbuf_region.second;
    ++b;
  }
  SaveHint(b, start);
  return iov;
}

bool ZeroCopyBuffer::ReadFromDescriptor(int fd, int64_t len,
                                        int64_t file_offset) {
  const int64_t page = static_cast<int64_t>(IntMath::RoundUpToPow2(
      std::max(FLAGS_zero_copy_buffer_page_size, 1)));
  int64_t block_size = page;
  const int64_t scale = FLAGS_zero_copy_buffer_page_size_max_scale_factor;
  if (scale > 1 && len > page) {
    // Long reads use larger blocks, in whole pages up to the scale. With 4096-byte pages and scale
    // 4, a length of 10000 gives 3 pages, and 100000 would need 25 and gets 4.
    block_size = page * std::min((len + page - 1) / page, scale);
  }
  // Must follow the block size calculation: unbounded reads keep single pages, and adding page - 1
  // to the maximum would overflow.
  if (len < 0) len = std::numeric_limits<int64_t>::max();
  if (len == 0) return true;

  constexpr int kMaxIov = 1024;
  constexpr int64_t kMaxNewBytesPerPass = 1048576;
  iovec stack_iov[10];
  std::vector<iovec> heap_iov;
  while (true) {
    // Where this pass begins. Stretch and the new blocks enlarge the buffer before anything is
    // read, and the Erase calls below cut back relative to this value.
    const int64_t s0 = size_;
    auto [room, room_len] = Stretch(/*front=*/false);
    // One entry for the room, plus one per new block.
    int64_t wanted = 0;
    int64_t blocks = 0;
    if (len > room_len) {
      // Limits the memory added in one pass, since the data may end much earlier. With no room and
      // 4096-byte blocks, an unbounded read adds 256 blocks at a time.
      wanted = std::min(len - room_len, kMaxNewBytesPerPass);
      blocks = std::min<int64_t>((wanted + block_size - 1) / block_size,
                                 room_len > 0 ? kMaxIov - 1 : kMaxIov);
    }
    const int64_t capacity = blocks + (room_len > 0 ? 1 : 0);
    iovec* iov = stack_iov;
    if (capacity > 10) {
      heap_iov.resize(capacity);
      iov = heap_iov.data();
    }
    int count = 0;
    int64_t asked = 0;
    if (len <= room_len) {
      iov[count++] = {room, static_cast<size_t>(len)};
      asked = len;
    } else {
      if (room_len > 0) {
        iov[count++] = {room, static_cast<size_t>(room_len)};
        asked = room_len;
      }
      int64_t left = wanted;
      for (int64_t i = 0; i < blocks && left > 0; ++i) {
        auto cbuf = std::make_shared<ContiguousBuffer>(block_size);
        const int64_t region = std::min(left, block_size);
        char* data = cbuf->data();
        // The last bucket covers only what is still wanted. For 10000 bytes in 4096-byte blocks
        // the regions are 4096, 4096 and 1808.
        PushBackBucket(std::move(cbuf), data, region);
        iov[count++] = {data, static_cast<size_t>(region)};
        asked += region;
        left -= region;
      }
    }
    ssize_t ret;
    do {
      ret = file_offset < 0 ? readv(fd, iov, count)
                            : preadv(fd, iov, count, file_offset);
    } while (ret < 0 && errno == EINTR);
    if (ret < 0) {
      // Erase may release blocks, which can change errno before the caller sees it.
      const int saved_errno = errno;
      Erase(s0, size_ - s0);
      errno = saved_errno;
      return false;
    }
    // Drops what the read did not fill, including room beyond the requested length. With s0 500, a
    // room of 1000 and 200 bytes read, the size goes from 1500 to 700.
    Erase(s0 + ret, size_ - (s0 + ret));
    // A short read ends the call successfully, whether at end of file or because a pipe or socket
    // had no more for now. Callers learn the amount from the change in size().
    if (ret < asked) return true;
    len -= ret;
    CHECK_GE(len, 0);
    // Only preadv needs this, as readv advances the descriptor's own position.
    if (file_offset >= 0) file_offset += ret;
    if (len <= 0) return true;
  }
}

std::pair<bool, int64_t> ZeroCopyBuffer::WriteToDescriptor(
    int fd, int64_t file_offset) const {
  std::vector<iovec> iov = GetIOVecArray(0, -1);
  constexpr std::size_t kMaxIov = 1024;
  int64_t written = 0;
  std::size_t first = 0;
  while (first < iov.size()) {
    const int count = std::min(kMaxIov, iov.size() - first);
    ssize_t ret;
    do {
      ret = file_offset < 0
                ? writev(fd, &iov[first], count)
                : pwritev(fd, &iov[first], count, file_offset + written);
    } while (ret < 0 && errno == EINTR);
    // The count covers the earlier passes, so a caller can tell how much went out before the
    // error.
    if (ret < 0) return {false, written};
    // A write without progress would repeat this loop forever.
    CHECK_GT(ret, 0);
    written += ret;
    if (written >= size_) break;
    // Skip the entries written in full and shorten the partly written one.
    int64_t done = ret;
    // With entries of 100, 50 and 80 bytes and 120 written, the first is skipped and done falls to
    // 20. The second then starts 20 bytes later with 30 left.
    while (done > 0 && done >= static_cast<int64_t>(iov[first].iov_len)) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (done > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  return {true, written};
}

}  // namespace velantra
