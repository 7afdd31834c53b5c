#include "tolvane/client/qa/in_memory_tolvane_client.h"

#include <glog/logging.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "configs/node_config.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/module.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/client/client.h"
#include "tolvane/server/server.h"
#include "tolvane/server/tasks/register_all_tasks.h"

// Named by the library's link options, so that linking the library brings
// this file in and its starter is installed in the client factory.
extern "C" const char velantra_tolvane_client_qa_linked = 1;

namespace velantra::tolvane::qa {

namespace {

// Never freed: the server may run until the process ends, and its threads
// must not meet destroyed statics on the way out.
thread::SpinLock* tolvane_server_sl = nullptr;
server::TolvaneServer* singleton_tolvane_server = nullptr;
// The server's event driver, shut down once the server is gone.
std::shared_ptr<thread::EventDriver>* singleton_server_ed = nullptr;

}  // namespace

VELANTRA_MODULE_INITIALIZER(tolvane_client_in_memory_tolvane) {
  tolvane_server_sl = new thread::SpinLock();
  singleton_tolvane_server = nullptr;
  singleton_server_ed = new std::shared_ptr<thread::EventDriver>();
}

namespace {

// Test binaries do not run the program start-up, so the first use runs
// the initializer too.
thread::SpinLock* ServerLock() {
  static std::once_flag once;
  std::call_once(once, [] { ModuleInitializer_tolvane_client_in_memory_tolvane(); });
  return tolvane_server_sl;
}

[[maybe_unused]] const bool starter_installed = [] {
  client::Client::SetInMemoryServerStarter(&InMemoryTolvaneClient::StartSingletonServer);
  return true;
}();

}  // namespace

void InMemoryTolvaneClient::StartSingletonServer() {
  thread::ScopedSpinLocker guard(ServerLock());
  if (singleton_tolvane_server) return;
  LOG(INFO) << "Creating a Tolvane server for test...";
  auto ed = std::make_shared<thread::EventDriver>(2, std::string());
  auto config = std::make_shared<configs::NodeConfigProto>(*configs::GetNodeConfigProto());
  // Clients reach this server in process only. Its gRPC side takes a port
  // of the kernel's choosing, so test processes running side by side do
  // not fight over the node's fixed one.
  config->set_tolvane_grpc_port(0);
  server::TolvaneServer::Options options;
  server::SetDefaultTaskComponents(&options.components);
  options.tasks = server::MakeAllTasksRegistry();
  singleton_tolvane_server = new server::TolvaneServer(ed, std::move(config), nullptr, true, std::move(options));
  *singleton_server_ed = std::move(ed);
}

void InMemoryTolvaneClient::DeleteAllData() {
  LOG(INFO) << "Deleting all the data from InMemoryTolvane";
  CHECK(client::Client::InstanceCount() == 0);
  thread::ScopedSpinLocker guard(ServerLock());
  // Under the lock: a new server must not register the in-process
  // transport's name before the old one has given it up.
  delete singleton_tolvane_server;
  singleton_tolvane_server = nullptr;
  if (*singleton_server_ed) {
    (*singleton_server_ed)->Shutdown();
    singleton_server_ed->reset();
  }
}

server::TolvaneServer* InMemoryTolvaneClient::server_for_testing() {
  thread::ScopedSpinLocker guard(ServerLock());
  return singleton_tolvane_server;
}

}  // namespace velantra::tolvane::qa
