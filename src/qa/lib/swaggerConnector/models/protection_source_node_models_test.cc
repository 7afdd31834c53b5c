/*
 * Reads node JSON through the registered model and checks which registration values are rejected,
 * under which path and how deeply nested, and that child nodes pass through unchecked. Node parses
 * the text, Validate returns an optional error tree, and Innermost walks that tree down to the
 * single cause.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

Record Node(const std::string& json) {
  Record r(*FindModel("ProtectionSourceNode"));
  auto ok = r.FromJson(json);
  // EXPECT is used because an ASSERT cannot return from a function that yields a value. The error
  // text is evaluated only on failure.
  EXPECT_TRUE(ok) << ok.error();
  return r;
}

// The innermost error under one chain of composites, with the depth.
const ValidationError& Innermost(const ValidationError& e, int* levels) {
  const ValidationError* p = &e;
  *levels = 0;
  // Stops at a composite with several errors, so the enum code expected later also proves that
  // just one error was reported. The result refers into the caller's error, which must outlive it.
  while (p->code == kCompositeCode && p->errors.size() == 1) {
    p = &p->errors[0];
    ++*levels;
  }
  return *p;
}

TEST(ProtectionSourceNode, RegistrationChecksAndPaths) {
  struct Case { const char* registration; const char* path; int levels; };
  // Levels count the composites passed: node and registrationInfo make 2, and nasMountCredentials
  // adds a third. The list with khyperV and kNope yields only index 2, the first bad value.
  Case cases[] = {
      {R"({"authenticationStatus":"kFinished","environments":["kVMware","kSQL"]})", nullptr, 0},
      {R"({"environments":[]})", nullptr, 0},
      {R"({"authenticationStatus":"kDone","environments":["kVMware","kSQL"]})", "registrationInfo.authenticationStatus", 2},
      {R"({"environments":["kVMware","kSQL","khyperV","kNope"]})", "registrationInfo.environments.2", 2},
      {R"({"environments":[""]})", "registrationInfo.environments.0", 2},
      {R"({"nasMountCredentials":{"nasProtocol":"kNfs4"}})", "registrationInfo.nasMountCredentials.nasProtocol", 3},
  };
  for (const auto& c : cases) {
    Record node = Node(std::string(R"({"registrationInfo":)") + c.registration + "}");
    auto err = node.Validate();
    EXPECT_EQ(err.has_value(), c.path != nullptr) << c.registration;
    // The expectation above does not end the loop body, so this keeps a missing error or a null
    // path from being used below.
    if (!err || !c.path) continue;
    int levels = 0;
    const ValidationError& e = Innermost(*err, &levels);
    EXPECT_EQ(e.code, kEnumCode) << c.registration;
    EXPECT_EQ(e.name, c.path);
    EXPECT_EQ(levels, c.levels) << c.registration;
  }
  // An empty list is left out of the JSON.
  EXPECT_EQ(Node(R"({"registrationInfo":{"environments":[]}})").ToJson().value(), R"({"registrationInfo":{}})");
}

TEST(ProtectionSourceNode, ChildrenAreFreeValues) {
  const std::string json =
      R"({"nodes":[{"protectionSource":{"environment":"kBogus"},"logicalSize":18446744073709551615}],)"
      R"("protectionSource":{"environment":"kView"}})";
  Record node = Node(json);
  EXPECT_FALSE(node.Validate());
  // The child's number is 2^64-1, too large for a signed 64-bit member, and must come back digit
  // for digit. Keys of free values are expected in sorted order, so logicalSize moves to the
  // front.
  EXPECT_EQ(node.ToJson().value(),
            R"({"nodes":[{"logicalSize":18446744073709551615,"protectionSource":{"environment":"kBogus"}}],)"
            R"("protectionSource":{"environment":"kView"}})");
  // A tree deeper than the nesting limit is a read error, not a crash.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += R"({"nodes":[)";
  Record r(*FindModel("ProtectionSourceNode"));
  EXPECT_FALSE(r.FromJson(deep));
}

}  // namespace
}  // namespace velantra::qa::swagger::models
