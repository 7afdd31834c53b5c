// A session record from arbitrary bytes, handed to the session tracker as a
// take-over hands it the records recovery read back: whatever the client
// chose (name, healthz address and port, timeouts) is taken, refused or
// clamped, never fatal. The session id and its uniqueness come from the
// server's own key space, so records breaking them are skipped here.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tolvane/server/tasks/session_tasks_testing.h"

namespace {

using namespace velantra::tolvane::server;  // NOLINT

testing::SessionRig* Rig() {
  static auto* rig = new testing::SessionRig();
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DbValue value;
  if (!value.ParseFromArray(data, static_cast<int>(size))) {
    // Also take the bytes as the bare record.
    if (!value.mutable_session_record()->ParseFromArray(data, static_cast<int>(size))) return 0;
  }
  if (!value.has_session_record()) return 0;
  const SessionRecord& record = value.session_record();
  if (record.session_id() < 0) return 0;
  testing::SessionRig* rig = Rig();
  if (rig->tracker->Find(record.session_id()) != nullptr) return 0;
  // The clock does not move: no expiry alarm or healthz probe fires, so no
  // address from the input is ever contacted.
  rig->tracker->AddRecoveredSession(record);
  CHECK(rig->tracker->Find(record.session_id()) != nullptr);
  rig->host.Pump();
  rig->tracker->MaybeCleanupExpiredSession(record.session_id());
  CHECK(rig->tracker->Find(record.session_id()) == nullptr);
  return 0;
}
