/*
 * Feeds hand-built response buffers to the two static reading steps of the client and compares the
 * status and detail left in the call. No transport or server takes part, so each malformed buffer
 * can be given byte by byte.
 */
#include "open_util/net/protorpc_client.h"

#include <arpa/inet.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/thread/event_driver.h"

namespace velantra::net {
namespace {

using testing::EchoArg;
using testing::EchoResult;
using testing::LocalHarness;

// Writes header_len as given, in network byte order, without checking it against rest, so a case
// can claim a length that its bytes do not have.
std::shared_ptr<ZeroCopyBuffer> Frame(uint32_t header_len, const std::string& rest) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  const uint32_t be = htonl(header_len);
  buf->Append(reinterpret_cast<const char*>(&be), 4);
  buf->Append(rest);
  return buf;
}

// The client's reading of response buffers, one case per failure text.
TEST(ProtoRpcClientResponse, ReadFailures) {
  // Announces a two-byte result, matching the two bytes appended in the bad result case, so that
  // the size check passes and parsing is what fails.
  ProtoRpcResponseHeader ok;
  ok.set_result_proto_size(2);
  const std::string ok_header = ok.SerializeAsString();
  ProtoRpcResponseHeader negative;
  negative.set_result_proto_size(-1);
  ProtoRpcResponseHeader method_error;
  method_error.set_status(ProtoRpcStatus::kMethodError);
  method_error.set_error_detail("nope");
  // Announces one byte while its case appends two, which gives the size mismatch.
  ProtoRpcResponseHeader sizes;
  sizes.set_result_proto_size(1);
  EchoResult result_msg;
  result_msg.set_data("x");
  struct Case {
    const char* name;
    std::shared_ptr<ZeroCopyBuffer> buffer;
    ProtoRpcStatus::Type status;
    std::string detail;
  };
  auto three = std::make_shared<ZeroCopyBuffer>();
  three->Append(std::string("abc"));
  // 0x80000000 has the top bit set and so reads as negative in a signed 32-bit length. The bytes
  // ff ff fail to parse because both have the varint continuation bit set and the field tag never
  // ends. A zero header length gives a default header with no sizes: success with nothing after
  // it, a mismatch with one byte left over.
  std::vector<Case> cases = {
      {"three bytes", three, ProtoRpcStatus::kTransportError, "Response is less than 4 bytes."},
      {"negative length", Frame(0x80000000u, ""), ProtoRpcStatus::kTransportError,
       "Response header size is negative."},
      {"too short", Frame(10, "abc"), ProtoRpcStatus::kTransportError, "Response is too short."},
      {"bad header", Frame(2, "\xff\xff"), ProtoRpcStatus::kTransportError,
       "Parsing of response header failed."},
      {"negative size", Frame(negative.ByteSizeLong(), negative.SerializeAsString()),
       ProtoRpcStatus::kTransportError, "Negative result protobuf or payload size."},
      {"size mismatch", Frame(sizes.ByteSizeLong(), sizes.SerializeAsString() + "ab"),
       ProtoRpcStatus::kTransportError,
       "Size of response buffer does not match result protobuf+payload size."},
      {"one extra byte, no sizes", Frame(0, "z"), ProtoRpcStatus::kTransportError,
       "Size of response buffer does not match result protobuf+payload size."},
      {"bad result", Frame(ok_header.size(), ok_header + "\xff\xff"),
       ProtoRpcStatus::kTransportError, "Parsing of result protobuf failed."},
      {"method error ignores body",
       Frame(method_error.ByteSizeLong(), method_error.SerializeAsString() + "junk"),
       ProtoRpcStatus::kMethodError, "nope"},
      {"empty header is success", Frame(0, ""), ProtoRpcStatus::kNoError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh call for each case keeps an earlier status or detail from showing up in the next
    // one.
    auto rpc = ProtoRpc::CreatePtr(false);
    EchoResult result;
    rpc->mutable_response()->set_result_proto(&result);
    // False means the outcome is already settled, as with the method error, whose trailing junk
    // must never reach the result parser.
    if (ProtoRpcClient::ParseResponseHeader(rpc.get(), c.buffer.get())) {
      ProtoRpcClient::ExtractResult(rpc.get(), c.buffer);
    }
    EXPECT_EQ(rpc->response()->Status(), c.status);
    EXPECT_EQ(rpc->response()->ErrorDetail(), c.detail);
  }
}

}  // namespace
}  // namespace velantra::net
