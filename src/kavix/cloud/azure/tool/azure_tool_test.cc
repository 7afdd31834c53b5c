// nimbrel as a process against the Azure stand-in: usage, checks in their
// order, dispatch and exit status.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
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
  EXPECT_EQ(r.status, 1) << r.err;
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
  EXPECT_EQ(r.status, kUsageStatus);
  EXPECT_EQ(LastLine(r.err),
            "nimbrel: Need a valid Azure subscription id.: flag -customer_azure_subscription_id "
            "expected a non-empty value, given \"\"")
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
  EXPECT_EQ(r.status, kUsageStatus);
  EXPECT_NE(r.err.find("Please specify the Azure resource group."), std::string::npos);
  EXPECT_FALSE(LoggedIn());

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
  PutTaggedGroup("rg");
  testing::AzureStandIn::Fault denied;
  denied.method = "DELETE";
  denied.path_prefix = "/subscriptions/" + stand_in_.options().subscription_id + "/resourcegroups/rg";
  denied.status = 403;
  stand_in_.AddFault(denied);
  auto args = Login();
  args.push_back("-velantra_azure_resource_group=rg");
  args.push_back("destroy_cluster");
  auto r = Run(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Azure resource group to destory: rg"), std::string::npos);
  EXPECT_NE(r.err.find("Destroy resource group failed with error: "), std::string::npos);
  EXPECT_TRUE(LastLine(r.err).starts_with("nimbrel destroy_cluster failed: ")) << LastLine(r.err);
  EXPECT_NE(LastLine(r.err).find("RPC status: 403"), std::string::npos) << LastLine(r.err);
}

// The lifecycle commands on a two-group cluster, ending with nothing of it
// left in the stand-in.
TEST_F(NimbrelTest, LifecycleCommandsEndWithNothingLeft) {
  const std::string sub = stand_in_.options().subscription_id;
  for (const std::string rg : {"c0", "c1"}) {
    PutTaggedGroup(rg);
    stand_in_.AddStorageAccount(rg, rg + "acct");
    for (const std::string vm : {rg + "vm0", rg + "vm1"}) {
      const std::string nic = "/resourceGroups/" + rg +
                              "/providers/Microsoft.Network/networkInterfaces/" + vm + "-nic";
      stand_in_.PutNetworkResource(nic, "{\"properties\":{}}");
      stand_in_.PutStoredBlob(rg + "acct", "vhds", vm + ".vhd", "x", true);
      stand_in_.PutVm(rg, vm,
                      "{\"properties\":{\"vmId\":\"1\",\"storageProfile\":{\"osDisk\":{"
                      "\"vhd\":{\"uri\":\"https://" + rg + "acct.blob.core.windows.net/vhds/" +
                          vm + ".vhd\"}}},\"networkProfile\":{\"networkInterfaces\":[{\"id\":"
                          "\"/subscriptions/" + sub + nic + "\"}]}}}");
    }
  }
  auto command = [&](const std::string& word, const std::string& groups,
                     const std::string& vms = "") {
    auto args = Login();
    args.push_back("-velantra_azure_resource_group=" + groups);
    if (!vms.empty()) args.push_back("-velantra_azure_vm_list_csv=" + vms);
    args.push_back(word);
    return Run(args);
  };
  auto r = command("shutdown_cluster", "c0,c1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Successfully shutdown cluster in resource group: c0,c1"),
            std::string::npos);
  EXPECT_NE(r.err.find("Acting on VM: c1vm1, for: c1"), std::string::npos);
  EXPECT_EQ(stand_in_.VmPowerState("c1", "c1vm1"), "deallocated");
  // A deallocated VM cannot be restarted: the command says so.
  r = command("restart_cluster", "c0,c1");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(LastLine(r.err).starts_with("nimbrel restart_cluster failed: ")) << LastLine(r.err);
  r = command("startup_cluster", "c0,c1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stand_in_.VmPowerState("c0", "c0vm0"), "running");
  r = command("restart_cluster", "c0,c1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Successfully restarted cluster in resource group: c0,c1"),
            std::string::npos);

  r = command("delete_vms", "c0", "c0vm1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Successfully deleted VMs: c0vm1 in resource group: c0"),
            std::string::npos);
  EXPECT_TRUE(stand_in_.Vm("c0", "c0vm1").empty());
  EXPECT_FALSE(stand_in_.Vm("c0", "c0vm0").empty());
  testing::AzureStandIn::StoredBlob blob;
  EXPECT_FALSE(stand_in_.GetStoredBlob("c0acct", "vhds", "c0vm1.vhd", &blob));
  EXPECT_TRUE(stand_in_.GetStoredBlob("c0acct", "vhds", "c0vm0.vhd", &blob));
  EXPECT_TRUE(stand_in_
                  .NetworkResource("/resourceGroups/c0/providers/Microsoft.Network/"
                                   "networkInterfaces/c0vm1-nic")
                  .empty());

  r = command("destroy_cluster", "c0,c1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Successfully destroyed resource group: c0,c1"), std::string::npos);
  EXPECT_TRUE(stand_in_.GroupContents("c0").empty());
  EXPECT_TRUE(stand_in_.GroupContents("c1").empty());
  EXPECT_TRUE(stand_in_.StoredContainers("c1acct").empty());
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

// The validation's listing answered only after `msecs`.
void HoldValidation(testing::AzureStandIn& stand_in, int msecs) {
  testing::AzureStandIn::Fault slow;
  slow.method = "GET";
  slow.path_prefix = "/subscriptions/" + stand_in.options().subscription_id + "/resourcegroups";
  slow.status = 0;
  slow.delay_msecs = msecs;
  stand_in.AddFault(slow);
}

// Renewal every 600000 ms, 60 ms at this scale: 30 fake minutes pass while
// the validation request is held.
TEST_F(NimbrelTest, TokenRenewedWhileARequestIsInFlight) {
  HoldValidation(stand_in_, 400);
  auto args = Login();
  args.push_back("-kavix_azure_connector_wait_scale=0.0001");
  args.push_back("validate");
  auto r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  int tokens = 0;
  for (const auto& req : stand_in_.Log()) tokens += req.target.find("oauth2") != std::string::npos;
  EXPECT_GE(tokens, 1 + 3);
  size_t refreshed = 0;
  for (size_t at = r.err.find("------- Refreshed auth token"); at != std::string::npos;
       at = r.err.find("------- Refreshed auth token", at + 1)) {
    ++refreshed;
  }
  EXPECT_GE(refreshed, 3u);
  EXPECT_NE(r.err.find("Successfully validated Azure credentials."), std::string::npos);
}

// A failed renewal is tried again while the held token is valid; only
// then does the request end, with the failure status and its line.
TEST_F(NimbrelTest, AFailedRenewalIsRetriedUntilTheHeldTokenExpires) {
  HoldValidation(stand_in_, 20000);
  // Refused tokens once the login has gone through.
  std::thread refuse([this] {
    for (int i = 0; i < 500 && !LoggedIn(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    testing::AzureStandIn::Fault denied;
    denied.path_prefix = "/" + stand_in_.options().tenant_id + "/oauth2";
    denied.status = 400;
    denied.count = -1;
    stand_in_.AddFault(denied);
  });
  auto args = Login();
  // The token's 3599 s are 360 ms at this scale; the renewal (every 60 ms)
  // is retried after 3, 6, 12, 24 and 30 ms.
  args.push_back("-kavix_azure_connector_wait_scale=0.0001");
  args.push_back("validate");
  auto r = Run(args);
  refuse.join();
  EXPECT_EQ(r.status, kRequestFailedStatus) << r.err;
  EXPECT_TRUE(LastLine(r.err).starts_with("nimbrel validate failed: ")) << r.err;
  EXPECT_NE(LastLine(r.err).find("The Azure access token could not be renewed before it expired"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Check failed"), std::string::npos);
  int tokens = 0;
  for (const auto& req : stand_in_.Log()) tokens += req.target.find("oauth2") != std::string::npos;
  // The login, then more than one renewal attempt.
  EXPECT_GE(tokens, 1 + 3) << r.err;
  EXPECT_NE(r.err.find("Auth token refresh failed (2 in a row)"), std::string::npos) << r.err;
}

TEST_F(NimbrelTest, HelpAndVersion) {
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(UsageMessage())) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0 done; 1 input refused"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  -velantra_azure_setup_params_file ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  -customer_azure_application_key_file ("), std::string::npos);
  // Not the linked libraries' flags.
  EXPECT_EQ(r.out.find("curl_http_verbose"), std::string::npos);
  EXPECT_EQ(r.out.find("kavix_azure_connector_wait_scale"), std::string::npos);
  EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 150);
  r = Run({"-version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^nimbrel version [0-9]+\\.[0-9]+\\.[0-9]+_\\w+_")))
      << r.out;
  EXPECT_FALSE(LoggedIn());
}

// Each refused before any request: one line naming what was wrong, the
// usage status.
TEST_F(NimbrelTest, RefusalsBeforeAnyRequest) {
  const std::string empty_ca = ::testing::TempDir() + "empty_ca." + std::to_string(getpid());
  std::ofstream(empty_ca).close();
  const std::string missing_ca = ::testing::TempDir() + "no_such_ca.pem";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"-curl_http_default_ssl_ca_cert_file=" + missing_ca, "validate"},
       "nimbrel: The CA file cannot be read (No such file or directory): flag "
       "-curl_http_default_ssl_ca_cert_file expected a readable PEM file of CA certificates, "
       "given \"" + missing_ca + "\""},
      {{"-curl_http_default_ssl_ca_cert_file=" + empty_ca, "validate"},
       "nimbrel: The CA file is empty: flag -curl_http_default_ssl_ca_cert_file expected a "
       "readable PEM file of CA certificates, given \"" + empty_ca + "\""},
      {{"-velantra_azure_resource_group=rg,", "destroy_cluster"},
       "nimbrel: Empty resource group name: flag -velantra_azure_resource_group expected "
       "comma-separated group names, given \"rg,\""},
      {{"-velantra_azure_resource_group=a,,b", "shutdown_cluster"},
       "nimbrel: Empty resource group name: flag -velantra_azure_resource_group expected "
       "comma-separated group names, given \"a,,b\""},
      {{"-velantra_azure_resource_group= ,rg", "startup_cluster"},
       "nimbrel: Empty resource group name: flag -velantra_azure_resource_group expected "
       "comma-separated group names, given \" ,rg\""},
      // A count that is no integer: the flag parser's own one line.
      {{"-velantra_cloud_azure_num_vms=3.7", "create_vms"},
       "ERROR: illegal value '3.7' specified for int32 flag 'velantra_cloud_azure_num_vms'"},
  };
  for (const auto& c : cases) {
    stand_in_.ClearLog();
    auto args = Login();
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Run(args);
    EXPECT_EQ(r.status, kUsageStatus) << c.line << "\n" << r.err;
    EXPECT_EQ(LastLine(r.err), c.line) << r.err;
    EXPECT_TRUE(stand_in_.Log().empty()) << c.line;
  }
  std::remove(empty_ca.c_str());
}

TEST_F(NimbrelTest, ARefusedLoginIsARefusalOfTheCredentials) {
  auto args = Login();
  args.push_back("-customer_azure_application_key=not-the-secret");
  args.push_back("validate");
  const auto r = Run(args);
  EXPECT_EQ(r.status, kUsageStatus) << r.err;
  EXPECT_EQ(LastLine(r.err),
            "nimbrel: Azure AD refused the application id or key: invalid_client: flag "
            "-customer_azure_application_id and flag -customer_azure_application_key expected "
            "credentials of tenant " + stand_in_.options().tenant_id +
            ", given application id \"" + stand_in_.options().client_id + "\"")
      << r.err;
  EXPECT_EQ(r.err.find("not-the-secret"), std::string::npos);
  EXPECT_EQ(r.err.find("Check failed"), std::string::npos);
}

TEST_F(NimbrelTest, CommandsOnAMissingOrForeignGroupFail) {
  // Azure's answer to a listing of a group it does not hold.
  testing::AzureStandIn::Fault missing;
  missing.method = "GET";
  missing.path_prefix = "/subscriptions/" + stand_in_.options().subscription_id +
                        "/resourcegroups/nosuchgroup/";
  missing.status = 404;
  missing.count = -1;
  missing.body = "{\"error\":{\"code\":\"ResourceGroupNotFound\",\"message\":\"Resource group "
                 "'nosuchgroup' could not be found.\"}}";
  stand_in_.AddFault(missing);
  for (const std::string command : {"destroy_cluster", "shutdown_cluster", "startup_cluster"}) {
    auto args = Login();
    args.push_back("-velantra_azure_resource_group=nosuchgroup");
    args.push_back(command);
    const auto r = Run(args);
    EXPECT_EQ(r.status, kRequestFailedStatus) << command << "\n" << r.err;
    EXPECT_TRUE(LastLine(r.err).starts_with("nimbrel " + command + " failed: ")) << r.err;
    EXPECT_NE(LastLine(r.err).find("Resource group nosuchgroup does not exist"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Successfully"), std::string::npos) << command;
  }
  // The network group of the sample setup, made by the operator.
  stand_in_.PutNetworkResource("/resourceGroups/vpnrg", "{\"name\":\"vpnrg\"}");
  auto args = Login();
  args.push_back("-velantra_azure_resource_group=vpnrg");
  args.push_back("destroy_cluster");
  const auto r = Run(args);
  EXPECT_EQ(r.status, kRequestFailedStatus) << r.err;
  EXPECT_NE(LastLine(r.err).find("Resource group vpnrg does not carry the tag provider="),
            std::string::npos)
      << r.err;
  for (const auto& req : stand_in_.Log()) EXPECT_NE(req.method, "DELETE") << req.target;
  EXPECT_FALSE(stand_in_.NetworkResource("/resourceGroups/vpnrg").empty());
}

TEST_F(NimbrelTest, ATransportFailureReportsCurlsText) {
  testing::AzureStandIn::Fault dropped;
  dropped.method = "GET";
  dropped.path_prefix = "/subscriptions/" + stand_in_.options().subscription_id + "/resourcegroups";
  dropped.status = 0;
  dropped.drop_connection = true;
  dropped.count = -1;
  stand_in_.AddFault(dropped);
  auto args = Login();
  args.push_back("-kavix_azure_connector_min_curl_delay_ms=10");
  args.push_back("-kavix_azure_connector_max_curl_delay_ms=10");
  args.push_back("-velantra_azure_resource_group=rg");
  args.push_back("shutdown_cluster");
  const auto r = Run(args);
  EXPECT_EQ(r.status, kRequestFailedStatus) << r.err;
  EXPECT_NE(LastLine(r.err).find("no reply from Azure: "), std::string::npos) << r.err;
  EXPECT_EQ(LastLine(r.err).find("rpc status"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
