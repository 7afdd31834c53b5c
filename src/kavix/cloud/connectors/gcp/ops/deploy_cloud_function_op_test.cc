#include "kavix/cloud/connectors/gcp/ops/deploy_cloud_function_op.h"

#include <optional>

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/delete_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_test_rig.h"
#include "kavix/cloud/connectors/gcp/ops/trigger_cloud_function_op.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpTestEnv;
using testing::MutationRig;
using Script = testing::GcpMutateRoutes::FunctionScript;

constexpr char kRegion[] = "us-east1";
// Spells out the project and kRegion by hand, as the expected trigger URLs below do, so a change
// to either name has to be made in all of them.
constexpr char kFunctions[] = "/v1/projects/standin-project/locations/us-east1/functions";

class CloudFunctionOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  struct Deployed {
    testing::OpOutcome out;
    std::string url;
  };
  // Runs one deployment to its end and returns the outcome with whatever was left in the trigger
  // URL.
  Deployed Deploy(const std::string& name, bool wait = true) {
    auto run = rig_.NewRun();
    DeployCloudFunctionOp::Params p;
    // Assigns only the base part of the parameters from the run; the deployment's own fields are
    // filled in one by one below.
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.function_name = name;
    p.project_id = GcpTestEnv::kProject;
    p.region = kRegion;
    p.entry_point = "main";
    p.runtime = "python39";
    p.available_memory_mb = 256;
    p.timeout = "60s";
    p.source_archive_url = "gs://bkt/fn.zip";
    p.wait_for_deployment = wait;
    // The operation shares this string, so it can still be read after the parameters are moved
    // away. The marker text tells a URL that was never written from one that was written as empty.
    auto url = std::make_shared<std::string>("<untouched>");
    p.trigger_url = url;
    Deployed d;
    d.out = rig_.Drive(run, std::make_shared<DeployCloudFunctionOp>(std::move(p)));
    d.url = *url;
    return d;
  }
  // Counterpart of Deploy: it must use the same project and region, or it would address a
  // different function.
  testing::OpOutcome Delete(const std::string& name, bool wait = true) {
    auto run = rig_.NewRun();
    DeleteCloudFunctionOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.function_name = name;
    p.project_id = GcpTestEnv::kProject;
    p.region = kRegion;
    p.wait_for_deletion = wait;
    return rig_.Drive(run, std::make_shared<DeleteCloudFunctionOp>(std::move(p)));
  }
  int Reports(const testing::OpOutcome& out, const std::string& prefix) {
    int n = 0;
    for (const auto& r : out.reports) n += r.starts_with(prefix);
    return n;
  }

  MutationRig rig_;
};

// In a Script the list holds the statuses that successive lookups see, the first number how many
// lookups miss before that, and the second how many still find the function after a delete.
TEST_F(CloudFunctionOpsTest, DeployWaitsThroughNotFoundAndDeployingToActive) {
  rig_.stand_in().mutate().ScriptFunction(
      GcpTestEnv::kProject, kRegion, "fn",
      Script{{"DEPLOY_IN_PROGRESS", "DEPLOY_IN_PROGRESS", "DEPLOY_IN_PROGRESS", "ACTIVE"}, 1, 0});
  const auto d = Deploy("fn");
  EXPECT_EQ(d.out.type, ErrorProto::kNoError) << d.out.detail;
  EXPECT_EQ(d.url, "https://us-east1-standin-project.cloudfunctions.net/fn");
  // One miss, three deploying replies and one ACTIVE make 1 + 3 + 1 = 5 lookups, with a pause
  // between each two and so four pauses.
  EXPECT_EQ(rig_.Count("GET", std::string(kFunctions) + "/fn"), 5);
  EXPECT_EQ(d.out.pauses, (std::vector<int>{5000, 5000, 5000, 5000}));
  // Elapsed seconds count from the operation's start.
  std::vector<std::string> waits;
  // The miss is reported with a different text and uses up the first 5 seconds, which is why the
  // first of these lines says 5 and not 0.
  for (const auto& r : d.out.reports) {
    if (r.starts_with("Waiting for the function")) waits.push_back(r);
  }
  EXPECT_EQ(waits, (std::vector<std::string>{
                       "Waiting for the function to be created. Elapsed time: 5 secs",
                       "Waiting for the function to be created. Elapsed time: 10 secs",
                       "Waiting for the function to be created. Elapsed time: 15 secs"}));
  EXPECT_EQ(Reports(d.out, "Retrying get cloud function info. Retry count 1"), 1);
  // Every key is sent, whatever its value.
  const auto log = rig_.ApiLog();
  // Has to stop the test when it fails, because log[0] is read next.
  ASSERT_FALSE(log.empty());
  Json::Value body;
  ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(log[0].body, &body));
  EXPECT_EQ(log[0].target, kFunctions);
  EXPECT_EQ(body["name"].asString(), "projects/standin-project/locations/us-east1/functions/fn");
  EXPECT_EQ(body["vpcConnector"].asString(), "");
  EXPECT_EQ(body["maxInstances"].asInt(), 0);
  EXPECT_EQ(body["availableMemoryMb"].asInt(), 256);
  EXPECT_EQ(body["source_archive_url"].asString(), "gs://bkt/fn.zip");
  // The trigger must be present as an empty object; a missing or null member would fail the
  // isObject half.
  EXPECT_TRUE(body["httpsTrigger"].isObject() && body["httpsTrigger"].empty());
  // Fixes the whole set of keys: one added or dropped fails here even if no line above checks it
  // by name.
  EXPECT_EQ(body.size(), 9U);
}

// Each row pairs the state of the cloud with the error, detail text and URL that the deployment
// must end with.
TEST_F(CloudFunctionOpsTest, DeployOutcomes) {
  const int saved = FLAGS_kavix_cloud_gcp_cloud_function_deploy_deadline_secs;
  // A fixed deadline makes the timeout row independent of the flag's default; its expected text
  // contains these 60 secs.
  FLAGS_kavix_cloud_gcp_cloud_function_deploy_deadline_secs = 60;
  struct Case {
    const char* name;
    std::optional<Script> existing;  // a function already under the name
    Script script;
    std::optional<testing::GcpStandIn::Fault> fault;
    bool wait;
    ErrorProto::Type type;
    std::string detail;
    std::string url;
  };
  // Function names come from the row's position, f0 for the first, and some expected texts contain
  // them, such as f2 and f4. Inserting or moving a row means renumbering those texts.
  const Case cases[] = {
      {"no wait", std::nullopt, Script{}, std::nullopt, false, ErrorProto::kNoError, "",
       "<untouched>"},
      {"409 keeps the existing function", Script{{"ACTIVE"}, 0, 0}, Script{}, std::nullopt, true,
       ErrorProto::kNoError, "", "https://us-east1-standin-project.cloudfunctions.net/f1"},
      {"bad state", std::nullopt, Script{{"OFFLINE"}, 0, 0}, std::nullopt, true,
       ErrorProto::kCloudInternalError,
       "Function f2 in project standin-project and region us-east1 isin a bad state. Status OFFLINE",
       "<untouched>"},
      {"stuck past the deadline", std::nullopt, Script{{"DEPLOY_IN_PROGRESS"}, 0, 0}, std::nullopt,
       true, ErrorProto::kTimeout, "was not deployed within 60 secs", "<untouched>"},
      {"never found", std::nullopt, Script{{"ACTIVE"}, 100, 0}, std::nullopt, true,
       ErrorProto::kNonExistent, "Fetching info of function of f4 failed with error kNonExistent",
       "<untouched>"},
      {"post 403", std::nullopt, Script{}, MutationRig::Fault("POST", 403, 1, "forbidden"), true,
       ErrorProto::kPermissionDenied,
       "Creating cloud function in project standin-project failed with error kPermissionDenied",
       "<untouched>"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(i++);
    rig_.stand_in().ClearFaults();
    rig_.stand_in().ClearLog();
    if (c.fault) rig_.stand_in().AddFault(*c.fault);
    // Only a row with an existing function makes the creation meet a taken name; the status of
    // that function then decides the result.
    if (c.existing) rig_.stand_in().mutate().PutFunction(GcpTestEnv::kProject, kRegion, name, *c.existing);
    rig_.stand_in().mutate().ScriptFunction(GcpTestEnv::kProject, kRegion, name, c.script);
    const auto d = Deploy(name, c.wait);
    EXPECT_EQ(d.out.type, c.type) << d.out.detail;
    // An empty expected detail is found in every string, so rows without one check nothing about
    // the text.
    EXPECT_NE(d.out.detail.find(c.detail), std::string::npos) << d.out.detail;
    EXPECT_EQ(d.url, c.url);
    if (!c.wait) EXPECT_EQ(rig_.Count("GET", kFunctions), 0);
  }
  // The flag is global to the process. The EXPECT checks above do not return early, so a failing
  // row still gets here and later tests see the old value.
  FLAGS_kavix_cloud_gcp_cloud_function_deploy_deadline_secs = saved;
}

// Checks how often a delete is sent and how often the function is looked up afterwards, for
// success, retries and refusals.
TEST_F(CloudFunctionOpsTest, DeleteOutcomes) {
  struct Case {
    const char* name;
    std::optional<Script> existing;
    std::optional<testing::GcpStandIn::Fault> fault;
    bool wait;
    ErrorProto::Type type;
    int deletes, gets;
    std::vector<int> pauses;
    std::string detail;
  };
  // Seven lookups have six pauses between them, which is what the row that keeps finding the
  // function expects.
  const std::vector<int> six(6, 5000);
  // Names run from d0 by position, and the expected texts for d5 and d6 depend on that order. As
  // an example of the counts, a function found twice after its delete takes 2 + 1 = 3 lookups and
  // two pauses, while a 503 costs a second DELETE and one pause but no extra lookup.
  const Case cases[] = {
      {"absent, waiting", std::nullopt, std::nullopt, true, ErrorProto::kNoError, 1, 1, {}, ""},
      {"present, no wait", Script{}, std::nullopt, false, ErrorProto::kNoError, 1, 0, {}, ""},
      {"found twice after the delete", Script{{"ACTIVE"}, 0, 2}, std::nullopt, true,
       ErrorProto::kNoError, 1, 3, {5000, 5000}, ""},
      {"found seven times", Script{{"DELETE_IN_PROGRESS"}, 0, 100}, std::nullopt, true,
       ErrorProto::kCloudInternalError, 1, 7, six, "Could not delete cloud function"},
      {"delete 503 then ok", Script{}, MutationRig::Fault("DELETE", 503, 1), true,
       ErrorProto::kNoError, 2, 1, {5000}, ""},
      {"delete 403", Script{}, MutationRig::Fault("DELETE", 403, 1, "forbidden"), true,
       ErrorProto::kPermissionDenied, 1, 0, {},
       "Deleting function d5 failed with error kPermissionDenied"},
      {"lookup 403", Script{}, MutationRig::Fault("GET", 403, 1, "forbidden"), true,
       ErrorProto::kPermissionDenied, 1, 1, {},
       "Fetching info of function of d6 failed with error kPermissionDenied"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "d" + std::to_string(i++);
    rig_.stand_in().ClearFaults();
    rig_.stand_in().ClearLog();
    if (c.fault) rig_.stand_in().AddFault(*c.fault);
    if (c.existing) rig_.stand_in().mutate().PutFunction(GcpTestEnv::kProject, kRegion, name, *c.existing);
    const auto out = Delete(name, c.wait);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
    EXPECT_EQ(rig_.Count("DELETE", std::string(kFunctions) + "/" + name), c.deletes);
    EXPECT_EQ(rig_.Count("GET", std::string(kFunctions) + "/" + name), c.gets);
    EXPECT_EQ(out.pauses, c.pauses);
    // Only a successful delete must leave no function behind; for rows that end in an error the
    // check holds whether or not it still exists.
    EXPECT_FALSE(rig_.stand_in().mutate().FunctionExists(GcpTestEnv::kProject, kRegion, name) &&
                 c.type == ErrorProto::kNoError);
  }
}

// No token reaches a log line, an error text or a report, on the paths
// that log requests, replies and failures.
TEST_F(CloudFunctionOpsTest, NoTokenInAnyLogLine) {
  const int saved_v = FLAGS_v;
  // Level 2 turns on the verbose lines that print request URLs, which are among those most likely
  // to carry a token.
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  std::vector<std::string> texts;
  // Gathers the texts that reach the caller, since a token could get out through them as well as
  // through the log.
  auto keep = [&texts](const testing::OpOutcome& out) {
    texts.push_back(out.detail);
    texts.insert(texts.end(), out.reports.begin(), out.reports.end());
  };
  rig_.stand_in().mutate().ScriptFunction(GcpTestEnv::kProject, kRegion, "s1",
                                          Script{{"DEPLOY_IN_PROGRESS", "ACTIVE"}, 1, 0});
  keep(Deploy("s1").out);
  // Fails a single POST, so the s2 deployment takes the refusal path while s1 above ran through to
  // ACTIVE.
  rig_.stand_in().AddFault(MutationRig::Fault("POST", 403, 1, "forbidden"));
  keep(Deploy("s2").out);
  rig_.stand_in().mutate().SetTriggerReply(404, "{\"statusMessage\":\"no such function\"}");
  auto run = rig_.NewRun();
  TriggerCloudFunctionOp::Params t;
  static_cast<GcpConnectorInterface::BaseParams&>(t) = run.base;
  t.url = "https://us-east1-standin-project.cloudfunctions.net/s1";
  keep(rig_.Drive(run, std::make_shared<TriggerCloudFunctionOp>(std::move(t))));
  rig_.stand_in().AddFault(MutationRig::Fault("DELETE", 403, 1, "forbidden"));
  // The first delete uses up the 403 and the second gets past it, which covers both the failing
  // and the succeeding path.
  keep(Delete("s1"));
  keep(Delete("s1"));
  // Restored ahead of the ASSERT below, which returns from the test when it fails and would leave
  // the verbosity raised.
  SetVerboseLogLevelForTesting(saved_v);
  const std::vector<std::string> secrets = rig_.stand_in().KnownSecrets();
  // With no known secrets the loop below would pass without having compared anything.
  ASSERT_FALSE(secrets.empty());
  const std::string all = log.text();
  // Shows that request lines were captured at all; an empty log would satisfy every search for a
  // secret.
  EXPECT_NE(all.find("URL"), std::string::npos);
  for (const auto& secret : secrets) {
    EXPECT_EQ(all.find(secret), std::string::npos) << "a secret in the log: " << secret.substr(0, 12);
    for (const auto& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
