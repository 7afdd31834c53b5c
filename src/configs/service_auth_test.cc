#include "configs/service_auth.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace velantra::configs {
namespace {

using SA = ServiceAuthConfigProto;

SA Map(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
  SA config;
  for (const auto& [k, v] : entries) (*config.mutable_client_component_2_acl_mask_map())[k] = v;
  return config;
}

struct Case {
  const char* what;
  SA config;
  std::optional<int32_t> caller;  // nullopt: no token
  bool can_read;
  bool can_write;
};

TEST(ServiceAuthTest, DecisionTable) {
  const Case cases[] = {
      {"empty map", Map({}), SA::kZolt, true, true},
      {"empty map, no token", Map({}), std::nullopt, true, true},
      {"unknown reads", Map({{SA::kUnknown, 1}}), SA::kMarvend, true, false},
      {"unknown reads, no token", Map({{SA::kUnknown, 1}}), std::nullopt, true, false},
      {"marvend writes", Map({{SA::kUnknown, 1}, {SA::kMarvend, 2}}), SA::kMarvend, true, true},
      {"others only read", Map({{SA::kUnknown, 1}, {SA::kMarvend, 2}}), SA::kZolt, true, false},
      {"other entry", Map({{SA::kOther, 3}}), SA::kZolt, true, true},
      {"other entry, no token", Map({{SA::kOther, 3}}), std::nullopt, false, false},
      {"own entry only", Map({{SA::kMarvend, 1}}), SA::kMarvend, true, false},
      {"no entry, no other", Map({{SA::kMarvend, 1}}), SA::kDravik, false, false},
      {"own wins over other", Map({{SA::kMarvend, 2}, {SA::kOther, 1}}), SA::kMarvend, false,
       true},
      {"mask 4 grants nothing", Map({{SA::kUnknown, 4}, {SA::kZolt, 4}}), SA::kZolt, false,
       false},
      {"key 42", Map({{42, 3}}), 42, true, true},
      {"key 42, other caller", Map({{42, 3}}), SA::kZolt, false, false},
  };
  for (const auto& c : cases) {
    ServiceAuthRequest request;
    request.token_component = c.caller;
    request.writes = false;
    EXPECT_EQ(IsServiceRequestAuthorized(&c.config, request), c.can_read) << c.what << " read";
    request.writes = true;
    EXPECT_EQ(IsServiceRequestAuthorized(&c.config, request), c.can_write) << c.what << " write";
  }
  ServiceAuthRequest any;
  EXPECT_TRUE(IsServiceRequestAuthorized(nullptr, any));
}

TEST(ServiceAuthTest, GrpcContextAndReadFlags) {
  const SA config = Map({{SA::kUnknown, 1}, {SA::kMarvend, 2}});
  ServiceAuthRequest grpc;
  grpc.over_grpc = true;
  grpc.token_component = SA::kMarvend;  // ignored over gRPC
  grpc.writes = true;
  // Flag off (the default): the gRPC caller counts as kUnknown.
  EXPECT_FALSE(IsServiceRequestAuthorized(&config, grpc));
  grpc.writes = false;
  EXPECT_TRUE(IsServiceRequestAuthorized(&config, grpc));
  grpc.writes = true;
  EXPECT_TRUE(IsServiceRequestAuthorized(&config, grpc, {.requests_over_grpc_skip_auth = true}));

  ServiceAuthRequest no_context;
  no_context.has_context = false;
  no_context.writes = true;
  EXPECT_TRUE(IsServiceRequestAuthorized(&config, no_context));
  ServiceAuthRequest exempt;
  exempt.exempt = true;
  exempt.writes = true;
  EXPECT_TRUE(IsServiceRequestAuthorized(&config, exempt));

  const SA none = Map({{SA::kMarvend, 2}});
  ServiceAuthRequest read;
  read.token_component = SA::kZolt;
  EXPECT_FALSE(IsServiceRequestAuthorized(&none, read));
  EXPECT_TRUE(IsServiceRequestAuthorized(&none, read, {.read_data_requests_skip_auth = true}));
  read.writes = true;
  EXPECT_FALSE(IsServiceRequestAuthorized(&none, read, {.read_data_requests_skip_auth = true}));
}

}  // namespace
}  // namespace velantra::configs
