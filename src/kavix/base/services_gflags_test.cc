/*
 * Checks when a record of per-service flags counts as complete and which defaults it reports. One
 * record is filled step by step, and a second message parses its bytes before and after the last
 * required field is set.
 */
#include <gtest/gtest.h>

#include "kavix/base/services_gflags.pb.h"

namespace velantra::kavix::base {
namespace {

using Service = ServicesGflagsProto::ServiceProto;

TEST(ServicesGflagsProtoTest, Completeness) {
  ServicesGflagsProto empty;
  EXPECT_TRUE(empty.IsInitialized());
  EXPECT_EQ(empty.SerializeAsString(), "");
  ServicesGflagsProto record;
  Service* service = record.add_services_gflags_vec();
  EXPECT_EQ(service->service_type(), Service::kService01);
  service->set_service_type(Service::kService43);
  auto* flag = service->add_gflags_vec();
  flag->set_name("v");
  EXPECT_FALSE(record.IsInitialized());
  EXPECT_EQ(flag->product_model(), configs::ClusterConfigProto::kProductModelUnknown);
  ServicesGflagsProto parsed;
  // The partial form skips the check for required fields on writing, so it is the parse that fails
  // on the missing value.
  EXPECT_FALSE(parsed.ParseFromString(record.SerializePartialAsString()));
  flag->set_value("2");
  EXPECT_TRUE(record.IsInitialized());
  ASSERT_TRUE(parsed.ParseFromString(record.SerializeAsString()));
  // A service number outside 1 to 43 stays unset.
  Service unknown;
  // Byte 08 is the tag of field 1 as a varint, and 2c is 44, one past the last service.
  ASSERT_TRUE(unknown.ParsePartialFromString(std::string("\x08\x2c", 2)));
  EXPECT_FALSE(unknown.has_service_type());
  EXPECT_FALSE(unknown.IsInitialized());
}

}  // namespace
}  // namespace velantra::kavix::base
