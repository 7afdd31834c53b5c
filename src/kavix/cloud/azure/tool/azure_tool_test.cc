// nimbrel as a process against the Azure stand-in: usage, checks in their
// order, dispatch and exit status.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/azure/tool/azure_tool.h"
#include "kavix/cloud/azure/tool/nimbrel_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

TEST_F(NimbrelTest, UsageErrors) {
  auto r = Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Insufficient arguments: 1\n\n" + UsageMessage()), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with(UsageMessage()));
  EXPECT_FALSE(LoggedIn());

  // A word out of the table is told only after the login.
  auto args = Login();
  args.push_back("Validate");
  r = Run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Incorrect command\n\n" + UsageMessage()), std::string::npos) << r.err;
  EXPECT_TRUE(LoggedIn());
}

TEST_F(NimbrelTest, UsageText) {
  EXPECT_EQ(UsageMessage(),
            "Usage: nimbrel <command> [options]\n\nAvailable commands:\n"
            "  validate -velantra_azure_setup_params_file=<required> \n"
            "  create_cluster -velantra_azure_setup_params_file=<required> \n"
            "  destroy_cluster -velantra_azure_setup_params_file=<required> "
            "-velantra_azure_resource_group=<required> \n"
            "  startup_cluster -velantra_azure_setup_params_file=<required> "
            "-velantra_azure_resource_group=<required> \n"
            "  shutdown_cluster -velantra_azure_setup_params_file=<required> "
            "-velantra_azure_resource_group=<required> \n"
            "  delete_vms -velantra_azure_setup_params_file=<required> "
            "-velantra_azure_resource_group=<required>  -velantra_azure_vm_list_csv=<required> \n"
            "  create_vms -velantra_azure_setup_params_file=<required> \n");
}

TEST_F(NimbrelTest, FatalChecksInTheirOrder) {
  // The proxy check comes with the tool, before the credential checks.
  auto r = Run({"-http_proxy_ip=127.0.0.1", "validate"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Please provide port where Proxy server listens to."), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Need a valid Azure subscription id."), std::string::npos);

  r = Run({"Validate"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Check failed: !FLAGS_customer_azure_subscription_id.empty() Need a valid "
                       "Azure subscription id."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Incorrect command"), std::string::npos);

  auto args = Login();
  args.push_back("-velantra_cloud_azure_domain_name=");
  args.push_back("validate");
  r = Run(args);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Need a valid domain name for the cluster."), std::string::npos);
  EXPECT_FALSE(LoggedIn());

  args = Login();
  args.push_back("destroy_cluster");
  r = Run(args);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Please specify the Azure resource group."), std::string::npos);

  args = Login();
  args.push_back("-velantra_azure_resource_group=rg");
  args.push_back("delete_vms");
  r = Run(args);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Please specify the list of comma separated VMs."), std::string::npos);
}

TEST_F(NimbrelTest, ValidateSucceeds) {
  auto args = Login();
  args.push_back("validate");
  args.push_back("ignored");
  auto r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Successfully validated Azure credentials."), std::string::npos);
}

TEST_F(NimbrelTest, AFailedRequestEndsWithAFailureStatusAndLine) {
  auto args = Login();
  args.push_back("-velantra_azure_resource_group=rg");
  args.push_back("destroy_cluster");
  auto r = Run(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Azure resource group to destory: rg"), std::string::npos);
  EXPECT_NE(r.err.find("Destroy resource group failed with error: "), std::string::npos);
  EXPECT_TRUE(LastLine(r.err).starts_with("nimbrel destroy_cluster failed: ")) << LastLine(r.err);
  EXPECT_NE(LastLine(r.err).find("GCCloudClusterOp: not built"), std::string::npos);
}

TEST_F(NimbrelTest, DeleteVmsRefusesEmptyNames) {
  for (const std::string list : {"vm1,,vm2", "vm1,", ",vm1"}) {
    stand_in_.ClearLog();
    auto args = Login();
    args.push_back("-velantra_azure_resource_group=rg");
    args.push_back("-velantra_azure_vm_list_csv=" + list);
    args.push_back("delete_vms");
    auto r = Run(args);
    EXPECT_EQ(r.status, 2) << list;
    EXPECT_NE(LastLine(r.err).find("Empty VM name in the VM list"), std::string::npos) << r.err;
    for (const auto& req : stand_in_.Log()) EXPECT_NE(req.method, "DELETE") << req.target;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
