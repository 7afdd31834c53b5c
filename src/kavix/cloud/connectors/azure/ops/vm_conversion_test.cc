// Converting an imported VM's disk against the stand-in: the scripts run on
// the converter VM, the steps taken after each kind of failure, and what is
// left of the converter VM and the imported disk afterwards.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/convert_vm_in_azure_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Api = AzureConnectorInterface;
using Op = ConvertVMInAzureOp;

constexpr char kImported[] = "https://acct.blob.core.windows.net/vhds/imported.vhd";
constexpr char kConverterOS[] = "https://acct.blob.core.windows.net/conv/convOSDisk.vhd";

// The four scripts as sent, each "=== name" and then its lines.
std::string ScriptsText(const std::vector<std::string>& mount_points) {
  const auto s = Op::BuildScripts(mount_points);
  std::string out;
  const std::pair<const char*, const std::vector<std::string>*> parts[] = {
      {"initial_setup", &s.initial_setup},
      {"mount", &s.mount},
      {"install", &s.install},
      {"unmount", &s.unmount}};
  for (const auto& [name, commands] : parts) {
    out += std::string("=== ") + name + "\n";
    for (const auto& line : Op::ScriptLines(*commands, commands == &s.initial_setup)) {
      out += line + "\n";
    }
  }
  return out;
}

// Whether bash parses `script` (reads it, runs nothing).
bool BashParses(const std::string& script) {
  FILE* bash = popen("bash -n 2>&1", "w");
  if (bash == nullptr) return false;
  fwrite(script.data(), 1, script.size(), bash);
  const int status = pclose(bash);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(AZURE_OPS_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VmConversionScriptsTest, GoldenTextsThatBashParses) {
  std::vector<std::string> points;
  std::string bad;
  ASSERT_TRUE(Op::ParseMountPoints(FLAGS_brevast_cloud_converter_vm_custom_mount_points, &points,
                                   &bad));
  EXPECT_EQ(points, (std::vector<std::string>{"/bin", "/lib", "/lib64", "/sbin", "/tmp", "/usr",
                                              "/var", "/var/cache", "/var/tmp", "/var/log",
                                              "/opt"}));
  for (const auto& [file, mounts] :
       {std::pair<std::string, std::vector<std::string>>{"conversion_scripts_default.golden",
                                                         points},
        {"conversion_scripts_no_mounts.golden", {}}}) {
    const std::string text = ScriptsText(mounts);
    if (getenv("VELANTRA_UPDATE_GOLDEN")) {
      std::ofstream(std::string(AZURE_OPS_TESTDATA) + "/" + file) << text;
    }
    EXPECT_EQ(text, Golden(file)) << file;
    const auto s = Op::BuildScripts(mounts);
    for (const auto* commands : {&s.initial_setup, &s.mount, &s.install, &s.unmount}) {
      std::string script;
      for (const auto& line : Op::ScriptLines(*commands, false)) script += line + "\n";
      EXPECT_TRUE(BashParses(script)) << script;
    }
  }
  // Only the setup script may go on after a failed command.
  const auto lines = Op::ScriptLines({"a", "b"}, true);
  EXPECT_EQ(lines, (std::vector<std::string>{"#!/bin/sh", "set -u", "a", "b"}));
  EXPECT_EQ(Op::ScriptLines({"a"}, false),
            (std::vector<std::string>{"#!/bin/sh", "set -e", "set -u", "a"}));
}

TEST(VmConversionScriptsTest, MountPointsAreCheckedBeforeTheyReachAScript) {
  struct Case {
    std::string setting;
    bool ok;
    std::vector<std::string> points;  // when ok; else the first bad entry
  };
  const std::vector<Case> cases = {
      {"", true, {}},
      {" , ,", true, {}},
      {" /opt ,/usr,, /opt,/usr ", true, {"/opt", "/usr"}},
      {"/srv/data_1,/a-b/", true, {"/srv/data_1", "/a-b/"}},
      {"/opt,relative", false, {"relative"}},
      {"/opt\";reboot;\"", false, {"/opt\";reboot;\""}},
      {"/opt $(id)", false, {"/opt $(id)"}},
      {"/var/../etc", false, {"/var/../etc"}},
      {"/etc", false, {"/etc"}},
      {"/", false, {"/"}},
      {"/boot/", false, {"/boot/"}},
      {"/proc", false, {"/proc"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> points;
    std::string bad;
    EXPECT_EQ(Op::ParseMountPoints(c.setting, &points, &bad), c.ok) << c.setting;
    if (c.ok) {
      EXPECT_EQ(points, c.points) << c.setting;
    } else {
      EXPECT_EQ(bad, c.points[0]) << c.setting;
    }
  }
}

class VmConversionTest : public NetworkOpTest {
 protected:
  void SetUp() override {
    stand_in().AddStorageAccount("srg", "acct");
    stand_in().PutStoredBlob("acct", "vhds", "imported.vhd", "guest", true);
    // What Azure makes of the converter's image.
    stand_in().PutStoredBlob("acct", "conv", "convOSDisk.vhd", "centos", true);
  }

  Api::ImportVMParams Record() {
    auto p = Params<Api::ImportVMParams>();
    p.import_type = "velantratessvar";
    p.resource_group_name = "rg";
    p.network_resource_group = "netrg";
    p.vnet_name = "vnet";
    p.subnet_name = "sub";
    p.source_disk_vhd_uri = kImported;
    p.location = "westus";
    p.storage_resource_group = "srg";
    p.storage_account_name = "acct";
    p.storage_container_name = "conv";
    p.source_disk_size_gb = 40;
    p.converter_vm_name = "conv";
    return p;
  }

  base::Error Convert() { return Run(std::make_shared<Op>(Record()), 60); }

  // The scripts run, in order, each as its lines joined.
  std::vector<std::string> Scripts() {
    std::vector<std::string> out;
    for (const auto& c : stand_in().VmCalls()) {
      if (c.method != "POST" || c.target.find("/runcommand?") == std::string::npos) continue;
      Json::Value body;
      Json::Reader().parse(c.body, body);
      EXPECT_EQ(body["commandId"].asString(), "RunShellScript");
      std::string script;
      for (const auto& line : body["script"]) script += line.asString() + "\n";
      out.push_back(script);
    }
    return out;
  }
  bool HasBlob(const std::string& container, const std::string& blob) {
    testing::AzureStandIn::StoredBlob b;
    return stand_in().GetStoredBlob("acct", container, blob, &b);
  }
  bool HasNic() {
    return !stand_in()
                .NetworkResource("/resourceGroups/netrg/providers/Microsoft.Network/"
                                 "networkInterfaces/convVMNic")
                .empty();
  }
  bool ConverterExists() { return !stand_in().Vm("rg", "conv").empty(); }
  // The steps' progress lines, in order.
  std::vector<std::string> Steps() {
    static const char* const kSteps[] = {"Creating Converter VM: conv",
                                         "Setting up initial mount point.",
                                         "Mounting filesystems on the mount point",
                                         "Running Dracut commands and network modification scripts",
                                         "Unmounting filesystems from the mount point.",
                                         "Detaching disk from the Temp VM.",
                                         "Deleting the Converter VM: conv",
                                         "Skipping deletion of converter VM: conv"};
    std::vector<std::string> out;
    for (const auto& line : Progress()) {
      for (const char* step : kSteps) {
        if (line == step) out.push_back(line);
      }
    }
    return out;
  }
  // One refusal of a PUT of the converter VM.
  testing::AzureStandIn::Fault ConverterPutFault(const std::string& body) {
    testing::AzureStandIn::Fault f;
    f.method = "PUT";
    f.path_prefix = "/subscriptions/" + Sub() +
                    "/resourcegroups/rg/providers/microsoft.compute/virtualmachines/conv";
    f.status = 400;
    f.body = body;
    return f;
  }
  void FailScript(const std::string& regex) {
    testing::AzureStandIn::RunOutput out;
    out.script_regex = regex;
    out.stdout_text = "partial";
    out.stderr_text = "mount: wrong fs type";
    out.exit_code = 32;
    stand_in().AddRunCommandOutput(out);
  }

  const std::vector<std::string> kAllSteps = {
      "Creating Converter VM: conv",
      "Setting up initial mount point.",
      "Mounting filesystems on the mount point",
      "Running Dracut commands and network modification scripts",
      "Unmounting filesystems from the mount point.",
      "Detaching disk from the Temp VM.",
      "Deleting the Converter VM: conv"};
};

TEST_F(VmConversionTest, CleanRunLeavesOnlyTheConvertedDisk) {
  const auto e = Convert();
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(Steps(), kAllSteps);

  // The converter VM as it was asked for.
  std::vector<testing::AzureStandIn::NetworkCall> puts;
  for (const auto& c : stand_in().VmCalls()) {
    if (c.method == "PUT") puts.push_back(c);
  }
  ASSERT_EQ(puts.size(), 2u);  // creation, then the detach's write-back
  EXPECT_NE(puts[0].target.find("/resourceGroups/rg/providers/Microsoft.Compute/virtualMachines/"
                                "conv?api-version=2020-12-01"),
            std::string::npos);
  Json::Value vm;
  ASSERT_TRUE(Json::Reader().parse(puts[0].body, vm));
  EXPECT_EQ(vm["location"], "westus");
  const Json::Value& props = vm["properties"];
  // The marketplace image of the plan.
  const Json::Value& image = props["storageProfile"]["imageReference"];
  EXPECT_EQ(image["sku"], "7.5");
  EXPECT_EQ(image["publisher"], "OpenLogic");
  EXPECT_EQ(image["offer"], "CentOS");
  EXPECT_EQ(props["hardwareProfile"]["vmSize"], "Standard_DS1_v2");
  EXPECT_EQ(props["storageProfile"]["osDisk"]["createOption"], "FromImage");
  EXPECT_EQ(props["storageProfile"]["osDisk"]["name"], "convOSDisk");
  EXPECT_EQ(props["storageProfile"]["osDisk"]["vhd"]["uri"], kConverterOS);
  ASSERT_EQ(props["storageProfile"]["dataDisks"].size(), 1u);
  const Json::Value& data = props["storageProfile"]["dataDisks"][0];
  EXPECT_EQ(data["name"], "convDataDisk");
  EXPECT_EQ(data["vhd"]["uri"], kImported);
  EXPECT_EQ(data["diskSizeGB"].asInt(), 40);
  EXPECT_EQ(data["lun"].asInt(), 0);
  EXPECT_TRUE(props["osProfile"].isMember("adminUsername"));
  ASSERT_EQ(props["networkProfile"]["networkInterfaces"].size(), 1u);
  EXPECT_NE(props["networkProfile"]["networkInterfaces"][0]["id"].asString().find(
                "/resourceGroups/netrg/providers/Microsoft.Network/networkInterfaces/convVMNic"),
            std::string::npos);

  // The four scripts in order; the setup one alone without "set -e".
  const auto scripts = Scripts();
  ASSERT_EQ(scripts.size(), 4u);
  const std::vector<std::pair<const char*, bool>> marks = {
      {"touch /tmp/import_supported", false},
      {"-t proc proc /tmp/velantra_mount/proc", true},
      {"dracut -f --add-drivers hv_vmbus", true},
      {"--recursive /tmp/velantra_mount/run", true}};
  for (size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_NE(scripts[i].find(marks[i].first), std::string::npos) << i;
    EXPECT_EQ(scripts[i].find("\nset -e\n") != std::string::npos, marks[i].second) << i;
    EXPECT_EQ(scripts[i].rfind(RunCommandOp::MarkerLine() + "\n"),
              scripts[i].size() - RunCommandOp::MarkerLine().size() - 1)
        << i;
  }

  // The converter VM is gone with its interface and OS disk; the imported
  // disk stays.
  EXPECT_FALSE(ConverterExists());
  EXPECT_FALSE(HasNic());
  EXPECT_FALSE(HasBlob("conv", "convOSDisk.vhd"));
  EXPECT_TRUE(HasBlob("vhds", "imported.vhd"));
}

// One failing step per case: what ran, what the run ended with, and what
// is left.
struct FailureCase {
  const char* name;
  const char* script_regex;
  // The failing script's stdout; "" for a failure of the script itself.
  const char* stdout_text;
  int type;
  const char* detail;  // empty: the run command's own verdict
  std::vector<std::string> steps;  // empty: every step
  size_t scripts_run;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class VmConversionFailureTest : public VmConversionTest,
                                public ::testing::WithParamInterface<FailureCase> {};

const std::vector<std::string> kNoMount = {"Creating Converter VM: conv",
                                           "Setting up initial mount point.",
                                           "Detaching disk from the Temp VM.",
                                           "Deleting the Converter VM: conv"};

INSTANTIATE_TEST_SUITE_P(
    Steps, VmConversionFailureTest,
    ::testing::Values(
        FailureCase{"NotSupportedGuest", "touch /tmp/import_supported", "not_supported",
                    ErrorProto::kInvalidRequest,
                    "Guest VM is not supported for Inline VM Conversion.", kNoMount, 1},
        FailureCase{"Setup", "touch /tmp/import_supported", "", ErrorProto::kCloudInternalError,
                    "", kNoMount, 1},
        FailureCase{"Mount", "-t proc proc", "", ErrorProto::kCloudInternalError, "",
                    {"Creating Converter VM: conv", "Setting up initial mount point.",
                     "Mounting filesystems on the mount point",
                     "Unmounting filesystems from the mount point.",
                     "Detaching disk from the Temp VM.", "Deleting the Converter VM: conv"},
                    3},
        FailureCase{"InstallThenLaterStepsFine", "dracut", "", ErrorProto::kCloudInternalError,
                    "", {}, 4},
        FailureCase{"Unmount", "--recursive", "", ErrorProto::kCloudInternalError, "", {}, 4}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_P(VmConversionFailureTest, StillCleansUpAndTheFirstFailureWins) {
  const FailureCase& c = GetParam();
  if (*c.stdout_text) {
    testing::AzureStandIn::RunOutput out;
    out.script_regex = c.script_regex;
    out.stdout_text = c.stdout_text;
    stand_in().AddRunCommandOutput(out);
  } else {
    FailScript(c.script_regex);
  }
  const auto e = Convert();
  EXPECT_EQ(e.type(), c.type) << e;
  if (*c.detail) {
    EXPECT_EQ(e.error_detail(), c.detail);
  } else {
    // The run command's own verdict, not a later step's.
    EXPECT_NE(e.error_detail().find("mount: wrong fs type"), std::string::npos) << e;
  }
  EXPECT_EQ(Steps(), c.steps.empty() ? kAllSteps : c.steps);
  EXPECT_EQ(Scripts().size(), c.scripts_run);
  EXPECT_FALSE(ConverterExists());
  EXPECT_FALSE(HasNic());
  EXPECT_FALSE(HasBlob("conv", "convOSDisk.vhd"));
  EXPECT_TRUE(HasBlob("vhds", "imported.vhd"));
}

TEST_F(VmConversionTest, FailedDetachKeepsTheImportedDisk) {
  // The write-back that detaches the disk is refused: armed when the step
  // starts, so the creation's PUT goes through.
  const auto f = ConverterPutFault(R"({"error":{"code":"Refused","message":"no detach"}})");
  auto p = Record();
  auto report = p.progress_reporter;
  p.progress_reporter = [this, f, report](std::string line) {
    if (line == "Detaching disk from the Temp VM.") stand_in().AddFault(f);
    report(std::move(line));
  };
  const auto e = Run(std::make_shared<Op>(std::move(p)), 60);
  EXPECT_NE(e.type(), ErrorProto::kNoError);
  EXPECT_NE(e.error_detail().find("no detach"), std::string::npos) << e;
  // The imported disk may still be attached: no blob but the converter's
  // own OS disk is deleted; the VM and its interface go.
  EXPECT_TRUE(HasBlob("vhds", "imported.vhd"));
  EXPECT_FALSE(HasBlob("conv", "convOSDisk.vhd"));
  EXPECT_FALSE(ConverterExists());
  EXPECT_FALSE(HasNic());
  EXPECT_EQ(ProgressCount("Deleting the Converter VM: conv"), 0);
}

TEST_F(VmConversionTest, CreationFailureRunsNoScript) {
  stand_in().AddFault(
      ConverterPutFault(R"({"error":{"code":"InvalidParameter","message":"bad size"}})"));
  const auto e = Convert();
  EXPECT_NE(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(e.error_detail().rfind(
                "Creation of converter VM for VM Conversion failed. Azure Response: ", 0),
            0u)
      << e;
  EXPECT_NE(e.error_detail().find("bad size"), std::string::npos) << e;
  EXPECT_TRUE(Scripts().empty());
  EXPECT_EQ(ProgressCount("Detaching disk from the Temp VM."), 1);
  EXPECT_TRUE(HasBlob("vhds", "imported.vhd"));
}

TEST_F(VmConversionTest, AnExistingConverterVmIsLeftAlone) {
  stand_in().PutVm("rg", "conv", R"({"name":"conv","location":"westus","properties":{
      "storageProfile":{"osDisk":{"vhd":{"uri":"https://acct.blob.core.windows.net/vhds/o.vhd"}},
      "dataDisks":[{"lun":0,"vhd":{"uri":"https://acct.blob.core.windows.net/vhds/x.vhd"}}]}}})");
  stand_in().PutStoredBlob("acct", "vhds", "x.vhd", "someone's data", true);
  const auto e = Convert();
  EXPECT_EQ(e.type(), ErrorProto::kAlreadyExists) << e;
  EXPECT_NE(e.error_detail().find("Converter VM conv already exists"), std::string::npos) << e;
  EXPECT_TRUE(ConverterExists());
  EXPECT_TRUE(HasBlob("vhds", "x.vhd"));
  for (const auto& c : stand_in().VmCalls()) EXPECT_EQ(c.method, "GET") << c.target;
}

TEST_F(VmConversionTest, SkipSettingKeepsTheConverterVmAfterAFailure) {
  gflags::FlagSaver saver;
  FLAGS_brevast_azure_skip_converter_vm_deletion = true;
  FailScript("-t proc proc");
  auto e = Convert();
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << e;
  EXPECT_EQ(Steps(), (std::vector<std::string>{
                         "Creating Converter VM: conv", "Setting up initial mount point.",
                         "Mounting filesystems on the mount point",
                         "Unmounting filesystems from the mount point.",
                         "Skipping deletion of converter VM: conv"}));
  EXPECT_TRUE(ConverterExists());

}

TEST_F(VmConversionTest, SkipSettingWithoutFailureChangesNothing) {
  gflags::FlagSaver saver;
  FLAGS_brevast_azure_skip_converter_vm_deletion = true;
  const auto e = Convert();
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(Steps(), kAllSteps);
  EXPECT_FALSE(ConverterExists());
  EXPECT_TRUE(HasBlob("vhds", "imported.vhd"));
}

TEST_F(VmConversionTest, BadMountPointSendsNothing) {
  gflags::FlagSaver saver;
  FLAGS_brevast_cloud_converter_vm_custom_mount_points = "/opt, /srv;reboot";
  stand_in().ClearLog();
  const auto e = Convert();
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest) << e;
  EXPECT_NE(e.error_detail().find("'/srv;reboot'"), std::string::npos) << e;
  EXPECT_TRUE(stand_in().Log().empty());
}

TEST_F(VmConversionTest, FacadeStartsTheConversionOfItsImportType) {
  AzureConnector connector;
  auto run = [&](Api::ImportVMParams p) {
    testing::Waiter<base::Error> w;
    connector.ImportVM(std::move(p), [&w](base::Error e) { w.Set(std::move(e)); });
    base::Error out;
    EXPECT_TRUE(w.Wait(&out, 60));
    return out;
  };
  auto p = Record();
  p.import_type = "other";
  EXPECT_EQ(ImportVMOpFactory::CreatePtr(p), nullptr);
  const auto refused = run(std::move(p));
  EXPECT_EQ(refused.type(), ErrorProto::kInvalidRequest);
  EXPECT_TRUE(stand_in().VmCalls().empty());
  EXPECT_EQ(run(Record()).type(), ErrorProto::kNoError);
  EXPECT_FALSE(ConverterExists());
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
