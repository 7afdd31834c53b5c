// The node-management operation errors of the management enumerations
// (KavixOpError) and the node-management server's OpErrorCode share names,
// not numbers: a code goes from one to the other by its name.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ivra/base/enums.pb.h"
#include "kavix/server/common/status.h"
#include "marvend/schema_enum_testing.h"

namespace velantra::ivra::base {
namespace {

namespace common = kavix::server::common;

// The server code of the same name, if any.
std::optional<common::OpErrorCode> ServerCodeOf(KavixOpError error) {
  const std::string& name = KavixOpError_Name(error);
  for (int64_t n = 0; n < 64; ++n) {
    const auto code = static_cast<common::OpErrorCode>(n);
    if (common::ToString(code).first == name) return code;
  }
  return std::nullopt;
}

TEST(OpErrorMappingTest, ByNameNotByNumber) {
  const struct {
    KavixOpError error;
    int64_t server_code;
  } kCases[] = {
      {KNoError, 0},
      {KSwPackageNotFoundError, 1},
      {KTimedoutError, 9},
      {KRetryError, 14},
      {KNodeHealthCheckError, 21},
      // 22 on the server is KRouteExistsError.
      {KNodeBeingAddedToCluster, 31},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(KavixOpError_Name(c.error));
    const auto code = ServerCodeOf(c.error);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(static_cast<int64_t>(*code), c.server_code);
  }
  // Every management value has its server code.
  const auto* type = KavixOpError_descriptor();
  for (int i = 0; i < type->value_count(); ++i) {
    EXPECT_TRUE(ServerCodeOf(static_cast<KavixOpError>(type->value(i)->number())).has_value())
        << type->value(i)->name();
  }
  EXPECT_EQ(common::ToString(static_cast<common::OpErrorCode>(KNodeBeingAddedToCluster)).first,
            "KRouteExistsError");
  // Server codes the management side does not name.
  for (const char* name : {"KRouteExistsError", "KServiceNotEnabledError", "KStaleTolvaneEntry",
                           "KSuccessWithWarning", "KNotEnoughFreeDiskSpace"}) {
    EXPECT_EQ(schema_enum_testing::NumberOf("velantra.ivra.base.KavixOpError", name), schema_enum_testing::kNoName)
        << name;
  }
}

}  // namespace
}  // namespace velantra::ivra::base
