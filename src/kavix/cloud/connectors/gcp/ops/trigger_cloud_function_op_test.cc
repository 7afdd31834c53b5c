#include "kavix/cloud/connectors/gcp/ops/trigger_cloud_function_op.h"

#include <optional>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_test_rig.h"
#include "open_util/base/bounded_wait_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::MutationRig;

TEST(TriggerUrlTest, OnlyTheProjectsFunctionHostGetsTheToken) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://us-east1-proj.cloudfunctions.net/fn", true},
      {"HTTPS://Europe-West1-PROJ.cloudfunctions.net/fn?x=1", true},
      {"https://us-east1-proj.cloudfunctions.net", true},
      {"http://us-east1-proj.cloudfunctions.net/fn", false},
      {"https://us-east1-other.cloudfunctions.net/fn", false},
      {"https://evil.example/us-east1-proj.cloudfunctions.net/fn", false},
      {"https://us-east1-proj.cloudfunctions.net.evil.example/fn", false},
      {"https://us-east1-proj.cloudfunctions.net@evil.example/fn", false},
      {"https://user@us-east1-proj.cloudfunctions.net/fn", false},
      {"https://us-east1-proj.cloudfunctions.net:8443/fn", false},
      {"https://a.b-proj.cloudfunctions.net/fn", false},
      {"https://-proj.cloudfunctions.net/fn", false},
      {"https://proj.cloudfunctions.net/fn", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TriggerCloudFunctionOp::IsFunctionUrlOfProject(c.url, "proj"), c.ok) << c.url;
  }
  EXPECT_FALSE(TriggerCloudFunctionOp::IsFunctionUrlOfProject("https://r-.cloudfunctions.net/f", ""));
}

class TriggerCloudFunctionOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }
  struct Triggered {
    testing::OpOutcome out;
    std::string response;
  };
  Triggered Trigger(const std::string& url,
                    std::shared_ptr<GcpConnectorContext> context = nullptr) {
    auto run = rig_.NewRun();
    if (context) run.base.connector_context = context;
    TriggerCloudFunctionOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.url = url;
    auto response = std::make_shared<std::string>("<untouched>");
    p.response = response;
    Triggered t;
    t.out = rig_.Drive(run, std::make_shared<TriggerCloudFunctionOp>(std::move(p)));
    t.response = *response;
    return t;
  }
  MutationRig rig_;
};

TEST_F(TriggerCloudFunctionOpTest, WhatIsSentAgain) {
  const std::string url = "https://us-east1-standin-project.cloudfunctions.net/fn";
  struct Case {
    const char* name;
    std::optional<testing::GcpStandIn::Fault> fault;
    int reply_status;  // the function's own answer (0: the default JSON)
    std::string reply_body;
    ErrorProto::Type type;
    int calls;
    std::string detail;
    std::string response;
    int timeout_msecs = 600000;
  };
  auto dropped = MutationRig::Fault("POST", 200, 1);
  dropped.drop_connection = true;
  auto slow = MutationRig::Fault("POST", 200, 1);
  slow.delay_msecs = 1500;
  const Case cases[] = {
      {"answered", std::nullopt, 0, "", ErrorProto::kNoError, 1, "", "ran fn"},
      {"429 then answered", MutationRig::Fault("POST", 429, 1), 0, "", ErrorProto::kNoError, 2, "",
       "ran fn"},
      {"503 for ever", MutationRig::Fault("POST", 503, -1), 0, "", ErrorProto::kRetry, 8,
       "Could not trigger cloud function", "<untouched>"},
      // The function may have run: never sent again.
      {"500 with a message", std::nullopt, 500, "{\"statusMessage\":\"boom\"}", ErrorProto::kRetry,
       1, "boom", "<untouched>"},
      {"404", std::nullopt, 404, "", ErrorProto::kNonExistent, 1,
       "Could not trigger cloud function", "<untouched>"},
      {"not json", std::nullopt, 200, "plain text", ErrorProto::kCloudInternalError, 1,
       "Unable to parse", "<untouched>"},
      {"connection dropped after the send", dropped, 0, "", ErrorProto::kTransportError, 1, "",
       "<untouched>"},
      {"time-out", slow, 0, "", ErrorProto::kTimeout, 1, "", "<untouched>", 300},
  };
  const int saved_timeout = FLAGS_gcp_cloud_function_http_connection_timeout_msecs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().ClearFaults();
    rig_.stand_in().ClearLog();
    if (c.fault) rig_.stand_in().AddFault(*c.fault);
    rig_.stand_in().mutate().SetTriggerReply(c.reply_status ? c.reply_status : 200, c.reply_body);
    FLAGS_gcp_cloud_function_http_connection_timeout_msecs = c.timeout_msecs;
    const auto t = Trigger(url);
    // A slow request is logged when it is answered.
    ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(10000), "the stand-in answered",
                                           [&] { return rig_.stand_in().in_flight() == 0; });
    EXPECT_EQ(t.out.type, c.type) << t.out.detail;
    EXPECT_NE(t.out.detail.find(c.detail), std::string::npos) << t.out.detail;
    EXPECT_EQ(rig_.Count("POST", "/fn"), c.calls);
    EXPECT_EQ(t.response, c.response);
    for (const auto& r : rig_.ApiLog()) EXPECT_EQ(r.authorization, "Bearer <masked>");
  }
  FLAGS_gcp_cloud_function_http_connection_timeout_msecs = saved_timeout;
}

TEST_F(TriggerCloudFunctionOpTest, AnotherHostGetsNoRequest) {
  // Served by the stand-in, but the token is not this project's to send.
  const auto t = Trigger("https://us-east1-other-project.cloudfunctions.net/fn");
  EXPECT_EQ(t.out.type, ErrorProto::kInvalidRequest);
  EXPECT_TRUE(rig_.ApiLog().empty());
}

TEST_F(TriggerCloudFunctionOpTest, ARefusedConnectionIsSentAgain) {
  // A port where nothing listens: the connection is refused each time.
  rig_.Context();
  const std::string saved = FLAGS_curl_http_default_connect_to;
  FLAGS_curl_http_default_connect_to = "us-east1-standin-project.cloudfunctions.net:443:127.0.0.1:1";
  auto refused = rig_.env().NewContext(rig_.env().NewRunner());
  FLAGS_curl_http_default_connect_to = saved;
  refused->SetAccessToken("not-a-real-token");
  const int saved_retries = FLAGS_gcp_ops_max_retries;
  FLAGS_gcp_ops_max_retries = 2;
  const auto t = Trigger("https://us-east1-standin-project.cloudfunctions.net/fn", refused);
  FLAGS_gcp_ops_max_retries = saved_retries;
  EXPECT_EQ(t.out.type, ErrorProto::kTransportError) << t.out.detail;
  EXPECT_EQ(t.out.pauses, (std::vector<int>{5000, 8000}));
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
