// The process-wide holder of the one notification service a program may
// install. No component of this system installs one; readers that find it
// empty do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "open_util/net/notification_service/notification_service.pb.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra {
class ZeroCopyBuffer;
}  // namespace velantra

namespace velantra::net::notification_service {

// A service that carries progress notifications about entities.
class NotificationServiceInterface {
 public:
  virtual ~NotificationServiceInterface() = default;

  // Sends a progress notification about 'entity_id' to 'endpoint'.
  virtual void SendNotification(const EntityIdProto& entity_id,
                                const std::shared_ptr<const TcpEndpoint>& endpoint,
                                const std::shared_ptr<void>& context,
                                std::function<void()> done_cb) = 0;
  // The port on which this service receives notifications.
  virtual int32_t GetListenPort() const = 0;
  // Calls 'cb' with the payload of every notification received about
  // 'entity_id' until the returned handle is unregistered.
  virtual int64_t RegisterEntity(
      const EntityIdProto& entity_id,
      std::function<void(std::shared_ptr<const ZeroCopyBuffer>)> cb) = 0;
  virtual void UnregisterEntity(int64_t registration_id) = 0;
};

class NotificationServiceSingleton {
 public:
  // Installs the service 'creator' makes, unless one is installed already
  // (then 'creator' is not called). 'creator' must not be empty.
  static void Init(const std::function<NotificationServiceInterface*()>& creator);
  // Deletes the installed service, if any. Must not run while a reader may
  // still use it.
  static void Reset();

  // Null when no service is installed.
  static NotificationServiceInterface* notification_service_;

 private:
  static int32_t is_initialized_;
};

}  // namespace velantra::net::notification_service
