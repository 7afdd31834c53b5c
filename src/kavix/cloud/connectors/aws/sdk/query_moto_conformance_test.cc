// The query calls of our layer against moto_server, beside boto3: boto3
// seeds, then the same requests go through both and their results are
// compared field by field. As in moto_conformance_test.cc, moto serves our
// test CA's certificate and our layer reaches it through the connect-to list.
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "kavix/cloud/connectors/aws/sdk/moto_server_testing.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_http_client_interface.h"

namespace Aws {
namespace {

// Checks that our EC2, IAM, S3 and KMS clients read a service's answers as boto3 does, with
// moto_server as the service for both. SetUp starts a server for each test and points curl at it,
// so the data one test seeds is not seen by the next. A test body first runs a Python script
// through MOTO_PEER_OR_SKIP, which seeds and, except in the S3 seed step, returns boto3's view as
// JSON. It then sends the same requests through our client, turns the results into the same JSON
// shape and compares the two. The seeding has to come first, as our requests use ids, names and an
// ARN that it creates.
constexpr char kBucket[] = "conformance-bucket";
// No script creates this bucket, so calls on it show how a missing bucket is reported. It still
// needs its own certificate name and connect-to entry in SetUp, or the request would not reach
// moto at all.
constexpr char kGoneBucket[] = "gone-bucket";


// One-line JSON text, used for comparing and for failure messages. JsonCpp writes an object's
// members in key order, so equal objects give equal text however they were filled. Comparing text
// also lets a signed 8 equal an unsigned 8, which Json::Value's own == tells apart, while the
// string "8" still differs from the number.
std::string Text(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

// Holds one moto_server per test with the settings that lead our clients to it, and the helpers
// that bring both sides' results into one JSON form: an array of row objects, or an object with
// the single member "error".
class MotoQueryConformanceTest : public ::testing::Test {
 protected:
  // Leaves its outcome in two strings instead of ending the test itself: why_not_ when moto cannot
  // be run here, failed_start_ when it was started but did not come up. MOTO_PEER_OR_SKIP turns
  // the first into a skip and the second into a failure. A test for a further service needs its
  // host in both the certificate's names and the connect-to list built below.
  void SetUp() override {
    // Only its certificate and key are used: moto serves them.
    ca_ = std::make_unique<Testing::HttpsTestServer>(
        std::vector<std::string>{"ec2.us-east-1.amazonaws.com", "iam.amazonaws.com",
                                 "kms.us-east-1.amazonaws.com",
                                 std::string(kBucket) + ".s3.us-east-1.amazonaws.com",
                                 std::string(kGoneBucket) + ".s3.us-east-1.amazonaws.com"},
        [](const Testing::ServedRequest&) { return Testing::ServedReply{}; });
    const std::string key_file = Testing::TempPath("moto_key.pem");
    ca_->WriteKeyFile(key_file);
    moto_ = std::make_unique<Testing::MotoServer>(ca_->ca_file(), key_file, &why_not_);
    // The order of the two conditions matters. After a failed start the server's pid is -1, which
    // waitpid inside WaitReady would take to mean any child of this process.
    if (why_not_.empty() && !moto_->WaitReady()) {
      failed_start_ = "moto_server did not come up: " + moto_->LastLogLine();
    }
    // Removed only once WaitReady has returned, because moto_server opens the key by its path
    // after it has been spawned; removing it sooner would race with that.
    unlink(key_file.c_str());
    if (!why_not_.empty()) return;
    const int port = moto_->port();
    std::string connect_to;
    for (const char* host : {"ec2.us-east-1.amazonaws.com", "iam.amazonaws.com",
                             "kms.us-east-1.amazonaws.com"}) {
      connect_to += std::string(host) + ":443:127.0.0.1:" + std::to_string(port) + ",";
    }
    // S3 requests carry the bucket in the host name, so a bucket needs an entry of its own; one
    // for the bare S3 host would not match.
    for (const char* bucket : {kBucket, kGoneBucket}) {
      connect_to += std::string(bucket) + ".s3.us-east-1.amazonaws.com:443:127.0.0.1:" +
                    std::to_string(port) + ",";
    }
    // Drops the comma after the last entry. The loops above have added five entries, so the string
    // is not empty here.
    connect_to.pop_back();
    // A process-wide flag, not a setting of one client. flags_ saved its old value when the
    // fixture was constructed and puts it back when the fixture goes away.
    FLAGS_curl_http_default_connect_to = connect_to;
    // The file moto was given as its certificate is also the authority our clients trust, so the
    // TLS check stays on for our side, while the boto3 prelude turns its own off.
    config_.caFile = ca_->ca_file();
  }

  // Runs `body` after the prelude, with `input` as its second argument
  // (a JSON file). False, with the reason in `why`, when it did not give a
  // result; `skip` is set when boto3 is missing.
  bool Boto3(const std::string& body, const Json::Value& input, Json::Value* result,
             std::string* why, bool* skip) {
    // The script and its input go through files, so neither needs quoting for the shell; the
    // command line holds only the two paths and the port.
    const std::string script = Testing::TempPath("boto3_query_peer.py");
    const std::string input_file = Testing::TempPath("boto3_query_input.json");
    // The unnamed streams are destroyed at the end of their statements, which flushes and closes
    // the files before python3 reads them. Named streams would have to be closed first.
    std::ofstream(script) << Testing::kBoto3Prelude << body;
    std::ofstream(input_file) << Text(input);
    int status = 0;
    // Standard error is joined to the output so that a Python traceback ends up in `why`. On
    // success the same text must parse as JSON, so a warning printed by a library would spoil it;
    // the prelude turns urllib3's off for that reason.
    const std::string out = Testing::RunCommand(
        "python3 " + script + " " + std::to_string(moto_->port()) + " " + input_file + " 2>&1",
        &status);
    unlink(script.c_str());
    unlink(input_file.c_str());
    *skip = status == 3;
    // Status 3 is the prelude's own exit for a missing boto3 and also takes this path, so `skip`
    // has to be looked at before the false return is treated as a failure. A Python exception that
    // is not caught exits with 1.
    if (status != 0) {
      *why = out;
      return false;
    }
    if (!velantra::JsonUtil::ConvertStringToJSON(out, result)) {
      *why = "not JSON: " + out;
      return false;
    }
    return true;
  }

  // Compares rows keyed by "id", every field boto3 gave.
  static void CompareRows(const std::string& what, const Json::Value& ours,
                          const Json::Value& theirs) {
    // When boto3 was refused, both sides are {"error": code} objects and are compared whole. If
    // our call succeeded instead, its array of rows differs from that object and the check fails.
    if (theirs.isObject() && theirs.isMember("error")) {
      EXPECT_EQ(Text(ours), Text(theirs)) << what;
      return;
    }
    // Our side being an error while boto3 got rows stops here, with both texts shown. The ASSERTs
    // leave only this function; the calling test goes on with its next case.
    ASSERT_TRUE(ours.isArray()) << what << ": ours " << Text(ours) << ", theirs "
                                << Text(theirs);
    ASSERT_EQ(ours.size(), theirs.size()) << what << ": ours " << Text(ours) << ", theirs "
                                          << Text(theirs);
    // Rows are paired by position, so both sides must arrive in the same order: sorted by id, or
    // in the reply's own order where that is compared too. The size check above keeps ours[i] in
    // range. Only boto3's keys are walked, so a field that only our row has goes unnoticed, and
    // one our row lacks reads as null and fails.
    for (Json::ArrayIndex i = 0; i < theirs.size(); ++i) {
      for (const auto& key : theirs[i].getMemberNames()) {
        EXPECT_EQ(Text(ours[i][key]), Text(theirs[i][key]))
            << what << " " << theirs[i]["id"].asString() << " ." << key;
      }
    }
  }

  // Orders rows by the text of "id", as the scripts do with sorted(..., key=...), so that the
  // order of a reply does not count. Works on a copy; an empty array stays an empty array and does
  // not become null.
  static Json::Value Sorted(Json::Value rows) {
    std::vector<Json::Value> v(rows.begin(), rows.end());
    std::sort(v.begin(), v.end(), [](const Json::Value& a, const Json::Value& b) {
      return a["id"].asString() < b["id"].asString();
    });
    Json::Value sorted(Json::arrayValue);
    for (auto& r : v) sorted.append(r);
    return sorted;
  }

  // Gives the same two shapes as the prelude's `guarded`: sorted rows on success, {"error": code}
  // on failure. `rows` is called only with a successful result, so it need not handle errors.
  template <typename Outcome, typename Rows>
  static Json::Value RowsOf(const Outcome& outcome, Rows rows) {
    if (!outcome.IsSuccess()) {
      Json::Value e;
      e["error"] = outcome.GetError().GetExceptionName();
      return e;
    }
    return Sorted(rows(outcome.GetResult()));
  }

  // Declared first, so it is constructed before SetUp changes the flag and destroyed after the
  // members below. moto_ follows ca_ for a like reason: the server is stopped before the object
  // whose certificate it serves is gone.
  gflags::FlagSaver flags_;
  std::unique_ptr<Testing::HttpsTestServer> ca_;
  std::unique_ptr<Testing::MotoServer> moto_;
  // Non-empty means moto_server is not installed or could not be spawned, and the test is skipped.
  std::string why_not_;
  // Non-empty means moto was spawned but was not ready in time or ended early; this fails the
  // test, since the tool is present. It carries the last line of the server's log.
  std::string failed_start_;
  Client::ClientConfiguration config_;
  // The same pair as in the prelude, so both sides call as the same identity.
  const Auth::AWSCredentials keys_{"testing", "testing"};
};

// Must stand directly in a test body: the skip and assert macros return from the enclosing
// function, which a helper method could not do for its caller. The server's state is checked
// before Boto3 runs, as the script needs its port, and `skip` before `ran`, as a missing boto3
// makes both apply. The do block keeps its locals apart, so one test may use it twice, as the S3
// test does.
#define MOTO_PEER_OR_SKIP(body, input, result)                         \
  do {                                                                 \
    if (!why_not_.empty()) GTEST_SKIP() << why_not_;                   \
    ASSERT_TRUE(failed_start_.empty()) << failed_start_;               \
    std::string why;                                                   \
    bool skip = false;                                                 \
    const bool ran = Boto3(body, input, result, &why, &skip);          \
    if (skip) GTEST_SKIP() << "boto3 is not installed for python3";    \
    ASSERT_TRUE(ran) << why;                                           \
  } while (false)

// ---------------------------------------------------------------- EC2

constexpr char kSubnetsPeer[] = R"PY(
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.50.0.0/16")["Vpc"]["VpcId"]
s1 = ec2.create_subnet(VpcId=vpc, CidrBlock="10.50.1.0/24", AvailabilityZone="us-east-1a")["Subnet"]["SubnetId"]
s2 = ec2.create_subnet(VpcId=vpc, CidrBlock="10.50.2.64/26", AvailabilityZone="us-east-1b")["Subnet"]["SubnetId"]
def rows(r):
    return sorted([{"id": s["SubnetId"], "vpc": s["VpcId"], "cidr": s["CidrBlock"],
                    "az": s["AvailabilityZone"]} for s in r["Subnets"]], key=lambda s: s["id"])
d = ec2.describe_subnets
out({"seed": {"vpc": vpc, "s1": s1, "s2": s2}, "cases": {
    "all": guarded(lambda: d(), rows),
    "by_id": guarded(lambda: d(SubnetIds=[s2]), rows),
    "by_vpc": guarded(lambda: d(Filters=[{"Name": "vpc-id", "Values": [vpc]}]), rows),
    "by_vpc_and_zones": guarded(lambda: d(Filters=[
        {"Name": "vpc-id", "Values": [vpc]},
        {"Name": "availability-zone", "Values": ["us-east-1a", "us-east-1c"]}]), rows),
    "missing": guarded(lambda: d(SubnetIds=["subnet-0123456789abcdef0"]), rows),
}})
)PY";

// The script's "cases" object and the list below are matched by name, so a case has to be added to
// both. In "by_vpc_and_zones" the filters must all hold, while one value of a filter is enough: of
// the seeded subnets in zones a and b, only the one in a fits the zones a and c.
TEST_F(MotoQueryConformanceTest, DescribeSubnetsAgreesWithBoto3) {
  Json::Value theirs;
  MOTO_PEER_OR_SKIP(kSubnetsPeer, Json::Value(), &theirs);
  const Json::Value& seed = theirs["seed"];
  using Req = EC2::DescribeSubnetsRequest;
  // Built after the script has run, because the ids in the requests are the ones moto has just
  // handed out.
  const std::vector<std::pair<std::string, Req>> cases = {
      {"all", Req{}},
      {"by_id", Req{{seed["s2"].asString()}, {}, 0, ""}},
      {"by_vpc", Req{{}, {{"vpc-id", {seed["vpc"].asString()}}}, 0, ""}},
      {"by_vpc_and_zones",
       Req{{},
           {{"vpc-id", {seed["vpc"].asString()}},
            {"availability-zone", {"us-east-1a", "us-east-1c"}}},
           0,
           ""}},
      {"missing", Req{{"subnet-0123456789abcdef0"}, {}, 0, ""}},
  };
  EC2::EC2Client ec2(keys_, config_);
  for (const auto& [name, request] : cases) {
    // The row keys are the names the script uses in its own `rows`; a key spelled differently here
    // would read as null in CompareRows and fail.
    const Json::Value ours = RowsOf(ec2.DescribeSubnets(request), [](const auto& r) {
      Json::Value rows(Json::arrayValue);
      for (const auto& s : r.Subnets) {
        Json::Value row;
        row["id"] = s.SubnetId;
        row["vpc"] = s.VpcId;
        row["cidr"] = s.CidrBlock;
        row["az"] = s.AvailabilityZone;
        rows.append(row);
      }
      return rows;
    });
    CompareRows(name, ours, theirs["cases"][name]);
  }
  // Two empty lists would also agree, so this makes sure that the filter really found both seeded
  // subnets.
  EXPECT_EQ(theirs["cases"]["by_vpc"].size(), 2u);
}

// The three volumes differ so that optional fields are seen both present and absent: v1 has
// throughput and two tags, v2 is encrypted with a key and attached, v3 has no tags and no
// attachment. boto3 leaves absent fields out of its dictionaries; the defaults given to get() are
// the values our structs must hold for them, such as "" for a snapshot and 0 for throughput.
constexpr char kVolumesPeer[] = R"PY(
ec2 = client("ec2")
key = client("kms").create_key()["KeyMetadata"]["Arn"]
def tags(*pairs):
    return [{"ResourceType": "volume", "Tags": [{"Key": k, "Value": v} for k, v in pairs]}]
v1 = ec2.create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp3", Iops=4000,
                       Throughput=250, TagSpecifications=tags(("Name", "data-1"), ("cluster", "c7")))["VolumeId"]
v2 = ec2.create_volume(AvailabilityZone="us-east-1a", Size=20, VolumeType="io1", Iops=1000,
                       Encrypted=True, KmsKeyId=key, TagSpecifications=tags(("cluster", "c7")))["VolumeId"]
v3 = ec2.create_volume(AvailabilityZone="us-east-1b", Size=1, VolumeType="st1")["VolumeId"]
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
inst = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1,
                         Placement={"AvailabilityZone": "us-east-1a"})["Instances"][0]["InstanceId"]
ec2.attach_volume(VolumeId=v2, InstanceId=inst, Device="/dev/sdf")
def rows(r):
    return sorted([{
        "id": v["VolumeId"], "snapshot": v.get("SnapshotId", ""),
        "encrypted": v.get("Encrypted", False), "kms": v.get("KmsKeyId", ""),
        "created": ts(v["CreateTime"]), "state": v["State"], "size": v["Size"],
        "type": v.get("VolumeType", ""), "iops": v.get("Iops", 0),
        "throughput": v.get("Throughput", 0),
        "attachments": [{"device": a["Device"], "instance": a["InstanceId"],
                         "delete": a.get("DeleteOnTermination", False),
                         "attached": ts(a["AttachTime"])} for a in v.get("Attachments", [])],
        "tags": sorted([[t["Key"], t["Value"]] for t in v.get("Tags", [])]),
    } for v in r["Volumes"]], key=lambda v: v["id"])
d = ec2.describe_volumes
out({"seed": {"v1": v1, "v2": v2, "inst": inst}, "cases": {
    "all": guarded(lambda: d(), rows),
    "by_ids": guarded(lambda: d(VolumeIds=[v1, v2]), rows),
    "by_tag": guarded(lambda: d(Filters=[{"Name": "tag:cluster", "Values": ["c7"]}]), rows),
    "by_attachment": guarded(lambda: d(Filters=[{"Name": "attachment.instance-id", "Values": [inst]}]), rows),
    "missing": guarded(lambda: d(VolumeIds=["vol-0123456789abcdef0"]), rows),
}})
)PY";

// Beyond plain fields this covers nested lists and times. The "missing" case asks for an id that
// was not created and compares the error codes.
TEST_F(MotoQueryConformanceTest, DescribeVolumesAgreesWithBoto3) {
  Json::Value theirs;
  MOTO_PEER_OR_SKIP(kVolumesPeer, Json::Value(), &theirs);
  const Json::Value& seed = theirs["seed"];
  using Req = EC2::DescribeVolumesRequest;
  const std::vector<std::pair<std::string, Req>> cases = {
      {"all", Req{}},
      {"by_ids", Req{{seed["v1"].asString(), seed["v2"].asString()}, {}, 0, ""}},
      {"by_tag", Req{{}, {{"tag:cluster", {"c7"}}}, 0, ""}},
      {"by_attachment", Req{{}, {{"attachment.instance-id", {seed["inst"].asString()}}}, 0, ""}},
      {"missing", Req{{"vol-0123456789abcdef0"}, {}, 0, ""}},
  };
  EC2::EC2Client ec2(keys_, config_);
  for (const auto& [name, request] : cases) {
    const Json::Value ours = RowsOf(ec2.DescribeVolumes(request), [](const auto& r) {
      Json::Value rows(Json::arrayValue);
      for (const auto& v : r.Volumes) {
        Json::Value row;
        row["id"] = v.VolumeId;
        row["snapshot"] = v.SnapshotId;
        row["encrypted"] = v.Encrypted;
        row["kms"] = v.KmsKeyId;
        // Keeps "2024-05-06T07:08:09" of a time such as "2024-05-06T07:08:09.000Z": 19 characters,
        // the form the prelude's ts() prints. Fractions and the zone mark are not compared. An
        // empty time stays empty, as substr from 0 is valid on an empty string.
        row["created"] = v.CreateTime.substr(0, 19);
        row["state"] = v.State;
        row["size"] = v.Size;
        row["type"] = v.VolumeType;
        row["iops"] = v.Iops;
        row["throughput"] = v.Throughput;
        // Set even when the loop adds nothing: the script sends [] for a volume without
        // attachments, and an unset member would be written as null.
        row["attachments"] = Json::Value(Json::arrayValue);
        // Attachments are not sorted on either side, so their order in the reply is compared as
        // well.
        for (const auto& a : v.Attachments) {
          Json::Value at;
          at["device"] = a.Device;
          at["instance"] = a.InstanceId;
          at["delete"] = a.DeleteOnTermination;
          at["attached"] = a.AttachTime.substr(0, 19);
          row["attachments"].append(at);
        }
        // Sorted on a copy, as the result is const. The script sorts its [key, value] lists too,
        // so the order of tags in the reply does not matter.
        auto tags = v.Tags;
        std::sort(tags.begin(), tags.end());
        row["tags"] = Json::Value(Json::arrayValue);
        for (const auto& [k, val] : tags) {
          Json::Value t(Json::arrayValue);
          t.append(k);
          t.append(val);
          row["tags"].append(t);
        }
        rows.append(row);
      }
      return rows;
    });
    CompareRows(name, ours, theirs["cases"][name]);
  }
  // v1 and v2 carry cluster=c7; v3 has no tags and must stay out.
  EXPECT_EQ(theirs["cases"]["by_tag"].size(), 2u);
  EXPECT_EQ(theirs["cases"]["by_attachment"].size(), 2u);  // its root volume too
}

// The description "web & <tier> nodes" holds characters that XML must escape, so it matches only
// if our reader turns the entities back. The name "Web-Tier" is also asked for as "web-tier", to
// compare how the filter treats case.
constexpr char kGroupsPeer[] = R"PY(
ec2 = client("ec2")
vpc = ec2.create_vpc(CidrBlock="10.60.0.0/16")["Vpc"]["VpcId"]
g1 = ec2.create_security_group(GroupName="Web-Tier", Description="web & <tier> nodes", VpcId=vpc)["GroupId"]
g2 = ec2.create_security_group(GroupName="db", Description="db", VpcId=vpc)["GroupId"]
def rows(r):
    return sorted([{"id": g["GroupId"], "name": g["GroupName"], "vpc": g.get("VpcId", ""),
                    "description": g["Description"]} for g in r["SecurityGroups"]],
                  key=lambda g: g["id"])
d = ec2.describe_security_groups
out({"seed": {"vpc": vpc, "g1": g1, "g2": g2}, "cases": {
    "all": guarded(lambda: d(), rows),
    "by_id": guarded(lambda: d(GroupIds=[g1]), rows),
    "by_name": guarded(lambda: d(Filters=[{"Name": "group-name", "Values": ["Web-Tier"]}]), rows),
    "by_name_other_case": guarded(lambda: d(Filters=[{"Name": "group-name", "Values": ["web-tier"]}]), rows),
    "by_vpc": guarded(lambda: d(Filters=[{"Name": "vpc-id", "Values": [vpc]}]), rows),
    "missing": guarded(lambda: d(GroupIds=["sg-0123456789abcdef0"]), rows),
}})
)PY";

// For "by_name_other_case" no count is laid down: whatever moto answers, both sides must show it
// alike. The same holds for "all", which may list groups the script did not create.
TEST_F(MotoQueryConformanceTest, DescribeSecurityGroupsAgreesWithBoto3) {
  Json::Value theirs;
  MOTO_PEER_OR_SKIP(kGroupsPeer, Json::Value(), &theirs);
  const Json::Value& seed = theirs["seed"];
  using Req = EC2::DescribeSecurityGroupsRequest;
  const std::vector<std::pair<std::string, Req>> cases = {
      {"all", Req{}},
      {"by_id", Req{{seed["g1"].asString()}, {}, 0, ""}},
      {"by_name", Req{{}, {{"group-name", {"Web-Tier"}}}, 0, ""}},
      {"by_name_other_case", Req{{}, {{"group-name", {"web-tier"}}}, 0, ""}},
      {"by_vpc", Req{{}, {{"vpc-id", {seed["vpc"].asString()}}}, 0, ""}},
      {"missing", Req{{"sg-0123456789abcdef0"}, {}, 0, ""}},
  };
  EC2::EC2Client ec2(keys_, config_);
  for (const auto& [name, request] : cases) {
    const Json::Value ours = RowsOf(ec2.DescribeSecurityGroups(request), [](const auto& r) {
      Json::Value rows(Json::arrayValue);
      for (const auto& g : r.SecurityGroups) {
        Json::Value row;
        row["id"] = g.GroupId;
        row["name"] = g.GroupName;
        row["vpc"] = g.VpcId;
        row["description"] = g.Description;
        rows.append(row);
      }
      return rows;
    });
    CompareRows(name, ours, theirs["cases"][name]);
  }
  // Shows that the name filter was sent and applied: without it the reply would hold "db" as well,
  // and a lone empty list would not do either.
  EXPECT_EQ(theirs["cases"]["by_name"].size(), 1u);
}

// ---------------------------------------------------------------- IAM

// Each case's pages, read the same way on both sides: boto3's reply is
// flattened into our layer's form (a listing's entries; the other fields,
// a nested record's as "Record.Field"), and both follow the marker.
constexpr char kIamPeer[] = R"PY(
iam = client("iam")
doc = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": ["s3:GetObject", "ec2:Describe*"],
     "Resource": "arn:aws:s3:::bkt/a b+c%d&e=f"}]})
iam.create_user(UserName="ada", Path="/eng/")
for g in ["admins", "readers", "z-empty"]:
    iam.create_group(GroupName=g)
for g in ["admins", "readers"]:
    iam.add_user_to_group(GroupName=g, UserName="ada")
# moto writes a policy version's document unencoded (the cloud encodes it):
# no '%' in it, so that both read the same.
managed = doc.replace("%d", "d")
arn = iam.create_policy(PolicyName="ops-read", Path="/svc/", PolicyDocument=managed)["Policy"]["Arn"]
iam.create_policy_version(PolicyArn=arn, PolicyDocument=managed.replace("GetObject", "PutObject"),
                          SetAsDefault=True)
# moto_server loads no managed policies of the cloud's own unless told to.
admin = iam.create_policy(PolicyName="AdministratorAccess", PolicyDocument=json.dumps({
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}))["Policy"]["Arn"]
iam.attach_group_policy(GroupName="admins", PolicyArn=admin)
iam.attach_group_policy(GroupName="admins", PolicyArn=arn)
iam.attach_user_policy(UserName="ada", PolicyArn=arn)
iam.attach_user_policy(UserName="ada", PolicyArn=admin)
for n in ["p-one", "p-two", "p-three"]:
    iam.put_user_policy(UserName="ada", PolicyName=n, PolicyDocument=doc.replace("bkt", n))
def scalar(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if hasattr(v, "strftime"):
        return ts(v)
    if isinstance(v, (dict, list)):
        return json.dumps(v) if v else ""
    return str(v)
def flat(r):
    res = {"members": [], "fields": {}}
    for k, v in r.items():
        if isinstance(v, list):
            res["members"] = [{kk: scalar(vv) for kk, vv in m.items()} if isinstance(m, dict)
                              else {"": m} for m in v]
        elif isinstance(v, dict) and k != "PolicyDocument":
            for kk, vv in v.items():
                res["fields"][k + "." + kk] = scalar(vv)
        else:
            res["fields"][k] = scalar(v)
    return res
cases = {}
for c in json.load(open(sys.argv[2])):
    call = getattr(iam, re.sub(r"(?<!^)(?=[A-Z])", "_", c["action"]).lower())
    params = {k: int(v) if k == "MaxItems" else v for k, v in c["params"]}
    pages = []
    while len(pages) < 10:
        try:
            r = call(**params)
        except ClientError as e:
            pages.append({"error": e.response["Error"]["Code"]})
            break
        r.pop("ResponseMetadata", None)
        truncated = r.pop("IsTruncated", False)
        marker = r.pop("Marker", "")
        pages.append(flat(r))
        if not truncated:
            break
        params["Marker"] = marker
    cases[c["name"]] = pages
out(cases)
)PY";

TEST_F(MotoQueryConformanceTest, IamListingsAgreeWithBoto3) {
  // The script does not hand this ARN back, so it is spelled out: moto's default account number,
  // then the Path "/svc/" and the name "ops-read" the script creates. A change to either in the
  // script has to be made here too.
  const std::string arn = "arn:aws:iam::123456789012:policy/svc/ops-read";
  // One request drives both sides: it is written into the script's input and also sent by our
  // client. The name is the key under which the script returns that case's pages.
  struct Case {
    std::string name;
    IAM::IamRequest request;
  };
  const std::vector<Case> cases = {
      {"groups", {"ListGroupsForUser", {{"UserName", "ada"}}}},
      {"groups_paged", {"ListGroupsForUser", {{"UserName", "ada"}, {"MaxItems", "1"}}}},
      {"group_policies", {"ListAttachedGroupPolicies", {{"GroupName", "admins"}}}},
      {"group_policies_none", {"ListAttachedGroupPolicies", {{"GroupName", "z-empty"}}}},
      {"group_policies_no_group", {"ListAttachedGroupPolicies", {{"GroupName", "nobody"}}}},
      {"user_policies", {"ListUserPolicies", {{"UserName", "ada"}}}},
      {"user_policies_paged", {"ListUserPolicies", {{"UserName", "ada"}, {"MaxItems", "2"}}}},
      {"user_policy", {"GetUserPolicy", {{"UserName", "ada"}, {"PolicyName", "p-two"}}}},
      {"user_policy_missing", {"GetUserPolicy", {{"UserName", "ada"}, {"PolicyName", "p-nine"}}}},
      {"attached_user", {"ListAttachedUserPolicies", {{"UserName", "ada"}}}},
      {"attached_user_paged",
       {"ListAttachedUserPolicies", {{"UserName", "ada"}, {"MaxItems", "1"}}}},
      {"policy", {"GetPolicy", {{"PolicyArn", arn}}}},
      {"policy_missing", {"GetPolicy", {{"PolicyArn", arn + "-gone"}}}},
      {"policy_v1", {"GetPolicyVersion", {{"PolicyArn", arn}, {"VersionId", "v1"}}}},
      {"policy_v2", {"GetPolicyVersion", {{"PolicyArn", arn}, {"VersionId", "v2"}}}},
      {"user", {"GetUser", {{"UserName", "ada"}}}},
      {"user_missing", {"GetUser", {{"UserName", "grace"}}}},
  };
  // Parameters travel as [name, value] pairs, which the script unpacks into keyword arguments. It
  // turns "ListGroupsForUser" into boto3's list_groups_for_user, and MaxItems into an int because
  // boto3 rejects a string there; our side sends the text "1".
  Json::Value input(Json::arrayValue);
  for (const auto& c : cases) {
    Json::Value entry;
    entry["name"] = c.name;
    entry["action"] = c.request.Action;
    entry["params"] = Json::Value(Json::arrayValue);
    for (const auto& [k, v] : c.request.Params) {
      Json::Value pair(Json::arrayValue);
      pair.append(k);
      pair.append(v);
      entry["params"].append(pair);
    }
    input.append(entry);
  }
  Json::Value theirs;
  MOTO_PEER_OR_SKIP(kIamPeer, input, &theirs);

  // Their documents are parsed JSON, ours the decoded text; times to the
  // second.
  const auto same = [](const std::string& what, const std::string& key, const std::string& ours,
                       const std::string& their) {
    // Matches both "PolicyDocument" and the nested "PolicyVersion.Document". boto3 has already
    // parsed these, so our text is decoded, both are parsed, and Text writes them alike; spacing
    // and member order then do not count. The ASSERTs leave only this lambda, not the test.
    if (key.ends_with("Document")) {
      std::string decoded;
      ASSERT_TRUE(IAM::DecodePolicyDocument(ours, &decoded)) << what << " ." << key;
      Json::Value a, b;
      ASSERT_TRUE(velantra::JsonUtil::ConvertStringToJSON(decoded, &a)) << what << " " << decoded;
      ASSERT_TRUE(velantra::JsonUtil::ConvertStringToJSON(their, &b)) << what << " " << their;
      EXPECT_EQ(Text(a), Text(b)) << what << " ." << key;
    } else if (key.ends_with("Date")) {
      // Our first 19 characters, up to the seconds, against what ts() printed. This covers names
      // such as "CreateDate", alone or after a record's name.
      EXPECT_EQ(ours.substr(0, 19), their) << what << " ." << key;
    } else {
      EXPECT_EQ(ours, their) << what << " ." << key;
    }
  };
  IAM::IAMClient iam(keys_, config_);
  for (const auto& c : cases) {
    const Json::Value& their_pages = theirs[c.name];
    // A copy, because following the pages changes the parameters.
    IAM::IamRequest request = c.request;
    // boto3's pages set the bound, so a marker of ours that never ended could not loop for ever;
    // the IsTruncated check below reports it instead.
    for (Json::ArrayIndex page = 0; page < their_pages.size(); ++page) {
      const std::string what = c.name + " page " + std::to_string(page);
      const Json::Value& their = their_pages[page];
      const auto outcome = iam.Call(request);
      // The script ends a case at its first error, so an error page is the last one and there is
      // nothing left to follow.
      if (their.isMember("error")) {
        ASSERT_FALSE(outcome.IsSuccess()) << what;
        EXPECT_EQ(outcome.GetError().GetExceptionName(), their["error"].asString()) << what;
        break;
      }
      ASSERT_TRUE(outcome.IsSuccess()) << what << ": " << outcome.GetError().ToString();
      const IAM::IamResult& ours = outcome.GetResult();
      // Top-level values come under their own name, those of a nested record as, say, "User.Path".
      // Only the fields boto3 gave are looked up on our side.
      for (const auto& key : their["fields"].getMemberNames()) {
        same(what, key, ours.Field(key), their["fields"][key].asString());
      }
      // An ASSERT, because the loop below indexes our members with boto3's count.
      ASSERT_EQ(ours.Members.size(), their["members"].size()) << what;
      for (Json::ArrayIndex i = 0; i < their["members"].size(); ++i) {
        const Json::Value& member = their["members"][i];
        // A member that is a plain string, such as a policy name, is stored under the empty key:
        // {"": "p-one"}. A key our side lacks is read as "", which is also what the script sends
        // for an empty list or record.
        for (const auto& key : member.getMemberNames()) {
          const auto it = ours.Members[i].find(key);
          same(what + " #" + std::to_string(i), key,
               it == ours.Members[i].end() ? "" : it->second, member[key].asString());
        }
      }
      // Both sides read the same number of pages.
      EXPECT_EQ(ours.IsTruncated, page + 1 < their_pages.size()) << what;
      if (!ours.IsTruncated) break;
      // The old marker is taken out before the new one goes in; otherwise the third page would be
      // asked for with two Marker parameters. Our own marker is followed, not boto3's, so this
      // also tests that we read it correctly.
      std::erase_if(request.Params, [](const auto& p) { return p.first == "Marker"; });
      request.Params.emplace_back("Marker", ours.Marker);
    }
  }
  // ada has two attached policies and MaxItems is 1, so at least two pages must come back. With a
  // single page the marker code above would not have run.
  EXPECT_GE(theirs["attached_user_paged"].size(), 2u);
  // ada is in "admins" and "readers" but not in "z-empty".
  EXPECT_EQ(theirs["groups"][0]["members"].size(), 2u);
}

// ---------------------------------------------------------------- S3

// Seeds the bucket, or reads back what our layer wrote.
constexpr char kS3Peer[] = R"PY(
s3 = client("s3")
step = json.load(open(sys.argv[2]))
if step["step"] == "seed":
    s3.create_bucket(Bucket=step["bucket"])
    s3.put_object(Bucket=step["bucket"], Key="keep", Body=b"kept")
    out({})
else:
    def read(key):
        try:
            o = s3.get_object(Bucket=step["bucket"], Key=key)
            return {"body": o["Body"].read().hex(), "etag": o["ETag"]}
        except ClientError as e:
            return {"error": e.response["Error"]["Code"]}
    def code(call):
        try:
            call()
            return ""
        except ClientError as e:
            return e.response["Error"]["Code"]
    out({"objects": {k: read(k) for k in step["keys"]},
         "listed": sorted(o["Key"] for o in s3.list_objects_v2(Bucket=step["bucket"]).get("Contents", [])),
         "put_gone": code(lambda: s3.put_object(Bucket=step["gone"], Key="k", Body=b"x")),
         "delete_gone": code(lambda: s3.delete_object(Bucket=step["gone"], Key="k"))})
)PY";

// Runs the other way round from the listing tests: our client writes and boto3 reads back. The
// script is therefore run twice against the same server, first to create the bucket, then to
// report what is stored there.
TEST_F(MotoQueryConformanceTest, S3PutAndDeleteAgreeWithBoto3) {
  Json::Value step;
  step["step"] = "seed";
  step["bucket"] = kBucket;
  step["gone"] = kGoneBucket;
  Json::Value seeded;
  MOTO_PEER_OR_SKIP(kS3Peer, step, &seeded);

  S3::S3Client s3(keys_, config_);
  // Gives a call a new stream, since sending a body uses up the one it is read from.
  const auto put = [&](const std::string& bucket, const std::string& key,
                       const std::string& body) {
    return s3.PutObject({bucket, key, std::make_shared<std::stringstream>(body)});
  };
  static constexpr char kBinary[] = "line one\n\0\xff + end %2F";
  // The length is passed because the text holds a NUL: the plain constructor would stop after the
  // 9 bytes of "line one\n". sizeof counts 22 with the closing NUL, so 21 bytes are sent, among
  // them 0xff, which is not valid UTF-8.
  const std::string binary(kBinary, sizeof(kBinary) - 1);
  // The second key has a space, '+', '=' and '&', which must be encoded alike in the URL and in
  // the signed request; its slash stays a separator. "empty" covers a body of zero length, and
  // "doomed" is there only to be deleted.
  const std::vector<std::pair<std::string, std::string>> objects = {
      {"plain.txt", "hello"},
      {"dir/a b+c=d&e.bin", binary},
      {"empty", ""},
      {"doomed", "soon gone"},
  };
  std::map<std::string, std::string> etags;
  for (const auto& [key, body] : objects) {
    const auto outcome = put(kBucket, key, body);
    // Stops the test at once, as the checks further down assume that these objects were stored.
    ASSERT_TRUE(outcome.IsSuccess()) << key << ": " << outcome.GetError().ToString();
    etags[key] = outcome.GetResult().ETag;
  }
  const auto deleted = s3.DeleteObject({kBucket, "doomed"});
  EXPECT_TRUE(deleted.IsSuccess()) << deleted.GetError().ToString();
  // S3 answers a delete of an absent key with success, so this must not come back as an error.
  const auto never_there = s3.DeleteObject({kBucket, "never-there"});
  EXPECT_TRUE(never_there.IsSuccess()) << never_there.GetError().ToString();
  // Kept and judged only after the second script run, which makes the same two calls through boto3
  // and returns their codes.
  const auto put_gone = put(kGoneBucket, "k", "x");
  const auto delete_gone = s3.DeleteObject({kGoneBucket, "k"});

  // `step` still holds the bucket names from the seed run; only the kind of step and the keys to
  // read are new.
  step["step"] = "check";
  step["keys"] = Json::Value(Json::arrayValue);
  for (const auto& [key, body] : objects) step["keys"].append(key);
  Json::Value theirs;
  MOTO_PEER_OR_SKIP(kS3Peer, step, &theirs);
  for (const auto& [key, body] : objects) {
    const Json::Value& their = theirs["objects"][key];
    // Asks the server whether the object is gone; the successful delete reply alone would not show
    // that.
    if (key == "doomed") {
      EXPECT_EQ(their["error"].asString(), "NoSuchKey");
      continue;
    }
    std::string hex;
    // Raw bytes cannot travel in JSON, so the script sends bodies as hex and ours is written the
    // same way. The loop variable is unsigned so that 0xff gives the digits 15 and 15, "ff"; as a
    // negative char the shift would index before the table. '\n' is 10 and gives "0a".
    for (unsigned char c : body) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    EXPECT_EQ(their["body"].asString(), hex) << key;
    // Compared as it stands, including the quotes that boto3 leaves around an ETag.
    EXPECT_EQ(etags[key], their["etag"].asString()) << key;
  }
  Json::Value listed(Json::arrayValue);
  // In the script's sorted order. "keep" comes from the seed step and shows that our deletes left
  // it alone; "doomed" and "never-there" must not be listed.
  for (const char* key : {"dir/a b+c=d&e.bin", "empty", "keep", "plain.txt"}) listed.append(key);
  EXPECT_EQ(Text(theirs["listed"]), Text(listed));
  // Guards the GetError call on the next line, which makes sense only for a failed outcome.
  ASSERT_FALSE(put_gone.IsSuccess());
  EXPECT_EQ(put_gone.GetError().GetExceptionName(), theirs["put_gone"].asString());
  // The script returns "" for a call that went through, so first success is compared with success,
  // and the code only when our call failed.
  EXPECT_EQ(delete_gone.IsSuccess(), theirs["delete_gone"].asString().empty());
  if (!delete_gone.IsSuccess()) {
    EXPECT_EQ(delete_gone.GetError().GetExceptionName(), theirs["delete_gone"].asString());
  }
}

// ---------------------------------------------------------------- KMS

constexpr char kKmsPeer[] = R"PY(
kms = client("kms")
k1 = kms.create_key()["KeyMetadata"]["KeyId"]
k2 = kms.create_key()["KeyMetadata"]["KeyId"]
for name, key in [("alias/a1", k1), ("alias/a2", k1), ("alias/team/b", k2)]:
    kms.create_alias(AliasName=name, TargetKeyId=key)
def pages(**params):
    got = []
    while len(got) < 50:
        try:
            r = kms.list_aliases(**params)
        except ClientError as e:
            got.append({"error": e.response["Error"]["Code"]})
            break
        got.append({"rows": [{"id": a["AliasName"], "arn": a.get("AliasArn", ""),
                              "target": a.get("TargetKeyId", "")} for a in r["Aliases"]],
                    "truncated": r.get("Truncated", False)})
        if not r.get("Truncated"):
            break
        params["Marker"] = r["NextMarker"]
    return got
out({"seed": {"k1": k1, "k2": k2}, "cases": {
    "all": pages(), "by_key": pages(KeyId=k1), "paged": pages(Limit=2),
    "missing_key": pages(KeyId="0123abcd-0000-0000-0000-000000000000")}})
)PY";

// Walks each case page by page on both sides and compares a page's rows, its truncation mark and
// any error code.
TEST_F(MotoQueryConformanceTest, KmsListAliasesAgreesWithBoto3) {
  Json::Value theirs;
  MOTO_PEER_OR_SKIP(kKmsPeer, Json::Value(), &theirs);
  const Json::Value& seed = theirs["seed"];
  using Req = KMS::ListAliasesRequest;
  const std::vector<std::pair<std::string, Req>> cases = {
      {"all", Req{}},
      {"by_key", Req{seed["k1"].asString(), "", 0}},
      {"paged", Req{"", "", 2}},
      {"missing_key", Req{"0123abcd-0000-0000-0000-000000000000", "", 0}},
  };
  KMS::KMSClient kms(keys_, config_);
  for (const auto& [name, first] : cases) {
    const Json::Value& their_pages = theirs["cases"][name];
    Req request = first;
    for (Json::ArrayIndex page = 0; page < their_pages.size(); ++page) {
      const std::string what = name + " page " + std::to_string(page);
      const auto outcome = kms.ListAliases(request);
      // Rows in the reply's order: the order of pages is the service's.
      Json::Value ours;
      // Takes one of the two shapes CompareRows knows. The array is created before the loop so
      // that a page without aliases is [] and not null, which would fail the array check.
      if (outcome.IsSuccess()) {
        ours = Json::Value(Json::arrayValue);
        for (const auto& a : outcome.GetResult().Aliases) {
          Json::Value row;
          row["id"] = a.AliasName;
          row["arn"] = a.AliasArn;
          row["target"] = a.TargetKeyId;
          ours.append(row);
        }
      } else {
        ours["error"] = outcome.GetError().GetExceptionName();
      }
      const Json::Value& their = their_pages[page];
      // A page from the script is either the error object itself or a record with "rows" and
      // "truncated"; only the rows are handed on, as the mark is compared separately below.
      CompareRows(what, ours, their.isMember("error") ? their : their["rows"]);
      // The error has been compared by now, and a failed outcome has no result to read a mark or
      // marker from.
      if (!outcome.IsSuccess()) break;
      EXPECT_EQ(outcome.GetResult().Truncated, their["truncated"].asBool()) << what;
      if (!outcome.GetResult().Truncated) break;
      // The marker is a field of its own here, so assigning replaces the old one; nothing has to
      // be removed first as in the IAM parameter list.
      request.Marker = outcome.GetResult().NextMarker;
    }
  }
  // moto gives every alias at once whatever the Limit; the pages, if any,
  // are still followed the same way on both sides.
  EXPECT_EQ(theirs["cases"]["by_key"][0]["rows"].size(), 2u);
}

// ------------------------------------------------- EC2 DescribeInstances

constexpr char kInstancesPeer[] = R"PY(
ec2 = client("ec2")
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
vpc = ec2.create_vpc(CidrBlock="10.70.0.0/16")["Vpc"]["VpcId"]
subnet = ec2.create_subnet(VpcId=vpc, CidrBlock="10.70.1.0/24", AvailabilityZone="us-east-1a")["Subnet"]["SubnetId"]
def tags(*pairs):
    return [{"ResourceType": "instance", "Tags": [{"Key": k, "Value": v} for k, v in pairs]}]
ids = []
for i in range(7):
    r = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, SubnetId=subnet,
                          InstanceType="m5.xlarge" if i % 2 else "t3.small",
                          PrivateIpAddress="10.70.1.%d" % (20 + i),
                          TagSpecifications=tags(("Name", "node-%d" % i), ("cluster", "c%d" % (i % 2))))
    ids.append(r["Instances"][0]["InstanceId"])
ec2.stop_instances(InstanceIds=[ids[3]])
def rows(r):
    out_rows = []
    for res in r["Reservations"]:
        for i in res["Instances"]:
            out_rows.append({
                "id": i["InstanceId"], "image": i["ImageId"], "type": i["InstanceType"],
                "state": i["State"]["Name"], "ip": i.get("PrivateIpAddress", ""),
                "subnet": i.get("SubnetId", ""), "vpc": i.get("VpcId", ""),
                "az": i["Placement"]["AvailabilityZone"], "tenancy": i["Placement"].get("Tenancy", ""),
                "launched": ts(i["LaunchTime"]), "arch": i.get("Architecture", ""),
                "virt": i.get("VirtualizationType", ""), "root": i.get("RootDeviceName", ""),
                "groups": [g["GroupId"] for g in i.get("SecurityGroups", [])],
                "volumes": [b["Ebs"]["VolumeId"] for b in i.get("BlockDeviceMappings", [])],
                "nics": [[n["NetworkInterfaceId"], n["Attachment"]["DeviceIndex"],
                          [[a["PrivateIpAddress"], a["Primary"]] for a in n["PrivateIpAddresses"]]]
                         for n in i.get("NetworkInterfaces", [])],
                "tags": sorted([[t["Key"], t["Value"]] for t in i.get("Tags", [])]),
                "monitoring": i["Monitoring"]["State"], "ebs_optimized": i.get("EbsOptimized", False),
            })
    return sorted(out_rows, key=lambda x: x["id"])
def pages(**kw):
    found, token, n = {"Reservations": []}, None, 0
    while True:
        args = dict(kw, MaxResults=5)
        if token: args["NextToken"] = token
        r = ec2.describe_instances(**args)
        found["Reservations"] += r["Reservations"]
        n += 1
        token = r.get("NextToken")
        if not token: return found
d = ec2.describe_instances
out({"seed": {"ids": ids, "subnet": subnet}, "cases": {
    "paged": guarded(lambda: pages(Filters=[{"Name": "subnet-id", "Values": [subnet]}]), rows),
    "by_ids": guarded(lambda: d(InstanceIds=[ids[1], ids[3]]), rows),
    "by_ip": guarded(lambda: d(Filters=[{"Name": "private-ip-address", "Values": ["10.70.1.22"]}]), rows),
    "by_tag": guarded(lambda: d(Filters=[{"Name": "tag:cluster", "Values": ["c1"]},
                                         {"Name": "subnet-id", "Values": [subnet]}]), rows),
    "missing": guarded(lambda: d(InstanceIds=["i-0123456789abcdef0"]), rows),
}})
)PY";

// Compares one listing collected over several pages, then single calls by id, address and tag. The
// seeded instances alternate between two types and two cluster tags, and one is stopped, so that
// the rows do not all look alike.
TEST_F(MotoQueryConformanceTest, DescribeInstancesAgreesWithBoto3) {
  Json::Value theirs;
  MOTO_PEER_OR_SKIP(kInstancesPeer, Json::Value(), &theirs);
  const Json::Value& seed = theirs["seed"];
  const std::string subnet = seed["subnet"].asString();
  using Req = EC2::DescribeInstancesRequest;
  EC2::EC2Client ec2(keys_, config_);
  // Shared by the collected pages and the single calls. It flattens the instances out of their
  // reservations, as the script does, so how they were grouped is not compared.
  const auto rows = [](const EC2::DescribeInstancesResult& r) {
    Json::Value out(Json::arrayValue);
    for (const auto& res : r.Reservations) {
      for (const auto& i : res.Instances) {
        Json::Value row;
        row["id"] = i.InstanceId;
        row["image"] = i.ImageId;
        row["type"] = i.InstanceType;
        row["state"] = i.State;
        row["ip"] = i.PrivateIpAddress;
        row["subnet"] = i.SubnetId;
        row["vpc"] = i.VpcId;
        row["az"] = i.AvailabilityZone;
        row["tenancy"] = i.Tenancy;
        row["launched"] = i.LaunchTime.substr(0, 19);
        row["arch"] = i.Architecture;
        row["virt"] = i.VirtualizationType;
        row["root"] = i.RootDeviceName;
        // List members start as empty arrays, since the script sends [] where an instance has
        // none; groups, volumes and interfaces then keep the reply's order on both sides.
        row["groups"] = Json::Value(Json::arrayValue);
        for (const auto& g : i.SecurityGroupIds) row["groups"].append(g);
        row["volumes"] = Json::Value(Json::arrayValue);
        for (const auto& b : i.BlockDeviceMappings) row["volumes"].append(b.VolumeId);
        row["nics"] = Json::Value(Json::arrayValue);
        for (const auto& n : i.NetworkInterfaces) {
          // Built to the script's shape of nested lists: interface id, device index, then
          // [address, primary] pairs. Position carries the meaning here, so the order of the
          // appends must match the script's.
          Json::Value nic(Json::arrayValue);
          nic.append(n.NetworkInterfaceId);
          nic.append(n.DeviceIndex);
          Json::Value ips(Json::arrayValue);
          for (const auto& a : n.PrivateIpAddresses) {
            Json::Value ip(Json::arrayValue);
            ip.append(a.PrivateIpAddress);
            ip.append(a.Primary);
            ips.append(ip);
          }
          nic.append(ips);
          row["nics"].append(nic);
        }
        auto tags = i.Tags;
        std::sort(tags.begin(), tags.end());
        row["tags"] = Json::Value(Json::arrayValue);
        for (const auto& [k, v] : tags) {
          Json::Value t(Json::arrayValue);
          t.append(k);
          t.append(v);
          row["tags"].append(t);
        }
        row["monitoring"] = i.MonitoringState;
        row["ebs_optimized"] = i.EbsOptimized;
        out.append(row);
      }
    }
    return out;
  };
  // Our pages, followed the way the instance listing follows them.
  EC2::DescribeInstancesResult paged;
  int page_count = 0;
  // The first request has an empty token, and later ones the token of the page before. The loop
  // ends when a reply brings none, so the token must be replaced after each page. The reservations
  // are gathered into one result, as the script's pages() does.
  for (std::string token;;) {
    const auto page = ec2.DescribeInstances(Req{{}, {{"subnet-id", {subnet}}}, 5, token});
    ASSERT_TRUE(page.IsSuccess()) << page.GetError().GetMessage();
    ++page_count;
    for (const auto& r : page.GetResult().Reservations) paged.Reservations.push_back(r);
    token = page.GetResult().NextToken;
    if (token.empty()) break;
  }
  // Seven instances at five to a page make pages of 5 and 2. A token that was not read would end
  // the loop after one page.
  EXPECT_EQ(page_count, 2);
  // Sorted here because this result was put together by hand and did not pass through RowsOf.
  CompareRows("paged", Sorted(rows(paged)), theirs["cases"]["paged"]);
  const std::vector<std::pair<std::string, Req>> cases = {
      {"by_ids", Req{{seed["ids"][1].asString(), seed["ids"][3].asString()}, {}, 0, ""}},
      {"by_ip", Req{{}, {{"private-ip-address", {"10.70.1.22"}}}, 0, ""}},
      {"by_tag", Req{{}, {{"tag:cluster", {"c1"}}, {"subnet-id", {subnet}}}, 0, ""}},
      {"missing", Req{{"i-0123456789abcdef0"}, {}, 0, ""}},
  };
  for (const auto& [name, request] : cases) {
    CompareRows(name, RowsOf(ec2.DescribeInstances(request), rows), theirs["cases"][name]);
  }
  // All seven seeded instances, so neither page was lost on boto3's side either.
  EXPECT_EQ(theirs["cases"]["paged"].size(), 7u);
  // The tag is "c%d" of i % 2, so c1 is on the instances 1, 3 and 5.
  EXPECT_EQ(theirs["cases"]["by_tag"].size(), 3u);
}

}  // namespace
}  // namespace Aws
