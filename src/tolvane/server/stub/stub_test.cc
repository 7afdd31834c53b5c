#include "tolvane/server/stub/stub.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/misc/program.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_local.h"
#include "tolvane/base/testing/fake_tolvane_server.h"
#include "tolvane/base/utils.h"

namespace velantra::tolvane::server::stub {
namespace {

using testing::FakeTolvaneServer;

// Counts the calls that reach the fake, per method.
class CountingServer : public FakeTolvaneServer {
 public:
  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++calls_[method->name()];
    }
    FakeTolvaneServer::CallMethod(method, controller, request, response, done);
  }
  int Calls(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[name];
  }
  int TotalCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [name, count] : calls_) n += count;
    return n;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> calls_;
};

// Sets every required field (recursively) so the message serialises.
void FillRequired(google::protobuf::Message* m) {
  const auto* d = m->GetDescriptor();
  const auto* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    if (!f->is_required()) continue;
    using FD = google::protobuf::FieldDescriptor;
    switch (f->cpp_type()) {
      case FD::CPPTYPE_MESSAGE:
        FillRequired(r->MutableMessage(m, f));
        break;
      case FD::CPPTYPE_STRING:
        r->SetString(m, f, "x");
        break;
      case FD::CPPTYPE_INT64:
        r->SetInt64(m, f, 1);
        break;
      case FD::CPPTYPE_INT32:
        r->SetInt32(m, f, 1);
        break;
      case FD::CPPTYPE_UINT64:
        r->SetUInt64(m, f, 1);
        break;
      case FD::CPPTYPE_UINT32:
        r->SetUInt32(m, f, 1);
        break;
      case FD::CPPTYPE_BOOL:
        r->SetBool(m, f, false);
        break;
      case FD::CPPTYPE_ENUM:
        r->SetEnum(m, f, f->default_value_enum());
        break;
      default:
        r->SetDouble(m, f, 0);
        break;
    }
  }
}

template <typename Arg>
std::shared_ptr<const Arg> MinimalArg() {
  auto arg = std::make_shared<Arg>();
  FillRequired(arg.get());
  return arg;
}

// What one call delivered to `done`.
template <typename Result>
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  ErrorProto::Type type = ErrorProto::kNoError;
  std::shared_ptr<std::string> detail;
  std::shared_ptr<Result> result;

  StubDoneCb<Result> Done() {
    return [this](ErrorProto::Type t, std::shared_ptr<std::string> d, std::shared_ptr<Result> r) {
      std::lock_guard<std::mutex> lock(mu);
      ++runs;
      type = t;
      detail = std::move(d);
      result = std::move(r);
      cv.notify_all();
    };
  }
  bool Wait(int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return runs > 0; });
  }
};

// The stub of the in-process server, with the fake exported under the
// name the stub looks for.
class InProcessStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_tolvane_in_test_mode = false;
    ed_ = std::make_shared<thread::EventDriver>(1, "stub_test");
    repository_ = std::make_shared<net::ProtoRpcClientRepository>(ed_);
    fake_ = std::make_shared<CountingServer>();
    transport_ = std::make_shared<net::ServerProtoRpcTransportLocal>(
        misc::Program::ProgramName() + "_TolvaneServer");
    server_ = std::make_unique<net::ProtoRpcServer>(transport_);
    server_->ExportService(fake_);
    transport_->Start();
    auto context = std::make_shared<Stub::Context>();
    context->client_repository = repository_;
    stub_ = Stub::CreatePtr(nullptr, context);
  }
  void TearDown() override {
    stub_.reset();
    server_.reset();
    transport_.reset();
  }

  gflags::FlagSaver saver_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<net::ProtoRpcClientRepository> repository_;
  std::shared_ptr<CountingServer> fake_;
  std::shared_ptr<net::ServerProtoRpcTransportLocal> transport_;
  std::unique_ptr<net::ProtoRpcServer> server_;
  Stub::Ptr stub_;
};

TEST_F(InProcessStubTest, EveryMethodSendsOnceAndReportsOnce) {
#define CALL_ONCE(M, A, R)                                         \
  {                                                                \
    Outcome<R> out;                                                \
    stub_->M(MinimalArg<A>(), out.Done());                      \
    ASSERT_TRUE(out.Wait()) << #M;                                 \
    EXPECT_EQ(out.runs, 1) << #M;                                  \
    EXPECT_EQ(fake_->Calls(#M), 1) << #M;                          \
    ASSERT_TRUE(out.result) << #M;                                 \
  }
  VELANTRA_TOLVANE_STUB_RPCS_BEFORE_KEEPALIVE(CALL_ONCE)
  VELANTRA_TOLVANE_STUB_RPCS_AFTER_KEEPALIVE(CALL_ONCE)
#undef CALL_ONCE
  Outcome<KeepAliveResult> keep_alive;
  stub_->KeepAlive(MinimalArg<KeepAliveArg>(), 1000, keep_alive.Done());
  ASSERT_TRUE(keep_alive.Wait());
  EXPECT_EQ(fake_->Calls("KeepAlive"), 1);
  EXPECT_EQ(fake_->TotalCalls(), 29);
  EXPECT_EQ(stub_->remote_endpoint(), nullptr);
  EXPECT_FALSE(stub_->HadAuthError());
}

TEST_F(InProcessStubTest, SessionAndKeyRoundTrip) {
  auto establish = std::make_shared<EstablishSessionArg>();
  establish->set_master_incarnation_id(1);
  Outcome<EstablishSessionResult> session;
  stub_->EstablishSession(establish, session.Done());
  ASSERT_TRUE(session.Wait());
  ASSERT_EQ(session.type, ErrorProto::kNoError);
  EXPECT_EQ(session.detail, nullptr);  // empty detail arrives as null
  const int64_t id = session.result->session_id();
  ASSERT_GT(id, 0);

  auto update = std::make_shared<UpdateKeyArg>();
  update->mutable_session_info()->set_session_id(id);
  update->mutable_session_info()->set_master_incarnation_id(1);
  update->set_key("k");
  update->set_expected_version(-1);
  update->set_data("v");
  Outcome<UpdateKeyResult> first;
  stub_->UpdateKey(update, first.Done());
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.type, ErrorProto::kNoError);
  // The same write again is stale: the coordination error reaches done.
  Outcome<UpdateKeyResult> second;
  stub_->UpdateKey(update, second.Done());
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(second.type, ErrorProto::kStale);
  EXPECT_EQ(second.result->value_at_server(), "v");
}

}  // namespace
}  // namespace velantra::tolvane::server::stub
