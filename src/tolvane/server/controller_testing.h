// Helpers for tests of the controller: a recording zeroconf client, waits,
// running a closure on the controller's runner, and the address manager
// and embedded client built for a controller without a real master.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/storage/storage_testing.h"
#include "tolvane/server/client_in_server_testing.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/paxos/fake_paxos_controller_testing.h"
#include "util/net/zeroconf_interface.h"

DECLARE_int64(tolvane_node_id);
DECLARE_int64(tolvane_cluster_id);
DECLARE_string(tolvane_data_dir);
DECLARE_bool(tolvane_no_paxos);
DECLARE_bool(tolvane_encrypt_wal);
DECLARE_string(tolvane_master_ip);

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

// Controllers of node 7 in cluster 1234 over one fake Paxos log (so a
// later controller takes over what an earlier one wrote), with a recording
// zeroconf client, an idle embedded client, a settable address and lease,
// and a log of the take-over's steps. Controllers run on a 3-thread driver
// that the rig stops last.
class ControllerRig {
 public:
  ControllerRig() : ed_(std::make_shared<thread::EventDriver>(3, "controller_rig")) {
    FLAGS_tolvane_node_id = 7;
    FLAGS_tolvane_cluster_id = 1234;
    FLAGS_tolvane_data_dir = dir_.path() + "/tolvane";
    FLAGS_tolvane_encrypt_wal = false;
    FLAGS_tolvane_master_ip = "";
    auto config = std::make_shared<configs::NodeConfigProto>();
    config->set_data_dirpath(dir_.path());
    config_ = config;
    zeroconf_.on_publish = [this](const std::string& name, int64_t id) {
      Event("publish " + name + " " + std::to_string(id));
    };
  }
  ~ControllerRig() {
    Destroy();
    if (paxos_ed_) paxos_ed_->Shutdown();
    ed_->Shutdown();
  }

  Controller::Components Components() {
    Controller::Components c;
    c.zeroconf = &zeroconf_;
    c.address_manager = with_address_manager ? Controller::Components().address_manager : nullptr;
    c.client_in_server = [this](Controller* controller) {
      return MakeIdleClientInServer(controller, &store_);
    };
    c.non_vip_ip_address = [this] {
      std::lock_guard l(mu_);
      if (empty_addresses_left_ > 0) {
        --empty_addresses_left_;
        return std::string();
      }
      return address_;
    };
    c.using_secure_grpc = [this] { return secure_grpc.load(); };
    c.add_recovered_session = [this](const SessionRecord& record) {
      // Recovery is over by the time sessions come back.
      Controller* controller = Live();
      Event("restore " + std::to_string(record.session_id()) +
            (!controller || controller->db()->recovery_done() ? "" : " before recovery"));
    };
    c.initialize_op_clock_cache = [this](const std::shared_ptr<DbWrapper>& wrapper) {
      auto value = wrapper->LookupDbValue(DbUtils::GetDbKeyForIncarnationIdGenerator());
      Controller* controller = Live();
      Event("raise " + std::to_string(value ? value->incarnation_id_generator() : -1) +
            (controller && controller->IsMaster() ? " while master" : ""));
    };
    c.paxos_controller = [this](std::shared_ptr<thread::EventDriver> ed,
                                const server_paxos::PaxosControllerParams& params) {
      paxos_params_ = params;
      paxos_ed_ = std::move(ed);
      Controller::PaxosReplica replica;
      replica.controller = paxos_;
      replica.supports_grpc = true;
      replica.mastership_instance = [this] { return mastership_instance.load(); };
      replica.holds_lease = [this] { return holds_lease.load(); };
      replica.latest_view = [this] {
        std::lock_guard l(mu_);
        return view_;
      };
      return replica;
    };
    return c;
  }

  // The controller's workers may call the callbacks above before its
  // constructor returns: they wait for it through Live().
  Controller* Build(bool in_memory = false,
                    std::optional<Controller::Components> components = std::nullopt) {
    std::lock_guard l(live_mu_);
    controller_ = std::make_unique<Controller>(config_, ed_, 22223, [this] { Event("master_cb"); },
                                               in_memory,
                                               components ? std::move(*components) : Components());
    return controller_.get();
  }
  // Callbacks running meanwhile see no controller.
  void Destroy() {
    std::unique_ptr<Controller> old;
    {
      std::lock_guard l(live_mu_);
      old = std::move(controller_);
    }
    old.reset();
  }
  // The controller as a callback on its workers may see it.
  Controller* Live() {
    std::lock_guard l(live_mu_);
    return controller_.get();
  }
  // Through the replica's callback, as the Paxos controller would call it.
  void TakeOver() { paxos_params_.mastership_acquired_cb(); }
  bool WaitForMaster() {
    return WaitFor([this] { return controller_->IsMaster() && HasEvent("master_cb"); });
  }

  // Applies the batch through the database and waits until it is durable.
  void Write(const Db::UpdateMap& updated, const Db::DeleteSet& deleted = {}) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    controller_->encapsulated_component()->Add([this, updated, deleted, done] {
      controller_->db()->Update(updated, deleted, [done] { done->set_value(); });
    });
    CHECK(future.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  }
  std::shared_ptr<const DbValue> Lookup(const std::string& key) {
    return RunOnRunner(controller_.get(), [&] { return controller_->db()->Lookup(key); });
  }

  void set_address(const std::string& address, int empty_first = 0) {
    std::lock_guard l(mu_);
    address_ = address;
    empty_addresses_left_ = empty_first;
  }
  void Event(const std::string& event) {
    std::lock_guard l(mu_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  bool HasEvent(const std::string& event) {
    std::lock_guard l(mu_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  void ClearEvents() {
    std::lock_guard l(mu_);
    events_.clear();
  }

  gflags::FlagSaver flag_saver_;
  storage::TempDir dir_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<const configs::NodeConfigProto> config_;
  FakeZeroconf zeroconf_;
  FakeStore store_;
  std::shared_ptr<server_paxos::testing::FakePaxosController> paxos_ =
      std::make_shared<server_paxos::testing::FakePaxosController>();
  server_paxos::PaxosControllerParams paxos_params_;
  std::shared_ptr<thread::EventDriver> paxos_ed_;
  std::atomic<int64_t> mastership_instance{-1};
  std::atomic<bool> holds_lease{true};
  // What the replica reports as its latest view (null: none).
  void SetView(std::shared_ptr<const server_paxos::ViewDescriptor> view) {
    std::lock_guard l(mu_);
    view_ = std::move(view);
  }
  std::atomic<bool> secure_grpc{false};
  bool with_address_manager = false;
  std::unique_ptr<Controller> controller_;

 private:
  std::mutex live_mu_;
  std::mutex mu_;
  std::string address_ = "127.0.0.1";
  int empty_addresses_left_ = 0;
  std::shared_ptr<const server_paxos::ViewDescriptor> view_;
  std::vector<std::string> events_;
};

}  // namespace velantra::tolvane::server::testing
