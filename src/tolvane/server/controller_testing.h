// Helpers for tests of the controller: a recording zeroconf client, waits,
// running a closure on the controller's runner, and the address manager
// and embedded client built for a controller without a real master.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tolvane/server/client_in_server_testing.h"
#include "tolvane/server/controller.h"
#include "util/net/zeroconf_interface.h"

namespace velantra::tolvane::server::testing {

class FakeZeroconf : public net::ZeroconfClientInterface {
 public:
  struct Published {
    std::string name;
    int64_t id;
    uint16_t port;
    TxtRecords txt;
  };

  void Publish(const std::string& name, int64_t id, uint16_t port,
               const TxtRecords& txt) override {
    std::lock_guard l(mu_);
    published_.push_back({name, id, port, txt});
    if (on_publish) on_publish(name, id);
  }
  bool Revoke(const std::string& name, int64_t id) override {
    std::lock_guard l(mu_);
    revoked_.push_back(name + "-" + std::to_string(id));
    return true;
  }
  ResolveAllResult ResolveAll(const std::string& name, bool) override {
    std::lock_guard l(mu_);
    ++resolve_alls_;
    auto it = answers_.find(name);
    return it == answers_.end() ? ResolveAllResult() : it->second;
  }
  ResolveResult Resolve(const std::string&, int64_t, bool) override { return {}; }
  void Disconnect() override { ++disconnects_; }
  void Reconnect() override {}

  void SetAnswers(const std::string& name, ResolveAllResult answers) {
    std::lock_guard l(mu_);
    answers_[name] = std::move(answers);
  }
  std::vector<std::string> revoked() {
    std::lock_guard l(mu_);
    return revoked_;
  }
  std::vector<Published> published() {
    std::lock_guard l(mu_);
    return published_;
  }
  int resolve_alls() {
    std::lock_guard l(mu_);
    return resolve_alls_;
  }

  std::atomic<int> disconnects_{0};
  // Called under the fake's lock.
  std::function<void(const std::string&, int64_t)> on_publish;

 private:
  std::mutex mu_;
  std::vector<std::string> revoked_;
  std::vector<Published> published_;
  std::map<std::string, ResolveAllResult> answers_;
  int resolve_alls_ = 0;
};

template <typename F>
bool WaitFor(F cond, int timeout_ms = 5000) {
  for (int i = 0; i < timeout_ms / 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Runs fn on the controller's runner and waits for it.
template <typename F>
auto RunOnRunner(Controller* controller, F fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  auto shared = std::make_shared<decltype(task)>(std::move(task));
  controller->encapsulated_component()->Add([shared] { (*shared)(); });
  return result.get();
}

// `made`, released through a deleter that first logs `name`'s release.
template <typename T>
std::shared_ptr<T> LoggedRelease(std::shared_ptr<T> made, std::function<void()> on_release) {
  T* raw = made.get();
  return std::shared_ptr<T>(raw, [made = std::move(made),
                                  on_release = std::move(on_release)](T*) mutable {
    made.reset();
    on_release();
  });
}

// An embedded client whose sessions never reach a master; `store` is used
// on the controller's runner only.
inline std::shared_ptr<ClientInServer> MakeIdleClientInServer(Controller* controller,
                                                              FakeStore* store) {
  return std::make_shared<ClientInServer>(
      controller, controller->node_config(),
      [store](const client::ClientInterface::Params& params) {
        return std::make_shared<FakeSessionClient>(params, store);
      });
}

}  // namespace velantra::tolvane::server::testing
