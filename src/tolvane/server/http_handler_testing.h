// A page host for tests: fixed identity and clock, a scripted master
// lookup answered from another thread, and the closes it was asked for.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/server/http_handler.h"

namespace velantra::tolvane::server::testing {

// Tests set the public fields directly between requests. Only the lookup count and the list of
// closes are protected against use from several threads at once.
class FakeHttpHandlerHost : public HttpHandlerHost {
 public:
  explicit FakeHttpHandlerHost(std::shared_ptr<thread::ClosureRunner> runner) : runner_(std::move(runner)) {}

  int64_t node_id() const override { return 7; }
  int64_t start_time_usecs() const override { return 1000000; }
  // A fixed 65 seconds after start_time_usecs, so the uptime on the page is always "1 min 5 s".
  int64_t WallNowUsecs() const override { return 1000000 + 65 * 1000000LL; }
  int32_t tolvane_port() const override { return 22222; }
  bool IsMaster() const override { return is_master; }
  int64_t master_incarnation_id() const override { return 42; }
  std::shared_ptr<Db> db() const override { return db_; }
  std::optional<std::string> PaxosViewLine() const override { return paxos_view; }
  std::string NonVipIpAddress() const override { return ip; }
  const std::shared_ptr<thread::ClosureRunner>& runner() const override { return runner_; }
  thread::CallbackMuter* callback_muter() override { return &muter; }
  // Joins the thread before returning, so done has finished and this is still valid. done runs on
  // a thread other than the caller's, and would deadlock if it waited for the caller.
  void LocateMaster(MasterCb done) override {
    ++lookups;
    // Answered from another thread, as an RPC completion would be.
    std::thread([this, done] {
      std::shared_ptr<const stub::GetMasterResult> result;
      // On an error, result stays null and the callback gets only the error and the detail.
      if (master_error == ErrorProto::kNoError) {
        auto r = std::make_shared<stub::GetMasterResult>();
        r->set_incarnation_id(42);
        r->set_ip_address(master_ip);
        r->set_port(22222);
        result = r;
      }
      done(master_error, master_detail, result);
    }).join();
  }
  std::optional<int64_t> ProgramSessionId(const std::string& name) const override {
    const auto it = programs.find(name);
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  bool CloseSession(int64_t session_id) override {
    // Without a client nothing is recorded, so a failed close does not show up in Closed().
    if (!has_client) return false;
    std::lock_guard<std::mutex> l(mu);
    closed.push_back(session_id);
    return true;
  }
  // Returns a copy made under the lock, so the caller can compare it while requests still run.
  std::vector<int64_t> Closed() {
    std::lock_guard<std::mutex> l(mu);
    return closed;
  }

  bool is_master = false;
  std::optional<std::string> paxos_view;
  std::string ip = "127.0.0.1";
  ErrorProto::Type master_error = ErrorProto::kNoError;
  std::shared_ptr<std::string> master_detail;
  std::string master_ip = "10.0.0.9";
  std::map<std::string, int64_t> programs;
  bool has_client = true;
  std::atomic<int> lookups{0};
  thread::CallbackMuter muter;
  // Null until the fixture sets it. While it is null, the status page leaves out the master's
  // section even if is_master is true.
  std::shared_ptr<Db> db_;

 private:
  std::shared_ptr<thread::ClosureRunner> runner_;
  std::mutex mu;
  std::vector<int64_t> closed;
};

}  // namespace velantra::tolvane::server::testing
