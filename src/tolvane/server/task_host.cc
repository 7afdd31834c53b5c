#include "tolvane/server/task_host.h"

#include <gflags/gflags.h>

#include <algorithm>

#include "tolvane/server/db/record.pb.h"

DECLARE_int64(tolvane_session_timeout_ms);

// Clients choose their own session timeout; an unbounded one would overflow
// expiry times and keep a dead client's locks forever.
DEFINE_int64(tolvane_server_max_client_session_timeout_msecs, 86400000,
             "Longest session timeout a client may ask for; longer ones are cut to it.");

namespace velantra::tolvane::server {

int64_t TaskHost::ClampClientSessionTimeoutMsecs(int64_t timeout_msecs) {
  return std::clamp<int64_t>(timeout_msecs, 0,
                             std::max<int64_t>(0, FLAGS_tolvane_server_max_client_session_timeout_msecs));
}

int64_t TaskHost::GetScaledSessionTimeout(const SessionRecord& record) const {
  const int64_t timeout_msecs =
      ClampClientSessionTimeoutMsecs(record.has_client_session_timeout_msecs()
                                         ? record.client_session_timeout_msecs()
                                         : FLAGS_tolvane_session_timeout_ms);
  return timeout_msecs * 125 / 100;
}

}  // namespace velantra::tolvane::server
