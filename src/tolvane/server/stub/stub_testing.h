// Test helpers of the coordination stub: the fake server with per-method
// call counts, the time-out each request carried and a switch that refuses
// every call as needing encryption; a recorder of one call's outcome; and
// arguments with their required fields set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "open_util/base/proto_testing.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/testing/fake_tolvane_server.h"
#include "tolvane/server/stub/stub.h"

namespace velantra::tolvane::server::stub::testing {

class CountingServer : public tolvane::testing::FakeTolvaneServer {
 public:
  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override {
    auto* rpc = static_cast<net::ProtoRpc*>(controller);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++calls_[method->name()];
      timeouts_[method->name()] = rpc->request()->TimeoutMsecs();
    }
    if (refuse_plain_.load()) {
      rpc->mutable_response()->SetAppError(ErrorProto::kEncryptionRequired);
      rpc->mutable_response()->SetErrorDetail("encryption required");
      done->Run();
      return;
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
  // The time-out the last request of `name` carried (-2: none came).
  int32_t Timeout(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return timeouts_.count(name) ? timeouts_[name] : -2;
  }
  // Answers every call with the encryption-required error.
  std::atomic<bool> refuse_plain_{false};

 private:
  std::mutex mu_;
  std::map<std::string, int> calls_;
  std::map<std::string, int32_t> timeouts_;
};

using velantra::proto_testing::FillRequired;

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

}  // namespace velantra::tolvane::server::stub::testing
