#include "open_util/net/notification_service/notification_service.h"

#include <string>

#include <gtest/gtest.h>

namespace velantra::net::notification_service {
namespace {

class FakeService : public NotificationServiceInterface {
 public:
  explicit FakeService(int* live) : live_(live) { ++*live_; }
  ~FakeService() override { --*live_; }
  void SendNotification(const EntityIdProto&, const std::shared_ptr<const TcpEndpoint>&,
                        const std::shared_ptr<void>&, std::function<void()>) override {}
  int32_t GetListenPort() const override { return 4242; }
  int64_t RegisterEntity(const EntityIdProto&,
                         std::function<void(std::shared_ptr<const ZeroCopyBuffer>)>) override {
    return 1;
  }
  void UnregisterEntity(int64_t) override {}

 private:
  int* live_;
};

TEST(NotificationServiceSingleton, InitOnceResetAndAgain) {
  int live = 0, calls = 0;
  auto creator = [&]() -> NotificationServiceInterface* {
    ++calls;
    return new FakeService(&live);
  };
  NotificationServiceSingleton::Reset();  // nothing installed: no-op
  NotificationServiceSingleton::Init(creator);
  ASSERT_NE(NotificationServiceSingleton::notification_service_, nullptr);
  EXPECT_EQ(NotificationServiceSingleton::notification_service_->GetListenPort(), 4242);
  NotificationServiceSingleton::Init(creator);  // already installed
  EXPECT_EQ(calls, 1);
  EXPECT_DEATH(NotificationServiceSingleton::Init(nullptr), "notification_service_creator");
  NotificationServiceSingleton::Reset();
  EXPECT_EQ(NotificationServiceSingleton::notification_service_, nullptr);
  EXPECT_EQ(live, 0);
  NotificationServiceSingleton::Init(creator);
  EXPECT_EQ(calls, 2);
  NotificationServiceSingleton::Reset();
  EXPECT_EQ(live, 0);
  EXPECT_DEATH(NotificationServiceSingleton::Init([] { return nullptr; }),
               "notification_service_");
}

TEST(EntityIdProto, OneofAndWireForm) {
  EntityIdProto id;
  id.mutable_string_id()->set_value("abc");
  EXPECT_EQ(id.SerializeAsString(), std::string("\x12\x05\x12\x03" "abc", 7));
  id.mutable_int128_id()->set_value_high(1);
  EXPECT_FALSE(id.has_string_id());
  EXPECT_EQ(id.entity_id_type_case(), EntityIdProto::kInt128Id);
  EXPECT_FALSE(id.IsInitialized());  // value_low missing

  Int128Id half;
  half.set_value_high(7);
  Int128Id parsed;
  EXPECT_FALSE(parsed.ParseFromString(half.SerializePartialAsString()));
  EXPECT_TRUE(EntityIdProto().IsInitialized());

  EntityIdProto rpc;
  rpc.mutable_protorpc_id()->set_incarnation_id(1);
  EXPECT_FALSE(rpc.IsInitialized());
  rpc.mutable_protorpc_id()->set_request_id(2);
  EXPECT_TRUE(rpc.IsInitialized());
}

}  // namespace
}  // namespace velantra::net::notification_service
