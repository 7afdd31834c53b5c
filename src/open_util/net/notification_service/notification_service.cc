#include "open_util/net/notification_service/notification_service.h"

#include <glog/logging.h>

namespace velantra::net::notification_service {

NotificationServiceInterface* NotificationServiceSingleton::notification_service_ = nullptr;
int32_t NotificationServiceSingleton::is_initialized_ = 0;

void NotificationServiceSingleton::Init(
    const std::function<NotificationServiceInterface*()>& notification_service_creator) {
  CHECK(notification_service_creator);
  int32_t expected = 0;
  if (!__atomic_compare_exchange_n(&is_initialized_, &expected, 1, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    return;
  }
  CHECK(!notification_service_);
  NotificationServiceInterface* service = notification_service_creator();
  CHECK(service) << "notification_service_";
  __atomic_store_n(&notification_service_, service, __ATOMIC_RELEASE);
}

void NotificationServiceSingleton::Reset() {
  int32_t expected = 1;
  if (!__atomic_compare_exchange_n(&is_initialized_, &expected, 0, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    return;
  }
  CHECK(notification_service_);
  NotificationServiceInterface* service = notification_service_;
  __atomic_store_n(&notification_service_, nullptr, __ATOMIC_RELEASE);
  delete service;
}

}  // namespace velantra::net::notification_service
