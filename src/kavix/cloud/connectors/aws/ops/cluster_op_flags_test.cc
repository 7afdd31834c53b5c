// The settings of the AWS cluster operations: names, types, defaults and
// the help texts a program's help listing shows.

#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/ops/fetch_instances_op.h"
#include "kavix/cloud/connectors/aws/ops/issue_cluster_create_request_op.h"
#include "kavix/cloud/connectors/aws/ops/issue_enable_cloud_tier_request_op.h"

namespace velantra::kavix::cloud::aws {
namespace {

// Looks each setting up by name in the gflags registry and compares it with the table, so a
// renamed flag, a changed default or an edited help text fails here. A deliberate change to a
// listed flag needs its row changed too.
TEST(AwsClusterOpFlagsTest, NamesTypesDefaultsAndHelp) {
  const struct {
    const char* name;
    const char* type;
    // Defaults are compared as text, the way gflags reports them: an int32 of 100 is "100" and a
    // bool is "true" or "false".
    const char* default_value;
    const char* help;  // nullptr: not fixed here
  } kFlags[] = {
      {"velantra_aws_fetch_instances_max_results", "int32", "100",
       "Number of instances to fetch from AWS per request. Valid value should be in the range: "
       "[5, 1000]"},
      {"brevast_aws_allow_uefi_preferred_boot_type", "bool", "false",
       "VM with bootmode uefi_preferred are not added to EntityHierarchyby default. We do not "
       "support such VM configuration currently."},
      // No default: the creator must be named (a default that takes other
      // words failed every creation).
      {"velantra_aws_cloud_cluster_creator_bin_path", "string", "", nullptr},
      {"velantra_aws_ivra_cli_file_path", "string", "ivra_cli", "Path to ivra_cli."},
      {"cluster_username", "string", "admin", "Cluster Username."},
      {"cluster_password", "string", "vrelk", "Cluster Password."},
      {"cluster_password_file", "string", "", nullptr},
      {"skip_password_prompt", "bool", "true",
       "Whether to skip password prompt while using ivra_cli"},
      {"skip_force_password_change", "bool", "true",
       "Whether to skip force password change while using ivra_cli"},
      {"velantra_aws_enable_cloud_tier_cli_username", "string", "admin", nullptr},
      {"velantra_aws_enable_cloud_tier_cli_password", "string", "quilt472", nullptr},
      {"velantra_aws_enable_cloud_tier_cli_password_file", "string", "", nullptr},
      {"velantra_aws_enable_cloud_tier_poll_deadline_secs", "int64", "3600", nullptr},
  };
  for (const auto& f : kFlags) {
    gflags::CommandLineFlagInfo info;
    // ASSERT, not EXPECT: for an unknown name info is not filled in, so the checks below would
    // compare nothing useful. It also ends the test, leaving later rows unchecked.
    ASSERT_TRUE(gflags::GetCommandLineFlagInfo(f.name, &info)) << f.name;
    // info holds std::string, so these compare characters, not pointers.
    EXPECT_EQ(info.type, f.type) << f.name;
    EXPECT_EQ(info.default_value, f.default_value) << f.name;
    // Rows with nullptr skip only the exact wording; the check below still demands some help text.
    if (f.help) EXPECT_EQ(info.description, f.help) << f.name;
    EXPECT_FALSE(info.description.empty()) << f.name;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
