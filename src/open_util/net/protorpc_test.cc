/*
 * Tests ProtoRpc, the object that holds one call with its request half, response half and done
 * closure, without sending anything. CreatePtr(false) makes the client side of a call and
 * CreatePtr(true) the server side, and the side decides where a deadline starts, who owns the
 * messages and which methods may be used. Times are passed in explicitly where possible, so that
 * the deadline checks do not depend on the clock. The last tests build service descriptors at run
 * time to check how a method's timeout is looked up.
 */
#include "open_util/net/protorpc.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gflags/gflags.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace velantra::net {
namespace {

// Leaves cluster_id and constituent_id absent. That matters because equality distinguishes an
// absent cluster_id from one set to 0.
ProtoRpcId Id(int64_t incarnation, int64_t request) {
  ProtoRpcId id;
  id.set_incarnation_id(incarnation);
  id.set_request_id(request);
  return id;
}

TEST(ProtoRpcIdTest, HashAndEqualityFollowTheIdentityFields) {
  ProtoRpc::ProtoRpcIdHasher hash;
  ProtoRpc::ProtoRpcIdComparator eq;
  ProtoRpcId a = Id(7, 42);
  ProtoRpcId b = Id(7, 42);
  b.set_constituent_id(9);  // not part of the identity
  EXPECT_TRUE(eq(a, b));
  EXPECT_EQ(hash(a), hash(b));
  // The hash is the XOR of the identity fields: 7 ^ 42 is 45. An absent cluster_id and one of 0
  // both leave it unchanged, so a and c collide and only the comparator separates them.
  EXPECT_EQ(hash(a), static_cast<size_t>(7 ^ 42));

  ProtoRpcId c = Id(7, 42);
  c.set_cluster_id(0);  // present 0 differs from absent, hashes alike
  EXPECT_FALSE(eq(a, c));
  EXPECT_EQ(hash(a), hash(c));
  EXPECT_FALSE(eq(a, Id(7, 43)));

  ProtoRpcId d = Id(1, 2);
  EXPECT_EQ(hash(d), 3u);
  // 1 ^ 2 is 3, and XOR with a cluster_id of 3 gives 0.
  d.set_cluster_id(3);
  EXPECT_EQ(hash(d), 0u);

  std::unordered_set<ProtoRpcId, ProtoRpc::ProtoRpcIdHasher, ProtoRpc::ProtoRpcIdComparator> ids;
  ids.insert(a);
  ids.insert(b);
  ids.insert(c);
  // b is a duplicate of a, as constituent_id does not count. c has the same hash but is kept as a
  // second entry, because its cluster_id is present.
  EXPECT_EQ(ids.size(), 2u);
}

TEST(ProtoRpcIdTest, PrintableIdShowsIncarnationAndRequest) {
  auto rpc = ProtoRpc::CreatePtr(false);
  // No id has been set yet, so the unset fields read as 0. The cluster_id set further down does
  // not appear in the text.
  EXPECT_EQ("(0, 0)", rpc->request()->GetProtoRpcIdString());
  *rpc->mutable_request()->mutable_header()->mutable_protorpc_id() = Id(7, 42);
  rpc->mutable_request()->mutable_header()->mutable_protorpc_id()->set_cluster_id(5);
  EXPECT_EQ("(7, 42)", rpc->request()->GetProtoRpcIdString());
  rpc->mutable_request()->mutable_header()->mutable_protorpc_id()->set_incarnation_id(-3);
  EXPECT_EQ("(-3, 42)", rpc->request()->GetProtoRpcIdString());
}

TEST(ProtoRpcTest, FreshCallRefersToItselfAndHasNoDeadline) {
  auto rpc = ProtoRpc::CreatePtr(false);
  EXPECT_EQ(rpc, rpc->weak_self().lock());
  EXPECT_EQ(rpc.get(), rpc->request()->owner());
  EXPECT_EQ(rpc.get(), rpc->response()->owner());
  const ProtoRpc::Request& req = *rpc->request();
  // -1 stands for "not set" in the getters below, and a call without a deadline does not time out
  // however late the time passed in.
  EXPECT_EQ(-1, req.TimeoutMsecs());
  EXPECT_EQ(-1, req.DeadlineUsecs());
  EXPECT_FALSE(req.HasTimedOut(1));
  EXPECT_FALSE(req.HasTimedOut(INT64_MAX));
  EXPECT_FALSE(req.HasTimedOut());
  EXPECT_FALSE(req.HasPotentiallyTimedOut(INT64_MAX / 2));
  EXPECT_EQ(-1, req.request_size_bytes());
  EXPECT_EQ(-1, rpc->response()->response_size_bytes());
  EXPECT_EQ(-1, rpc->notification_registration_id());
  EXPECT_EQ(ProtoRpcStatus::kNoError, rpc->response()->Status());
  EXPECT_FALSE(rpc->Failed());
}

TEST(ProtoRpcTest, TimeoutOverrideFlag) {
  struct Case {
    int32_t flag;
    int32_t set;
    int32_t stored;
  };
  // Only a positive flag replaces the value: -1 and 0 keep what the caller set, while 30000 wins
  // over both 5 and -4. The field is present in the header in each case, even when the stored
  // value is 0 or negative.
  for (const Case& c : std::vector<Case>{{-1, 5, 5}, {0, 5, 5}, {30000, 5, 30000},
                                         {-1, 0, 0}, {-1, -4, -4}, {30000, -4, 30000}}) {
    // Restores the flags at the end of each round, so that an override does not leak into the next
    // case or into other tests.
    gflags::FlagSaver saver;
    FLAGS_protorpc_override_request_timeout_msecs = c.flag;
    auto rpc = ProtoRpc::CreatePtr(false);
    rpc->mutable_request()->SetTimeoutMsecs(c.set);
    EXPECT_TRUE(rpc->request()->header().has_timeout_msecs()) << c.flag << " " << c.set;
    EXPECT_EQ(c.stored, rpc->request()->TimeoutMsecs()) << c.flag << " " << c.set;
  }

  // A zero time-out is carried but means no deadline.
  auto rpc = ProtoRpc::CreatePtr(false);
  rpc->mutable_request()->SetTimeoutMsecs(0);
  rpc->mutable_request()->mutable_header()->set_client_send_time_usecs(1000000);
  EXPECT_EQ(-1, rpc->request()->DeadlineUsecs());
  EXPECT_FALSE(rpc->request()->HasTimedOut(INT64_MAX));
}

TEST(ProtoRpcTest, DeadlineStartsAtSendOnClientAndAtReceiptOnServer) {
  for (bool is_server : {false, true}) {
    auto rpc = ProtoRpc::CreatePtr(is_server);
    ProtoRpc::Request* req = rpc->mutable_request();
    req->mutable_header()->set_client_send_time_usecs(1000000);
    req->set_server_recv_time_usecs(5000000);
    req->SetTimeoutMsecs(2000);
    // The timeout of 2000 ms is 2000000 microseconds. A client adds it to the send time, 1000000,
    // and a server to its own receive time, 5000000, so a server's deadline does not depend on the
    // client's clock. The deadline itself already counts as timed out.
    const int64_t deadline = is_server ? 7000000 : 3000000;
    EXPECT_EQ(deadline, req->DeadlineUsecs()) << is_server;
    EXPECT_FALSE(req->HasTimedOut(deadline - 1)) << is_server;
    EXPECT_TRUE(req->HasTimedOut(deadline)) << is_server;
    // A non-positive time reads the clock, which is long past both.
    EXPECT_TRUE(req->HasTimedOut(0)) << is_server;
  }
}

TEST(ProtoRpcTest, PotentialTimeoutAllowsForClockDifference) {
  struct Case {
    int32_t max_diff_msecs;
    int64_t first_true_usecs;
  };
  // Sending at 10000000 plus 2000000 of timeout gives 12000000. An allowed difference of 5000 ms
  // moves that forward to 7000000; zero or a negative difference is ignored. Both sides reckon
  // from the send time here, which is why the receive time of 99000000 has no effect.
  for (const Case& c : std::vector<Case>{{5000, 7000000}, {-7, 12000000}, {0, 12000000}}) {
    gflags::FlagSaver saver;
    FLAGS_protorpc_client_server_max_time_diff_msecs = c.max_diff_msecs;
    for (bool is_server : {false, true}) {
      auto rpc = ProtoRpc::CreatePtr(is_server);
      ProtoRpc::Request* req = rpc->mutable_request();
      req->mutable_header()->set_client_send_time_usecs(10000000);
      req->set_server_recv_time_usecs(99000000);  // not used
      req->SetTimeoutMsecs(2000);
      EXPECT_FALSE(req->HasPotentiallyTimedOut(c.first_true_usecs - 1)) << c.max_diff_msecs;
      EXPECT_TRUE(req->HasPotentiallyTimedOut(c.first_true_usecs)) << c.max_diff_msecs;
    }
  }
}

TEST(ProtoRpcTest, SendTimeAtTheEndOfTimeNeverWrapsIntoThePast) {
  // The send time comes from the peer; a deadline beyond the int64 range
  // saturates instead of overflowing into a deadline long gone.
  for (bool is_server : {false, true}) {
    auto rpc = ProtoRpc::CreatePtr(is_server);
    ProtoRpc::Request* req = rpc->mutable_request();
    // Only 10 microseconds are left below the limit, so adding 2000000 would overflow. Signed
    // overflow is undefined behaviour and would typically give a negative deadline, which would
    // make a fresh call look expired.
    req->mutable_header()->set_client_send_time_usecs(INT64_MAX - 10);
    req->set_server_recv_time_usecs(INT64_MAX - 10);
    req->SetTimeoutMsecs(2000);
    EXPECT_EQ(INT64_MAX, req->DeadlineUsecs()) << is_server;
    EXPECT_FALSE(req->HasTimedOut(INT64_MAX - 1)) << is_server;
    EXPECT_FALSE(req->HasPotentiallyTimedOut(1000000)) << is_server;
    EXPECT_TRUE(req->HasPotentiallyTimedOut(INT64_MAX)) << is_server;
  }
}

TEST(ProtoRpcTest, ProgressIntervalStaysOffTheWireAtItsDefault) {
  auto rpc = ProtoRpc::CreatePtr(false);
  ProtoRpc::Request* req = rpc->mutable_request();
  // 5 is the default, so it is left out of the header and the getter still returns it. Any reader
  // of the header has to treat an absent field as 5.
  req->SetMinProgressNotificationIntervalSecs(5);
  EXPECT_FALSE(req->header().has_min_progress_notification_interval_secs());
  EXPECT_EQ(5, req->MinProgressNotificationIntervalSecs());
  req->SetMinProgressNotificationIntervalSecs(7);
  EXPECT_TRUE(req->header().has_min_progress_notification_interval_secs());
  EXPECT_EQ(7, req->MinProgressNotificationIntervalSecs());
}

TEST(ProtoRpcTest, EncryptionSettings) {
  auto rpc = ProtoRpc::CreatePtr(false);
  ProtoRpc::Request* req = rpc->mutable_request();
  req->OverrideEncryptionMode(kGCM);
  EXPECT_FALSE(req->header().has_encryption_key_locator());  // not encrypted by itself
  req->EnableEncryption(nullptr, "key-1");
  // Disabling sets a flag and leaves the locator and the mode override in place. The presence of a
  // locator therefore does not show by itself that a request is to be encrypted.
  req->DisableEncryption();
  EXPECT_TRUE(req->encryption_disabled());
  EXPECT_EQ("key-1", req->header().encryption_key_locator());  // stays
  EXPECT_EQ(kGCM, req->encryption_mode_override());
}

TEST(ProtoRpcTest, ResponseErrors) {
  auto rpc = ProtoRpc::CreatePtr(false);
  ProtoRpc::Response* resp = rpc->mutable_response();
  EXPECT_STREQ("kNoError", resp->StatusString());

  // The status marks the failure, not the code: an application error of 0 is still an error.
  resp->SetAppError(0);
  EXPECT_EQ(ProtoRpcStatus::kAppError, resp->Status());
  EXPECT_EQ(0, resp->AppError());
  EXPECT_TRUE(rpc->Failed());
  EXPECT_STREQ("kAppError", resp->StatusString());

  resp->SetAppError(12);
  resp->SetErrorDetail("no such entry");
  EXPECT_EQ("no such entry", rpc->ErrorText());
  // Setting a reason also moves the status from kAppError to kMethodError, as a reason belongs to
  // that status.
  resp->SetMethodErrorReason(ProtoRpcStatus::kEncryptionKeyNotFound);
  EXPECT_EQ(ProtoRpcStatus::kMethodError, resp->Status());
  EXPECT_TRUE(resp->HasMethodErrorReason());
  EXPECT_EQ(ProtoRpcStatus::kEncryptionKeyNotFound, resp->MethodErrorReason());

  // Set before ClearError() to show that this setting outlives it, unlike the status, the code,
  // the detail and the reason.
  resp->set_result_with_app_error(true);
  resp->ClearError();
  EXPECT_EQ(ProtoRpcStatus::kNoError, resp->Status());
  // The fields are removed from the header and not overwritten with kNoError or 0.
  EXPECT_FALSE(resp->header().has_status());
  EXPECT_EQ(0, resp->AppError());
  EXPECT_FALSE(resp->header().has_app_error());
  EXPECT_FALSE(resp->HasErrorDetail());
  EXPECT_EQ("", rpc->ErrorText());
  EXPECT_FALSE(resp->HasMethodErrorReason());
  // An absent reason reads as kMethodNotFound, the default of the field. Callers must ask
  // HasMethodErrorReason() first, or they would take a call without a reason for one with an
  // unknown method.
  EXPECT_EQ(ProtoRpcStatus::kMethodNotFound, resp->MethodErrorReason());
  EXPECT_TRUE(resp->result_with_app_error());
  EXPECT_FALSE(rpc->Failed());
}

TEST(ProtoRpcTest, StatusStringOutsideTheEnumerationIsNull) {
#ifndef NDEBUG
  GTEST_SKIP() << "the generated setter asserts on values outside the enumeration";
#endif
  auto rpc = ProtoRpc::CreatePtr(false);
  // The casts produce numbers above and below the enumeration. StatusString() then returns null,
  // so its result must be checked before it is printed.
  rpc->mutable_response()->SetStatus(static_cast<ProtoRpcStatus::Type>(6));
  EXPECT_EQ(nullptr, rpc->response()->StatusString());
  rpc->mutable_response()->SetStatus(static_cast<ProtoRpcStatus::Type>(-1));
  EXPECT_EQ(nullptr, rpc->response()->StatusString());
}

TEST(ProtoRpcTest, ServerSetFailedIsAMethodErrorWithoutReason) {
  auto rpc = ProtoRpc::CreatePtr(true);
  EXPECT_FALSE(rpc->IsCanceled());
  rpc->SetFailed("disk on fire");
  EXPECT_EQ(ProtoRpcStatus::kMethodError, rpc->response()->Status());
  // SetFailed() supplies only text. With no reason present, a caller cannot confuse a failure
  // inside the method with a missing method or key.
  EXPECT_FALSE(rpc->response()->HasMethodErrorReason());
  EXPECT_EQ("disk on fire", rpc->response()->ErrorDetail());
}

// Counts destructions through a pointer that must outlive the closure. Run() deletes the closure
// as well, so the counter rises both when it is run and when its owner deletes it.
struct CountingClosure : google::protobuf::Closure {
  explicit CountingClosure(int* deleted) : deleted(deleted) {}
  ~CountingClosure() override { ++*deleted; }
  void Run() override { delete this; }
  int* deleted;
};

TEST(ProtoRpcTest, ResetGivesFreshHalvesAndDropsTheDoneClosure) {
  // Declared before the call, so that it still exists when the call deletes a closure on
  // destruction.
  int deleted = 0;
  auto rpc = ProtoRpc::CreatePtr(false);
  std::vector<std::string> traces;
  rpc->set_trace_cb([&](const char* text) { traces.emplace_back(text); });
  rpc->set_notification_registration_id(4);
  rpc->set_done(new CountingClosure(&deleted));
  rpc->mutable_request()->SetTimeoutMsecs(10);
  rpc->mutable_response()->SetAppError(3);

  // Reset() replaces both halves and deletes the held closure, but keeps the settings of the call
  // itself: the registration id 4 and the trace callback are checked below.
  rpc->Reset();
  EXPECT_EQ(1, deleted);
  EXPECT_EQ(nullptr, rpc->done());
  EXPECT_EQ(-1, rpc->request()->TimeoutMsecs());
  EXPECT_EQ(rpc.get(), rpc->request()->owner());
  EXPECT_FALSE(rpc->Failed());
  EXPECT_EQ(4, rpc->notification_registration_id());
  rpc->MaybePrintTrace("ProtoRpc: CallMethod");
  EXPECT_EQ(std::vector<std::string>{"ProtoRpc: CallMethod"}, traces);

  // A closure the client took out is not the call's to delete any more.
  auto* done = new CountingClosure(&deleted);
  rpc->set_done(done);
  // release_done() passes ownership to the test. Destroying the call then leaves the counter at 1,
  // and it reaches 2 only when the closure runs and deletes itself.
  ASSERT_EQ(done, rpc->release_done());
  rpc.reset();
  EXPECT_EQ(1, deleted);
  done->Run();
  EXPECT_EQ(2, deleted);

  // Destruction deletes a closure that is still held.
  rpc = ProtoRpc::CreatePtr(false);
  rpc->set_done(new CountingClosure(&deleted));
  rpc.reset();
  EXPECT_EQ(3, deleted);
}

TEST(ProtoRpcTest, ServerHalvesOwnTheirMessages) {
  // Leaks or wrong deletes show under the sanitizers.
  ProtoRpcId client_arg;
  ProtoRpcId client_result;
  {
    // The client half only borrows its messages. These two live on the stack and outlast the call,
    // so a delete by the call would be an invalid free.
    auto rpc = ProtoRpc::CreatePtr(false);
    rpc->mutable_request()->set_arg_proto(&client_arg);
    rpc->mutable_response()->set_result_proto(&client_result);
  }
  auto rpc = ProtoRpc::CreatePtr(true);
  // The server half owns what it is given, so the messages must come from new. Nothing in this
  // test deletes them.
  rpc->mutable_request()->set_arg_proto(new ProtoRpcId());
  rpc->mutable_request()->set_arg_proto(new ProtoRpcId());  // replaces and deletes
  rpc->mutable_response()->set_result_proto(new ProtoRpcId());
}

TEST(ProtoRpcDeathTest, WrongSideIsFatal) {
  // The threadsafe style starts the test binary anew for each death check and does not continue
  // from a plain fork, which is more reliable if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto client = ProtoRpc::CreatePtr(false);
  auto server = ProtoRpc::CreatePtr(true);
  EXPECT_DEATH(server->Reset(), "Check failed: !is_server_ ");
  EXPECT_DEATH(server->Failed(), "Check failed: !is_server_ ");
  EXPECT_DEATH(server->ErrorText(), "Check failed: !is_server_ ");
  EXPECT_DEATH(server->StartCancel(), "Check failed: !is_server_ ");
  EXPECT_DEATH(client->SetFailed("x"), "Check failed: is_server_ ");
  EXPECT_DEATH(client->IsCanceled(), "Check failed: is_server_ ");
  EXPECT_DEATH(client->NotifyOnCancel(nullptr), "Check failed: is_server_ ");
  // The server side passes the side check and still dies, with a different message: cancellation
  // callbacks are not supported on either side.
  EXPECT_DEATH(server->NotifyOnCancel(nullptr), "Operation not supported");
}

// Services built at run time, their options set as a protoc-compiled
// definition would carry them.
class MethodTimeoutTest : public ::testing::Test {
 protected:
  // Builds two services: WithDefault has a service-wide timeout of 3000 ms and one method that
  // sets its own to 0, Bare has no default and one method with 1500 ms. The four methods cover
  // inheriting, overriding, standing alone and having no timeout at all.
  void SetUp() override {
    google::protobuf::FileDescriptorProto file;
    file.set_name("method_timeout_test.proto");
    file.set_package("timeouts");
    file.add_message_type()->set_name("Msg");
    // Returns the new method so that the caller can attach options to it. The leading dot in the
    // type names marks them as fully qualified.
    auto add_method = [](google::protobuf::ServiceDescriptorProto* svc, const std::string& name) {
      auto* m = svc->add_method();
      m->set_name(name);
      m->set_input_type(".timeouts.Msg");
      m->set_output_type(".timeouts.Msg");
      return m;
    };
    auto* with_default = file.add_service();
    with_default->set_name("WithDefault");
    with_default->mutable_options()->SetExtension(default_timeout_msecs, 3000);
    add_method(with_default, "Inherits");
    add_method(with_default, "NoDeadline")->mutable_options()->SetExtension(timeout_msecs, 0);
    auto* bare = file.add_service();
    bare->set_name("Bare");
    add_method(bare, "Own")->mutable_options()->SetExtension(timeout_msecs, 1500);
    add_method(bare, "Nothing");
    // BuildFile returns null for an invalid definition. ASSERT stops here, before a test looks up
    // services that do not exist.
    ASSERT_NE(nullptr, pool_.BuildFile(file));
  }

  // The descriptor belongs to pool_ and is valid only as long as the fixture. The lookup returns
  // null for an unknown name, so pass "WithDefault" or "Bare".
  const google::protobuf::ServiceDescriptor* Service(const std::string& name) {
    return pool_.FindServiceByName("timeouts." + name);
  }

  google::protobuf::DescriptorPool pool_;
};

TEST_F(MethodTimeoutTest, MethodOptionWinsOverServiceDefault) {
  EXPECT_EQ(3000, ProtoRpc::GetMethodTimeoutMsecs(Service("WithDefault"), "Inherits"));
  // Present wins even at 0.
  EXPECT_EQ(0, ProtoRpc::GetMethodTimeoutMsecs(Service("WithDefault"), "NoDeadline"));
  // This overload takes the method descriptor directly. The service has no default, so the 1500
  // can only come from the method's own option.
  EXPECT_EQ(1500, ProtoRpc::GetMethodTimeoutMsecs(Service("Bare")->FindMethodByName("Own")));
}

TEST_F(MethodTimeoutTest, MissingTimeoutOrMethodIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A method without a timeout, in a service without a default, is an error in the definition and
  // ends the process; no fallback value is made up. A misspelled method name is fatal too, but
  // with its own message.
  EXPECT_DEATH(ProtoRpc::GetMethodTimeoutMsecs(Service("Bare"), "Nothing"),
               "Default value for timeout is expected in the service definition in the proto file");
  EXPECT_DEATH(ProtoRpc::GetMethodTimeoutMsecs(Service("Bare"), "Missing"),
               "timeouts.Bare has no method Missing");
}

}  // namespace
}  // namespace velantra::net
