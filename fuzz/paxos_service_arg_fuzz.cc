// Feeds an arbitrary Paxos request through the RPC service of a replica
// whose acceptor is real: the first byte picks the method, the rest is the
// argument message. Refused or served, every request must be answered with
// an error or a result, never a crash.
#include <glog/logging.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "open_util/net/connection_handle.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/server/paxos/paxos_service_impl.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"

namespace paxos = velantra::tolvane::server_paxos;
using paxos::testing::ProposerRig;

namespace {

// One replica serves all inputs of the process, so state that one request leaves in the acceptor
// is there for the next.
struct Replica {
  Replica() {
    char templ[] = "paxos_service_fuzz.XXXXXX";
    CHECK(mkdtemp(templ) != nullptr);
    // mkdtemp fills in the X's in place, which is why templ is a writable array; its name is
    // relative, so the working directory is put in front.
    dir = velantra::tolvane::server_paxos::testing::Cwd() + "/" + templ;
    rig = std::make_unique<ProposerRig>(dir + "/n1");
    rig->Start();
    rig->StopProposer();
    service = std::make_shared<paxos::PaxosServiceImpl>(rig->context());
    // atexit takes a plain function pointer, so the lambda captures nothing and finds the replica
    // through Get().
    atexit([] {
      Replica* r = Get();
      // The service was built from the rig's context, so it goes first, then the rig, and the
      // directory only when neither is left to use it.
      r->service.reset();
      r->rig.reset();
      velantra::storage::TempDir::RemoveTree(r->dir);
    });
  }
  static Replica* Get() {
    static Replica* replica = new Replica();
    return replica;
  }
  std::string dir;
  std::unique_ptr<ProposerRig> rig;
  std::shared_ptr<paxos::PaxosServiceImpl> service;
};

// Parses the body as Arg, invokes the given service method and blocks until its closure has run.
// Bytes that do not parse never reach the service.
template <typename Arg, typename Result, typename Method>
void Call(Method method, const uint8_t* data, size_t size, bool address_us) {
  Arg arg;
  if (!arg.ParseFromArray(data, static_cast<int>(size))) return;
  if (address_us) {
    // Past the addressee and cluster checks, into the acceptor.
    arg.set_receiver_node_id(1);
    arg.set_sender_cluster_id(paxos::testing::kTestClusterId);
  }
  auto rpc = velantra::net::ProtoRpc::CreatePtr(true);
  rpc->set_connection_handle(std::make_shared<velantra::net::TcpConnectionHandle>(
      1, paxos::testing::TestEndpoint(1), paxos::testing::TestEndpoint(2)));
  // The closure holds its own reference, so the promise outlives set_value() even if this function
  // returns first.
  auto done = std::make_shared<std::promise<void>>();
  auto* closure = new paxos::testing::internal::FunctionClosure([done] { done->set_value(); });
  Result result;
  (Replica::Get()->service.get()->*method)(rpc.get(), &arg, &result, closure);
  // arg and result live on this stack and the service holds pointers to them, so returning early
  // would leave those dangling; a timeout ends the process instead.
  CHECK(done->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready)
      << "request was not answered";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The top bit is also part of the value taken modulo 5: 0x82 is 130, so it picks case 0 with the
  // address filled in, while 0x00 picks case 0 with the ids as parsed.
  const bool address_us = data[0] & 0x80;
  const uint8_t* body = data + 1;
  const size_t body_size = size - 1;
  switch (data[0] % 5) {
    case 0:
      Call<paxos::PrepareArg, paxos::PrepareResult>(&paxos::PaxosServiceImpl::Prepare, body,
                                                    body_size, address_us);
      break;
    case 1:
      Call<paxos::AcceptArg, paxos::AcceptResult>(&paxos::PaxosServiceImpl::Accept, body,
                                                  body_size, address_us);
      break;
    case 2:
      Call<paxos::MarkChosenArg, paxos::MarkChosenResult>(&paxos::PaxosServiceImpl::MarkChosen,
                                                          body, body_size, address_us);
      break;
    case 3:
      Call<paxos::PullChosenInstanceArg, paxos::PullChosenInstanceResult>(
          &paxos::PaxosServiceImpl::PullChosenInstance, body, body_size, address_us);
      break;
    case 4:
      Call<paxos::GarbageCollectArg, paxos::GarbageCollectResult>(
          &paxos::PaxosServiceImpl::GarbageCollect, body, body_size, address_us);
      break;
  }
  return 0;
}
