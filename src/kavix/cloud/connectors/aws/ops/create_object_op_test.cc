#include "kavix/cloud/connectors/aws/ops/create_object_op.h"

#include <memory>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/delete_object_op.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;

// Upload and removal of objects against the stand-in's bucket store.
class S3ObjectOpsTest : public ::testing::Test {
 protected:
  S3ObjectOpsTest() {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    // The client's own resend is off: every fault reaches the operation.
    FLAGS_aws_connector_max_retries = 0;
    // The one bucket that exists; a test that names another gets the missing-bucket answer once a
    // request is sent.
    rig_.stand_in().AddBucket("us-west-2", "cluster-templates");
  }

  // Bucket comes before region here, while Delete takes region first, each following its parameter
  // struct. All are strings, so swapped arguments would still compile.
  std::shared_ptr<CreateObjectOp> Put(std::string bucket, std::string region, std::string key,
                                      std::string content) {
    const auto base = rig_.Base();
    return std::make_shared<CreateObjectOp>(AwsConnectorInterface::CreateObjectParams{
        base.context, base.connector_context, -1, base.progress_reporter, std::move(bucket),
        std::move(region), std::move(key), std::move(content)});
  }
  std::shared_ptr<DeleteObjectOp> Delete(std::string region, std::string bucket, std::string key) {
    const auto base = rig_.Base();
    return std::make_shared<DeleteObjectOp>(AwsConnectorInterface::DeleteObjectParams{
        base.context, base.connector_context, -1, base.progress_reporter, std::move(region),
        std::move(bucket), std::move(key)});
  }

  // Saves the flags before the constructor body changes them and restores them on destruction.
  // Being declared before rig_, it is destroyed after it, so the rig is torn down under the test's
  // flag values.
  gflags::FlagSaver saver_;
  testing::StandInRig rig_;
};

TEST_F(S3ObjectOpsTest, MissingInputsSendNothing) {
  // Rows with several empty fields pin the order of the checks: with everything empty only the
  // region is reported, and with just the region given the bucket comes next.
  const struct {
    const char* bucket;
    const char* region;
    const char* key;
    const char* content;
    const char* detail;
  } kPuts[] = {
      {"", "", "", "", "AWS region is not provided"},
      {"", "us-west-2", "", "", "Bucket name is not provided"},
      {"b", "us-west-2", "", "x", "Object key is not provided"},
      {"b", "us-west-2", "k", "", "Object content is empty"},
  };
  for (const auto& c : kPuts) {
    SCOPED_TRACE(c.detail);
    auto op = Put(c.bucket, c.region, c.key, c.content);
    ASSERT_TRUE(rig_.Run(op));
    EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
    EXPECT_EQ(op->error_detail(), c.detail);
  }
  const struct {
    const char* region;
    const char* bucket;
    const char* key;
    const char* detail;
  } kDeletes[] = {
      {"", "", "", "AWS region is not provided"},
      {"us-west-2", "", "k", "Bucket name is not provided"},
      {"us-west-2", "b", "", "Object key is not provided"},
  };
  for (const auto& c : kDeletes) {
    SCOPED_TRACE(c.detail);
    auto op = Delete(c.region, c.bucket, c.key);
    ASSERT_TRUE(rig_.Run(op));
    EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
    EXPECT_EQ(op->error_detail(), c.detail);
  }
  // Bucket "b" was never added, yet no row yields a missing-bucket error, because the refusal
  // comes before a request is made.
  EXPECT_EQ(rig_.stand_in().requests(), 0);
}

TEST_F(S3ObjectOpsTest, PutThenDeleteThenDeleteAgain) {
  // A template of some kilobytes, with bytes a path or form would mangle.
  std::string content = "{\"Resources\":{";
  // Each entry ends in a comma, so the "End" entry below is needed to close the JSON properly. The
  // 200 entries bring the content to 4714 bytes.
  for (int i = 0; i < 200; ++i) content += "\"Vm" + std::to_string(i) + "\":{\"a\":\"+ %2F&=\"},";
  content += "\"End\":{}}}";
  const std::string key = "cftemplate1766944800000";
  auto put = Put("cluster-templates", "us-west-2", key, content);
  ASSERT_TRUE(rig_.Run(put));
  EXPECT_EQ(put->error(), ErrorProto::kNoError) << put->error_detail();
  // Compares the stored bytes with the input, which would show a body cut short, read from the
  // wrong position or re-encoded.
  EXPECT_EQ(rig_.stand_in().S3Object("cluster-templates", key), content);
  auto log = rig_.stand_in().Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  // Virtual-host style.
  EXPECT_EQ(log[0].host, "cluster-templates.s3.us-west-2.amazonaws.com");
  // The bucket is carried by the host name, so the path holds the key alone.
  EXPECT_EQ(log[0].target, "/" + key);

  // Round 0 removes the stored object; round 1 repeats the same call on a key that is already
  // gone.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LogCapture capture;
    auto del = Delete("us-west-2", "cluster-templates", key);
    ASSERT_TRUE(rig_.Run(del));
    // The second removal meets no object; S3 answers 204 all the same.
    EXPECT_EQ(del->error(), ErrorProto::kNoError) << del->error_detail();
    EXPECT_FALSE(rig_.stand_in().S3Object("cluster-templates", key).has_value());
  }
  log = rig_.stand_in().Log();
  // One PUT and two DELETEs; index 2 is therefore the repeated removal.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].method, "DELETE");
  EXPECT_EQ(log[2].status, 204);
}

TEST_F(S3ObjectOpsTest, Failures) {
  // A missing bucket fails both; the removal is not taken for done.
  auto put = Put("no-such-bucket", "us-west-2", "k", "x");
  ASSERT_TRUE(rig_.Run(put));
  EXPECT_EQ(put->error(), ErrorProto::kNonExistent);
  // The 17 is the numeric value of kNonExistent, printed with %d, so renumbering that error type
  // would change this text. The upload names the bucket and the exception, whereas the removal
  // below names the key and leaves the exception out.
  EXPECT_EQ(put->error_detail(),
            "Create Object in S3 bucket no-such-bucket failed. Error: 17 ExceptionName: "
            "NoSuchBucket msg: The specified bucket does not exist");
  auto del = Delete("us-west-2", "no-such-bucket", "k");
  ASSERT_TRUE(rig_.Run(del));
  EXPECT_EQ(del->error(), ErrorProto::kNonExistent);
  EXPECT_EQ(del->error_detail(),
            "Failed to delete the object: k. Error: 17 msg: The specified bucket does not exist");

  // A NoSuchKey answer (as some S3 peers give) counts as deleted.
  rig_.stand_in().AddFault({.method = "DELETE", .status = 404, .count = 1, .code = "NoSuchKey"});
  // The bucket exists here, unlike above: a 404 for the key ends in success, a 404 for the bucket
  // in an error.
  del = Delete("us-west-2", "cluster-templates", "gone");
  ASSERT_TRUE(rig_.Run(del));
  EXPECT_EQ(del->error(), ErrorProto::kNoError) << del->error_detail();

  // Throttling and refusals: one attempt each, whatever the type.
  const struct {
    int status;
    const char* code;
    ErrorProto::Type type;
  } kFaults[] = {{409, "OperationAborted", ErrorProto::kRetry},
                 {403, "AccessDenied", ErrorProto::kPermissionDenied}};
  for (const auto& f : kFaults) {
    SCOPED_TRACE(f.code);
    rig_.stand_in().ClearFaults();
    // With no method given, the fault serves both operations: one count for the put, one for the
    // delete.
    rig_.stand_in().AddFault({.status = f.status, .count = 2, .code = f.code});
    const int64_t before = rig_.stand_in().requests();
    put = Put("cluster-templates", "us-west-2", "k", "x");
    ASSERT_TRUE(rig_.Run(put));
    EXPECT_EQ(put->error(), f.type);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // exception name and message after it are left open.
    EXPECT_EQ(put->error_detail().rfind("Create Object in S3 bucket cluster-templates failed. "
                                        "Error: " + std::to_string(f.type) + " ExceptionName: ",
                                        0),
              0u)
        << put->error_detail();
    del = Delete("us-west-2", "cluster-templates", "k");
    ASSERT_TRUE(rig_.Run(del));
    EXPECT_EQ(del->error(), f.type);
    // One put and one delete make 2. A resend by either would raise the difference, even for
    // kRetry, which is left to the caller to act on.
    EXPECT_EQ(rig_.stand_in().requests() - before, 2);
  }
  // Neither operation reported progress, whether it succeeded or failed.
  EXPECT_TRUE(rig_.progress().empty());
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
