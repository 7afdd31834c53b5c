// A scripted address manager service for tests of the stub and of the
// operations that call peers: fixed answers, application errors and
// delayed answers, with call counts.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/protorpc.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/address_manager/address_manager.pb.h"

namespace velantra::tolvane::server::testing {

// Plays one Script for its three RPC handlers: each passes its name and a small lambda to Answer,
// which does the counting, the error and the delay. mu_ guards the fields, because handlers and
// the test may run on different threads.
class FakeAddressManagerService : public AddressManagerRpcService {
 public:
  ~FakeAddressManagerService() override { JoinDelayed(); }

  // Scripted answers; reset between cases as needed.
  struct Script {
    ProbeResult probe;
    std::optional<TolvaneEndpointProto> fetch;  // nullopt: answers without a map.
    ErrorProto::Type error = ErrorProto::kNoError;
    std::string error_detail;
    int delay_ms = 0;
  };

  // Replaces the whole script for requests that arrive later; an answer already being delayed
  // keeps the copy it started with. A default Script goes back to immediate answers without error.
  void SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(script);
  }

  void FetchIpInfo(google::protobuf::RpcController* controller, const FetchIpInfoArg*,
                   FetchIpInfoResult* result, google::protobuf::Closure* done) override {
    Answer("FetchIpInfo", controller, done, [this, result](const Script& s) {
      if (s.fetch) *result->mutable_endpoint_proto() = *s.fetch;
    });
  }
  void PushIpInfo(google::protobuf::RpcController* controller, const PushIpInfoArg* arg,
                  PushIpInfoResult*, google::protobuf::Closure* done) override {
    // Copied, since the request may be gone once the closure has run. A scripted error leaves
    // pushed_ as it was.
    Answer("PushIpInfo", controller, done, [this, arg](const Script&) { pushed_ = *arg; });
  }
  void Probe(google::protobuf::RpcController* controller, const ProbeArg* arg,
             ProbeResult* result, google::protobuf::Closure* done) override {
    Answer("Probe", controller, done, [this, arg, result](const Script& s) {
      last_probe_cluster_id_ = arg->cluster_id();
      *result = s.probe;
    });
  }

  int Calls(const std::string& method) {
    std::lock_guard<std::mutex> lock(mu_);
    // operator[] adds a zero entry for a method not called yet, which does not change TotalCalls.
    // The key is the bare name given to Answer, such as "Probe".
    return calls_[method];
  }
  int TotalCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [name, count] : calls_) n += count;
    return n;
  }
  // The time-out the last request of `method` carried (-2: none came).
  int32_t Timeout(const std::string& method) {
    std::lock_guard<std::mutex> lock(mu_);
    return timeouts_.count(method) ? timeouts_[method] : -2;
  }
  // Stays -2 until a probe is answered without error, because a scripted error skips the lambda
  // that stores the id.
  int64_t last_probe_cluster_id() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_probe_cluster_id_;
  }

  // Waits for the answers still being delayed; call before the servers go.
  void JoinDelayed() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Taken out under the lock but joined outside it: a closure run by one of these threads may
      // lead to a new request, whose Answer needs mu_. Threads added after the swap wait for the
      // next call.
      threads.swap(delayed_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  // Runs `done` once, here or on a new thread. With error kRetry and delay_ms 50, the count rises
  // by 1, fill is skipped, the error is set at once and the closure runs about 50 ms later.
  template <typename Fill>
  void Answer(const std::string& method, google::protobuf::RpcController* controller,
              google::protobuf::Closure* done, Fill fill) {
    auto* rpc = static_cast<net::ProtoRpc*>(controller);
    Script script;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++calls_[method];
      timeouts_[method] = rpc->request()->TimeoutMsecs();
      script = script_;
      // Runs with mu_ held, which protects the fields fill writes; fill must therefore not call a
      // method that locks mu_.
      if (script.error == ErrorProto::kNoError) fill(script);
    }
    if (script.error != ErrorProto::kNoError) {
      rpc->mutable_response()->SetAppError(script.error);
      if (!script.error_detail.empty()) rpc->mutable_response()->SetErrorDetail(script.error_detail);
    }
    // The closure runs without mu_, so it may call back into this service. It may also free the
    // RPC, so nothing touches `rpc` or the result afterwards.
    if (script.delay_ms <= 0) {
      done->Run();
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    delayed_.emplace_back([done, delay_ms = script.delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      done->Run();
    });
  }

  std::mutex mu_;
  Script script_;
  std::map<std::string, int> calls_;
  std::map<std::string, int32_t> timeouts_;
  std::optional<PushIpInfoArg> pushed_;
  int64_t last_probe_cluster_id_ = -2;
  std::vector<std::thread> delayed_;
};

// The coordination server as the address manager sees it, set by the test.
class FakeAddressManagerController : public AddressManagerController {
 public:
  explicit FakeAddressManagerController(std::shared_ptr<thread::EventDriver> ed)
      : ed_(std::move(ed)), node_config_(std::make_shared<configs::NodeConfigProto>()) {}

  int64_t node_id() const override { return node_id_.load(); }
  int64_t cluster_id() const override { return cluster_id_.load(); }
  int64_t master_incarnation_id() const override { return master_incarnation_id_.load(); }
  std::shared_ptr<const configs::NodeConfigProto> node_config() const override {
    // The same empty, non-null config on each call.
    return node_config_;
  }
  std::shared_ptr<thread::EventDriver> ed() const override { return ed_; }
  bool EnforceGrpc() const override { return enforce_grpc_.load(); }
  std::string NonVipIpAddress() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return non_vip_ip_;
  }
  std::string advertised_address() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return advertised_address_;
  }
  void set_advertised_address(std::string ip) {
    std::lock_guard<std::mutex> lock(mu_);
    advertised_address_ = std::move(ip);
  }
  void set_non_vip_ip(std::string ip) {
    std::lock_guard<std::mutex> lock(mu_);
    non_vip_ip_ = std::move(ip);
  }

  // Public atomics, so a test can change them while the manager reads them on another thread.
  std::atomic<int64_t> node_id_{1};
  std::atomic<int64_t> cluster_id_{77};
  std::atomic<int64_t> master_incarnation_id_{-1};
  std::atomic<bool> enforce_grpc_{false};

 private:
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<configs::NodeConfigProto> node_config_;
  mutable std::mutex mu_;
  std::string non_vip_ip_ = "127.0.0.5";
  std::string advertised_address_;
};

// One handler call made directly: the RPC object (with a connection whose
// local port, peer address and certificate identity the test picks) and
// whether the closure ran.
struct DirectCall {
  explicit DirectCall(int local_port = 1000,
                      std::shared_ptr<const net::PeerIdentity> identity = nullptr,
                      const std::string& remote_ip = "127.0.0.9")
      : rpc(net::ProtoRpc::CreatePtr(true)) {
    rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
        1, std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), local_port),
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address(remote_ip), 4444),
        std::move(identity)));
  }
  // NewCallback gives a closure that deletes itself when run, so take a new one for each handler
  // call. It points at `runs`, so this object must outlive the run.
  google::protobuf::Closure* Done() {
    return google::protobuf::NewCallback(+[](std::atomic<int>* runs) { ++*runs; }, &runs);
  }
  int32_t app_error() const { return rpc->response()->AppError(); }
  std::string detail() const { return rpc->response()->ErrorDetail(); }

  net::ProtoRpc::Ptr rpc;
  // Atomic because a handler may finish on another thread; 0 means the closure has not run yet.
  std::atomic<int> runs{0};
};

}  // namespace velantra::tolvane::server::testing
