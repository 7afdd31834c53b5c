#include "kavix/cloud/connectors/connector_context.h"

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud {
namespace {

using util::net::CurlHttpRpc;

CurlHttpRpc::Ptr WithBody(const char* body) {
  auto rpc = std::make_shared<CurlHttpRpc>(0);
  if (body != nullptr) rpc->response()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  return rpc;
}

TEST(ConnectorContextTest, BaseNeedsNoRefresh) {
  ConnectorContext context("https://x/", -1, 3, nullptr);
  EXPECT_FALSE(context.NeedsRefresh());
  EXPECT_EQ(context.instance_id(), 3);
}

TEST(FetchResponseStrTest, BodyOrEmptyWithOneWarning) {
  EXPECT_EQ(FetchResponseStr(WithBody("abc")), "abc");
  LogCapture log;
  EXPECT_EQ(FetchResponseStr(WithBody(nullptr)), "");
  EXPECT_EQ(log.Count("Empty response inside RPC."), 1);
}

TEST(FetchOperationIdStrTest, Cases) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"selfLink":"https://x/projects/p/zones/z/operations/op-7"})", "op-7"},
      {R"({"selfLink":"https://x/projects/operations-p/operations/op-8"})", "p/operations/op-8"},
      {R"({"selfLink":"https://x/operations"})", ""},
      {R"({"name":"x"})", ""},
      {"not json", ""},
      {"[1,2]", ""},
  };
  for (const auto& [body, id] : cases) {
    EXPECT_EQ(FetchOperationIdStr(WithBody(body)), id) << body;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud
