#include "kavix/cloud/connectors/gcp/gcp_connector.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/create_image_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_image_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_images_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/string_util.h"

DECLARE_int32(v);

namespace velantra::kavix::cloud::gcp {
namespace {

using base::Error;
using base::ErrorProto;
using testing::GcpTestEnv;
using testing::Waiter;

class GcpConnectorSnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so nothing later meets an account
    // without a key.
    if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    env_.stand_in().AddSnapshotSourceDisk(GcpTestEnv::kProject, "zones/us-east1-b", "d1", 20);
    env_.stand_in().AddRawDiskSource("bkt", "velantra/gcp/images/node.tar.gz");
    GcpConnectorInterface::NewConnectorContextParams p;
    p.gcp_credentials = env_.Credentials();
    // The connector context and the login's operation context get separate runners.
    p.runner = env_.NewRunner();
    p.op_context = env_.NewOpContext(env_.NewRunner());
    Waiter<Error> done;
    connector_.NewConnectorContext(std::move(p), [&](std::shared_ptr<ConnectorContext> c, Error e) {
      context_ = std::move(c);
      done.Set(std::move(e));
    });
    Error e;
    // The callback writes `context_` and refers to the local `done`, so SetUp must wait here
    // before it returns.
    ASSERT_TRUE(done.Wait(&e));
    ASSERT_EQ(e.type(), ErrorProto::kNoError) << e.error_detail();
  }

  // Each record gets a new operation context and runner but shares `context_`. The reporter does
  // nothing, yet it must be set: CheckBaseParams refuses an empty one.
  GcpConnectorInterface::BaseParams Base() {
    return GcpConnectorInterface::BaseParams(env_.NewOpContext(env_.NewRunner()), context_,
                                             [](std::string) {});
  }

  // `p` is a copy, but its result holder is a shared pointer, so the caller reads the answer
  // through its own record afterwards.
  template <typename Params, typename Method>
  Error Call(Method method, Params p) {
    Waiter<Error> done;
    (connector_.*method)(std::move(p), [&done](Error e) { done.Set(std::move(e)); });
    Error e;
    // EXPECT rather than ASSERT, because a fatal check can only be used in a function returning
    // void.
    EXPECT_TRUE(done.Wait(&e));
    return e;
  }

  template <typename Op>
  Error RunOp(typename Op::Params p) {
    // The runner is taken out first, since the next line moves the record away.
    auto runner = p.op_context->runner;
    auto op = std::make_shared<Op>(std::move(p));
    Waiter<Error> done;
    runner->Add([&, op] {
      op->Start([&, raw = op.get()] {
        done.Set(Error(static_cast<ErrorProto::Type>(raw->error()), raw->error_detail()));
      }, true, op);
    });
    Error e;
    EXPECT_TRUE(done.Wait(&e));
    return e;
  }

  // Members are destroyed in reverse order, so the environment outlives the connector and the
  // context.
  GcpTestEnv env_;
  GcpConnector connector_;
  std::shared_ptr<ConnectorContext> context_;
};

// Create, read and delete a snapshot through the facade, and make, list and
// delete an image, at verbose level 2 with a token expiry on the way: no
// token, JWT or key line reaches the log.
TEST_F(GcpConnectorSnapshotsTest, RoundTripsLogNoSecret) {
  const int saved_v = FLAGS_v;
  // Only EXPECT checks stand between here and the restore below; an early return would leave level
  // 2 set for later tests.
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  env_.stand_in().SetSnapshotScript({.hidden_reads = 1, .pending_reads = 1, .delete_lag_reads = 1});

  GcpConnectorInterface::CreateSnapshotParams create;
  // Assigning through the base reference sets the three common fields and leaves the request's own
  // members at their defaults.
  static_cast<GcpConnectorInterface::BaseParams&>(create) = Base();
  // `region` stays empty, which selects the zonal disk that SetUp seeded with a size of 20.
  create.zone = "us-east1-b";
  create.disk_name = "d1";
  create.snapshot_name = "snap-1";
  create.description = "nightly";
  create.labels = {{"tier", "gold"}};
  create.result = std::make_shared<GcpConnectorInterface::ResourceProperties>();
  Error e = Call(&GcpConnector::CreateSnapshot, create);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.error_detail();
  EXPECT_EQ(create.result->status, "READY");

  GcpConnectorInterface::FetchSnapshotInfoParams fetch;
  static_cast<GcpConnectorInterface::BaseParams&>(fetch) = Base();
  fetch.snapshot_name = "snap-1";
  fetch.result = std::make_shared<GcpConnectorInterface::FetchSnapshotInfoResult>();
  e = Call(&GcpConnector::FetchSnapshotInfo, fetch);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.error_detail();
  EXPECT_EQ(fetch.result->source_disk, "d1");
  EXPECT_EQ(fetch.result->disk_size_gb, 20);
  EXPECT_EQ(fetch.result->labels, (GcpConnectorInterface::TextMap{{"tier", "gold"}}));

  // Expiring the tokens before the delete makes the remaining steps need a new one; the count of
  // issued tokens is checked at the end.
  env_.stand_in().ExpireTokens();
  GcpConnectorInterface::DeleteSnapshotParams del;
  static_cast<GcpConnectorInterface::BaseParams&>(del) = Base();
  del.snapshot_name = "snap-1";
  e = Call(&GcpConnector::DeleteSnapshot, del);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.error_detail();
  EXPECT_FALSE(env_.stand_in().HasSnapshot(GcpTestEnv::kProject, "snap-1"));

  CreateImageOp::Params image;
  static_cast<GcpConnectorInterface::BaseParams&>(image) = Base();
  image.bucket_name = "bkt";
  image.object_name = "velantra/gcp/images/node.tar.gz";
  image.image_name = "img-1";
  // Image operations are not in the facade's request table, so they are started through RunOp.
  e = RunOp<CreateImageOp>(image);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.error_detail();
  ListImagesOp::Params list;
  static_cast<GcpConnectorInterface::BaseParams&>(list) = Base();
  list.name_prefix = "img";
  EXPECT_EQ(RunOp<ListImagesOp>(list).type(), ErrorProto::kNoError);
  DeleteImageOp::Params drop;
  static_cast<GcpConnectorInterface::BaseParams&>(drop) = Base();
  drop.image_name = "img-1";
  EXPECT_EQ(RunOp<DeleteImageOp>(drop).type(), ErrorProto::kNoError);
  // A failure line carries the reply body.
  drop.image_name = "Bad Name";
  EXPECT_EQ(RunOp<DeleteImageOp>(drop).type(), ErrorProto::kPermissionDenied);
  // The level is restored before the first ASSERT, which may leave the test early.
  SetVerboseLogLevelForTesting(saved_v);

  const std::string text = log.text();
  // Without these two matches an empty capture would pass the search for secrets unnoticed.
  EXPECT_NE(text.find("JSON output is "), std::string::npos);
  EXPECT_NE(text.find("Deleting image: Bad Name failed."), std::string::npos);
  std::vector<std::string> secrets = env_.stand_in().KnownSecrets();
  ASSERT_GE(env_.stand_in().IssuedTokens().size(), 2U);
  // The key is searched line by line, so that a partly logged key is found too. The "-----" marker
  // lines are left out as they hold no key material. An empty entry would match any text at
  // position 0 and fail the test.
  for (const auto& line : Split(env_.account().private_pem(), "\n", true, true)) {
    if (line.find("-----") == std::string::npos) secrets.push_back(line);
  }
  for (const auto& secret : secrets) {
    // The message leaves out the secret itself, so a failure does not print it.
    EXPECT_EQ(text.find(secret), std::string::npos) << "a secret reached the log";
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
