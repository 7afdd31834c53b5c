// Test-only: a record of the named model read from JSON, the read's failure
// reported to the running test.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models::testing {

inline Record Read(std::string_view model, std::string_view json) {
  static const ModelDesc kNone{.name = "none"};
  const ModelDesc* d = FindModel(model);
  if (!d) ADD_FAILURE() << "no model " << model;
  Record r(d ? *d : kNone);
  auto ok = r.FromJson(json);
  EXPECT_TRUE(ok) << model << ": " << ok.error();
  return r;
}

}  // namespace velantra::qa::swagger::models::testing
