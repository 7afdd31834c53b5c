#include "kavix/cloud/connectors/aws/ops/validate_cluster_create_op.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

// Owns a fresh temporary directory for permission files and removes it with all its content when
// destroyed, so returned paths are good only while this object lives.
class PermissionsFiles {
 public:
  PermissionsFiles() {
    // mkdtemp overwrites the X characters in place, so it needs a writable array and not a string
    // literal. The result points into that array and is copied into dir_ before the array goes
    // away.
    char dir[] = "/tmp/iam_permissions_XXXXXX";
    dir_ = mkdtemp(dir);
  }
  ~PermissionsFiles() { std::system(("rm -rf " + dir_).c_str()); }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path) << content;
    return path;
  }
  // Gives a path that Write is not asked to create here, for cases where the file must be absent
  // or must not be needed.
  std::string Missing() const { return dir_ + "/absent.json"; }

 private:
  std::string dir_;
};

// `actions` is pasted in as raw JSON, so the caller supplies the quotes or brackets: R"("*")"
// gives a string, R"(["ec2:*"])" an array.
std::string Allow(const std::string& actions) {
  return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":)" + actions +
         R"(,"Resource":"*"}]})";
}

TEST(ValidateClusterCreateOpTest, JudgesDocumentsAgainstTheFile) {
  PermissionsFiles files;
  // The second entry is in mixed case on purpose: Judge lowers it, which is why the expected log
  // lines name cloudformation:createstack.
  const std::string needs =
      files.Write("needs.json", R"({"permissions":["ec2:RunInstances","CloudFormation:CreateStack"]})");
  // In the Deny case the patterns are allowed "*" and denied "ec2:run*". The denied one switches
  // off the shortcut for "*", the file is read, and ec2:runinstances matches both lists and is
  // refused. The cases with a broken file grant a plain action, since "*" would return before the
  // file is opened.
  const struct {
    const char* name;
    Strings documents;
    std::string file;
    ErrorProto::Type type;
    const char* log;  // a line it must log ("" none asked)
  } kCases[] = {
      {"each action listed, other letter case",
       {Allow(R"(["EC2:runinstances","cloudformation:createstack"])")}, needs,
       ErrorProto::kNoError, ""},
      {"one missing", {Allow(R"(["ec2:RunInstances"])")}, needs, ErrorProto::kInvalidRequest,
       "Permission: cloudformation:createstack is not provided for the IAM user so cluster "
       "cannot be created."},
      {"service wildcards", {Allow(R"(["ec2:*","cloudformation:Create*"])")}, needs,
       ErrorProto::kNoError, ""},
      {"a wildcard of the wrong service", {Allow(R"(["ec2:*","s3:*"])")}, needs,
       ErrorProto::kInvalidRequest, "Permission: cloudformation:createstack "},
      {"\"*\" as a string: no file read", {Allow(R"("*")")}, files.Missing(),
       ErrorProto::kNoError, ""},
      {"\"*\" in a second statement",
       {R"({"Statement":[{"Effect":"Allow","Action":["s3:GetObject"]},)"
        R"({"Effect":"Allow","Action":"*"}]})"},
       needs, ErrorProto::kNoError, ""},
      {"a Deny takes back what \"*\" grants",
       {Allow(R"("*")"), R"({"Statement":{"Effect":"Deny","Action":"ec2:Run*"}})"}, needs,
       ErrorProto::kInvalidRequest, "Permission: ec2:runinstances "},
      {"a Deny alone grants nothing",
       {R"({"Statement":[{"Effect":"Deny","Action":["ec2:RunInstances","cloudformation:CreateStack"]}]})"},
       needs, ErrorProto::kInvalidRequest, "permissions was unsuccessful."},
      {"Statement as an object",
       {R"({"Statement":{"Effect":"Allow","Action":["ec2:RunInstances","cloudformation:*"]}})"},
       needs, ErrorProto::kNoError, ""},
      {"an unreadable document is passed over",
       {R"({"Statement":[{"Effect":"Allow","Action":[{"x":1}]}]})", Allow(R"("*")")}, needs,
       ErrorProto::kNoError, "Failed to process the policy document."},
      {"bad JSON", {Allow(R"("*")"), "{\"Statement\": ["}, needs, ErrorProto::kInvalidRequest,
       "Failed to parse the IAM user policy document: "},
      {"an empty list", {}, needs, ErrorProto::kInvalidRequest,
       "Parsing the policy document for the IAM user permissions was unsuccessful."},
      {"file missing", {Allow(R"(["ec2:RunInstances"])")}, files.Missing(),
       ErrorProto::kInvalidRequest, "Unable to read the IAM user permissions template file: "},
      {"file not JSON", {Allow(R"(["ec2:RunInstances"])")}, files.Write("bad.json", "{"),
       ErrorProto::kInvalidRequest, "Unable to read the IAM user permissions template file: "},
      {"permissions an object", {Allow(R"(["ec2:RunInstances"])")},
       files.Write("obj.json", R"({"permissions":{"a":"b"}})"), ErrorProto::kInvalidRequest,
       "Invalid type in the JSON file containing the IAM permissions needed to create a cluster."},
      {"permissions absent", {Allow(R"(["ec2:RunInstances"])")}, files.Write("none.json", "[1]"),
       ErrorProto::kInvalidRequest, "Invalid type in the JSON file"},
      {"a permission not a string", {Allow(R"(["ec2:RunInstances"])")},
       files.Write("num.json", R"({"permissions":["ec2:RunInstances",7]})"),
       ErrorProto::kInvalidRequest, "Invalid type in the JSON file"},
      {"empty permissions", {Allow(R"(["ec2:RunInstances"])")},
       files.Write("empty.json", R"({"permissions":[]})"), ErrorProto::kNoError, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps lines logged by earlier cases out of the count.
    LogCapture log;
    EXPECT_EQ(ValidateClusterCreateOp::Judge(c.documents, c.file, false), c.type);
    if (*c.log) EXPECT_EQ(log.Count(c.log), 1);
  }
}

// The near misses matter most: "ec2:*" needs the colon, "?" stands for exactly one character, and
// a pattern without a closing "*" must cover the whole action, so "iam:?etRole" refuses
// "iam:GetRoles".
TEST(ValidateClusterCreateOpTest, ActionPatterns) {
  const struct {
    const char* pattern;
    const char* action;
    bool match;
  } kCases[] = {
      {"*", "ec2:RunInstances", true},         {"ec2:*", "EC2:RunInstances", true},
      {"ec2:*", "ec2", false},                 {"ec2:Describe*", "ec2:DescribeSubnets", true},
      {"ec2:Describe*", "ec2:RunInstances", false}, {"iam:?etRole", "iam:GetRole", true},
      {"iam:?etRole", "iam:GetRoles", false},  {"s3:*Object*", "s3:PutObjectTagging", true},
      {"ec2:RunInstances", "ec2:RunInstance", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ValidateClusterCreateOp::ActionMatches(c.pattern, c.action), c.match)
        << c.pattern << " " << c.action;
  }
}

class ValidateClusterCreateOpStandInTest : public ::testing::Test {
 protected:
  // saver_ is a member, so it has recorded the flags before this body changes them. Being declared
  // first, it is also destroyed last and restores them after rig_ is gone.
  ValidateClusterCreateOpStandInTest() {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    FLAGS_iam_permissions_file_path =
        files_.Write("p.json", R"({"permissions":["ec2:RunInstances"]})");
  }

  std::shared_ptr<ValidateClusterCreateOp> Run(const std::string& role_arn = "") {
    auto op = std::make_shared<ValidateClusterCreateOp>(rig_.Base(rig_.Connection(role_arn)));
    EXPECT_TRUE(rig_.Run(op));
    // Holds for failing runs too, because the operation reports its reasons in the log and not in
    // error_detail.
    EXPECT_EQ(op->error_detail(), "");
    return op;
  }
  // Counts over all runs of the test so far, so the expected values below grow from 0 to 1 to 2.
  int Successes() {
    int n = 0;
    for (const auto& p : rig_.progress()) n += p == ValidateClusterCreateOp::kSuccessText;
    return n;
  }

  gflags::FlagSaver saver_;
  PermissionsFiles files_;
  testing::StandInRig rig_;
};

TEST_F(ValidateClusterCreateOpStandInTest, UserOrRole) {
  auto& s = rig_.stand_in();
  s.AddIamUser("standin", {{{"U", Allow(R"(["ec2:Describe*"])")}}, {}});
  s.AddIamRole("builder", {{{"R", Allow(R"(["ec2:RunInstances"])")}}, {}});
  s.AddRole("arn:aws:iam::123456789012:role/builder", {s.key().principal_arn});
  // The user only has ec2:Describe*, which does not cover the required ec2:RunInstances.
  EXPECT_EQ(Run()->error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(Successes(), 0);
  // With a role ARN the role's policies are judged, whatever the keys.
  EXPECT_EQ(Run("arn:aws:iam::123456789012:role/builder")->error(), ErrorProto::kNoError);
  EXPECT_EQ(Successes(), 1);

  // A user of the administrators group with AdministratorAccess passes at
  // once: not even the file is read.
  FLAGS_iam_permissions_file_path = files_.Missing();
  const std::string admin = s.AddManagedPolicy("AdministratorAccess", Allow(R"("*")"), true);
  s.AddIamGroup("administrators", {{}, {admin}});
  s.AddIamUser("standin", {}, {"administrators"});
  EXPECT_EQ(Run()->error(), ErrorProto::kNoError);
  EXPECT_EQ(Successes(), 2);

  // A failed query hands its type on, without its detail.
  s.AddFault({.status = 403, .count = -1, .code = "AccessDenied", .action = "GetUser"});
  LogCapture log;
  EXPECT_EQ(Run()->error(), ErrorProto::kPermissionDenied);
  // The two spaces are real: the first part of the message ends with one and " with error: "
  // begins with another. The error is logged as a bare number, here that of kPermissionDenied.
  EXPECT_EQ(log.Count("Failed to fetch the IAM user policy information  with error: 16"), 1);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
