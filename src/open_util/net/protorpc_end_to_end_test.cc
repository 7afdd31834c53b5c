// Calls from a client to a server over the local transport.
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/bounded_wait_testing.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/storage/binary_log.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"

DECLARE_int32(protorpc_override_request_timeout_msecs);
DECLARE_int32(sunrpc_max_message_size);
DECLARE_int32(binary_log_protorpc_verbosity);

namespace velantra::net {
namespace {

using testing::CallWaiter;
using testing::EchoArg;
using testing::EchoResult;
using testing::LocalHarness;

// Zero bytes give an empty buffer, not null, so an empty payload stays distinct from none. One
// repeated character makes the data shrink greatly under compression.
std::shared_ptr<ZeroCopyBuffer> Bytes(int64_t n, char c = 'p') {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  if (n > 0) buf->Append(std::string(n, c));
  return buf;
}

LocalHarness::Options CryptoOptions(std::shared_ptr<thread::EventDriver> runner) {
  LocalHarness::Options opts;
  opts.client_runner = runner;
  opts.crypto_runner = runner;
  opts.key_locator = testing::FakeKeyLocator();
  return opts;
}

// One table over outcomes, compression types, encryption and payloads.
TEST(ProtoRpcEndToEnd, Table) {
  auto runner = std::make_shared<thread::EventDriver>(4, "e2e_crypto");
  struct Case {
    std::string name;
    int outcome = 0;
    std::optional<CompressionProto::Type> compression;
    bool encrypt = false;
    int64_t payload = -1;  // -1: no payload
    ProtoRpcStatus::Type status = ProtoRpcStatus::kNoError;
    bool has_reason = false;
    ProtoRpcStatus::MethodErrorReason reason = ProtoRpcStatus::kMethodNotFound;
    bool result = true;
    // Encrypted calls: the encryptor's own (marker-file) mode, or GCM.
    bool gcm = false;
  };
  std::vector<Case> cases;
  // -1 stands for no compression, and 0 to 3 are cast to the enum. With three encryption choices
  // and four payloads this makes 60 cases, all expected to succeed with a result.
  for (int comp = -1; comp <= 3; ++comp) {
    // 0 sends plain bodies, 1 leaves the mode to the encryptor and 2 forces GCM.
    for (int encrypt : {0, 1, 2}) {
      for (int64_t payload : {-1, 0, 1000, 600000}) {
        Case c;
        c.name = "comp=" + std::to_string(comp) + " enc=" + std::to_string(encrypt) +
                 " payload=" + std::to_string(payload);
        if (comp >= 0) c.compression = static_cast<CompressionProto::Type>(comp);
        c.encrypt = encrypt > 0;
        c.gcm = encrypt == 2;
        c.payload = payload;
        cases.push_back(c);
      }
    }
  }
  // Fields follow the struct: name, outcome, compression, encryption, payload, status, whether a
  // reason is set, the reason, and whether a result comes back. Where has_reason is false, the
  // reason is only a filler and is not compared.
  cases.push_back({"app error", 1, std::nullopt, false, -1, ProtoRpcStatus::kAppError, false,
                   ProtoRpcStatus::kMethodNotFound, false});
  // An application error may carry a result too, so this case goes on to the data checks.
  cases.push_back({"app error with result", 2, CompressionProto::kLZ4, true, 10,
                   ProtoRpcStatus::kAppError, false, ProtoRpcStatus::kMethodNotFound, true});
  cases.push_back({"SetFailed", 3, std::nullopt, false, -1, ProtoRpcStatus::kMethodError, false,
                   ProtoRpcStatus::kMethodNotFound, false});
  cases.push_back({"key not found reason", 4, CompressionProto::kGZip, true, -1,
                   ProtoRpcStatus::kMethodError, true, ProtoRpcStatus::kEncryptionKeyNotFound,
                   false});
  cases.push_back({"method not found reason", 6, std::nullopt, false, -1,
                   ProtoRpcStatus::kMethodError, true, ProtoRpcStatus::kMethodNotFound, false});

  auto opts = CryptoOptions(runner);
  // One harness serves all cases, so the slicing version learned in one call carries over to the
  // next cases.
  LocalHarness h(opts);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EchoArg arg;
    arg.set_data("hello " + c.name);
    arg.set_outcome(c.outcome);
    // Only outcomes 1 and 2 are application errors; the code 77 must arrive unchanged.
    arg.set_app_error(c.outcome == 1 || c.outcome == 2 ? 77 : 0);
    // -1 asks the service for a payload as large as the one sent, which the size check below
    // relies on.
    arg.set_result_payload(c.payload >= 0 ? -1 : 0);
    // Twice: the second call of a pair may be sliced once the server
    // answered with the slicing record.
    for (int round = 0; round < 2; ++round) {
      EchoResult result;
      int sizes_seen = 0;
      // The lambda sets up the call before it is sent; Echo returns once the call has completed.
      auto rpc = h.Echo(arg, &result, [&](ProtoRpc* rpc) {
        if (c.compression) rpc->mutable_request()->EnableCompression(*c.compression);
        if (c.encrypt) {
          rpc->mutable_request()->EnableEncryption(testing::TestEncryptor(),
                                                   testing::kTestKeyLocator);
          if (c.gcm) rpc->mutable_request()->OverrideEncryptionMode(kGCM);
        }
        // Captures the raw pointer: the rpc holds this callback, so a shared pointer would keep
        // the rpc alive through itself.
        rpc->set_rpc_size_cb([&sizes_seen, rpc](int32_t request_bytes, int32_t response_bytes) {
          ++sizes_seen;
          EXPECT_EQ(request_bytes, rpc->request()->request_size_bytes());
          EXPECT_EQ(response_bytes, rpc->response()->response_size_bytes());
          EXPECT_GT(response_bytes, 4);
        });
        if (c.payload >= 0) rpc->mutable_request()->set_arg_payload(Bytes(c.payload));
      });
      const auto& sent = rpc->request()->header();
      EXPECT_EQ(sent.has_compression_type(), c.compression.has_value());
      EXPECT_EQ(sent.has_encryption_key_locator(), c.encrypt);
      ASSERT_EQ(rpc->response()->Status(), c.status) << rpc->response()->ErrorDetail();
      // The size observer fires for successful calls only.
      EXPECT_EQ(sizes_seen, c.status == ProtoRpcStatus::kNoError ? 1 : 0);
      EXPECT_EQ(rpc->response()->HasMethodErrorReason(), c.has_reason);
      if (c.has_reason) {
        EXPECT_EQ(rpc->response()->MethodErrorReason(), c.reason);
      }
      if (c.status == ProtoRpcStatus::kAppError) {
        EXPECT_EQ(rpc->response()->AppError(), 77);
      }
      // Failed calls without a result stop here, so their encryption records are not checked.
      if (!c.result) {
        EXPECT_FALSE(result.has_data());
        continue;
      }
      EXPECT_EQ(result.data(), arg.data());
      // A payload of 0 must come back as an empty buffer, while -1 must leave the size field
      // unset.
      if (c.payload >= 0) {
        EXPECT_EQ(result.arg_payload_size(), c.payload);
        ASSERT_TRUE(rpc->response()->result_payload());
        EXPECT_EQ(rpc->response()->result_payload()->size(), c.payload);
      } else {
        EXPECT_FALSE(result.has_arg_payload_size());
      }
      if (c.encrypt) {
        ASSERT_TRUE(sent.has_sliced_enc_info());
        // Compressed payloads shrink to far less than a minimum slice, so only the uncompressed
        // 600000 bytes can be cut.
        const bool big = c.payload >= 600000 && !c.compression;
        // In round 0 a big body may go either way, depending on whether an earlier case taught the
        // client the version. By round 1 the answer to round 0 has carried the record, so slicing
        // must happen.
        if (round == 1 && big) {
          EXPECT_GT(sent.sliced_enc_info().num_enc_slices(), 1);
        } else if (!big) {
          EXPECT_EQ(sent.sliced_enc_info().num_enc_slices(), 1);
        }
        EXPECT_TRUE(rpc->response()->header().has_sliced_enc_info());
      }
    }
  }
  EXPECT_EQ(h.client->slicer()->sliced_enc_ver(), 1);

  // A service the server does not export.
  testing::OptionService::Stub other(h.client.get());
  auto rpc = ProtoRpc::CreatePtr(false);
  EchoArg arg;
  EchoResult result;
  CallWaiter waiter;
  // The stub for the other service uses the same client, so the call reaches the running server
  // and the failure comes back as a status.
  other.ServiceDefaults(rpc.get(), &arg, &result, waiter.closure());
  waiter.Wait();
  EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kServiceError);
  EXPECT_EQ(rpc->response()->ErrorDetail(), "Service velantra.net.testing.OptionService not found.");
}

// Asks for compression and supplies an encryption pair getter, yet expects neither in the header,
// because the server does not look remote. The data must still arrive.
TEST(ProtoRpcEndToEnd, LocalServerGetsPlainBodies) {
  LocalHarness::Options opts;
  opts.remote_looking = false;
  opts.pair_getter = testing::FakeEncryptionPairGetter();
  LocalHarness h(opts);
  EchoArg arg;
  arg.set_data("plain");
  EchoResult result;
  auto rpc = h.Echo(arg, &result, [](ProtoRpc* rpc) {
    rpc->mutable_request()->EnableCompression(CompressionProto::kZSTD);
  });
  EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kNoError);
  EXPECT_FALSE(rpc->request()->header().has_compression_type());
  EXPECT_FALSE(rpc->request()->header().has_encryption_key_locator());
  EXPECT_EQ(result.data(), "plain");
}

TEST(ProtoRpcEndToEnd, MissingServerIsATransportError) {
  auto ed = std::make_shared<thread::EventDriver>(1, "missing");
  auto transport = std::make_shared<ClientProtoRpcTransportLocal>("no_such_server", ed);
  ProtoRpcClient client(transport);
  // Starting from 1 makes the later check for 0 meaningful, as a new slicer already starts at 0.
  client.slicer()->set_sliced_enc_ver(1);
  testing::EchoService::Stub stub(&client);
  auto rpc = ProtoRpc::CreatePtr(false);
  std::vector<std::string> traces;
  std::mutex mu;
  rpc->set_trace_cb([&](const char* t) {
    std::lock_guard<std::mutex> l(mu);
    traces.push_back(t);
  });
  EchoArg arg;
  EchoResult result;
  CallWaiter waiter;
  stub.Echo(rpc.get(), &arg, &result, waiter.closure());
  waiter.Wait();
  EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kTransportError);
  EXPECT_EQ(rpc->response()->ErrorDetail(), "Server local transport no_such_server not found");
  // A transport error stops slicing until a response carries the record.
  EXPECT_EQ(client.slicer()->sliced_enc_ver(), 0);
  std::lock_guard<std::mutex> l(mu);
  EXPECT_NE(std::find(traces.begin(), traces.end(), std::string("Local transport not found")),
            traces.end());
  EXPECT_EQ(traces.front(), "ProtoRpc: CallMethod");
  EXPECT_EQ(traces.back(), "ProtoRpc: MarkCompleted");
}

// Time-outs t, 2t, 4t with one request id; one completion with kTimeout.
TEST(ProtoRpcEndToEnd, TimeoutRetriesWithBackoff) {
  LocalHarness h({});
  auto rpc = ProtoRpc::CreatePtr(false);
  std::vector<int64_t> ids;
  // Runs for each attempt, so the ids show that a retry keeps the id of the first send.
  rpc->mutable_request()->set_on_send_cb([&](const ProtoRpcClient*) {
    ids.push_back(rpc->request()->header().protorpc_id().request_id());
  });
  EchoArg arg;
  EchoResult result;
  CallWaiter waiter;
  h.stub->Hang(rpc.get(), &arg, &result, waiter.closure());
  waiter.Wait();
  EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kTimeout);
  EXPECT_EQ(rpc->response()->ErrorDetail(), "Request timed out");
  // Each attempt doubles the time-out, and the call gives up after the third, about 700 ms in all.
  EXPECT_EQ(h.remote->timeouts_, (std::vector<int32_t>{100, 200, 400}));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
  EXPECT_EQ(waiter.done_count(), 1);
  // The service still holds the calls it never answered; they are let go before the harness is
  // destroyed.
  h.service->ReleaseHeld();
}

TEST(ProtoRpcEndToEnd, OverrideTimeoutWinsAfterBackoff) {
  FLAGS_protorpc_override_request_timeout_msecs = 50;
  LocalHarness h({});
  auto rpc = ProtoRpc::CreatePtr(false);
  EchoArg arg;
  EchoResult result;
  CallWaiter waiter;
  h.stub->Hang(rpc.get(), &arg, &result, waiter.closure());
  waiter.Wait();
  // Written back right after the wait, so that later tests run without the override.
  FLAGS_protorpc_override_request_timeout_msecs = -1;
  EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kTimeout);
  // The override replaces the doubled values too, so the three attempts wait 50 ms each, not 50,
  // 100 and 200.
  EXPECT_EQ(h.remote->timeouts_, (std::vector<int32_t>{50, 50, 50}));
  h.service->ReleaseHeld();
}

// Client and server bound decompression by sunrpc_max_message_size.
TEST(ProtoRpcEndToEnd, DecompressionBombs) {
  const int32_t saved = FLAGS_sunrpc_max_message_size;
  // 1 MiB. Both sides read the same flag, as they run in one process.
  FLAGS_sunrpc_max_message_size = 1 << 20;
  {
    LocalHarness h({});
    // A request expanding past the limit: F9.
    EchoArg arg;
    EchoResult result;
    auto rpc = h.Echo(arg, &result, [](ProtoRpc* rpc) {
      rpc->mutable_request()->EnableCompression(CompressionProto::kZSTD);
      // 8 MiB of zeros compresses to well under the limit, so the message itself is accepted and
      // only its expansion is refused.
      rpc->mutable_request()->set_arg_payload(Bytes(8 << 20, 0));
    });
    EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kTransportError);
    EXPECT_EQ(rpc->response()->ErrorDetail(), "Unable to uncompress request");
    EXPECT_EQ(h.service->calls(), 0);

    // A response expanding past the limit: the client refuses it.
    FLAGS_sunrpc_max_message_size = 16 << 20;
    // The limit is now 16 MiB, so the server can build an 8 MiB answer.
    arg.set_result_payload(8 << 20);
    EchoResult result2;
    auto rpc2 = h.Echo(arg, &result2, [&](ProtoRpc* rpc) {
      rpc->mutable_request()->EnableCompression(CompressionProto::kZSTD);
      // The flag is lowered in mid-call, because both sides share it: the client traces this text
      // before it decompresses the response, and from then on 8 MiB is over the 1 MiB limit. The
      // comparison must match the trace text exactly, or the limit would stay at 16 MiB and the
      // call would succeed.
      rpc->set_trace_cb([](const char* text) {
        if (std::string(text) == "ProtoRpc: Uncompressing data") FLAGS_sunrpc_max_message_size = 1 << 20;
      });
    });
    EXPECT_EQ(rpc2->response()->Status(), ProtoRpcStatus::kTransportError);
    EXPECT_EQ(rpc2->response()->ErrorDetail(), "Unable to decompress response");
  }
  FLAGS_sunrpc_max_message_size = saved;
}

TEST(ProtoRpcEndToEnd, AuthTokensFromTheGetter) {
  // A bad token does not fail the call. It is sent and the status stays kNoError; only
  // authenticated() tells it from a good one.
  for (const std::string token : {"", "good-token", "bad-token"}) {
    SCOPED_TRACE(token);
    LocalHarness::Options opts;
    opts.token_getter = testing::FakeAuthTokenGetter(token);
    opts.validator = testing::FakeAuthTokenValidator();
    LocalHarness h(opts);
    EchoArg arg;
    EchoResult result;
    auto rpc = h.Echo(arg, &result);
    EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kNoError);
    EXPECT_EQ(rpc->request()->header().has_auth_token(), !token.empty());
    EXPECT_EQ(result.authenticated(), token == "good-token");
  }
}

TEST(ProtoRpcEndToEnd, ProgressNotificationsReachTheCaller) {
  notification_service::NotificationServiceSingleton::Reset();
  testing::FakeNotificationService* fake = nullptr;
  // The factory keeps a raw pointer to the fake, which is read only before the final Reset.
  notification_service::NotificationServiceSingleton::Init([&]() {
    fake = new testing::FakeNotificationService(7000);
    return fake;
  });
  {
    LocalHarness h({});
    auto rpc = ProtoRpc::CreatePtr(false);
    std::atomic<int> progress{0};
    rpc->set_progress_notification_cb([&]() { ++progress; });
    rpc->mutable_request()->SetMinProgressNotificationIntervalSecs(0);
    EchoArg arg;
    // Outcome 5 makes the service hold the call, which leaves time to send a notification while it
    // is still open.
    arg.set_outcome(5);
    EchoResult result;
    CallWaiter waiter;
    h.stub->Echo(rpc.get(), &arg, &result, waiter.closure());
    // The stub call does not wait for completion, so without this wait last_rpc() could still be
    // null below.
    velantra::testing::ExpectHoldsWithin(std::chrono::seconds(60), "the held call at the service",
                                         [&] { return h.service->last_rpc() != nullptr; });
    EXPECT_EQ(fake->registrations(), 1u);
    // Runs the callback on the service's side. The count is checked straight after, so the
    // notification must have reached the caller by the time it returns.
    h.service->last_rpc()->progress_notification_cb()();
    EXPECT_EQ(progress.load(), 1);
    h.service->ReleaseHeld();
    waiter.Wait();
    EXPECT_EQ(rpc->request()->header().notification_listen_port(), 7000);
    EXPECT_EQ(fake->registrations(), 0u);
    EXPECT_EQ(fake->unregistered(), 1);
  }
  notification_service::NotificationServiceSingleton::Reset();
}

}  // namespace
}  // namespace velantra::net

namespace velantra::net {
namespace {

using testing::EchoArg;
using testing::EchoResult;
using testing::LocalHarness;

// Client and server both log; encrypted bodies and tokens stay out.
TEST(ProtoRpcEndToEnd, BinaryLogOfBothSides) {
  // Outlives the harness in the inner block, so both sides are done with their calls before Finish
  // collects the records.
  testing::ScopedRpcBinaryLog log;
  {
    LocalHarness::Options opts;
    opts.key_locator = testing::FakeKeyLocator();
    opts.token_getter = testing::FakeAuthTokenGetter("secret-token");
    LocalHarness h(opts);
    EchoArg arg;
    arg.set_data("secret-body");
    EchoResult result;
    auto rpc = h.Echo(arg, &result, [](ProtoRpc* rpc) {
      rpc->mutable_request()->EnableEncryption(testing::TestEncryptor(), testing::kTestKeyLocator);
    });
    ASSERT_EQ(rpc->response()->Status(), ProtoRpcStatus::kNoError);
  }
  const auto records = log.Finish();
  // An empty log would pass this loop untested; the count after it rules that out.
  for (const auto& r : records) {
    // Header elements only: the body of an encrypted call is not logged.
    EXPECT_EQ(r->elements.size(), 2u);
    const std::string bytes = r->payload->MakeAccessor()->FetchString(-1);
    EXPECT_EQ(bytes.find("secret-token"), std::string::npos);
    EXPECT_EQ(bytes.find("secret-body"), std::string::npos);
  }
  // Client request, server request, server response, client response.
  EXPECT_EQ(records.size(), 4u);
}

}  // namespace
}  // namespace velantra::net
