// Test-only helpers: a record of the named model read from JSON (the read's
// failure reported to the running test), and the paths of its errors.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The innermost path under each top-level error, in order.
inline std::vector<std::string> ErrorPaths(const std::optional<ValidationError>& err) {
  std::vector<std::string> out;
  if (!err) return out;
  for (const auto& e : err->errors) {
    const ValidationError* p = &e;
    while (p->code == kCompositeCode && !p->errors.empty()) p = &p->errors[0];
    out.push_back(p->name);
  }
  return out;
}

}  // namespace velantra::qa::swagger::models::testing
