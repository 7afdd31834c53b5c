/*
 * Pins down the generated protobuf code of the coordination service: its method table and options,
 * the names its stub puts on a call, the answer of an unimplemented service, and the exact bytes
 * of some messages. The tests share only kMethods and otherwise build their own messages. The byte
 * strings are the wire format that peers exchange, so a changed field number, type or default
 * shows up here as a failure.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/callback.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc.pb.h"
#include "tolvane/base/common.pb.h"
#include "tolvane/server/stub/tolvane.pb.h"

namespace velantra::tolvane::server::stub {
namespace {

namespace pb = google::protobuf;

// The order counts: entry i is compared with method i of the descriptor, and its request and
// result types must be the same name with Arg and Result appended.
const std::vector<std::string> kMethods = {
    "GetMaster",         "ReserveSessionId",     "EstablishSession",
    "FindHealthySessions", "CloseSession",       "KeepAlive",
    "RegisterSession",   "UpdateKey",            "LookupKey",
    "DeleteKey",         "WatchKey",             "CancelWatchKey",
    "AcquireLock",       "ReleaseLock",          "FetchLockHolders",
    "WatchLock",         "CancelWatchLock",      "AtomicIncrement",
    "TransformKey",      "RegisterLiveness",     "WatchLiveness",
    "CancelWatchLiveness", "FetchLive",          "LookupConstituentHealth",
    "LookupConstituentStats", "RecordOpClock",   "RemoveOpClock",
    "FetchOpClocks",     "FetchCachedOpClocks",
};

TEST(TolvaneProtoTest, ServiceMethodsInOrderWithServiceOptions) {
  const pb::ServiceDescriptor* service = RpcService::descriptor();
  EXPECT_EQ(service->full_name(), "velantra.tolvane.server.stub.RpcService");
  // Asserted, not just expected, because the loop uses the same index into kMethods, which has 29
  // entries.
  ASSERT_EQ(service->method_count(), 29);
  for (int i = 0; i < service->method_count(); ++i) {
    const pb::MethodDescriptor* method = service->method(i);
    SCOPED_TRACE(method->name());
    EXPECT_EQ(method->name(), kMethods[i]);
    EXPECT_EQ(method->input_type()->name(), kMethods[i] + "Arg");
    EXPECT_EQ(method->output_type()->name(), kMethods[i] + "Result");
    // Every method takes the service's options.
    const auto& options = method->options();
    EXPECT_FALSE(options.HasExtension(net::timeout_msecs));
    EXPECT_FALSE(options.HasExtension(net::timeout_exponential_backoff));
    EXPECT_FALSE(options.HasExtension(net::timeout_max_retries));
    // No method sets a time-out of its own, so the lookup falls through to the service default.
    EXPECT_EQ(net::ProtoRpc::GetMethodTimeoutMsecs(method), 10000);
  }
  const auto& options = service->options();
  EXPECT_EQ(options.GetExtension(net::default_timeout_msecs), 10000);
  // Presence is checked apart from the value, since an unset option can read as false or 0 just
  // like one that was written out.
  EXPECT_TRUE(options.HasExtension(net::default_timeout_exponential_backoff));
  EXPECT_FALSE(options.GetExtension(net::default_timeout_exponential_backoff));
  EXPECT_TRUE(options.HasExtension(net::default_timeout_max_retries));
  EXPECT_EQ(options.GetExtension(net::default_timeout_max_retries), 0);
  EXPECT_TRUE(options.HasExtension(net::default_enable_retry_on_connection_termination));
  EXPECT_FALSE(options.GetExtension(net::default_enable_retry_on_connection_termination));
  EXPECT_FALSE(options.HasExtension(net::default_compression_type));
  // Counts top-level messages only; nested ones are not included.
  EXPECT_EQ(service->file()->message_type_count(), 66);
}

// Records what the stub hands to its channel.
class RecordingChannel : public pb::RpcChannel {
 public:
  // Runs done before returning and leaves the response untouched, so a caller can look at the
  // recorded names straight after the call. The controller is ignored and may be null.
  void CallMethod(const pb::MethodDescriptor* method, pb::RpcController*,
                  const pb::Message* request, pb::Message*, pb::Closure* done) override {
    service_ = method->service()->full_name();
    method_ = method->name();
    request_type_ = request->GetDescriptor()->name();
    done->Run();
  }
  std::string service_, method_, request_type_;
};

TEST(TolvaneProtoTest, StubNamesServiceAndBareMethod) {
  RecordingChannel channel;
  RpcService_Stub stub(&channel);
  FetchCachedOpClocksArg arg;
  FetchCachedOpClocksResult result;
  bool ran = false;
  // The closure deletes itself after its single run, so nothing frees it here. The plus sign turns
  // the lambda into a function pointer, which NewCallback needs to deduce its argument types.
  auto* done = pb::NewCallback(+[](bool* r) { *r = true; }, &ran);
  stub.FetchCachedOpClocks(nullptr, &arg, &result, done);
  EXPECT_TRUE(ran);
  EXPECT_EQ(channel.service_, "velantra.tolvane.server.stub.RpcService");
  EXPECT_EQ(channel.method_, "FetchCachedOpClocks");
  EXPECT_EQ(channel.request_type_, "FetchCachedOpClocksArg");
  // Indexes start at 0, so this is the 26th method.
  EXPECT_EQ(RpcService::descriptor()->method(25)->name(), "RecordOpClock");
}

// Overrides nothing: every method keeps the generated default.
class BareService : public RpcService {};

TEST(TolvaneProtoTest, BareServiceAnswersNotImplemented) {
  BareService bare;
  for (const char* name : {"GetMaster", "RecordOpClock", "FetchCachedOpClocks"}) {
    const pb::MethodDescriptor* method = RpcService::descriptor()->FindMethodByName(name);
    ASSERT_NE(method, nullptr);
    auto rpc = net::ProtoRpc::CreatePtr(true);
    // New() hands ownership to the caller and yields the concrete type that CallMethod casts to
    // for this method.
    std::unique_ptr<pb::Message> request(bare.GetRequestPrototype(method).New());
    std::unique_ptr<pb::Message> response(bare.GetResponsePrototype(method).New());
    bool ran = false;
    // Dispatches by descriptor to the generated default, which sets the failure on the controller
    // and still runs done, so a caller is not left waiting.
    bare.CallMethod(method, rpc.get(), request.get(), response.get(),
                    pb::NewCallback(+[](bool* r) { *r = true; }, &ran));
    EXPECT_TRUE(ran);
    EXPECT_EQ(rpc->response()->Status(), net::ProtoRpcStatus::kMethodError);
    EXPECT_EQ(rpc->response()->ErrorDetail(),
              std::string("Method ") + name + "() not implemented.");
  }
}

TEST(TolvaneProtoTest, StatusPageRecords) {
  UrisProto uris;
  EXPECT_EQ(uris.base_uri(), "/tolvane");
  EXPECT_EQ(uris.lookup_master_uri(), "/lookup_master");
  EXPECT_EQ(uris.lock_details_uri(), "/master/locks");
  // Empty input is valid because the message has no required fields. It leaves the fields unset,
  // and unset fields read as their schema defaults.
  ASSERT_TRUE(uris.ParseFromString(""));
  EXPECT_EQ(uris.lock_details_uri(), "/master/locks");
  uris.set_base_uri("a");
  uris.set_lookup_master_uri("b");
  uris.set_lock_details_uri("c");
  // A tag is the field number times 8 plus the wire type, 2 for strings: 0x0a, 0x12 and 0x1a are
  // fields 1 to 3. The literals are split because a, b and c are hex digits and would otherwise be
  // taken into the escape before them.
  EXPECT_EQ(uris.SerializeAsString(), std::string("\x0a\x01" "a" "\x12\x01" "b" "\x1a\x01" "c"));

  TolvaneMasterInfo info;
  EXPECT_EQ(info.SerializeAsString(), "");
  info.set_ip_address("x");
  info.set_port(300);
  // 300 is 2 * 128 + 44. The low seven bits go first with the continuation bit set, 0x2c + 0x80 =
  // 0xac, followed by 0x02.
  EXPECT_EQ(info.SerializeAsString(), std::string("\x0a\x01x\x10\xac\x02"));
}

TEST(TolvaneProtoTest, TransformKeyOperationUnknownValuesGoToUnknownFields) {
  SessionInfo session;
  session.set_session_id(1);
  session.set_master_incarnation_id(2);
  // Holds everything but the operation type. That field is required, hence the partial
  // serialization.
  const std::string prefix = [&] {
    TransformKeyArg arg;
    *arg.mutable_session_info() = session;
    arg.set_key("k");
    return arg.SerializePartialAsString();
  }();
  // The varints are spelled out by hand: 999 is 7 * 128 + 103, giving 0xe7 0x07. Zero needs the
  // counted constructor, as a literal "\0" would convert to an empty string.
  const struct {
    std::string varint;
    int value;
    bool known;
  } kCases[] = {{std::string(1, '\0'), 0, true}, {"\x01", 1, true}, {"\xe7\x07", 999, true},
                {"\x02", 2, false}, {"\xe8\x07", 1000, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    TransformKeyArg arg;
    // 0x18 is field 3 as a varint. It goes last because unknown fields are written after the known
    // ones, which lets the output match the input byte for byte.
    const std::string wire = prefix + "\x18" + std::string(c.varint.data(), c.varint.size());
    if (c.known) {
      ASSERT_TRUE(arg.ParseFromString(wire));
      EXPECT_EQ(arg.operation_type(), c.value);
      EXPECT_TRUE(arg.GetReflection()->GetUnknownFields(arg).empty());
    } else {
      // The required field stays unset, so only a partial parse succeeds.
      EXPECT_FALSE(arg.ParseFromString(wire));
      ASSERT_TRUE(arg.ParsePartialFromString(wire));
      EXPECT_FALSE(arg.has_operation_type());
      const auto& unknown = arg.GetReflection()->GetUnknownFields(arg);
      ASSERT_EQ(unknown.field_count(), 1);
      EXPECT_EQ(unknown.field(0).number(), 3);
      EXPECT_EQ(unknown.field(0).varint(), static_cast<uint64_t>(c.value));
      // The value is written out again.
      EXPECT_EQ(arg.SerializePartialAsString(), wire);
    }
  }
  // Enum numbers travel on the wire, so they are compared as plain integers and not only by name.
  EXPECT_EQ(TransformKeyOperation::kThrowNotImplementedError, 999);
  EXPECT_EQ(LockPriority::kHighPriority, 3);
}

TEST(TolvaneProtoTest, RequiredFieldsAndDefaults) {
  RegisterLivenessResult result;
  EXPECT_EQ(result.prior_registration_session_id(), -1);
  RegisterLivenessArg arg;
  EXPECT_TRUE(arg.persist_constituent_stats());
  EXPECT_FALSE(arg.is_reregister());
  // A request without its session does not parse.
  LookupKeyArg lookup;
  lookup.set_key("k");
  // The partial form is needed to produce the bytes at all, since the missing session is a
  // required field for the writer too.
  EXPECT_FALSE(LookupKeyArg().ParseFromString(lookup.SerializePartialAsString()));
  // Repeated integers travel unpacked, one tag per element.
  FindHealthySessionsResult healthy;
  healthy.add_healthy_sessions(7);
  healthy.add_healthy_sessions(12);
  // 0x08 is field 1 as a varint and comes before both 7 and 12. Packed encoding would give one tag
  // and a length instead: 0x0a 0x02 0x07 0x0c.
  EXPECT_EQ(healthy.SerializeAsString(), std::string("\x08\x07\x08\x0c"));
}

}  // namespace
}  // namespace velantra::tolvane::server::stub
