#include "kavix/cloud/connectors/aws/ops/fetch_kms_key_aliases_op.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Aliases = std::unordered_map<std::string, std::string>;
using Strings = std::vector<std::string>;

class FetchKMSKeyAliasesOpTest : public ::testing::Test {
 protected:
  // The client's own resends off: the operation's retries are what is
  // counted here.
  FetchKMSKeyAliasesOpTest() { FLAGS_aws_connector_max_retries = 0; }

  struct Outcome {
    ErrorProto::Type error;
    std::string detail;
    Aliases aliases;
  };

  Outcome List(const std::string& region, const std::string& key_id = "") {
    auto p = testing::HeadedParams<FetchKMSKeyAliasesOp::Params>(rig_.Base());
    p.region = region;
    p.key_id = key_id;
    p.result = std::make_shared<AwsConnectorInterface::FetchKMSKeyAliasesResult>();
    auto result = p.result;
    auto op = std::make_shared<FetchKMSKeyAliasesOp>(std::move(p));
    EXPECT_TRUE(rig_.Run(op));
    return {static_cast<ErrorProto::Type>(op->error()), op->error_detail(), result->aliases};
  }

  gflags::FlagSaver saver_;
  testing::StandInRig rig_{testing::AwsStandIn::Options(), /*skip_delays=*/true};
};

TEST_F(FetchKMSKeyAliasesOpTest, PagesAndTheLastAliasWins) {
  auto& s = rig_.stand_in();
  s.AddKmsAlias("eu-west-1", "alias/first", "k1");
  s.AddKmsAlias("eu-west-1", "alias/other", "k2");
  s.AddKmsAlias("eu-west-1", "alias/aws/ebs", "");
  s.AddKmsAlias("eu-west-1", "alias/last", "k1");
  s.SetKmsPageSize(2);
  Outcome o = List("eu-west-1");
  EXPECT_EQ(o.error, ErrorProto::kNoError) << o.detail;
  EXPECT_EQ(o.aliases, (Aliases{{"k1", "alias/last"}, {"k2", "alias/other"}}));
  EXPECT_EQ(rig_.Actions(), Strings(2, "ListAliases"));

  // One key's aliases: the stand-in lists only what the KeyId names, on
  // every page.
  s.SetKmsPageSize(1);
  s.ClearLog();
  o = List("eu-west-1", "k1");
  EXPECT_EQ(o.aliases, (Aliases{{"k1", "alias/last"}}));
  EXPECT_EQ(rig_.Actions(), Strings(2, "ListAliases"));

  // A region without aliases: one request.
  s.ClearLog();
  o = List("us-west-2");
  EXPECT_EQ(o.error, ErrorProto::kNoError);
  EXPECT_TRUE(o.aliases.empty());
  EXPECT_EQ(rig_.Actions(), Strings{"ListAliases"});

  // No region: refused before any request.
  s.ClearLog();
  o = List("");
  EXPECT_EQ(o.error, ErrorProto::kInvalidRequest);
  EXPECT_EQ(o.detail, "AWS region is not provided");
  EXPECT_TRUE(rig_.Actions().empty());
  EXPECT_TRUE(rig_.progress().empty());
}

TEST_F(FetchKMSKeyAliasesOpTest, RetriesKeepEarlierPages) {
  auto& s = rig_.stand_in();
  s.AddKmsAlias("eu-west-1", "alias/a", "k1");
  s.AddKmsAlias("eu-west-1", "alias/b", "k2");
  s.SetKmsPageSize(1);
  // The second page throttled once.
  s.AddFault({.status = 400, .count = 1, .code = "throttle", .action = "ListAliases", .one_in = 2});
  Outcome o = List("eu-west-1");
  EXPECT_EQ(o.error, ErrorProto::kNoError) << o.detail;
  EXPECT_EQ(o.aliases, (Aliases{{"k1", "alias/a"}, {"k2", "alias/b"}}));
  EXPECT_EQ(rig_.Actions(), Strings(3, "ListAliases"));
  EXPECT_EQ(rig_.delays(), std::vector<int>{4000});
  EXPECT_EQ(rig_.progress(), Strings{"Retrying FetchKMSKeyAliases"});

  // Throttled for ever: eight requests.
  s.ClearFaults();
  s.ClearLog();
  s.AddFault({.status = 400, .count = -1, .code = "throttle", .action = "ListAliases"});
  o = List("eu-west-1");
  EXPECT_EQ(o.error, ErrorProto::kRetry);
  EXPECT_TRUE(o.detail.starts_with("Error in fetching key aliases. Error: 1 msg: ")) << o.detail;
  EXPECT_EQ(rig_.Actions(), Strings(8, "ListAliases"));

  // The budget belongs to the listing, not to a page: every other request
  // throttled over ten pages ends it at the eighth failure, on page nine.
  s.ClearFaults();
  s.ClearLog();
  for (int i = 3; i <= 10; ++i) {
    s.AddKmsAlias("eu-west-1", "alias/n" + std::to_string(i), "k" + std::to_string(i));
  }
  s.AddFault({.status = 400, .count = -1, .code = "throttle", .action = "ListAliases", .one_in = 2});
  o = List("eu-west-1");
  EXPECT_EQ(o.error, ErrorProto::kRetry);
  EXPECT_EQ(rig_.Actions(), Strings(16, "ListAliases"));

  // Refused: one attempt.
  s.ClearFaults();
  s.ClearLog();
  s.AddFault({.status = 400, .count = -1, .code = "AccessDeniedException", .action = "ListAliases"});
  o = List("eu-west-1");
  EXPECT_EQ(o.error, ErrorProto::kPermissionDenied);
  EXPECT_EQ(rig_.Actions(), Strings{"ListAliases"});
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
