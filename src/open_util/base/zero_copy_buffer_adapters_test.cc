/*
 * Checks that ZeroCopyBuffer contents survive the trip through protobuf streams, XDR, gRPC byte
 * buffers, folly IOBuf chains, iovec arrays and file descriptors. The tests build buffers with a
 * known split into buckets, pass them through an adapter, and compare contents together with
 * positions, bucket counts or raw data addresses. Address checks show that a block was shared
 * rather than copied; edits made after sharing show that the other holder's view does not change.
 * The descriptor tests run on a fixture that gives each of them a fresh temporary file.
 */
#include <fcntl.h>
#include <google/protobuf/wrappers.pb.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>
#include <gtest/gtest.h>
#include <rpc/xdr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "open_util/base/folly_iobuf.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/base/zero_copy_buffer_testing.h"

namespace velantra {
namespace {

using testing_util::Pieces;
using testing_util::Split;

// The i / 251 term keeps the bytes from simply repeating every 256 positions: index 0 gives 0,
// while index 256 gives 1792 + 1, which truncates to 1. A chunk that lands in the wrong place
// therefore shows up in a comparison.
std::string Pattern(int64_t n) {
  std::string s(n, 0);
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(ZeroCopyBufferProtoTest, ParserHandsOutBucketsInPlace) {
  const ZeroCopyBuffer buf = Pieces({"0123", "456789"});
  auto parser = buf.MakeProtoParser();
  const void* data;
  int size;
  ASSERT_TRUE(parser->Next(&data, &size));
  EXPECT_EQ(data, buf.bucket_list().front().cbuf_region.first);
  EXPECT_EQ(size, 4);
  // Returns the last two bytes of "0123", so the following Next yields "23" before moving to the
  // second bucket. ByteCount then stands at 4 and not 6, because backed-up bytes are not counted
  // twice.
  parser->BackUp(2);
  ASSERT_TRUE(parser->Next(&data, &size));
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "23");
  EXPECT_EQ(parser->ByteCount(), 4);

  // A skip that lands exactly on the end skipped everything asked for.
  auto skipper = buf.MakeProtoParser();
  EXPECT_TRUE(skipper->Skip(4));
  EXPECT_TRUE(skipper->Skip(6));
  EXPECT_FALSE(skipper->Next(&data, &size));
  // The buffer holds 10 bytes, so a skip of 11 runs out of data and must report failure.
  EXPECT_FALSE(buf.MakeProtoParser()->Skip(11));

  // A window: offset 3, 4 bytes.
  auto window = buf.MakeProtoParser(3, 4);
  std::string seen;
  while (window->Next(&data, &size)) {
    seen.append(static_cast<const char*>(data), size);
  }
  // The window crosses a bucket boundary: "3" comes from the first bucket and "456" from the
  // second.
  EXPECT_EQ(seen, "3456");
}

TEST(ZeroCopyBufferProtoTest, SerializerFillsRoomThenPages) {
  ZeroCopyBuffer buf;
  auto out = buf.MakeProtoSerializer();
  void* data;
  int size;
  ASSERT_TRUE(out->Next(&data, &size));
  EXPECT_EQ(size, 4096);
  // The whole block handed out by Next counts towards the buffer's size until BackUp gives the
  // unused part back. A writer that skips the BackUp would leave unwritten bytes in the buffer.
  EXPECT_EQ(buf.size(), 4096);
  out->BackUp(4096 - 5);
  EXPECT_EQ(buf.size(), 5);
  EXPECT_EQ(out->ByteCount(), 5);
  ASSERT_TRUE(out->Next(&data, &size));  // the rest of the same block
  EXPECT_EQ(size, 4096 - 5);
  EXPECT_EQ(buf.num_buckets(), 1);

  // Messages round-trip through multi-bucket buffers.
  google::protobuf::BytesValue msg;
  msg.set_value(Pattern(20000));
  auto serialized = ZeroCopyBuffer::FromProto(msg);
  EXPECT_GT(serialized->num_buckets(), 1);
  EXPECT_EQ(serialized->ToString(), msg.SerializeAsString());
  ZeroCopyBuffer scattered;
  // The 777-byte step cuts the message at points unrelated to its encoding, so the parser has to
  // join a field spread over many pieces. substr shortens the last piece by itself.
  for (int64_t off = 0; off < serialized->size(); off += 777) {
    const std::string piece = serialized->ToString().substr(off, 777);
    scattered.Append(std::string(piece));
  }
  google::protobuf::BytesValue parsed;
  ASSERT_TRUE(parsed.ParseFromZeroCopyStream(scattered.MakeProtoParser().get()));
  EXPECT_EQ(parsed.value(), msg.value());
}

TEST(ZeroCopyBufferXdrTest, OpaqueBufferRoundTripSharesBlocks) {
  ZeroCopyBuffer payload = Pieces({"hel", "lo"});
  ZeroCopyBuffer wire;
  {
    auto enc = wire.MakeSerializerXDR();
    int32_t before = -7;
    ASSERT_TRUE(xdr_int(enc.get(), &before));
    ASSERT_TRUE(ZeroCopyBuffer::XDRZeroCopyBuffer(enc.get(), &payload));
    // 4 bytes for the integer, 4 for the length word, 5 for "hello" and 3 fill bytes, since XDR
    // pads opaque data to a multiple of 4.
    EXPECT_EQ(xdr_getpos(enc.get()), 4u + 4 + 5 + 3);
  }
  // The explicit length of 16 is required because the literal contains zero bytes, which would
  // otherwise end the string early. The first word is -7 in big-endian two's complement.
  EXPECT_EQ(wire.ToString(), std::string("\xff\xff\xff\xf9\0\0\0\5hello\0\0\0", 16));

  auto dec = wire.MakeParserXDR();
  int32_t before = 0;
  ASSERT_TRUE(xdr_int(dec.get(), &before));
  EXPECT_EQ(before, -7);
  // Decoding must replace existing contents, not append to them, so "old" may not appear in the
  // result.
  ZeroCopyBuffer out = Pieces({"old"});
  ASSERT_TRUE(ZeroCopyBuffer::XDRZeroCopyBuffer(dec.get(), &out));
  EXPECT_EQ(out.ToString(), "hello");
  EXPECT_EQ(xdr_getpos(dec.get()), 16u);
  // The decoded opaque refers to the wire buffer's blocks.
  EXPECT_EQ(out.bucket_list().front().cbuf, payload.bucket_list().front().cbuf);
}

TEST(ZeroCopyBufferXdrTest, DecodeFailuresLeaveOutputUntouched) {
  struct Case {
    const char* name;
    std::string wire;
  };
  // Each wire image breaks off at a different stage: a length of 9 with 5 bytes behind it, a
  // length of 5 followed by one of its three fill bytes, and two bytes of the four-byte length
  // word.
  const std::vector<Case> cases = {
      {"length beyond the data", std::string("\0\0\0\x09hello", 9)},
      {"fill bytes missing", std::string("\0\0\0\x05hello\0", 10)},
      {"length word cut short", std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeroCopyBuffer wire = Pieces({c.wire});
    auto dec = wire.MakeParserXDR();
    // The preset contents reveal a decoder that clears or partly fills its output before it has
    // found the failure.
    ZeroCopyBuffer out = Pieces({"keep"});
    EXPECT_FALSE(ZeroCopyBuffer::XDRZeroCopyBuffer(dec.get(), &out));
    EXPECT_EQ(out.ToString(), "keep");
  }
}

TEST(ZeroCopyBufferXdrTest, InlineAndPositioning) {
  ZeroCopyBuffer wire;
  wire.Append(Pattern(8).data(), 8);   // one aligned block
  wire.Append(std::string("abcdefgh"));
  auto dec = wire.MakeParserXDR();
  ASSERT_TRUE(xdr_setpos(dec.get(), 4));
  // Bytes 4 to 7 end exactly at the first bucket's end, so they are contiguous and can be handed
  // out as a pointer. From position 6 the same request would need two bytes from each bucket.
  EXPECT_NE(xdr_inline(dec.get(), 4), nullptr);
  EXPECT_EQ(xdr_getpos(dec.get()), 8u);
  ASSERT_TRUE(xdr_setpos(dec.get(), 6));
  EXPECT_EQ(xdr_inline(dec.get(), 4), nullptr);  // straddles two buckets
  EXPECT_FALSE(xdr_setpos(dec.get(), 17));

  ZeroCopyBuffer out;
  auto enc = out.MakeSerializerXDR();
  int32_t* slot = reinterpret_cast<int32_t*>(xdr_inline(enc.get(), 8));
  // xdr_inline may return null whenever it has no contiguous room, and callers must then fall back
  // to ordinary encoding. Here the 4-byte integer makes the buffer allocate a block, after which
  // the 8 bytes fit.
  if (slot == nullptr) {  // no room yet in an empty buffer
    u_int x = 1;
    ASSERT_TRUE(xdr_u_int(enc.get(), &x));
    slot = reinterpret_cast<int32_t*>(xdr_inline(enc.get(), 8));
  }
  ASSERT_NE(slot, nullptr);
  slot[0] = 0x01020304;
  // 4 bytes for x plus the 8 reserved inline, so this value holds only if the first xdr_inline
  // call returned null.
  EXPECT_EQ(xdr_getpos(enc.get()), 12u);
  // Moving an encoder back drops what was written after that position: the buffer shrinks from 12
  // bytes to 4. Position 5 then lies beyond the end and is refused.
  ASSERT_TRUE(xdr_setpos(enc.get(), 4));
  EXPECT_EQ(out.size(), 4);
  EXPECT_FALSE(xdr_setpos(enc.get(), 5));
}

// EXPECT_DEATH runs its statement in a child process, so the parent's buffer and v remain usable
// for the second check.
TEST(ZeroCopyBufferXdrTest, WrongDirectionIsFatal) {
  ZeroCopyBuffer buf = Pieces({"abcd"});
  auto dec = buf.MakeParserXDR();
  int32_t v = 1;
  EXPECT_DEATH(xdr_putint32(dec.get(), &v),
               "Unexpected function call during parsing");
  auto enc = buf.MakeSerializerXDR();
  EXPECT_DEATH(xdr_getint32(enc.get(), &v),
               "Unexpected function call during serialization");
}

TEST(ZeroCopyBufferGrpcTest, ByteBuffersShareBlocks) {
  ZeroCopyBuffer empty;
  grpc::ByteBuffer bb;
  // Dump fails on a grpc::ByteBuffer that was never filled, so an empty source must still store
  // something; the expected form is one slice of length zero.
  empty.PopulateGrpcByteBuffer(&bb);
  std::vector<grpc::Slice> slices;
  ASSERT_TRUE(bb.Dump(&slices).ok());
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].size(), 0u);
  ZeroCopyBuffer back = Pieces({"stale"});
  ASSERT_TRUE(back.Reset(bb).ok());
  EXPECT_EQ(back.size(), 0);

  grpc::ByteBuffer full;
  {
    ZeroCopyBuffer src = Pieces({"abc", "defgh"});
    src.PopulateGrpcByteBuffer(&full);
    ASSERT_TRUE(back.Reset(full).ok());
    EXPECT_EQ(back.bucket_list().front().cbuf_region.first,
              src.bucket_list().front().cbuf_region.first);
  }
  // The slices keep the source's blocks alive after it is gone.
  EXPECT_EQ(full.Length(), 8u);
  EXPECT_EQ(back.ToString(), "abcdefgh");
  EXPECT_EQ(back.num_buckets(), 2);
}

TEST(ZeroCopyBufferIOBufTest, ChainsConvertWithoutCopying) {
  auto head = folly::IOBuf::copyBuffer("abc", 3);
  // prependChain on the head inserts just before it in a circular list, which is the tail. The
  // order is therefore "abc", the empty element, "defg".
  head->prependChain(folly::IOBuf::create(10));  // no data: adds nothing
  head->prependChain(folly::IOBuf::copyBuffer("defg", 4));
  // Taken before the move below, since head is null afterwards.
  const uint8_t* first = head->data();
  auto buf = ZeroCopyBuffer::FromIOBuf(std::move(head));
  EXPECT_EQ(buf->ToString(), "abcdefg");
  EXPECT_EQ(buf->num_buckets(), 2);
  EXPECT_EQ(buf->bucket_list().front().cbuf_region.first,
            reinterpret_cast<const char*>(first));

  buf->Append(std::string("hi"));  // heap/string block: copied out
  buf->Erase(1, 1);                // two buckets on the first IOBuf block
  auto chain = buf->CopyToIOBuf();
  // Erasing "b" leaves "a" and "c" as separate buckets, followed by "defg" and "hi": four
  // elements.
  EXPECT_EQ(chain->countChainElements(), 4u);
  std::string joined;
  for (const iovec& v : chain->getIov()) {
    joined.append(static_cast<const char*>(v.iov_base), v.iov_len);
  }
  EXPECT_EQ(joined, "acdefghi");
  EXPECT_EQ(chain->data(), first);  // IOBuf-backed: shared
  // An empty buffer still converts to a non-null chain, so callers can dereference the result
  // without a check.
  EXPECT_EQ(ZeroCopyBuffer().CopyToIOBuf()->computeChainDataLength(), 0u);
}

// Memory handed to gRPC or folly stays unchanged by later edits.
TEST(ZeroCopyBufferAdaptersTest, OutsideHoldersMakeBlocksReadOnly) {
  auto head = folly::IOBuf::create(64);
  std::memcpy(head->writableData(), "abcd", 4);
  head->append(4);
  auto buf = ZeroCopyBuffer::FromIOBuf(std::move(head));
  auto given = buf->CopyToIOBuf();  // shares the block
  // Done in place, this edit would overwrite the "a" that given also sees, and the Append below
  // would write into the block's spare room. Both have to go to memory of the buffer's own.
  buf->Replace(0, "X", 1);
  buf->Append("ef", 2);
  EXPECT_EQ(buf->ToString(), "Xbcdef");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(given->data()), 4), "abcd");
  EXPECT_EQ(buf->num_buckets(), 2);  // the room behind "abcd" was not used

  grpc::Slice slice(std::string("slice"));
  grpc::ByteBuffer bb(&slice, 1);
  ZeroCopyBuffer from_grpc;
  ASSERT_TRUE(from_grpc.Reset(bb).ok());
  from_grpc.Replace(0, "S", 1);
  EXPECT_EQ(from_grpc.ToString(), "Slice");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slice.begin()), 5), "slice");
}

TEST(ZeroCopyBufferIovecTest, RangesClipToTheBuffer) {
  const ZeroCopyBuffer buf = Pieces({"abc", "defg", "hi"});
  auto joined = [](const std::vector<iovec>& iov) {
    std::string s;
    for (const iovec& v : iov) s.append(static_cast<char*>(v.iov_base), v.iov_len);
    return s;
  };
  EXPECT_EQ(joined(buf.GetIOVecArray()), "abcdefghi");
  EXPECT_EQ(buf.GetIOVecArray().size(), 3u);
  // Takes "c" from the first bucket and "de" from the second, hence two entries.
  EXPECT_EQ(joined(buf.GetIOVecArray(2, 3)), "cde");
  EXPECT_EQ(buf.GetIOVecArray(2, 3).size(), 2u);
  EXPECT_EQ(joined(buf.GetIOVecArray(3, 4)), "defg");
  EXPECT_TRUE(buf.GetIOVecArray(4, 0).empty());
  // A length reaching past the end is cut to what remains, here 2 of 100 bytes, and an offset past
  // the end gives an empty array instead of an error.
  EXPECT_EQ(joined(buf.GetIOVecArray(7, 100)), "hi");
  EXPECT_TRUE(buf.GetIOVecArray(20, 5).empty());
}

// Supplies an open descriptor on an empty temporary file that has no name left in the file system.
class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp overwrites the trailing X characters, so the path must be a writable array.
    char path[] = "/tmp/zcbuf_fd_XXXXXX";
    fd_ = mkstemp(path);
    ASSERT_GE(fd_, 0);
    // The file lives on until the descriptor is closed, so nothing is left behind even if a test
    // crashes.
    unlink(path);
  }
  void TearDown() override { close(fd_); }
  int fd_ = -1;
};

TEST_F(DescriptorTest, WriteThenReadBack) {
  ZeroCopyBuffer empty;
  EXPECT_EQ(empty.WriteToDescriptor(fd_), std::make_pair(true, int64_t{0}));

  const std::string data = Pattern(300000);
  ZeroCopyBuffer src;
  for (int64_t off = 0; off < 300000; off += 1000) {
    src.Append(data.substr(off, 1000));
  }
  EXPECT_EQ(src.WriteToDescriptor(fd_, 0), std::make_pair(true, int64_t{300000}));

  ZeroCopyBuffer in;
  EXPECT_TRUE(in.ReadFromDescriptor(fd_, 0, 0));
  EXPECT_EQ(in.size(), 0);
  ASSERT_TRUE(in.ReadFromDescriptor(fd_, -1, 0));  // to the end of the file
  EXPECT_EQ(in.ToString(), data);
  // Reads append to the buffer, and reaching end of file early counts as success, so callers must
  // compare sizes to notice a short read.
  ASSERT_TRUE(in.ReadFromDescriptor(fd_, 100, 300000));  // at EOF: nothing
  EXPECT_EQ(in.size(), 300000);

  // Block sizes scale with the request: 20000 bytes use 16 KiB blocks.
  ZeroCopyBuffer sized;
  ASSERT_TRUE(sized.ReadFromDescriptor(fd_, 20000, 1000));
  EXPECT_EQ(sized.ToString(), data.substr(1000, 20000));
  // The remaining 3616 bytes land in another block.
  EXPECT_EQ(sized.LargestContiguousBufferSize(), 16384);
}

TEST_F(DescriptorTest, ReadUsesRoomOnlyOfUnsharedBlocks) {
  ASSERT_EQ(write(fd_, "0123456789", 10), 10);
  ZeroCopyBuffer buf;
  buf.Append("ab", 2);
  ASSERT_TRUE(buf.ReadFromDescriptor(fd_, 4, 0));
  EXPECT_EQ(buf.num_buckets(), 1);  // filled the block's back room
  EXPECT_EQ(buf.ToString(), "ab0123");

  // The clone shares the block, so its spare room may no longer be filled in place.
  auto clone = buf.MakeClone();
  ASSERT_TRUE(buf.ReadFromDescriptor(fd_, 4, 4));
  EXPECT_EQ(buf.num_buckets(), 2);  // shared block: a new one
  EXPECT_EQ(buf.ToString(), "ab01234567");
  EXPECT_EQ(clone->ToString(), "ab0123");
}

TEST_F(DescriptorTest, FailuresReportErrnoAndKeepEarlierBytes) {
  ZeroCopyBuffer buf = Pieces({"keep"});
  // Cleared so that the EBADF checked below can only come from the failing read.
  errno = 0;
  EXPECT_FALSE(buf.ReadFromDescriptor(-1, 10));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(buf.ToString(), "keep");
  auto [ok, written] = buf.WriteToDescriptor(-1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(written, 0);
}

}  // namespace
}  // namespace velantra
