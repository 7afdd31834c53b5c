// Test-only helpers: a record of the named model read from JSON (the read's
// failure reported to the running test), and the paths of its errors.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// A body read into a model, the text it writes back, and the paths of its
// validation's errors (none: valid).
struct FormCase {
  const char* model;
  const char* in;
  const char* out;
  std::vector<std::string> paths = {};
};

inline void ExpectForms(std::span<const FormCase> cases) {
  for (const auto& c : cases) {
    Record r = Read(c.model, c.in);
    EXPECT_EQ(r.ToJson().value_or("?"), c.out) << c.model << " " << c.in;
    EXPECT_EQ(ErrorPaths(r.Validate()), c.paths) << c.model << " " << c.in;
  }
}

// The path of the innermost error under the first of each composite, and how
// many composites stand above it.
inline std::pair<std::string, int> Leaf(const ValidationError& e) {
  const ValidationError* p = &e;
  int levels = 0;
  while (p->code == kCompositeCode && !p->errors.empty()) {
    p = &p->errors[0];
    ++levels;
  }
  return {p->name, levels};
}

}  // namespace velantra::qa::swagger::models::testing
