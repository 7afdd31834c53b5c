// Key and lock task requests, and CloseSession, from arbitrary bytes, run
// through the task executor on the in-memory host with the database's
// consistency checks on: every request ends in a reply (an error at worst),
// never in a stop. The host lives across inputs, so sequences of requests
// build up state, which a CloseSession then releases; the closed session
// comes back empty for the inputs that follow.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "open_util/net/protorpc.h"
#include "tolvane/server/task_host_testing.h"
#include "tolvane/server/tasks/expire_session_task.h"
#include "tolvane/server/tasks/key_tasks.h"
#include "tolvane/server/tasks/lock_tasks.h"
#include "tolvane/server/tasks/task_executor.h"

namespace velantra::tolvane::server {
namespace {

// The state that outlives a single input: a master on the fake host with sessions 1, 2 and 3, and
// the executor that runs tasks against it. The ids matter, because RunOne rewrites requests to
// name them and puts back whichever of them is gone.
struct Rig {
  Rig() {
    host.MakeMaster(1);
    DbValue format;
    format.mutable_data_format_record()->set_use_refcounted_notifications(true);
    host.Put(DbUtils::GetDbKeyForDataFormatRecord(), format);
    for (int64_t id : {1, 2, 3}) host.AddSession(id);
    executor = std::make_unique<TaskExecutor>(&host);
  }
  // Must stay declared before executor, which is given its address: members are destroyed in
  // reverse order, so the host outlives the executor that points to it.
  testing::FakeTaskHost host;
  std::unique_ptr<TaskExecutor> executor;
};

// Parses the bytes into an Arg, has make build the task for it, and pumps the host until the reply
// callback has run. Arg and Result select the request, while make hides the differences between
// the tasks' constructors and Create functions. Nothing is queued when parsing fails, so such an
// input leaves the rig as it was.
template <typename Arg, typename Result, typename Make>
void RunOne(Rig* rig, const uint8_t* data, size_t size, bool own_session, Make make) {
  auto rpc = net::ProtoRpc::CreatePtr(true);
  auto* arg = new Arg();
  auto* result = new Result();
  rpc->mutable_request()->set_arg_proto(arg);
  rpc->mutable_response()->set_result_proto(result);
  rpc->mutable_request()->set_server_recv_time_usecs(rig->host.now_usecs());
  // The partial parse also accepts messages that lack required fields, so those reach the tasks
  // too. An empty argument parses as well and runs with all fields unset.
  if (!arg->ParsePartialFromArray(data, static_cast<int>(size))) return;
  // Most inputs name a live session of the master, so the bodies run.
  if (own_session) {
    // Done after parsing, so it replaces whatever session the bytes named. The result stays within
    // 1 to 3: five argument bytes give 1 + 5 % 3 = 3. The incarnation is the same 1 that Rig
    // passes to MakeMaster.
    arg->mutable_session_info()->set_session_id(1 + size % 3);
    arg->mutable_session_info()->set_master_incarnation_id(1);
    if constexpr (std::is_same_v<Arg, stub::CloseSessionArg>) {
      // One of the live sessions, or one just past them.
      arg->set_session_id_to_expire(1 + static_cast<uint64_t>(arg->session_id_to_expire()) % 4);
    }
  }
  // The callback holds a reference to this local, and the task holds raw pointers to rpc, arg and
  // result, so the request has to finish before RunOne returns. The CHECK after Pump enforces
  // that.
  bool done = false;
  rig->executor->QueueTask(
      make(rig->executor.get(), rpc.get(), arg, result, [&done] { done = true; }));
  rig->host.Pump();
  CHECK(done);
  // Later inputs rely on sessions 1 to 3 being there, so this runs after each request, not just
  // after CloseSession. Sessions still present are left alone and keep the state they have built
  // up.
  for (int64_t id : {1, 2, 3}) {
    if (!rig->host.db()->Lookup(DbUtils::GetDbKeyForSessionRecord(id))) rig->host.AddSession(id);
  }
}

}  // namespace
}  // namespace velantra::tolvane::server

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velantra::tolvane::server;
  namespace ss = velantra::tolvane::server::stub;
  // Created on the first input and never deleted, so requests from one input act on what earlier
  // ones left behind. A failure may therefore need the preceding inputs to reproduce.
  static Rig* rig = new Rig();
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  // The top bit is independent enough of the remainder below that each request runs both ways: 0
  // and 132 both select UpdateKey, but only 0 has its session fields overwritten, while 132 keeps
  // them as parsed.
  const bool own_session = (selector & 0x80) == 0;
  data += 1;
  size -= 1;
  // Each case fixes the argument and result types and supplies the lambda that builds the matching
  // task. Changing the divisor or the case order changes what existing corpus inputs mean.
  switch (selector % 11) {
    case 0:
      RunOne<ss::UpdateKeyArg, ss::UpdateKeyResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return UpdateKeyTask::Create(e, r, a, res, done);
          });
      break;
    case 1:
      RunOne<ss::DeleteKeyArg, ss::DeleteKeyResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return UpdateKeyTask::CreateDelete(e, r, a, res, done);
          });
      break;
    case 2:
      RunOne<ss::LookupKeyArg, ss::LookupKeyResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return std::make_shared<LookupKeyTask>(e, r, a, res, done);
          });
      break;
    case 3:
      RunOne<ss::AtomicIncrementArg, ss::AtomicIncrementResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return std::make_shared<AtomicIncrementTask>(e, r, a, res, done);
          });
      break;
    case 4:
      RunOne<ss::TransformKeyArg, ss::TransformKeyResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return std::make_shared<TransformKeyTask>(e, r, a, res, done);
          });
      break;
    case 5:
      RunOne<ss::WatchKeyArg, ss::WatchKeyResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return std::make_shared<WatchKeyTask>(e, r, a, res, done);
          });
      break;
    case 6:
      RunOne<ss::CancelWatchKeyArg, ss::CancelWatchKeyResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto*, auto done) {
            // This Create takes no result, so the lambda leaves that parameter unnamed; RunOne
            // still attaches the result to the RPC.
            return CancelWatchKeyTask::Create(e, r, a, done);
          });
      break;
    case 7:
      RunOne<ss::AcquireLockArg, ss::AcquireLockResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return AcquireLockTask::Create(e, r, a, res, done);
          });
      break;
    case 8:
      RunOne<ss::ReleaseLockArg, ss::ReleaseLockResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return ReleaseLockTask::Create(e, r, a, res, done);
          });
      break;
    case 9:
      RunOne<ss::WatchLockArg, ss::WatchLockResult>(
          rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
            return WatchLockTask::Create(e, r, a, res, done);
          });
      break;
    // Remainder 10 is shared by three requests, told apart by other bits of the selector: 21 is
    // odd and cancels a lock watch, 76 is even with 0x40 set and closes a session, and 10 is even
    // without it and fetches lock holders.
    default:
      if (selector & 1) {
        RunOne<ss::CancelWatchLockArg, ss::CancelWatchLockResult>(
            rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
              return CancelWatchLockTask::Create(e, r, a, res, done);
            });
      } else if (selector & 0x40) {
        // Only six of the 256 selector values lead here (76, 98, 120, 208, 230 and 252), so state
        // usually has many requests to build up before a session is closed.
        RunOne<ss::CloseSessionArg, ss::CloseSessionResult>(
            rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
              return ExpireSessionTask::Create(e, r, a, res, done);
            });
      } else {
        RunOne<ss::FetchLockHoldersArg, ss::FetchLockHoldersResult>(
            rig, data, size, own_session, [](auto* e, auto* r, auto* a, auto* res, auto done) {
              return FetchLockHoldersTask::Create(e, r, a, res, done);
            });
      }
      break;
  }
  return 0;
}
