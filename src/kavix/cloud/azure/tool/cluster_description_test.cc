// The cluster description of create_cluster and create_vms: the fields it
// fills, read in process, and each refusal as a nimbrel run after login.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/azure/tool/azure_tool.h"
#include "kavix/cloud/azure/tool/nimbrel_testing.h"

DECLARE_string(velantra_cloud_azure_vhd_file_path);
DECLARE_string(velantra_cloud_azure_host_name);
DECLARE_string(velantra_cloud_azure_cluster_size);
DECLARE_string(velantra_cloud_azure_cluster_name);
DECLARE_bool(velantra_cloud_azure_kwz_in_existing_resource_group);
DECLARE_bool(velantra_azure_tool_skip_region_check);
DECLARE_int32(velantra_cloud_azure_num_vms_per_resource_group);
DECLARE_int64(velantra_azure_replication_factor);
DECLARE_string(velantra_azure_cluster_vhd_storage_account);
DECLARE_string(velantra_cloud_azure_vault_access_key);
DECLARE_string(velantra_azure_external_kms_name);

namespace velantra::kavix::cloud::azure {
namespace {

class ClusterDescriptionTest : public NimbrelTest {
 protected:
  // Splits each "-name=value" word at its first '=': the leading dash is dropped and the rest is
  // the value, so a value may hold further '=' signs. The flags are process-wide, which is why
  // saver_ must already exist when this runs.
  void SetUp() override {
    for (const auto& f : Flags()) {
      const size_t eq = f.find('=');
      gflags::SetCommandLineOption(f.substr(1, eq - 1).c_str(), f.substr(eq + 1).c_str());
    }
  }

  // Settings that pass every rule: three VMs, size "large".
  static std::vector<std::string> Flags() {
    // The VM count is not among these words, so the three addresses have to match the count flag's
    // own default of 3. A test that changes one of the two must change the other, or the count
    // check refuses the pair.
    return {"-velantra_cloud_azure_vhd_file_path=https://acct.blob.core.windows.net/c/v.vhd",
            "-velantra_cloud_azure_vm_ips=10.0.0.4,10.0.0.5,10.0.0.6",
            "-velantra_azure_vpn_resource_group_name=vrg",
            "-velantra_azure_vpn_virtual_network_name=vnet",
            "-velantra_azure_vpn_subnet_name=sub",
            "-velantra_cloud_azure_host_name=host"};
  }

  // Saves the flag values when the fixture is constructed, before SetUp, and puts them back when
  // it is destroyed, so the direct FLAGS_ assignments in one test do not reach the next.
  gflags::FlagSaver saver_;
};

TEST_F(ClusterDescriptionTest, FieldsFromTheSettings) {
  // The argument tells the two commands apart: true applies the rules of create_cluster, false
  // those of create_vms. They differ at the end of this test, where a single VM passes.
  CloudClusterInfo info = AzureTool::BuildClusterDescription(true);
  // With no resource group named, the name is the default prefix "vlntr" followed by a stamp of 13
  // digits, the length of a present-day time in milliseconds.
  EXPECT_TRUE(std::regex_match(info.name(), std::regex("vlntr[1-9][0-9]{12}"))) << info.name();
  EXPECT_EQ(info.type(), CloudClusterInfo::kLarge);
  EXPECT_FALSE(info.has_external_target());
  EXPECT_FALSE(info.has_external_kms());
  // Location and replication factor are not in Flags(), so these lines pin the flag defaults;
  // changing a default breaks them.
  EXPECT_EQ(info.physical_location(), "westus");
  EXPECT_EQ(info.num_vms(), 3);
  EXPECT_EQ(info.replication_factor(), 2);
  EXPECT_EQ(info.vm_ip_addresses(), "10.0.0.4,10.0.0.5,10.0.0.6");
  EXPECT_EQ(info.azure_vpn_subnet_name(), "sub");
  EXPECT_EQ(info.storage_account_prefix(), "vlntr");
  // The prefix is read from the flag as well as from the description, so the two have to agree
  // once the description is built.
  EXPECT_EQ(FLAGS_velantra_azure_cluster_storage_account_prefix, "vlntr");
  EXPECT_TRUE(info.has_existing_storage_account_name());
  EXPECT_TRUE(info.has_apps_subnet());
  EXPECT_FALSE(info.has_azure_resource_groups());
  EXPECT_EQ(info.vm_vec_size(), 0);
  EXPECT_EQ(info.velantra_cluster_name(), "cluster");

  // A group of the operator's: a time stamp appended unless the group exists.
  FLAGS_velantra_azure_cluster_resource_group_name = std::string(75, 'g');
  // 75 characters of the given name plus the 13 digits of the stamp make 88. One character more,
  // 76, is refused in the table of refusals below, so this is the longest name that still gets a
  // stamp.
  EXPECT_EQ(AzureTool::BuildClusterDescription(true).name().size(), 88u);
  // An existing group keeps its name as given, without a stamp. The settings go together: a VHD
  // storage account is accepted only with an existing, named group and a name ending in "ssd" with
  // more before it, and three VMs need a limit of at least 3 per group.
  FLAGS_velantra_cloud_azure_kwz_in_existing_resource_group = true;
  FLAGS_velantra_cloud_azure_num_vms_per_resource_group = 3;
  FLAGS_velantra_azure_cluster_vhd_storage_account = "abcssd";
  info = AzureTool::BuildClusterDescription(true);
  EXPECT_EQ(info.name(), std::string(75, 'g'));
  EXPECT_EQ(info.existing_storage_account_name(), "abcssd");

  // Sizes outside the table are large; a location of another case passes
  // when the region check is off.
  FLAGS_velantra_cloud_azure_cluster_size = "Large";
  FLAGS_velantra_azure_cluster_location = "WestUS";
  FLAGS_velantra_azure_tool_skip_region_check = true;
  // 1 + 61 + 1 = 63 characters, the longest cluster name allowed, with hyphens everywhere but at
  // the two ends. The refusal table holds the neighbours: 64 characters, a hyphen in front, and an
  // underscore.
  FLAGS_velantra_cloud_azure_cluster_name = "a" + std::string(61, '-') + "b";
  info = AzureTool::BuildClusterDescription(true);
  EXPECT_EQ(info.type(), CloudClusterInfo::kLarge);
  EXPECT_EQ(info.physical_location(), "WestUS");

  // create_vms alone may have one VM with two replicas.
  FLAGS_velantra_cloud_azure_num_vms = 1;
  // The address list shrinks along with the count, since one VM with three addresses would be
  // refused for the mismatch before the point of this check is reached.
  FLAGS_velantra_cloud_azure_vm_ips = "10.0.0.4";
  EXPECT_EQ(AzureTool::BuildClusterDescription(false).num_vms(), 1);
}

TEST_F(ClusterDescriptionTest, ExternalTargetOfTheLargeLayouts) {
  // Of the sizes, xlarge and nextGen carry an external target. Without a vault access key the
  // target is set up for a managed identity: the client id field is present and the key field
  // absent. The has_ checks look at presence, not at the value, as neither vault flag is set at
  // this point.
  FLAGS_velantra_cloud_azure_cluster_size = "xlarge";
  CloudClusterInfo info = AzureTool::BuildClusterDescription(true);
  EXPECT_EQ(info.type(), CloudClusterInfo::kXLarge);
  ASSERT_TRUE(info.has_external_target());
  EXPECT_TRUE(info.external_target().has_storage_account_name());
  EXPECT_TRUE(info.external_target().has_managed_identity_client_id());
  EXPECT_FALSE(info.external_target().has_storage_access_key());
  EXPECT_EQ(info.external_target().target_name(), "CloudTierTarget");
  EXPECT_FALSE(info.has_external_kms());

  // Same process, same flags: what is set here adds to the first half. Giving an access key flips
  // the credential, so the key is present and the client id absent, and the target name changes
  // with the size. The KMS part appears once its own flag is switched on.
  FLAGS_velantra_cloud_azure_cluster_size = "nextGen";
  FLAGS_velantra_cloud_azure_vault_access_key = "k";
  FLAGS_velantra_azure_create_external_kms_for_vault = true;
  FLAGS_velantra_azure_external_kms_name = "kms";
  info = AzureTool::BuildClusterDescription(true);
  EXPECT_EQ(info.type(), CloudClusterInfo::kNextGen);
  EXPECT_EQ(info.external_target().storage_access_key(), "k");
  EXPECT_FALSE(info.external_target().has_managed_identity_client_id());
  EXPECT_EQ(info.external_target().target_name(), "DefaultCloudTarget");
  EXPECT_EQ(info.external_kms().kms_key_name(), "kms");
  EXPECT_TRUE(info.external_kms().has_key_vault_url());
}

TEST_F(ClusterDescriptionTest, BlanksInTheCommandLineAddressListAreTrimmed) {
  // As the setup file's list is: " 10.0.0.5" would pass for an address
  // other than 10.0.0.5.
  FLAGS_velantra_cloud_azure_vm_ips = "10.0.0.4, 10.0.0.5 ,\t10.0.0.6";
  // The list has a blank before and after the second address and a tab before the third; the
  // description must hold the bare addresses joined by commas.
  EXPECT_EQ(AzureTool::BuildClusterDescription(true).vm_ip_addresses(),
            "10.0.0.4,10.0.0.5,10.0.0.6");
}

TEST_F(ClusterDescriptionTest, EachRefusalEndsTheRunAfterLogin) {
  struct Case {
    std::vector<std::string> flags;
    std::string text;
    // Most rules hold for both commands, so create_vms is the default. The case of one VM with two
    // replicas names create_cluster, because create_vms accepts that combination.
    const char* command = "create_vms";
  };
  const std::string long_group = "-velantra_azure_cluster_resource_group_name=" +
                                 std::string(76, 'g');
  const std::vector<Case> cases = {
      {{long_group}, "Resource Group name should not exceed 90 characters: " +
                         std::string(76, 'g')},
      {{"-velantra_azure_cluster_resource_group_name=_rg",
        "-velantra_cloud_azure_kwz_in_existing_resource_group"},
       "Resource group doesnt follow Azure Naming Conventions Please refer:  /en-us/rest/api/resources/resourcegroups/createorupdate"},
      {{"-velantra_azure_cluster_resource_group_name=a b",
        "-velantra_cloud_azure_kwz_in_existing_resource_group"},
       ". Validation regex used: ^[^_\\W][\\w._-]{0,89}$"},
      {{"-velantra_cloud_azure_kwz_in_existing_resource_group",
        "-velantra_cloud_azure_num_vms_per_resource_group=2"},
       "Execution failed. Number of vms greater than the limit."},
      {{"-velantra_cloud_azure_vault_account_name=acct"},
       "External target details should be empty in case of small, medium and large clusters."},
      {{"-velantra_azure_cluster_location="},
       "Physical location can not be empty.: flag -velantra_azure_cluster_location expected an "
       "Azure region, given \"\""},
      {{"-velantra_azure_cluster_location=WestUS"},
       "Location needs to be one of: asia, asiapacific, australia, "},
      {{"-velantra_cloud_azure_vhd_file_path="},
       "The VHD file path can not be empty: flag -velantra_cloud_azure_vhd_file_path expected the "
       "URL of the VHD file, given \"\""},
      {{"-velantra_azure_replication_factor=3"},
       "Replication factor can be either 1 or 2: flag -velantra_azure_replication_factor expected "
       "1 or 2, given 3"},
      {{"-velantra_cloud_azure_num_vms=1", "-velantra_cloud_azure_vm_ips=10.0.0.4"},
       "Cluster needs to have at least 3 VMs when replication factor is 2",
       "create_cluster"},
      {{"-velantra_cloud_azure_vm_ips=10.0.0.4,10.0.0.5"},
       "Number of VM ip addresses (2) differs from the number of VMs: flag "
       "-velantra_cloud_azure_vm_ips expected 3 comma-separated addresses, given "
       "\"10.0.0.4,10.0.0.5\""},
      {{"-velantra_cloud_azure_vm_ips=10.0.0.4,,10.0.0.6"}, "Empty VM ip address: flag "
                                                             "-velantra_cloud_azure_vm_ips"},
      {{"-velantra_cloud_azure_num_vms=601", "-velantra_azure_replication_factor=1"},
       "Number of VMs has to be less than 601"},
      {{"-velantra_cloud_azure_vm_ips="}, "VM ip addresses can not be empty"},
      {{"-velantra_azure_vpn_subnet_name="},
       "Partial virtual network details are provided. Provide "
       "velantra_azure_virtual_network_resource_group_name, velantra_azure_virtual_network_name, "
       "and velantra_azure_virtual_network_subnet_name"},
      {{"-velantra_azure_cluster_storage_account_prefix=Abc"},
       "Storage Account Prefix has to be a unique, lowercase,alphanumeric with not more than 5 "
       "characters"},
      {{"-velantra_azure_cluster_storage_account_prefix=abcdef"}, "Storage Account Prefix"},
      {{"-velantra_azure_cluster_vhd_storage_account=abcssd"},
       "When the VHD storage account is given then the cluster has to be deployed inside an "
       "existing resource group."},
      {{"-velantra_azure_cluster_vhd_storage_account=abcssd",
        "-velantra_cloud_azure_kwz_in_existing_resource_group"},
       "Resource Group containing the storage account containing the VHD file has to be given."},
      {{"-velantra_azure_cluster_vhd_storage_account=abc",
        "-velantra_azure_cluster_resource_group_name=rg",
        "-velantra_cloud_azure_kwz_in_existing_resource_group"},
       "Storage Account name should contain \"ssd\" as a suffix"},
      {{"-velantra_azure_cluster_vhd_storage_account=ssdabc",
        "-velantra_azure_cluster_resource_group_name=rg",
        "-velantra_cloud_azure_kwz_in_existing_resource_group"},
       "Storage Account name should contain \"ssd\" as a suffix: flag "
       "-velantra_azure_cluster_vhd_storage_account expected a name ending in ssd and more, given "
       "\"ssdabc\""},
      {{"-velantra_cloud_azure_cluster_name=-abc"},
       "Cluster name validation failed. It can only contain63 characters, alphanumeric and "
       "supports hyphen everywhere except at beginning and end: -abc"},
      {{"-velantra_cloud_azure_cluster_name=a_b"}, "Cluster name validation failed."},
      {{"-velantra_cloud_azure_cluster_name=" + std::string(64, 'c')},
       "Cluster name cant exceed 63 characters: " + std::string(64, 'c')},
      {{"-velantra_cloud_azure_host_name="},
       "Host name is not provided. Please provide a valid host name"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = Login();
    for (const auto& f : Flags()) args.push_back(f);
    // The case's words go after the passing ones because gflags lets the last occurrence of a flag
    // win. "-velantra_cloud_azure_host_name=" thus empties the host name that Flags() has just
    // given.
    for (const auto& f : c.flags) args.push_back(f);
    args.push_back(c.command);
    const auto r = Run(args);
    // A refusal of the input: one line, the usage status, no stack.
    EXPECT_EQ(r.status, kUsageStatus) << c.text;
    // Warnings may come earlier on standard error, so the refusal is looked for in the last line,
    // where it must stand whole behind the program's name.
    EXPECT_TRUE(LastLine(r.err).starts_with("nimbrel: ")) << c.text << "\n" << r.err;
    EXPECT_NE(LastLine(r.err).find(c.text), std::string::npos) << c.text << "\n" << r.err;
    // "Check failed" is what a glog CHECK prints when it aborts. Its absence, with that of a stack
    // trace and of the creation failure line, shows the input was refused and not run into as a
    // crash or a failed create.
    EXPECT_EQ(r.err.find("Check failed"), std::string::npos) << c.text;
    EXPECT_EQ(r.err.find("stack trace"), std::string::npos) << c.text;
    EXPECT_EQ(r.err.find("VMs creation failed"), std::string::npos) << c.text;
  }
  // The refusal lists the whole table in its order.
  std::vector<std::string> args = Login();
  for (const auto& f : Flags()) args.push_back(f);
  args.push_back("-velantra_azure_cluster_location=mars");
  args.push_back("create_cluster");
  const auto r = Run(args);
  const size_t at = r.err.find("Location needs to be one of: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // Cuts the message from its opening words up to ": flag -", where the part naming the setting
  // begins, so commas in that later part are not counted.
  const std::string list = r.err.substr(at, r.err.find(": flag -", at) - at);
  EXPECT_TRUE(list.ends_with("westindia, westus, westus2, westus3")) << list;
  // 70 separating commas mean 71 regions. Adding a region to the table or removing one changes
  // this number.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 70);
}

// SIGINT while the create waits on Azure: the run ends at once with the
// interrupted status and the same "resources that may remain" line a
// failed create prints.
TEST_F(ClusterDescriptionTest, AnInterruptedCreateSaysWhatMayRemain) {
  std::string sub = stand_in_.options().subscription_id;
  // The subscription id is lowered to go with the all-lowercase prefix built from it below.
  std::transform(sub.begin(), sub.end(), sub.begin(), ::tolower);
  testing::AzureStandIn::Fault held;
  // Every request on a group: the first after the plan is held.
  held.path_prefix = "/subscriptions/" + sub + "/resourcegroups/";
  held.status = 0;
  held.delay_msecs = 30000;
  held.count = -1;
  // The fault has to be in place before the program starts; otherwise the group requests could be
  // answered before there is anything to interrupt.
  stand_in_.AddFault(held);
  // The process id in the file names keeps test processes that share a temp directory apart.
  const std::string password_file =
      ::testing::TempDir() + "vm_password." + std::to_string(getpid());
  // The unnamed stream is destroyed at the end of this statement, so the text is on file before
  // the mode is narrowed and the program started.
  std::ofstream(password_file) << "Sigint-Test-Passw0rd!\n";
  ::chmod(password_file.c_str(), 0600);
  std::vector<std::string> args = Login();
  for (const auto& f : Flags()) args.push_back(f);
  args.push_back("-velantra_azure_vm_admin_password_file=" + password_file);
  args.push_back("create_cluster");
  const std::string err_file =
      ::testing::TempDir() + "nimbrel_sigint." + std::to_string(getpid()) + ".txt";
  // argv holds pointers into bin and args, so neither may be changed or go out of scope before
  // execv. Everything is built ahead of the fork, which leaves the child just a few plain system
  // calls to make.
  std::vector<char*> argv;
  std::string bin = NIMBREL_BIN;
  argv.push_back(bin.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Run() is no use here: it waits for the program to end and puts a shell and timeout in between.
  // After fork and execv, pid is nimbrel itself, so the signal goes straight to it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Standard error goes to a file that the parent can read while the child is still running.
    // Should execv return, _exit(127) ends the child without running the test program's exit
    // handlers.
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Reads the whole file anew on each call, as the child keeps adding to it. Before the child has
  // created the file the result is an empty string, which the polling below takes as "not yet".
  auto err_text = [&err_file] {
    std::ifstream in(err_file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  bool waiting = false;
  for (int i = 0; i < 3000 && !waiting; ++i) {
    // Both signs are needed: the printed line shows the run has reached VM creation, and a request
    // in flight shows it is waiting on Azure at this moment. The loop looks up to 3000 times, 10
    // ms apart, so about 30 seconds at most.
    waiting = err_text().find("----- Creating Velantra VMs.") != std::string::npos &&
              stand_in_.in_flight() > 0;
    if (!waiting) usleep(10000);
  }
  ASSERT_TRUE(waiting) << err_text();
  ::kill(pid, SIGINT);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  const std::string err = err_text();
  std::remove(err_file.c_str());
  std::remove(password_file.c_str());
  // A program that leaves SIGINT at its default action is killed by it and WIFEXITED is false.
  // Passing here means nimbrel took the signal and exited by itself.
  ASSERT_TRUE(WIFEXITED(raw)) << err;
  EXPECT_EQ(WEXITSTATUS(raw), kInterruptedStatus) << err;
  EXPECT_NE(err.find("nimbrel create_cluster interrupted by signal 2\n"), std::string::npos) << err;
  // The message about what remains must be the very last line. No group was named, so the listed
  // group starts with the default prefix and its digits.
  EXPECT_TRUE(std::regex_search(
      LastLine(err), std::regex("^----- Cluster creation failed; resources that may remain \\(remove "
                                "them with destroy_cluster\\): resource groups vlntr[0-9]+")))
      << err;
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
