// VM operations against the stand-in: run command, listing, compute
// deletion, size and entity listings.

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/ops/delete_cloned_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_vm_compute_op.h"
#include "kavix/cloud/connectors/azure/ops/list_virtual_machines_op.h"
#include "kavix/cloud/connectors/azure/ops/list_vm_entities_op.h"
#include "kavix/cloud/connectors/azure/ops/list_vm_options_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "kavix/cloud/connectors/azure/ops/power_off_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/run_command_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Params_ = AzureConnectorInterface;

class VmOpTest : public NetworkOpTest {
 protected:
  // A VM with one NIC of `ips` private addresses (none: no NIC resource).
  void AddVm(const std::string& rg, const std::string& name, std::vector<std::string> ips,
             const std::string& os_type = "Linux") {
    const std::string nic_path =
        "/resourceGroups/" + rg + "/providers/Microsoft.Network/networkInterfaces/" + name + "-nic";
    // The VM names this id whether or not the interface is stored, so empty ips give it a
    // reference that leads nowhere.
    const std::string nic_id = "/subscriptions/" + Sub() + nic_path;
    std::string configs;
    for (size_t i = 0; i < ips.size(); ++i) {
      // All addresses go on the same interface: two of them give the configurations c0 and c1.
      configs += std::string(i ? "," : "") + "{\"name\":\"c" + std::to_string(i) +
                 "\",\"properties\":{\"privateIPAddress\":\"" + ips[i] + "\"}}";
    }
    if (!ips.empty()) {
      stand_in().PutNetworkResource(nic_path,
                                    "{\"properties\":{\"ipConfigurations\":[" + configs + "]}}");
    }
    // The data disks are 10 GB, 5 GB and one without a size, which the listing test adds up to 15.
    // The second interface id, ending in "2", is not stored here; a request for it would show that
    // more than the first interface is read.
    stand_in().PutVm(rg, name,
                     "{\"location\":\"westus\",\"tags\":{\"role\":\"node\"},\"properties\":{"
                     "\"vmId\":\"id-" + name + "\",\"storageProfile\":{\"osDisk\":{\"osType\":\"" +
                         os_type +
                         "\",\"diskSizeGB\":30,\"managedDisk\":{\"id\":\"d\"}},\"dataDisks\":[{"
                         "\"diskSizeGB\":10},{\"diskSizeGB\":5},{}]},\"networkProfile\":{"
                         "\"networkInterfaces\":[{\"id\":\"" + nic_id +
                         "\"},{\"id\":\"" + nic_id + "2\"}]}}}");
  }

  // The deletion faults give their path prefixes in lower case, so the subscription in them has to
  // be lowered too. The cast matters because tolower() is undefined for negative char values.
  std::string LowerSub() const {
    std::string s = Sub();
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::vector<testing::AzureStandIn::NetworkCall> VmPosts() {
    std::vector<testing::AzureStandIn::NetworkCall> out;
    for (auto& c : stand_in().VmCalls()) {
      if (c.method == "POST") out.push_back(c);
    }
    return out;
  }

  // Builds the operation without running it, so that a test can keep it and read result() or
  // retries() after Run(). The target is fixed to vm1 in rg, which the test has to store first.
  std::shared_ptr<RunCommandOp> RunOp(std::vector<std::string> script,
                                      const std::string& command_id = "RunShellScript") {
    auto p = Params<Params_::RunCommandParams>();
    p.vm_name = "vm1";
    p.resource_group_name = "rg";
    p.run_command_request = std::make_shared<RunCommandRequest>();
    p.run_command_request->set_commandid(command_id);
    for (auto& line : script) p.run_command_request->add_script(line);
    return std::make_shared<RunCommandOp>(std::move(p));
  }
};

// --- Run command.

TEST_F(VmOpTest, RunCommandAppendsTheMarkerOnceAndSucceeds) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  stand_in().AddRunCommandOutput({"hostname", "node-1", "", false, 0});
  auto op = RunOp({"hostname"});
  auto e = Run(op);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  auto posts = VmPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].target.find("/resourcegroups/rg/providers/Microsoft.Compute/"
                                 "virtualMachines/vm1/runcommand?api-version=2017-03-30"),
            std::string::npos);
  // The operation adds the echo line itself. In the shell, $? is the exit status of the command
  // before it, so the line shows both that the script reached its end and how its last command
  // fared.
  EXPECT_EQ(posts[0].body,
            "{\"commandId\":\"RunShellScript\",\"script\":[\"hostname\",\"echo \\\"Velantra "
            "script completed successfully. rc=$?\\\"\"]}");
  EXPECT_NE(op->result()->find("node-1"), std::string::npos);
  EXPECT_EQ(ProgressCount("Running command in VM: vm1"), 1);
}

TEST_F(VmOpTest, RunCommandWaitsForABusyVmWithoutCountingReruns) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  stand_in().SetRunCommandBusy(3);
  auto op = RunOp({"true"});
  EXPECT_EQ(Run(op).type(), ErrorProto::kNoError);
  // Three busy answers and the one that goes through make four POSTs. The waits are counted apart
  // from the retries, so a busy VM does not use up the reruns meant for failing scripts.
  EXPECT_EQ(VmPosts().size(), 4u);
  EXPECT_EQ(op->busy_waits(), 3);
  EXPECT_EQ(op->retries(), 0);
  // A marker line added again at each send would make the later bodies longer than the first.
  for (const auto& post : VmPosts()) EXPECT_EQ(post.body, VmPosts()[0].body);
}

TEST_F(VmOpTest, RunCommandBusyWaitsAreBounded) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  // Far more busy answers than the deadline leaves room for, so only the deadline can end this
  // run.
  stand_in().SetRunCommandBusy(100);
  const int saved = FLAGS_kavix_azure_run_command_op_busy_wait_deadline_secs;
  FLAGS_kavix_azure_run_command_op_busy_wait_deadline_secs = 60;
  auto e = Run(RunOp({"true"}));
  // Put back before the checks, so the shortened deadline cannot reach another test.
  FLAGS_kavix_azure_run_command_op_busy_wait_deadline_secs = saved;
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_NE(e.ToString().find("still in progress"), std::string::npos) << e;
  EXPECT_EQ(VmPosts().size(), 3u);  // the first send and two waits of 30 s
}

TEST_F(VmOpTest, RunCommandReRunsAFailingScriptTenTimesInAll) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  // The word "Error" stands in the standard error text and the command exits with 32. That
  // combination is judged retryable, whereas an error word in standard output alone is not.
  stand_in().AddRunCommandOutput({"mount", "", "mount: Error: no such device", false, 32});
  auto op = RunOp({"mount /dev/sdc1 /mnt"});
  auto e = Run(op);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  // "Enable succeeded" is part of the quoted output: it says that the command was carried out on
  // the VM, not that the script did its work.
  EXPECT_NE(e.ToString().find("The script execution failed with error: Enable succeeded: "),
            std::string::npos)
      << e;
  auto posts = VmPosts();
  // The first send and nine reruns.
  ASSERT_EQ(posts.size(), 10u);
  for (const auto& post : posts) {
    EXPECT_EQ(post.body, posts[0].body);  // the marker line stays single
  }
}

TEST_F(VmOpTest, RunCommandJudgesByTheMarkerNotByTheWordError) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  // "0 errors" in a successful run's output is no failure.
  stand_in().AddRunCommandOutput({"fsck", "fsck: 0 errors", "", false, 0});
  EXPECT_EQ(Run(RunOp({"fsck -n /dev/sdc1"})).type(), ErrorProto::kNoError);
  // A marker with rc=0 settles the outcome, so the word "errors" in the output causes neither a
  // failure nor a rerun.
  EXPECT_EQ(VmPosts().size(), 1u);
  // A run that stops early with nothing on standard error fails at once,
  // without a rerun of a script that may not be idempotent.
  stand_in().AddRunCommandOutput({"passwd", "", "", true, 1});
  auto e = Run(RunOp({"passwd -d x"}));
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  // The count runs on from the fsck script: one POST for that and one for passwd, so there was no
  // rerun.
  EXPECT_EQ(VmPosts().size(), 2u);
}

TEST_F(VmOpTest, RunCommandJudgesAnAnswerThatCameAtOnce) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  // The output now comes in the answer to the POST itself, with no status operation to follow. It
  // must be judged all the same and not taken for success because the request succeeded.
  stand_in().SetRunCommandAtOnce(true);
  stand_in().AddRunCommandOutput({"false", "", "", false, 1});
  auto op = RunOp({"false"});
  auto e = Run(op);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << e;
  // The marker is there, but with rc=1: reaching the end of the script is not enough.
  EXPECT_NE(op->result()->find("rc=1"), std::string::npos);
  EXPECT_EQ(Run(RunOp({"true"})).type(), ErrorProto::kNoError);
}

TEST_F(VmOpTest, RunCommandOtherAnswers) {
  // A 409 with another message is a failure; a missing VM is not found.
  stand_in().PutVm("rg", "vm1", "{}");
  testing::AzureStandIn::Fault conflict;
  conflict.method = "POST";
  conflict.status = 409;
  conflict.body = "{\"error\":{\"code\":\"Conflict\",\"message\":\"Something else.\"}}";
  stand_in().AddFault(conflict);
  EXPECT_NE(Run(RunOp({"true"})).type(), ErrorProto::kNoError);
  // A 202 announces a result to be fetched later. Without a location header there is nothing to
  // poll, so the operation has to fail and must not report success.
  testing::AzureStandIn::Fault accepted;
  accepted.method = "POST";
  accepted.status = 202;
  accepted.body = "";
  stand_in().AddFault(accepted);
  auto e = Run(RunOp({"true"}));
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_NE(e.ToString().find("Unable to find location header in the response."),
            std::string::npos);
  // Spelled out because RunOp() fixes the VM name to vm1.
  auto p = Params<Params_::RunCommandParams>();
  p.vm_name = "missing";
  p.resource_group_name = "rg";
  p.run_command_request = std::make_shared<RunCommandRequest>();
  p.run_command_request->set_commandid("RunShellScript");
  EXPECT_EQ(Run(std::make_shared<RunCommandOp>(std::move(p))).type(), ErrorProto::kNonExistent);
}

TEST(RunCommandJudgeTest, Table) {
  using V = RunCommandOp::Verdict;
  const std::string ok = "Velantra script completed successfully. rc=0";
  // The rows cover two shapes of output: an object whose "value" holds one message with [stdout]
  // and [stderr] sections, and a bare array with separate StdOut and StdErr entries. Without a
  // marker the place of the error word decides: "ERROR x" under [stdout] is kFailed, under
  // [stderr] kRetryable. Text that is not JSON is kRetryable if it mentions an error and kFailed
  // if not. A marker with rc=2 fails, since only rc=0 counts as success.
  struct Case {
    std::string output;
    std::string command_id;
    V verdict;
    std::string message;
  } cases[] = {
      {"{\"value\":[{\"code\":\"ProvisioningState/succeeded\",\"message\":\"Enable succeeded: "
       "\\n[stdout]\\n" + ok + "\\n\\n[stderr]\\n\"}]}",
       "RunShellScript", V::kSucceeded, "Enable succeeded: \n[stdout]\n" + ok + "\n\n[stderr]\n"},
      {"{\"value\":[{\"code\":\"ProvisioningState/succeeded\",\"message\":\"[stdout]\\nERROR "
       "x\\n[stderr]\\n\"}]}",
       "RunShellScript", V::kFailed, "[stdout]\nERROR x\n[stderr]\n"},
      {"{\"value\":[{\"code\":\"ProvisioningState/succeeded\",\"message\":\"[stdout]\\n\\n"
       "[stderr]\\nERROR x\"}]}",
       "RunShellScript", V::kRetryable, "[stdout]\n\n[stderr]\nERROR x"},
      {"not json at all", "RunShellScript", V::kFailed, ""},
      {"not json, but an error", "RunShellScript", V::kRetryable, ""},
      {"{\"value\":{}}", "RunShellScript", V::kFailed, ""},
      {"[{\"code\":\"ComponentStatus/StdOut/succeeded\",\"message\":\"" + ok +
           "\"},{\"code\":\"ComponentStatus/StdErr/succeeded\",\"message\":\"warn\"}]",
       "RunPowerShellScript", V::kSucceeded, "warn"},
      {"[{\"code\":\"ComponentStatus/StdOut/succeeded\",\"message\":\"half\"}]",
       "RunPowerShellScript", V::kFailed, ""},
      {"[{\"code\":\"ComponentStatus/StdOut/succeeded\",\"message\":\"" +
           std::string("Velantra script completed successfully. rc=2") + "\"}]",
       "RunShellScript", V::kFailed, "Velantra script completed successfully. rc=2"},
  };
  for (const auto& c : cases) {
    // Starts with a value no row expects, so the rows with an empty message prove that
    // JudgeOutput() clears the string and does not leave it alone.
    std::string message = "unset";
    EXPECT_EQ(RunCommandOp::JudgeOutput(c.output, c.command_id, &message), c.verdict) << c.output;
    // For the array shape the message depends on the command id: RunPowerShellScript gives the
    // StdErr entry, "warn" or nothing if there is none, while RunShellScript gives the StdOut
    // text.
    EXPECT_EQ(message, c.message) << c.output;
  }
}

// --- Listing.

TEST_F(VmOpTest, ListingPagesAfterEveryNicOfThePage) {
  AddVm("rg", "a", {"10.0.0.4", "10.0.0.5"});
  AddVm("rg", "b", {});  // its NIC answers 404
  AddVm("rg", "c", {"10.0.0.6"}, "Windows");
  AddVm("other", "d", {"10.0.0.7"});
  // The three VMs of rg make two pages, a with b and then c. The VM d is in another group and must
  // not appear.
  stand_in().SetVmPageSize(2);
  auto p = Params<Params_::ListVirtualMachinesParams>();
  p.resource_group_name = "rg";
  // The list starts with one entry to show that the operation appends: 1 + 3 = 4 entries, with the
  // first VM at index 1.
  p.result = std::make_shared<Params_::ListEntityResults>(1);
  // p is moved into the operation, so a second shared pointer is kept to read the list afterwards.
  auto result = p.result;
  stand_in().ClearLog();
  EXPECT_EQ(Run(std::make_shared<ListVirtualMachinesOp>(std::move(p))).type(),
            ErrorProto::kNoError);
  ASSERT_EQ(result->size(), 4u);
  const auto& a = (*result)[1];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.id, "/subscriptions/" + Sub() +
                      "/resourceGroups/rg/providers/Microsoft.Compute/virtualMachines/aid-a");
  EXPECT_EQ(a.location, "westus");
  EXPECT_EQ(a.os_type, 0);
  EXPECT_TRUE(a.has_managed_os_disk);
  EXPECT_EQ(a.os_disk_size_gb, 30);
  // 10 + 5; the third data disk has no size and adds nothing.
  EXPECT_EQ(a.data_disks_size_gb, 15);
  EXPECT_EQ(a.private_ip_addresses, (std::vector<std::string>{"10.0.0.4", "10.0.0.5"}));
  EXPECT_EQ(a.tags.at("role"), "node");
  EXPECT_EQ((*result)[2].name, "b");
  // A missing interface leaves the addresses empty and does not fail the listing or drop the VM.
  EXPECT_TRUE((*result)[2].private_ip_addresses.empty());
  EXPECT_EQ((*result)[3].name, "c");
  EXPECT_EQ((*result)[3].os_type, 1);
  EXPECT_EQ((*result)[3].private_ip_addresses, std::vector<std::string>{"10.0.0.6"});
  // Order on the wire: page 1, its two NICs (first NIC only), page 2, its NIC.
  std::vector<std::string> order;
  // Reduces the log to short labels so that the order can be compared as one list. find() is
  // case-sensitive, so the VM path is looked for in both spellings, and "skiptoken" tells a
  // following page from the first.
  for (const auto& r : stand_in().Log()) {
    if (r.target.find("virtualMachines") != std::string::npos ||
        r.target.find("virtualmachines") != std::string::npos) {
      order.push_back(r.target.find("skiptoken") != std::string::npos ? "page2" : "page1");
    } else if (r.target.find("networkInterfaces") != std::string::npos) {
      // AddVm() gives each VM a second interface id ending in "nic2", which must not be requested.
      EXPECT_EQ(r.target.find("nic2"), std::string::npos) << r.target;
      order.push_back("nic");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"page1", "nic", "nic", "page2", "nic"}));
}

TEST_F(VmOpTest, ListingNamedAndEmpty) {
  AddVm("rg", "a", {"10.0.0.4"});
  // Lists by VM name and gives the number of entries found. The list starts empty here, so the
  // size is the number of matches.
  auto named = [&](const std::string& name) {
    auto p = Params<Params_::ListVirtualMachinesParams>();
    p.resource_group_name = "rg";
    p.vm_name = name;
    p.result = std::make_shared<Params_::ListEntityResults>();
    auto result = p.result;
    EXPECT_EQ(Run(std::make_shared<ListVirtualMachinesOp>(std::move(p))).type(),
              ErrorProto::kNoError);
    return result->size();
  };
  EXPECT_EQ(named("a"), 1u);
  // An unknown name is an empty listing and no error, unlike a command sent to a missing VM, which
  // ends with kNonExistent.
  EXPECT_EQ(named("missing"), 0u);
  auto p = Params<Params_::ListVirtualMachinesParams>();
  p.resource_group_name = "empty";
  p.result = std::make_shared<Params_::ListEntityResults>();
  auto result = p.result;
  stand_in().ClearLog();
  EXPECT_EQ(Run(std::make_shared<ListVirtualMachinesOp>(std::move(p))).type(),
            ErrorProto::kNoError);
  EXPECT_TRUE(result->empty());
  // With no VMs on the page there are no interfaces to read, so the listing request stands alone.
  EXPECT_EQ(stand_in().Log().size(), 1u);
}

TEST_F(VmOpTest, ListingEndsOnAnEmptyPageDespiteALink) {
  testing::AzureStandIn::Fault page;
  page.method = "GET";
  page.path_prefix = "/subscriptions/" + Sub() + "/resourcegroups/rg/providers/microsoft.compute";
  page.status = 200;
  // The page has a link but no entries. Following the link would put a second request in the log,
  // so the count of 1 below shows that an empty page ends the listing.
  page.body = "{\"value\":[],\"nextLink\":\"https://management.azure.com/x\"}";
  stand_in().AddFault(page);
  auto p = Params<Params_::ListVirtualMachinesParams>();
  p.resource_group_name = "rg";
  p.result = std::make_shared<Params_::ListEntityResults>();
  stand_in().ClearLog();
  EXPECT_EQ(Run(std::make_shared<ListVirtualMachinesOp>(std::move(p))).type(),
            ErrorProto::kNoError);
  EXPECT_EQ(stand_in().Log().size(), 1u);
}

TEST(ListVirtualMachinesOsTypeTest, Table) {
  EXPECT_EQ(ListVirtualMachinesOp::OsTypeCode("Linux"), 0);
  EXPECT_EQ(ListVirtualMachinesOp::OsTypeCode("Windows"), 1);
  // The match is case-sensitive: "linux" is not "Linux" and gets 2, the code for a type that is
  // neither of the two known ones.
  EXPECT_EQ(ListVirtualMachinesOp::OsTypeCode("linux"), 2);
  EXPECT_EQ(ListVirtualMachinesOp::OsTypeCode(""), 2);
}

// --- Compute deletion.

TEST_F(VmOpTest, DeleteComputeFollowsTheDeletion) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  // The parameter type is the one DeleteClonedVMOp takes; this operation is given only the group
  // and the VM name.
  auto del = [&](const std::string& name) {
    auto p = Params<Params_::DeleteClonedVMParams>();
    p.resource_group_name = "rg";
    p.vm_name = name;
    return Run(std::make_shared<DeleteVMComputeOp>(std::move(p)));
  };
  EXPECT_EQ(del("vm1").type(), ErrorProto::kNoError);
  EXPECT_TRUE(stand_in().Vm("rg", "vm1").empty());
  bool polled = false;
  for (const auto& r : stand_in().Log()) polled |= r.target.find("Standin.Operations") != std::string::npos;
  EXPECT_TRUE(polled);
  // A gone VM answers 204: done.
  EXPECT_EQ(del("vm1").type(), ErrorProto::kNoError);
  // The line is reported for each run, the one that found the VM already gone included.
  EXPECT_EQ(ProgressCount("Deleting the VM compute for: vm1"), 2);
  testing::AzureStandIn::Fault missing;
  missing.method = "DELETE";
  // A 404 is an error here, while the 204 for a VM already deleted counts as done.
  missing.status = 404;
  stand_in().AddFault(missing);
  EXPECT_EQ(del("vm1").type(), ErrorProto::kNonExistent);
  testing::AzureStandIn::Fault accepted;
  accepted.method = "DELETE";
  // Accepted but without a location header, so the deletion cannot be followed and its outcome
  // stays unknown; that has to be an error.
  accepted.status = 202;
  accepted.body = "";
  stand_in().AddFault(accepted);
  auto e = del("vm1");
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_NE(e.ToString().find("Unable to find location header in the response."),
            std::string::npos);
  EXPECT_EQ(del("").type(), ErrorProto::kInvalidRequest);
}

TEST_F(VmOpTest, DeleteClonedVmAndItsInterface) {
  const std::string nic_dir =
      "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/";
  // Gives both the error and the interface name the operation settled on, since the name may be
  // derived. with_nic sets delete_private_ip, which decides whether the interface is deleted along
  // with the VM.
  auto del = [&](const std::string& vm, const std::string& nic, bool with_nic) {
    auto p = Params<Params_::DeleteClonedVMParams>();
    p.resource_group_name = "rg";
    p.vm_name = vm;
    p.nic_name = nic;
    p.delete_private_ip = with_nic;
    auto op = std::make_shared<DeleteClonedVMOp>(std::move(p));
    return std::make_pair(Run(op), op->nic_name());
  };
  auto nic_deletes = [&] {
    int n = 0;
    for (const auto& r : stand_in().Log()) {
      n += r.method == "DELETE" && r.target.find("/networkInterfaces/") != std::string::npos;
    }
    return n;
  };
  // Without addresses AddVm() stores no interfaces, so the ones put by hand are the only ones
  // there.
  for (const char* vm : {"clone1", "clone2", "clone3", "clone4"}) AddVm("rg", vm, {});
  stand_in().PutNetworkResource(nic_dir + "clone1VMNic", "{}");
  stand_in().PutNetworkResource(nic_dir + "own", "{}");

  auto [e, nic] = del("clone1", "", true);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  // No interface was named, so the name is made from the VM's: "clone1" and "VMNic".
  EXPECT_EQ(nic, "clone1VMNic");
  EXPECT_TRUE(stand_in().Vm("rg", "clone1").empty());
  EXPECT_TRUE(stand_in().NetworkResource(nic_dir + "clone1VMNic").empty());
  EXPECT_EQ(Progress().front(), "Deleting the VM: clone1");

  std::tie(e, nic) = del("clone2", "own", true);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  // A given name is used as it is, in place of the derived "clone2VMNic".
  EXPECT_EQ(nic, "own");
  EXPECT_TRUE(stand_in().NetworkResource(nic_dir + "own").empty());

  // The first two clones have already deleted interfaces, so later checks compare with this count
  // and not with zero.
  const int before = nic_deletes();
  std::tie(e, nic) = del("clone3", "", false);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(nic_deletes(), before);

  // A failed VM deletion leaves the interface alone.
  stand_in().PutNetworkResource(nic_dir + "clone4VMNic", "{}");
  testing::AzureStandIn::Fault denied;
  denied.method = "DELETE";
  // The prefix covers only this VM's own path. An interface deletion sent by mistake would not
  // meet the fault and would show in the checks below.
  denied.path_prefix = "/subscriptions/" + LowerSub() + "/resourcegroups/rg/providers/"
                       "microsoft.compute/virtualmachines/clone4";
  denied.status = 403;
  stand_in().AddFault(denied);
  std::tie(e, nic) = del("clone4", "", true);
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied) << e;
  EXPECT_FALSE(stand_in().NetworkResource(nic_dir + "clone4VMNic").empty());
  // The clone3 run added no interface deletion, so the earlier count still holds.
  EXPECT_EQ(nic_deletes(), before);

  // A failed interface deletion is the outcome, though the VM is gone.
  testing::AzureStandIn::Fault broken;
  broken.method = "DELETE";
  // Only interface paths match, so the VM deletion goes through. clone4 is still there for it
  // because the 403 above stopped its first deletion.
  broken.path_prefix = "/subscriptions/" + LowerSub() + "/resourcegroups/rg/providers/"
                       "microsoft.network/networkinterfaces/";
  broken.status = 400;
  // The operation tries the interface more than once, so the fault must not be used up by the
  // first try.
  broken.count = -1;
  stand_in().AddFault(broken);
  std::tie(e, nic) = del("clone4", "", true);
  EXPECT_NE(e.type(), ErrorProto::kNoError);
  EXPECT_NE(e.ToString().find("Failed to delete private ip after multiple tries"),
            std::string::npos)
      << e;
  EXPECT_TRUE(stand_in().Vm("rg", "clone4").empty());
}

TEST_F(VmOpTest, PowerOffFollowsTheDeallocation) {
  AddVm("rg", "vm1", {"10.0.0.4"});
  auto off = [&](const std::string& name) {
    auto p = Params<Params_::PowerOffVMParams>();
    p.resource_group_name = "rg";
    p.vm_name = name;
    return Run(std::make_shared<PowerOffVMOp>(std::move(p)));
  };
  // Counts status requests over the whole log. Later steps compare with the number reached by the
  // first power-off.
  auto polls = [&] {
    int n = 0;
    for (const auto& r : stand_in().Log()) {
      n += r.target.find("Standin.Operations") != std::string::npos;
    }
    return n;
  };
  // A 503 first: the resend carries the same fresh request.
  testing::AzureStandIn::Fault busy;
  busy.method = "POST";
  busy.status = 503;
  stand_in().AddFault(busy);
  EXPECT_EQ(off("vm1").type(), ErrorProto::kNoError);
  int sends = 0;
  for (const auto& r : stand_in().Log()) {
    sends += r.method == "POST" && r.target.find("/deallocate") != std::string::npos;
  }
  EXPECT_EQ(sends, 2);
  auto posts = stand_in().LifecycleCalls();  // the answered one
  ASSERT_EQ(posts.size(), 1u);
  for (const auto& post : posts) {
    EXPECT_NE(post.target.find("/subscriptions/" + Sub() +
                               "/resourcegroups/rg/providers/Microsoft.Compute/virtualMachines/"
                               "vm1/deallocate?api-version=2017-03-30"),
              std::string::npos)
        << post.target;
    EXPECT_EQ(post.body, "");
  }
  // Kept as a baseline: none of the later cases in this test may add a poll.
  const int polled = polls();
  EXPECT_GE(polled, 1);
  EXPECT_EQ(stand_in().VmPowerState("rg", "vm1"), "deallocated");
  EXPECT_EQ(ProgressCount("Powering off the VM: vm1"), 1);

  // Done at once on 200 and 204: no status operation.
  for (int status : {200, 204}) {
    testing::AzureStandIn::Fault now;
    now.method = "POST";
    now.status = status;
    now.body = "";
    stand_in().AddFault(now);
    EXPECT_EQ(off("vm1").type(), ErrorProto::kNoError) << status;
    EXPECT_EQ(polls(), polled) << status;
  }
  // Both codes stand for work still going on, so both need a location header to follow, unlike 200
  // and 204.
  for (int status : {201, 202}) {
    testing::AzureStandIn::Fault accepted;
    accepted.method = "POST";
    accepted.status = status;
    accepted.body = "";
    stand_in().AddFault(accepted);
    auto e = off("vm1");
    EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << status;
    EXPECT_NE(e.ToString().find("Unable to find location header in the response."),
              std::string::npos);
  }
  EXPECT_EQ(off("vm2").type(), ErrorProto::kNonExistent);
  EXPECT_EQ(polls(), polled);
  EXPECT_EQ(off("").type(), ErrorProto::kInvalidRequest);
}

// --- Sizes and entities.

TEST_F(VmOpTest, ListVmOptions) {
  // The second size has 8589934592 MB of memory, which is 2 to the power of 33. It does not fit in
  // 32 bits, so a narrower field or conversion on the way would change it.
  stand_in().SetVmSizes("westus",
                        "[{\"name\":\"Standard_D2\",\"numberOfCores\":2,\"memoryInMB\":"
                        "7168,\"maxDataDiskCount\":8},{\"name\":\"Standard_D4\","
                        "\"numberOfCores\":4,\"memoryInMB\":8589934592,\"maxDataDiskCount\":16}]");
  // This entry lacks memoryInMB and maxDataDiskCount.
  stand_in().SetVmSizes("broken", "[{\"name\":\"x\",\"numberOfCores\":2}]");
  auto list = [&](const std::string& location, Params_::ListEntityResults* out) {
    auto p = Params<Params_::ListVMOptionsParams>();
    p.location = location;
    // Starts with one entry, so a size of 1 afterwards means that nothing was added. The caller's
    // list is overwritten on failure too, which lets the "broken" case check what was left behind.
    p.result = std::make_shared<Params_::ListEntityResults>(1);
    auto result = p.result;
    auto e = Run(std::make_shared<ListVMOptionsOp>(std::move(p)));
    *out = *result;
    return e.type();
  };
  Params_::ListEntityResults out;
  EXPECT_EQ(list("westus", &out), ErrorProto::kNoError);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].name, "Standard_D2");
  // Made from the size name and the location, so the same size gets a different id in each
  // location.
  EXPECT_EQ(out[1].id, "Standard_D2-westus");
  EXPECT_EQ(out[1].num_cores, 2);
  EXPECT_EQ(out[2].memory_in_mb, 8589934592);
  EXPECT_EQ(out[2].max_data_disk_count, 16);
  // No sizes are stored for this location; that is an empty listing and no error.
  EXPECT_EQ(list("eastus", &out), ErrorProto::kNoError);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(list("broken", &out), ErrorProto::kInvalidRequest);
  // An incomplete entry fails the listing and leaves no half-filled entry in the list.
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(VmOpTest, ListVmEntities) {
  // A managed disk stands between two VHD data disks. It has no URI to report and must be passed
  // over without disturbing the order of the others.
  stand_in().PutVm("rg", "vhd",
                   "{\"properties\":{\"vmId\":\"1\",\"storageProfile\":{\"osDisk\":{\"vhd\":{"
                   "\"uri\":\"https://s/os.vhd\"}},\"dataDisks\":[{\"vhd\":{\"uri\":\"https://"
                   "s/d1.vhd\"}},{\"managedDisk\":{}},{\"vhd\":{\"uri\":\"https://s/d2.vhd\"}}]},"
                   "\"networkProfile\":{\"networkInterfaces\":[{\"id\":\"/n1\"},{\"id\":\"/n2\"}"
                   "]}}}");
  stand_in().PutVm("rg", "managed",
                   "{\"properties\":{\"vmId\":\"2\",\"storageProfile\":{\"osDisk\":{"
                   "\"managedDisk\":{\"id\":\"x\"}}},\"networkProfile\":{\"networkInterfaces\":"
                   "[{\"id\":\"/n3\"}]}}}");
  auto entities = [&](const std::string& name, std::shared_ptr<ListVMEntitiesOp::Result> out) {
    ListVMEntitiesOp::Params p;
    // ListVMEntitiesOp has its own parameter type, so the contexts and the progress reporter are
    // taken from a listing's parameters, which the fixture knows how to fill.
    auto base = Params<Params_::ListVirtualMachinesParams>();
    p.base.op_context = base.op_context;
    p.base.connector_context = base.connector_context;
    p.base.progress_reporter = base.progress_reporter;
    p.base.resource_group = "rg";
    p.vm_name = name;
    p.result = std::move(out);
    return Run(std::make_shared<ListVMEntitiesOp>(std::move(p))).type();
  };
  auto result = std::make_shared<ListVMEntitiesOp::Result>();
  EXPECT_EQ(entities("vhd", result), ErrorProto::kNoError);
  // The OS disk's URI comes first, then those of the data disks in the VM's order.
  EXPECT_EQ(result->vhd_uris,
            (std::vector<std::string>{"https://s/os.vhd", "https://s/d1.vhd", "https://s/d2.vhd"}));
  EXPECT_EQ(result->nic_ids, (std::vector<std::string>{"/n1", "/n2"}));
  // A new result, so that URIs from the first VM cannot blur the check for an empty list.
  result = std::make_shared<ListVMEntitiesOp::Result>();
  EXPECT_EQ(entities("managed", result), ErrorProto::kNoError);
  EXPECT_TRUE(result->vhd_uris.empty());
  EXPECT_EQ(result->nic_ids, std::vector<std::string>{"/n3"});
  EXPECT_EQ(entities("missing", result), ErrorProto::kNonExistent);
  // The one id is still "/n3" from the VM before: a failed lookup adds nothing to the caller's
  // result.
  EXPECT_EQ(result->nic_ids.size(), 1u);
  // Sent once, a retryable failure included.
  testing::AzureStandIn::Fault busy;
  busy.method = "GET";
  busy.status = 503;
  stand_in().AddFault(busy);
  stand_in().ClearLog();
  EXPECT_NE(entities("vhd", result), ErrorProto::kNoError);
  // PowerOffVMOp sends again after a 503, but this operation does not, so retrying is left to its
  // caller.
  EXPECT_EQ(stand_in().Log().size(), 1u);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
