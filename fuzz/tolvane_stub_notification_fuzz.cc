// Server notifications as the coordination client receives them: any bytes
// that parse as a notification get a verdict, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tolvane/server/stub/stub.h"

using velantra::tolvane::server::stub::ClientNotification;
using velantra::tolvane::server::stub::Stub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClientNotification notification;
  if (!notification.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  std::string error;
  const bool ok = Stub::SanityCheckNotification(notification, &error);
  if (ok != error.empty()) abort();
  if (ok != (Stub::CheckNotification(notification) == Stub::NotificationVerdict::kOk)) abort();
  if (ok && notification.notification_id() < 0) abort();
  return 0;
}
