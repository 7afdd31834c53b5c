// Session and keep-alive task arguments from arbitrary bytes, each run
// through its task on a master in memory (fake host, real executor and
// session tracker): every call is answered at most once, with an error or a
// result, and the database's own checks hold after every batch. The first
// byte picks the RPC, the next eight move the clocks, the rest is the
// argument.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/tasks/establish_session_task.h"
#include "tolvane/server/tasks/find_healthy_sessions_task.h"
#include "tolvane/server/tasks/keep_alive_task.h"
#include "tolvane/server/tasks/reserve_session_id_task.h"
#include "tolvane/server/tasks/session_tasks_testing.h"

namespace {

using namespace velantra::tolvane::server;  // NOLINT
using testing::Call;
using testing::SessionRig;

using Watcher = testing::TestWatcher;

struct Held {
  virtual ~Held() = default;
  virtual int done() const = 0;
};
template <typename C>
struct HeldCall : Held {
  explicit HeldCall(std::unique_ptr<C> c) : call(std::move(c)) {}
  int done() const override { return call->done; }
  std::unique_ptr<C> call;
};

std::unique_ptr<SessionRig> NewRig() {
  auto r = std::make_unique<SessionRig>();
  r->host.PutDataFormat(/*shared_notifications=*/true);
  for (int i = 0; i < 3; ++i) r->EstablishSession();
  return r;
}

// Keeps a few notifications queued on the first sessions. Only a few: every
// lookup copies a session's record, so an undelivered queue that grows for
// the rig's life makes each input slower than the one before.
void QueueSome(SessionRig* rig, int64_t version) {
  constexpr int kMaxQueued = 8;
  const auto record = rig->host.db()->Lookup(DbUtils::GetDbKeyForSessionRecord(1));
  if (record && record->session_record().unacked_queued_notification_vec_size() >= kMaxQueued) {
    return;
  }
  stub::ClientNotification n;
  n.mutable_key_watch_notification()->set_key("k");
  n.mutable_key_watch_notification()->set_version(version);
  rig->host.Batch([&n](const std::shared_ptr<DbWrapper>& wrapper) {
    NotificationUtils::QueueNotifications(n, std::vector<Watcher>{{1, 1}, {2, 1}}, wrapper.get());
  });
}

std::vector<std::unique_ptr<Held>> held;

// The in-memory log keeps every batch: a fresh master now and then keeps
// the fuzzer's memory flat. Held calls go after the tracker that holds them.
SessionRig* Rig() {
  static std::unique_ptr<SessionRig> rig;
  static int64_t uses = 0;
  if (!rig || ++uses % 2000 == 0) {
    rig.reset();
    held.clear();
    rig = NewRig();
  }
  return rig.get();
}

template <typename Arg, typename Result, typename Make>
void RunOne(SessionRig* rig, const uint8_t* data, size_t size, Make make) {
  auto call = rig->NewCall<Arg, Result>();
  if (!call->arg->ParseFromArray(data, static_cast<int>(size))) return;
  rig->Run(make(rig, call.get()));
  CHECK_LE(call->done, 1);
  if (call->done == 0) {
    held.push_back(std::make_unique<HeldCall<Call<Arg, Result>>>(std::move(call)));
  } else if (call->error() == 0) {
    CHECK(call->result->IsInitialized());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  SessionRig* rig = Rig();
  // One key change every eight inputs; versions of a watched key rise by one.
  static int64_t inputs = 0;
  static int64_t version = 0;
  if (inputs++ % 8 == 0) QueueSome(rig, ++version);
  const uint8_t which = data[0] % 4;
  uint64_t advance_ms = 0;
  memcpy(&advance_ms, data + 1, sizeof(advance_ms));
  data += 9;
  size -= 9;
  switch (which) {
    case 0:
      RunOne<stub::ReserveSessionIdArg, stub::ReserveSessionIdResult>(
          rig, data, size, [](SessionRig* r, auto* c) {
            return std::make_shared<ReserveSessionIdTask>(r->executor.get(), c->rpc.get(), c->arg,
                                                          c->result, c->Done());
          });
      break;
    case 1:
      RunOne<stub::EstablishSessionArg, stub::EstablishSessionResult>(
          rig, data, size, [](SessionRig* r, auto* c) {
            return std::make_shared<EstablishSessionTask>(r->executor.get(), c->rpc.get(), c->arg,
                                                          c->result, c->Done());
          });
      break;
    case 2:
      RunOne<stub::FindHealthySessionsArg, stub::FindHealthySessionsResult>(
          rig, data, size, [](SessionRig* r, auto* c) {
            return std::make_shared<FindHealthySessionsTask>(r->executor.get(), c->rpc.get(),
                                                             c->arg, c->result, c->Done());
          });
      break;
    default:
      RunOne<stub::KeepAliveArg, stub::KeepAliveResult>(
          rig, data, size, [](SessionRig* r, auto* c) {
            return KeepAliveTask::Create(r->executor.get(), c->rpc.get(), c->arg, c->result,
                                         c->Done());
          });
      break;
  }
  // Hold and expiry alarms fire on the moved clock.
  rig->host.Advance(static_cast<int64_t>(advance_ms % 100000));
  std::erase_if(held, [](const std::unique_ptr<Held>& h) {
    CHECK_LE(h->done(), 1);
    return h->done() == 1;
  });
  return 0;
}
