#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

std::shared_ptr<GcpConnectorContext> Make(const std::string& host, int64_t port,
                                          const std::string& user, const std::string& password) {
  return std::make_shared<GcpConnectorContext>("", -1, 3, nullptr,
                                               std::make_shared<GcpCredentials>(), host, port,
                                               user, password);
}

TEST(GcpConnectorContextTest, ProxyRules) {
  struct Case {
    const char* host;
    int64_t port;
    const char* user;
    const char* password;
    bool client;
    int client_port;
    bool credentials;
  };
  const Case cases[] = {
      {"", 3128, "u", "pw-s3cret", true, 80, false},          // no host: no proxy at all
      {"proxy", 3128, "u", "pw-s3cret", true, 3128, true},
      {"proxy", 3128, "u", "", true, 3128, false},    // half the credentials: none
      {"proxy", 3128, "", "pw-s3cret", true, 3128, false},
      {"proxy", 65535, "", "", true, 65535, false},
      // A port the client cannot take is refused, never cut to another.
      {"proxy", 0, "", "", false, 80, false},
      {"proxy", -1, "", "", false, 80, false},
      {"proxy", 65536, "", "", false, 80, false},
      {"proxy", (int64_t{1} << 32) + 3128, "", "", false, 80, false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto ctx = Make(c.host, c.port, c.user, c.password);
    const std::string what = std::string(c.host) + ":" + std::to_string(c.port);
    EXPECT_EQ(ctx->http_client() != nullptr, c.client) << what;
    EXPECT_EQ(ctx->http_client_error().empty(), c.client) << what;
    EXPECT_EQ(ctx->client_params().proxy_port, c.client_port) << what;
    EXPECT_EQ(ctx->client_params().proxy_host, c.client && *c.host ? c.host : "") << what;
    EXPECT_EQ(!ctx->client_params().proxy_username.empty(), c.credentials) << what;
    EXPECT_EQ(log.Count("Using http proxy: "), c.client && *c.host ? 1 : 0) << what;
    if (*c.password) EXPECT_EQ(log.Count(c.password), 0) << what;
  }
}

TEST(GcpConnectorContextTest, FreshContext) {
  LogCapture log;
  auto ctx = Make("", -1, "", "");
  EXPECT_TRUE(ctx->NeedsRefresh());
  EXPECT_EQ(ctx->access_token(), "");
  EXPECT_EQ(ctx->instance_id(), 3);
  EXPECT_EQ(ctx->version(), -1);
  EXPECT_EQ(log.Count("Creating Kavix GCP connector context with version: -1, instance_id: 3"), 1);
  ctx->SetAccessToken("t1");
  EXPECT_EQ(ctx->access_token(), "t1");
}

TEST(GcpConnectorContextTest, OneRefreshAtATimeOthersWait) {
  auto ctx = Make("", -1, "", "");
  int woken = 0;
  EXPECT_TRUE(ctx->JoinRefresh([&] { ++woken; }));
  EXPECT_FALSE(ctx->JoinRefresh([&] { ++woken; }));
  EXPECT_FALSE(ctx->JoinRefresh([&] { ++woken; }));
  EXPECT_TRUE(ctx->refresh_in_progress());
  EXPECT_EQ(woken, 0);
  ctx->EndRefresh();
  EXPECT_EQ(woken, 3);
  EXPECT_FALSE(ctx->refresh_in_progress());
  // The next expiry starts a new login.
  EXPECT_TRUE(ctx->JoinRefresh(nullptr));
  ctx->EndRefresh();
  EXPECT_EQ(woken, 3);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
