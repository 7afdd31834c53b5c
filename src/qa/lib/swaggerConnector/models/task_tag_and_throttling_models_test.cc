#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(TimeOfAWeek, DaysAndForms) {
  const FormCase cases[] = {
      {"TimeOfAWeek", R"({"days":["kMonday","kFriday"]})", R"({"days":["kMonday","kFriday"]})"},
      {"TimeOfAWeek", R"({"days":["kMonday","Friday"]})", R"({"days":["kMonday","Friday"]})", {"days.1"}},
      {"TimeOfAWeek", R"({"days":["kMonday","x","y"]})", R"({"days":["kMonday","x","y"]})", {"days.1"}},
      {"TimeOfAWeek", R"({"days":["","kMonday"]})", R"({"days":["","kMonday"]})", {"days.0"}},
      {"TimeOfAWeek", R"({"days":["kSunday","kSunday"]})", R"({"days":["kSunday","kSunday"]})"},
      {"TimeOfAWeek", R"({"days":[]})", "{}"},
      {"TimeOfAWeek", R"({"startTime":{"hour":0,"minute":0}})", R"({"startTime":{}})"},
      {"TimeOfAWeek", R"({"endTime":{"hour":25,"minute":-1}})", R"({"endTime":{"hour":25,"minute":-1}})"},
      {"TimeRange", R"({"startTimeUsecs":9,"endTimeUsecs":1})", R"({"endTimeUsecs":1,"startTimeUsecs":9})"},
      {"TaskProgress", R"({"eventVec":[null,{}]})", R"({"eventVec":[null,{}]})"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
