/*
 * Checks mode switching and stub resets by feeding hand-built responses to the error converter,
 * without a live server. A real client repository is given a factory whose transports have null
 * credentials, and the tests set the failure flags on those transports directly. Files in a
 * temporary directory stand for credentials and the enforcement marker, so adding or removing them
 * changes what the wrapper may do. Results are read from the wrapper's getters, the captured logs
 * and the values the factory recorded.
 */
#include "tolvane/server/stub/protorpc_over_grpc_client_wrapper.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/utils.h"

namespace velantra::tolvane::server::stub {
namespace {

using net::ProtoRpc;
using net::ProtoRpcStatus;
using W = ProtoRpcOverGrpcClientWrapper;

// Every test starts with test mode off and neither credential files nor a marker in the directory,
// so a test has to create what it needs before building a wrapper.
class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_tolvane_in_test_mode = false;
    FLAGS_tolvane_grpc_credentials_dir = dir_.path();
    FLAGS_tolvane_ca_cert_file_name = "ca.crt";
    FLAGS_tolvane_node_cert_file_name = "node.crt";
    FLAGS_tolvane_node_key_file_name = "node.key";
    FLAGS_tolvane_enforce_secure_grpc_marker_file = dir_.File("enforce_marker");
    ed_ = std::make_shared<thread::EventDriver>(1, "repo_ed");
    // The factory captures this and records into the fixture, which lets a test see with what
    // setting each transport was created and reach the latest one.
    repo_ = std::make_shared<net::ProtoRpcClientRepository>(
        ed_, -1, nullptr, -1, nullptr, -1, net::ProtoRpcClient::AuthTokenGetter{},
        net::ProtoRpcClient::EncryptionPairGetter{},
        [this](std::shared_ptr<thread::EventDriver>, const net::TcpEndpoint&,
               const net::TcpEndpoint& server, void* context) -> net::ProtoRpcClient::Transport::Ptr {
          // The context points to the use_default_cn value passed to Allocate. A null context is
          // recorded as true.
          created_default_cn_.push_back(context ? *static_cast<bool*>(context) : true);
          // Null credentials: a transport that never reaches a peer.
          auto t = std::make_shared<TolvaneGrpcClientTransport>(server.ToString(), 1, nullptr,
                                                                grpc::ChannelArguments());
          last_transport_ = t;
          return t;
        });
  }

  void WriteCredentials(bool readable) {
    // The content need not be a real certificate, since the wrapper only asks whether the files
    // could be read and these transports never connect. Removing a file that is absent does no
    // harm.
    for (const char* f : {"ca.crt", "node.crt", "node.key"}) {
      if (readable) {
        std::ofstream(dir_.File(f)) << "pem";
      } else {
        std::remove(dir_.File(f).c_str());
      }
    }
  }
  // Only the presence of the marker counts, so an empty file is enough.
  void SetEnforced(bool enforced) {
    if (enforced) {
      std::ofstream(dir_.File("enforce_marker")) << "";
    } else {
      std::remove(dir_.File("enforce_marker").c_str());
    }
  }

  // The callback counts its calls and keeps the latest client. It captures the fixture, so the
  // wrapper must not outlive the test.
  W::Ptr Make(bool use_grpc, W::TolvaneStubServiceType type = W::kCoordinationService) {
    return W::CreatePtr(
        [this](std::shared_ptr<net::ProtoRpcClient> c) {
          ++reset_cb_calls_;
          last_client_ = std::move(c);
        },
        net::Ip6Address("127.0.0.1"), repo_, 9443, "velantra.tolvane.server.stub.RpcService",
        type, use_grpc);
  }

  // Builds a response without a connection, so the converter logs its peer as "self". An app_error
  // of 0 leaves the field unset, and the detail is always "why" so that tests can check it is
  // passed through.
  static std::shared_ptr<ProtoRpc> Rpc(ProtoRpcStatus::Type status, int32_t app_error = 0) {
    auto rpc = ProtoRpc::CreatePtr(false);
    rpc->mutable_response()->SetStatus(status);
    if (app_error) rpc->mutable_response()->SetAppError(app_error);
    rpc->mutable_response()->SetErrorDetail("why");
    return rpc;
  }

  // Polls up to 500 times at 10 ms, about 5 seconds, which is well beyond the longest hold of 1000
  // ms used here. Returns false if the reset is still pending after that.
  static bool WaitResetDone(W* w) {
    for (int i = 0; i < 500 && w->reset_pending(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !w->reset_pending();
  }

  // Restores all flags when the fixture is destroyed, so the changes made in SetUp and in the
  // tests do not leak into other tests.
  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<net::ProtoRpcClientRepository> repo_;
  std::vector<bool> created_default_cn_;
  // Points to the newest transport, so after a reset it belongs to the new client and flags set on
  // the earlier one no longer matter.
  std::shared_ptr<TolvaneGrpcClientTransport> last_transport_;
  std::shared_ptr<net::ProtoRpcClient> last_client_;
  int reset_cb_calls_ = 0;
};

TEST_F(WrapperTest, ConstructionHandsTheClientOverInEveryMode) {
  for (bool use_grpc : {true, false}) {
    // Cleared for each wrapper so that the count of 1 covers this constructor alone.
    reset_cb_calls_ = 0;
    auto w = Make(use_grpc);
    EXPECT_EQ(reset_cb_calls_, 1);
    EXPECT_TRUE(last_client_);
    EXPECT_EQ(w->mode(), use_grpc ? W::GrpcMode : W::SunrpcMode);
    EXPECT_EQ(w->grpc_endpoint()->ToString(), "127.0.0.1:9443");
  }
  // Test mode without secure gRPC forces SunRPC.
  FLAGS_tolvane_in_test_mode = true;
  EXPECT_EQ(Make(true)->mode(), W::SunrpcMode);
}

TEST_F(WrapperTest, ConversionAndSwitchTable) {
  // The fields up to cn_mismatch are inputs, the rest expected results. In "encryption required
  // sunrpc", code 18 with readable credentials moves SunRPC to gRPC and then resets, giving one
  // reset. In "service error grpc" the credentials are missing and nothing is enforced, so the
  // mode drops to SunRPC with no reset.
  struct Row {
    const char* name;
    ProtoRpcStatus::Type status;
    int32_t app_error;
    bool grpc_mode;
    bool enforced;
    bool creds;
    W::TolvaneStubServiceType service;
    bool auth_failed;
    bool cn_mismatch;
    ErrorProto::Type expected_type;
    const char* event;  // nullptr: none
    W::RpcMode new_mode;
    // Count after a single conversion; 0 means the client from the constructor is still in use.
    int resets;
    bool had_auth_error;
    bool use_default_cn;
  } rows[] = {
      {"service error grpc", ProtoRpcStatus::kServiceError, 0, true, false, false,
       W::kCoordinationService, false, false, ErrorProto::kTransportError, "TransportErrorEvent",
       W::SunrpcMode, 0, false, true},
      {"service error sunrpc", ProtoRpcStatus::kServiceError, 0, false, false, true,
       W::kCoordinationService, false, false, ErrorProto::kTransportError, "TransportErrorEvent",
       W::GrpcMode, 0, false, true},
      // Fail closed: credentials exist, so a transport error keeps gRPC.
      {"transport error grpc creds", ProtoRpcStatus::kTransportError, 0, true, false, true,
       W::kCoordinationService, false, false, ErrorProto::kTransportError,
       "TransportErrorEvent", W::GrpcMode, 0, false, true},
      {"transport error grpc no creds", ProtoRpcStatus::kTransportError, 0, true, false, false,
       W::kCoordinationService, false, false, ErrorProto::kTransportError,
       "TransportErrorEvent", W::SunrpcMode, 0, false, true},
      // Enforced: never leaves gRPC, even with unreadable credentials.
      {"transport error enforced", ProtoRpcStatus::kTransportError, 0, true, true, false,
       W::kCoordinationService, false, false, ErrorProto::kTransportError,
       "TransportErrorEvent", W::GrpcMode, 0, false, true},
      {"encryption required sunrpc", ProtoRpcStatus::kAppError, 18, false, false, true,
       W::kCoordinationService, false, false, ErrorProto::kEncryptionRequired,
       "EncryptionRequiredErrorEvent", W::GrpcMode, 1, false, true},
      {"encryption required grpc", ProtoRpcStatus::kAppError, 18, true, false, true,
       W::kCoordinationService, false, false, ErrorProto::kEncryptionRequired,
       "EncryptionRequiredErrorEvent", W::GrpcMode, 0, false, true},
      {"paxos 17 is encryption", ProtoRpcStatus::kAppError, 17, false, false, true,
       W::kPaxosService, false, false, ErrorProto::kEncryptionRequired,
       "EncryptionRequiredErrorEvent", W::GrpcMode, 1, false, true},
      {"paxos 18 is not", ProtoRpcStatus::kAppError, 18, false, false, true, W::kPaxosService,
       false, false, ErrorProto::kEncryptionRequired, nullptr, W::SunrpcMode, 0, false, true},
      {"coordination 17", ProtoRpcStatus::kAppError, 17, false, false, true,
       W::kCoordinationService, false, false, ErrorProto::kUnauthorized, nullptr,
       W::SunrpcMode, 0, false, true},
      {"auth failure", ProtoRpcStatus::kTransportError, 0, true, true, true,
       W::kCoordinationService, true, false, ErrorProto::kAuthenticationError,
       "AuthenticationErrorEvent", W::GrpcMode, 1, true, true},
      {"cn mismatch", ProtoRpcStatus::kTransportError, 0, true, true, true,
       W::kCoordinationService, true, true, ErrorProto::kAuthenticationError,
       "AuthenticationErrorCnMismathEvent", W::GrpcMode, 1, true, false},
      // Without secure gRPC an unauthenticated server is a transport error.
      {"auth failure not secure", ProtoRpcStatus::kTransportError, 0, true, false, true,
       W::kCoordinationService, true, false, ErrorProto::kTransportError,
       "TransportErrorEvent", W::GrpcMode, 0, false, true},
      {"timeout", ProtoRpcStatus::kTimeout, 0, true, false, true, W::kCoordinationService, false,
       false, ErrorProto::kTimeout, nullptr, W::GrpcMode, 0, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Files and marker are put in place before the wrapper is built, because the constructor
    // already remembers whether credentials were readable.
    WriteCredentials(row.creds);
    SetEnforced(row.enforced);
    // "paxos 18 is not": the coordination converter maps 18 itself.
    auto w = Make(row.grpc_mode, row.service);
    // Can only be set after construction, which is when the factory creates the transport.
    // cn_mismatch has an effect only together with authentication_failed.
    last_transport_->authentication_failed_ = row.auth_failed;
    last_transport_->cn_mismatch_ = row.cn_mismatch;
    LogCapture logs;
    // The temporary shared pointer lives until the end of this statement, so the raw pointer is
    // valid for the whole conversion.
    auto [type, detail] = w->ProtoRpcErrorConverter(Rpc(row.status, row.app_error).get());
    EXPECT_EQ(type, row.expected_type);
    EXPECT_EQ(detail, "why");
    if (row.event) {
      // The converter also logs the event name, but followed by the new mode. Matching up to "old
      // mode" picks out the handler's line alone, hence exactly one.
      EXPECT_EQ(logs.Count(std::string(" event : ") + row.event + " old mode"), 1);
      EXPECT_EQ(logs.Count(" peer = self"), 1);
    } else {
      EXPECT_EQ(logs.Count(" old mode : "), 0);
    }
    EXPECT_EQ(w->mode(), row.new_mode);
    EXPECT_EQ(w->num_resets(), row.resets);
    EXPECT_EQ(w->had_auth_error(), row.had_auth_error);
    EXPECT_EQ(w->use_default_cn(), row.use_default_cn);
    // The last transport created is the one made by the reset, so this shows the setting reached
    // the new client and not just the getter.
    if (row.resets) EXPECT_EQ(created_default_cn_.back(), row.use_default_cn);
    // Lets the hold run out before the wrapper goes away; returns at once for rows without a
    // reset.
    WaitResetDone(w.get());
  }
}

// With the second failure inside the hold, the reset count goes 1, 1, 2. The second failure starts
// no reset but still turns use_default_cn off, and the third, after the hold, creates a transport
// with that remembered value.
TEST_F(WrapperTest, AuthFailuresWithinHoldTimeGiveOneReset) {
  WriteCredentials(true);
  SetEnforced(true);
  // 0 is raised to the 100 ms floor.
  for (int64_t hold_ms : {0, 1000}) {
    SCOPED_TRACE(hold_ms);
    FLAGS_tolvane_grpc_stub_reset_hold_time_ms = hold_ms;
    auto w = Make(true);
    last_transport_->authentication_failed_ = true;
    // Taken before the first failure, so the measured time is never shorter than the real gap
    // since the hold began. A result below the hold therefore proves that the second failure fell
    // inside it.
    const auto first = std::chrono::steady_clock::now();
    w->ProtoRpcErrorConverter(Rpc(ProtoRpcStatus::kTransportError).get());
    ASSERT_EQ(w->num_resets(), 1);
    // The new client's transport fails the same way, with a name mismatch.
    last_transport_->authentication_failed_ = true;
    last_transport_->cn_mismatch_ = true;
    w->ProtoRpcErrorConverter(Rpc(ProtoRpcStatus::kTransportError).get());
    // Only where this thread got there within the hold (a loaded machine can
    // stall it longer) is the second failure known to fall inside it.
    if (std::chrono::steady_clock::now() - first <
        std::chrono::milliseconds(std::max<int64_t>(hold_ms, W::kMinResetHoldTimeMs))) {
      EXPECT_EQ(w->num_resets(), 1);
    }
    // Holds even though the second failure was not given a reset of its own, because the handler
    // stores the setting before asking for one.
    EXPECT_FALSE(w->use_default_cn());
    EXPECT_TRUE(w->had_auth_error());
    ASSERT_TRUE(WaitResetDone(w.get()));
    const int32_t resets = w->num_resets();
    w->ProtoRpcErrorConverter(Rpc(ProtoRpcStatus::kTransportError).get());
    EXPECT_EQ(w->num_resets(), resets + 1);
    EXPECT_FALSE(created_default_cn_.back());
    WaitResetDone(w.get());
  }
}

// Adding the marker changes the answer of an existing SunRPC wrapper with no RPC in between. It is
// removed before the last check so that the true there comes from gRPC mode alone.
TEST_F(WrapperTest, RequiresGrpcFollowsModeAndMarker) {
  WriteCredentials(true);
  auto w = Make(false);
  EXPECT_FALSE(w->RequiresGrpc());
  SetEnforced(true);
  EXPECT_TRUE(w->RequiresGrpc());
  SetEnforced(false);
  EXPECT_TRUE(Make(true)->RequiresGrpc());
}

// Four threads make 20 conversions each, 80 in total, while four others keep reading the client.
// The number of resets depends on timing and is not checked; the final mode does not, since
// readable credentials and the marker both forbid leaving gRPC.
TEST_F(WrapperTest, ConcurrentResetsAndReads) {
  WriteCredentials(true);
  SetEnforced(true);
  auto w = Make(true);
  last_transport_->authentication_failed_ = true;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto c = w->grpc_client();
        // The copy in c keeps the client usable even if a converter replaces it between these two
        // calls.
        if (c) c->GetTransport();
        w->RequiresGrpc();
      }
    });
  }
  // The reset callback writes fixture fields without a lock of its own. That works because these
  // conversions run it under switch_mu_, one at a time.
  std::vector<std::thread> converters;
  for (int i = 0; i < 4; ++i) {
    converters.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        w->ProtoRpcErrorConverter(Rpc(ProtoRpcStatus::kTransportError).get());
      }
    });
  }
  // Converters are joined before stop is set, so the readers keep running through every reset. All
  // threads must be joined before w and stop, which they use by reference, go out of scope.
  for (auto& t : converters) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(w->mode(), W::GrpcMode);
}

TEST(WrapperDeathTest, ZeroPortIsFatal) {
  // This style runs the test binary again for the child process instead of continuing from a bare
  // fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The port check fires before the repository is used or the callback is called, so a null
  // repository and an empty lambda are enough. The pattern matches the text of the failed CHECK
  // condition.
  EXPECT_DEATH(W::CreatePtr([](std::shared_ptr<net::ProtoRpcClient>) {}, net::Ip6Address(),
                            nullptr, 0, "s", W::kCoordinationService, true),
               "grpc_server_port > 0");
}

}  // namespace
}  // namespace velantra::tolvane::server::stub
