// Liveness, constituent and op clock requests from arbitrary bytes, each run
// twice through its task on the fake task host (a master with two
// sessions, op clock caching on, the record checks applied to every
// batch), then the sessions' liveness registrations removed as an expiry
// would. Any request gets an answer; none may stop the server.
//
// Input: one byte choosing the request, one byte of flags (bit 0: keep the
// session info as given; bit 1: the second session; bit 2: advance the
// clock by the next 4 bytes in msecs between the calls), then the argument.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/tasks/liveness_tasks.h"
#include "tolvane/server/tasks/op_clock_tasks.h"
#include "tolvane/server/tasks/task_rig_testing.h"

namespace ss = velantra::tolvane::server::stub;
using velantra::tolvane::server::DbValue;
using velantra::tolvane::server::DbUtils;
using velantra::tolvane::server::SessionRecord;
namespace server = velantra::tolvane::server;

namespace {

struct Input {
  uint8_t flags;
  int64_t advance_msecs;
  std::string arg;
};

template <typename Task, typename Arg, typename Result>
void RunTwice(server::testing::TaskRig* rig, const Input& in) {
  Arg arg;
  if (!arg.ParseFromString(in.arg)) return;  // the RPC layer refuses what does not parse
  if (!(in.flags & 1)) *arg.mutable_session_info() = rig->Session(in.flags & 2 ? 8 : 7);
  rig->Call<Task, Arg, Result>(arg);
  rig->host.set_now_usecs(rig->host.now_usecs() + in.advance_msecs * 1000);
  rig->Call<Task, Arg, Result>(arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in{data[1], 0, {}};
  size_t offset = 2;
  if ((in.flags & 4) && size >= offset + 4) {
    uint32_t msecs = 0;
    std::memcpy(&msecs, data + offset, 4);
    in.advance_msecs = msecs;
    offset += 4;
  }
  in.arg.assign(reinterpret_cast<const char*>(data + offset), size - offset);

  server::testing::TaskRig rig;
  rig.host.AddSession(7);
  rig.host.AddSession(8);
  DbValue format;
  format.mutable_data_format_record()->set_use_refcounted_notifications(true);
  format.mutable_data_format_record()->set_enable_opclock_caching(true);
  rig.host.Put(DbUtils::GetDbKeyForDataFormatRecord(), format);
  rig.InitializeOpClockCache();

  switch (data[0] % 13) {
    case 0: RunTwice<server::RegisterLivenessTask, ss::RegisterLivenessArg, ss::RegisterLivenessResult>(&rig, in); break;
    case 1: RunTwice<server::WatchLivenessTask, ss::WatchLivenessArg, ss::WatchLivenessResult>(&rig, in); break;
    case 2: RunTwice<server::CancelWatchLivenessTask, ss::CancelWatchLivenessArg, ss::CancelWatchLivenessResult>(&rig, in); break;
    case 3: RunTwice<server::FetchLiveTask, ss::FetchLiveArg, ss::FetchLiveResult>(&rig, in); break;
    case 4: RunTwice<server::LookupConstituentHealthTask, ss::LookupConstituentHealthArg, ss::LookupConstituentHealthResult>(&rig, in); break;
    case 5: RunTwice<server::LookupConstituentStatsTask, ss::LookupConstituentStatsArg, ss::LookupConstituentStatsResult>(&rig, in); break;
    case 6: RunTwice<server::RecordOpClockTask, ss::RecordOpClockArg, ss::RecordOpClockResult>(&rig, in); break;
    case 7: RunTwice<server::RemoveOpClockTask, ss::RemoveOpClockArg, ss::RemoveOpClockResult>(&rig, in); break;
    case 8: RunTwice<server::FetchOpClocksTask, ss::FetchOpClocksArg, ss::FetchOpClocksResult>(&rig, in); break;
    case 9: RunTwice<server::FetchCachedOpClocksTask, ss::FetchCachedOpClocksArg, ss::FetchCachedOpClocksResult>(&rig, in); break;
    default: {
      // A registration by each session in turn, then a watch: takeovers.
      ss::RegisterLivenessArg arg;
      if (!arg.ParseFromString(in.arg)) return 0;
      for (int64_t session : {7, 8, 7}) {
        *arg.mutable_session_info() = rig.Session(session);
        rig.Call<server::RegisterLivenessTask, ss::RegisterLivenessArg, ss::RegisterLivenessResult>(arg);
      }
      break;
    }
  }

  // What the session expiry does for every liveness registration.
  for (int64_t session : {7, 8}) {
    auto value = rig.Lookup(DbUtils::GetDbKeyForSessionRecord(session));
    CHECK(value);
    std::vector<SessionRecord::RegisteredRequest> resources(
        value->session_record().resources().begin(), value->session_record().resources().end());
    for (const auto& resource : resources) {
      if (resource.type() == SessionRecord::RegisteredRequest::kLivenessRegistration) {
        rig.RunInternal(std::make_shared<server::RemoveLivenessTask>(
            rig.executor.get(), resource.entity_name(), resource.request_id(), session));
      } else if (resource.type() == SessionRecord::RegisteredRequest::kLivenessWatch) {
        rig.RunInternal(std::make_shared<server::CancelWatchLivenessTask>(
            rig.executor.get(), resource.entity_name(), resource.request_id(), session, nullptr,
            nullptr, nullptr));
      }
    }
  }
  return 0;
}
