#include "kavix/cloud/connectors/aws/ops/validate_cluster_firewall_op.h"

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

TEST(ValidateClusterFirewallOpTest, GroupThenSubnet) {
  gflags::FlagSaver saver;
  FLAGS_kavix_aws_connector_wait_scale = 0.001;
  testing::StandInRig rig;
  auto& s = rig.stand_in();
  s.AddSecurityGroup("us-east-2", "sg-0abc", "no rules at all", "vpc-7");
  s.AddSubnet("us-east-2", "subnet-0def", "vpc-7", "10.1.0.0/24");
  // An IPv4 prefix length ends at 32, so /40 gives a subnet that is found but whose range cannot
  // be parsed.
  s.AddSubnet("us-east-2", "subnet-0bad", "vpc-7", "10.1.0.0/40");
  // `actions` shows how far the operation got: a failed group query must leave DescribeSubnets
  // out, while a failed subnet query comes after both calls.
  const struct {
    const char* name;
    std::string group, subnet;
    ErrorProto::Type type;
    std::vector<std::string> actions;
    const char* log;
  } kCases[] = {
      {"both exist", "sg-0abc", "subnet-0def", ErrorProto::kNoError,
       {"DescribeSecurityGroups", "DescribeSubnets"},
       "Validation of Security Group and Subnet was successful."},
      {"no group: the subnet is not read", "sg-0fff", "subnet-0def", ErrorProto::kNonExistent,
       {"DescribeSecurityGroups"}, "Failed to get the security groups details error: kNonExistent"},
      // EC2 refuses an unknown subnet id (InvalidSubnetID.NotFound).
      {"no subnet", "sg-0abc", "subnet-0eee", ErrorProto::kInvalidRequest,
       {"DescribeSecurityGroups", "DescribeSubnets"},
       "Failed to get subnet details error: kInvalidRequest"},
      {"a subnet range that does not parse", "sg-0abc", "subnet-0bad",
       ErrorProto::kCloudInternalError, {"DescribeSecurityGroups", "DescribeSubnets"},
       "Failed to get subnet details error: kCloudInternalError"},
      {"no AWS information: empty ids", "", "", ErrorProto::kInvalidRequest,
       {"DescribeSecurityGroups"}, "Failed to get the security groups details error: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CloudClusterInfo info;
    info.set_physical_location("us-east-2");
    // Touching the mutable getters would create the AWS part, so it is left alone when the ids are
    // empty.
    if (!c.group.empty()) {
      auto* aws = info.mutable_provider_cluster_info()->mutable_aws_cluster_info();
      aws->set_security_group_id(c.group);
      aws->set_vpn_subnet_id(c.subnet);
    }
    // The rig is shared by all cases; clearing its log makes Actions() below cover this case only.
    s.ClearLog();
    LogCapture log;
    const auto base = rig.Base();
    // The initializers follow the field order of Params. `info` is passed as a bare pointer and is
    // declared before `op`, so it outlives it.
    auto op = std::make_shared<ValidateClusterFirewallOp>(ValidateClusterFirewallOp::Params{
        base.context, base.connector_context, base.progress_reporter, &info});
    ASSERT_TRUE(rig.Run(op));
    EXPECT_EQ(op->error(), c.type) << op->error_detail();
    EXPECT_EQ(rig.Actions(), c.actions);
    EXPECT_EQ(log.Count(c.log), 1);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
