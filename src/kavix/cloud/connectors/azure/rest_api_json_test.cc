// The JSON form of the request bodies and replies, as the Azure operations
// print and parse them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "kavix/cloud/connectors/azure/template_inliner.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {
namespace {

namespace pb = google::protobuf;

constexpr char kSubnetId[] =
    "/subscriptions/s1/resourceGroups/net/providers/Microsoft.Network/"
    "virtualNetworks/vnet1/subnets/sub1";

// A small template that declares its parameters as strings; the trailing
// newline must reach the body.
constexpr char kTemplate[] =
    "{\n  \"contentVersion\": \"1.0.0.0\",\n"
    "  \"parameters\": {\"numVMs\": {\"type\": \"string\"}},\n"
    "  \"resources\": []\n}\n";

std::string Print(const pb::Message& message) {
  std::string json;
  EXPECT_TRUE(PrintRequestJson(message, &json)) << message.GetTypeName();
  return json;
}

void SetParam(CreateDeploymentRequest::Properties::Parameters::Value* param,
              const std::string& value) {
  param->set_value(value);
}

CreateDeploymentRequest DeploymentRequest() {
  CreateDeploymentRequest request;
  auto* properties = request.mutable_properties();
  properties->set_template_(std::string(kInlinedTemplate));
  properties->set_mode("Incremental");
  properties->mutable_debugsetting()->set_detaillevel(
      "requestContent, responseContent");
  auto* p = properties->mutable_parameters();
  SetParam(p->mutable_customvmname(), "node-a1");
  SetParam(p->mutable_sizeofeachssddiskingb(), "1024");
  SetParam(p->mutable_sizeofeachhdddiskingb(), "4096");
  SetParam(p->mutable_adminusername(), "admin");
  SetParam(p->mutable_adminpassword(), "pw");
  SetParam(p->mutable_vmsize(), "Standard_D8s_v3");
  SetParam(p->mutable_osfilename(), "os.vhd");
  SetParam(p->mutable_vpnresourcegroupname(), "net");
  SetParam(p->mutable_vpnvirtualnetworkname(), "vnet1");
  SetParam(p->mutable_vpnsubnetname(), "sub1");
  SetParam(p->mutable_numvms(), "3");
  SetParam(p->mutable_vmipaddresses(), "10.0.0.4,10.0.0.5,10.0.0.6");
  SetParam(p->mutable_numvmsperstorageaccount(), "1");
  SetParam(p->mutable_numstorageaccounts(), "3");
  SetParam(p->mutable_vmstartindex(), "0");
  SetParam(p->mutable_resourcegroupindex(), "0");
  SetParam(p->mutable_storageserviceurlsuffix(), "core.windows.net");
  SetParam(p->mutable_storageaccountname(), "acct");
  SetParam(p->mutable_deletionprevention(), "false");
  return request;
}

CreateClonedVMRequest ClonedVMRequest() {
  CreateClonedVMRequest request;
  auto* properties = request.mutable_properties();
  properties->set_template_(std::string(kInlinedTemplate));
  properties->set_mode("Incremental");
  auto* p = properties->mutable_parameters();
  // Declared out of number order; printed in number order.
  p->mutable_availabilitysetid()->set_value("as1");
  p->mutable_max_no_of_data_disks_supported()->set_value("4");
  p->mutable_list_managed_data_disk_sku()->set_value("S1,S2,S3,xxx");
  p->mutable_list_managed_data_disk_name()->set_value("d1,d2,vm1x,vm1xx");
  p->mutable_os_disk_sku()->set_value("Premium_LRS");
  p->mutable_managed_os_disk_name()->set_value("vm1-os");
  p->mutable_create_managed_disk()->set_value("yes");
  p->mutable_storageaccountid()->set_value("sa1");
  p->mutable_hypervgeneration()->set_value("V1");
  p->mutable_networkresourcegroup()->set_value("net");
  p->mutable_listdatadiskurl()->set_value("a,b,xxx,xxx");
  p->mutable_numdatadiskurl()->set_value("2");
  p->mutable_subnetname()->set_value("sub1");
  p->mutable_vnetname()->set_value("vnet1");
  p->mutable_vmsize()->set_value("Standard_D8s_v3");
  p->mutable_ostype()->set_value("Linux");
  p->mutable_osdiskvhduri()->set_value("https://acct.blob.core.windows.net/v/os.vhd");
  p->mutable_vmname()->set_value("vm1");
  return request;
}

CreateNetworkInterfaceRequest NicRequest(bool public_ip_and_nsg) {
  CreateNetworkInterfaceRequest request;
  request.set_location("westus2");
  (*request.mutable_tags())["provider"] = "p1";
  auto* properties = request.mutable_properties();
  auto* config = properties->add_ip_configurations();
  config->set_name("ipconfig1");
  config->mutable_properties()->mutable_subnet()->set_id(kSubnetId);
  if (public_ip_and_nsg) {
    config->mutable_properties()->mutable_public_ip()->set_id("pip1");
  }
  config->mutable_properties()->set_primary(true);
  properties->set_enable_accelerated_networking(false);
  if (public_ip_and_nsg) {
    properties->mutable_network_security_group()->set_id("nsg1");
  }
  return request;
}

struct PrintCase {
  std::string name;
  std::function<std::string()> print;
  std::string expected;
};

TEST(RestApiJsonTest, RequestBodies) {
  const std::vector<PrintCase> cases = {
      {"storage account PUT",
       [] {
         CreateStorageAccountRequest r;
         (*r.mutable_tags())["provider"] = "p1";
         r.set_kind("Storage");
         r.mutable_sku()->set_name("Premium_LRS");
         r.mutable_properties()->set_supportshttpstrafficonly(true);
         r.set_location("westus2");
         return Print(r);
       },
       R"({"location":"westus2","properties":{"supportsHttpsTrafficOnly":true},)"
       R"("sku":{"name":"Premium_LRS"},"kind":"Storage","tags":{"provider":"p1"}})"},
      {"storage account PUT, https flag left at its default",
       [] {
         CreateStorageAccountRequest r;
         r.mutable_properties();
         return Print(r);
       },
       R"({"properties":{}})"},
      {"resource group PUT",
       [] {
         CreateResourceGroupRequest r;
         r.set_location("westus2");
         (*r.mutable_tags())["provider"] = "p1";
         return Print(r);
       },
       R"({"location":"westus2","tags":{"provider":"p1"}})"},
      {"deployment with inlined template",
       [] {
         std::string body;
         EXPECT_TRUE(
             BuildDeploymentBody(DeploymentRequest(), kTemplate, &body).type() ==
             base::ErrorProto::kNoError);
         return body;
       },
       std::string(R"({"properties":{"mode":"Incremental","parameters":{)"
                   R"("customVmName":{"value":"node-a1"},)"
                   R"("sizeOfEachSSDDiskInGB":{"value":"1024"},)"
                   R"("sizeOfEachHDDDiskInGB":{"value":"4096"},)"
                   R"("adminUsername":{"value":"admin"},)"
                   R"("adminPassword":{"value":"pw"},)"
                   R"("vmSize":{"value":"Standard_D8s_v3"},)"
                   R"("osFileName":{"value":"os.vhd"},)"
                   R"("vpnResourceGroupName":{"value":"net"},)"
                   R"("vpnVirtualNetworkName":{"value":"vnet1"},)"
                   R"("vpnSubnetName":{"value":"sub1"},)"
                   R"("numVMs":{"value":"3"},)"
                   R"("vmIpAddresses":{"value":"10.0.0.4,10.0.0.5,10.0.0.6"},)"
                   R"("numVMsPerStorageAccount":{"value":"1"},)"
                   R"("numStorageAccounts":{"value":"3"},)"
                   R"("vmStartIndex":{"value":"0"},)"
                   R"("resourceGroupIndex":{"value":"0"},)"
                   R"("storageServiceUrlSuffix":{"value":"core.windows.net"},)"
                   R"("storageAccountName":{"value":"acct"},)"
                   R"("deletionPrevention":{"value":"false"}},)"
                   R"("template":)") +
           kTemplate +
           R"(,"debugSetting":{"detailLevel":"requestContent, responseContent"}}})"},
      {"cloned VM deployment, parameters in number order",
       [] {
         std::string body;
         EXPECT_TRUE(BuildDeploymentBody(ClonedVMRequest(), kTemplate, &body)
                         .type() == base::ErrorProto::kNoError);
         return body;
       },
       std::string(
           R"({"properties":{"mode":"Incremental","parameters":{)"
           R"("vmName":{"value":"vm1"},)"
           R"("osDiskVhdUri":{"value":"https://acct.blob.core.windows.net/v/os.vhd"},)"
           R"("osType":{"value":"Linux"},"vmSize":{"value":"Standard_D8s_v3"},)"
           R"("vnetName":{"value":"vnet1"},"subnetName":{"value":"sub1"},)"
           R"("numDataDiskUrl":{"value":"2"},)"
           R"("listDataDiskUrl":{"value":"a,b,xxx,xxx"},)"
           R"("networkResourceGroup":{"value":"net"},)"
           R"("createManagedDisk":{"value":"yes"},)"
           R"("managedOSDiskName":{"value":"vm1-os"},)"
           R"("osDiskSKU":{"value":"Premium_LRS"},)"
           R"("listManagedDataDiskName":{"value":"d1,d2,vm1x,vm1xx"},)"
           R"("listManagedDataDiskSKU":{"value":"S1,S2,S3,xxx"},)"
           R"("maxNumberOfDataDisksSupported":{"value":"4"},)"
           R"("hyperVGeneration":{"value":"V1"},)"
           R"("storageAccountId":{"value":"sa1"},)"
           R"("availabilitySetId":{"value":"as1"}},"template":)") +
           kTemplate + "}}"},
      {"deployment parameters: empty, unset and valueless",
       [] {
         CreateDeploymentRequest r;
         auto* p = r.mutable_properties()->mutable_parameters();
         p->mutable_numvms()->set_value("3");
         p->mutable_vmsize()->set_value("");
         p->mutable_osfilename();
         return Print(r);
       },
       R"({"properties":{"parameters":{"vmSize":{"value":""},"osFileName":{},)"
       R"("numVMs":{"value":"3"}}}})"},
      {"VM PUT with its last data disk removed",
       [] {
         VMInfo vm;
         vm.set_location("westus2");
         auto* storage = vm.mutable_properties()->mutable_storage_profile();
         storage->mutable_os_disk()->set_name("os");
         storage->add_data_disks();
         std::string body = Print(vm);
         const std::string kOne = R"("dataDisks":[{}])";
         const size_t at = body.find(kOne);
         EXPECT_NE(at, std::string::npos) << body;
         if (at != std::string::npos) {
           body.replace(at, kOne.size(), R"("dataDisks":[])");
         }
         return body;
       },
       R"({"location":"westus2","properties":{"storageProfile":)"
       R"({"osDisk":{"name":"os"},"dataDisks":[]}}})"},
      {"VM PUT keeps its data disks: lun as a number",
       [] {
         VMInfo vm;
         auto* properties = vm.mutable_properties();
         properties->set_license_type("None");
         properties->set_provisioning_state("Succeeded");
         auto* disk = properties->mutable_storage_profile()->add_data_disks();
         disk->set_lun(0);
         disk->set_name("d0");
         disk->set_disk_size_gb(1024);
         disk->mutable_vhd()->set_uri("https://acct.blob.core.windows.net/v/d0");
         auto* second = properties->mutable_storage_profile()->add_data_disks();
         second->set_lun(12);
         vm.add_zones("1");
         return Print(vm);
       },
       R"({"properties":{"provisioningState":"Succeeded","storageProfile":)"
       R"({"dataDisks":[{"lun":0,"name":"d0","diskSizeGB":1024,)"
       R"("vhd":{"uri":"https://acct.blob.core.windows.net/v/d0"}},{"lun":12}]},)"
       R"("licenseType":"None"},"zones":["1"]})"},
      {"SAS grant",
       [] {
         GetSASUrlRequest r;
         r.set_duration_in_seconds(3600);
         r.set_access("Read");
         return Print(r);
       },
       R"({"access":"Read","durationInSeconds":3600})"},
      {"snapshot update, keys in number order",
       [] {
         UpdateSnapshotRequest r;
         r.set_location("westus2");
         auto* properties = r.mutable_properties();
         properties->mutable_creation_data()->set_create_option("Copy");
         properties->mutable_creation_data()->set_source_resource_id("disk1");
         properties->set_network_access_policy("AllowPrivate");
         (*r.mutable_tags())["provider"] = "p1";
         r.mutable_sku()->set_name("Standard_LRS");
         return Print(r);
       },
       R"({"sku":{"name":"Standard_LRS"},"tags":{"provider":"p1"},)"
       R"("properties":{"creationData":{"createOption":"Copy",)"
       R"("sourceResourceId":"disk1"},"networkAccessPolicy":"AllowPrivate"},)"
       R"("location":"westus2"})"},
      {"snapshot create, incremental false printed",
       [] {
         CreateSnapshotRequest r;
         r.mutable_properties()->set_incremental(false);
         r.mutable_properties()->set_disk_size_gb(1024);
         return Print(r);
       },
       R"({"properties":{"diskSizeGB":1024,"incremental":false}})"},
      {"snapshot create, incremental unset",
       [] {
         CreateSnapshotRequest r;
         r.mutable_properties()->set_disk_access_id("da1");
         return Print(r);
       },
       R"({"properties":{"diskAccessId":"da1"}})"},
      {"managed disk body: 64-bit sizes as numbers",
       [] {
         DiskOrSnapshotInfo d;
         auto* properties = d.mutable_properties();
         properties->set_disk_size_gb(1024);
         properties->set_disk_size_bytes(1099511627776);
         auto* creation = properties->mutable_creation_data();
         creation->set_upload_size_bytes(-1);
         creation->mutable_image_disk_reference()->set_lun(3);
         (*d.mutable_tags())["env"] = "prod";
         return Print(d);
       },
       R"({"properties":{"creationData":{"imageDiskReference":{"lun":3},)"
       R"("uploadSizeBytes":-1},"diskSizeGB":1024,)"
       R"("diskSizeBytes":1099511627776},"tags":{"env":"prod"}})"},
      {"NIC with public IP and security group",
       [] { return Print(NicRequest(true)); },
       R"({"location":"westus2","properties":{"ipConfigurations":[{"name":"ipconfig1",)"
       R"("properties":{"publicIPAddress":{"id":"pip1"},"subnet":{"id":")" +
           std::string(kSubnetId) +
           R"("},"primary":true}}],"enableAcceleratedNetworking":false,)"
           R"("networkSecurityGroup":{"id":"nsg1"}},"tags":{"provider":"p1"}})"},
      {"NIC without public IP and security group",
       [] { return Print(NicRequest(false)); },
       R"({"location":"westus2","properties":{"ipConfigurations":[{"name":"ipconfig1",)"
       R"("properties":{"subnet":{"id":")" +
           std::string(kSubnetId) +
           R"("},"primary":true}}],"enableAcceleratedNetworking":false},)"
           R"("tags":{"provider":"p1"}})"},
      {"DNS A record",
       [] {
         CreateDnsRecordConfig r;
         r.mutable_properties()->set_ttl(3600);
         r.mutable_properties()->add_a_records()->set_ip_addresses("10.0.0.9");
         return Print(r);
       },
       R"({"properties":{"ttl":3600,"aRecords":[{"ipv4Address":"10.0.0.9"}]}})"},
      {"service SAS with empty strings",
       [] {
         ListServiceSASRequest r;
         r.set_canonicalized_resource_path("");
         r.set_signed_expiry("");
         r.set_signed_ip("");
         r.set_signed_permission("");
         r.set_signed_protocol("");
         r.set_signed_resource("");
         return Print(r);
       },
       R"({"canonicalizedResource":"","signedExpiry":"","signedIp":"",)"
       R"("signedPermission":"","signedProtocol":"","signedResource":""})"},
      {"storage container", [] { return Print(CreateStorageContainerRequest()); },
       "{}"},
      {"run command",
       [] {
         RunCommandRequest r;
         r.set_commandid("RunShellScript");
         r.add_script("echo \"a\"");
         r.add_script("ls /");
         return Print(r);
       },
       R"({"commandId":"RunShellScript","script":["echo \"a\"","ls /"]})"},
      {"VM create: doubles",
       [] {
         CreateVMRequest r;
         r.set_name("vm1");
         auto* storage = r.mutable_properties()->mutable_storage_profile();
         auto* os = storage->mutable_os_disk();
         os->set_create_option("Attach");
         os->mutable_managed_disk()->set_id("md1");
         os->mutable_encryption_settings()->set_enabled(false);
         os->mutable_vhd()->set_uri("u");
         auto* data = storage->add_data_disks();
         data->set_lun(0);
         data->set_disk_size_gb(1024);
         storage->add_data_disks()->set_disk_size_gb(0.5);
         return Print(r);
       },
       R"({"properties":{"storageProfile":{"osDisk":{"createOption":"Attach",)"
       R"("vhd":{"uri":"u"},"encryptionSettings":{"enabled":false},)"
       R"("managedDisk":{"id":"md1"}},"dataDisks":[{"diskSizeGB":1024,"lun":0},)"
       R"({"diskSizeGB":0.5}]}},"name":"vm1"})"},
  };
  for (const PrintCase& c : cases) {
    EXPECT_EQ(c.print(), c.expected) << c.name;
  }
}

TEST(RestApiJsonTest, PlainConversionQuotesInt64) {
  GetSASUrlRequest request;
  request.set_access("Read");
  request.set_duration_in_seconds(3600);
  std::string json;
  ASSERT_TRUE(JsonUtil::ProtoToJsonString(request, &json, false));
  EXPECT_EQ(json, R"({"access":"Read","durationInSeconds":"3600"})");
}

TEST(RestApiJsonTest, MapsPrintEveryEntry) {
  CreateResourceGroupRequest request;
  (*request.mutable_tags())["a"] = "1";
  (*request.mutable_tags())["b"] = "2";
  CreateResourceGroupRequest back;
  ASSERT_TRUE(JsonUtil::JsonStringToProto(Print(request), &back));
  EXPECT_EQ(back.tags_size(), 2);
  EXPECT_EQ(back.tags().at("b"), "2");
}

TEST(RestApiJsonTest, Int64RewriteLeavesStringsThatLookLikeNumbers) {
  // A string field holding digits, and a map value under an int64-like key,
  // keep their quotes.
  DiskOrSnapshotInfo disk;
  disk.set_name("123");
  (*disk.mutable_tags())["lun"] = "7";
  disk.mutable_properties()->mutable_creation_data()
      ->mutable_image_disk_reference()->set_id("\"lun\":\"5\"");
  EXPECT_EQ(Print(disk),
            R"({"name":"123","properties":{"creationData":{"imageDiskReference":)"
            R"({"id":"\"lun\":\"5\""}}},"tags":{"lun":"7"}})");
  std::string out;
  EXPECT_FALSE(UnquoteInt64Values(DiskOrSnapshotInfo::descriptor(),
                                  R"({"name":"x")", &out));
  EXPECT_FALSE(UnquoteInt64Values(DiskOrSnapshotInfo::descriptor(), "", &out));
}

struct ParseCase {
  std::string name;
  const pb::Message* prototype;
  std::string json;
  bool ok;
  std::string expected;  // ShortDebugString of the result
};

TEST(RestApiJsonTest, Replies) {
  const auto& token = TokenResponse::default_instance();
  const auto& adfs = AzureStackADFSTokenResponse::default_instance();
  const std::vector<ParseCase> cases = {
      {"token reply under OAuth2 names", &token,
       R"({"token_type":"Bearer","expires_in":"3599","ext_expires_in":"3599",)"
       R"("expires_on":"1700000000","resource":"https://management.azure.com/",)"
       R"("access_token":"tok"})",
       true,
       R"(resource: "https://management.azure.com/" token_type: "Bearer" )"
       R"(access_token: "tok" expires_in: "3599" expires_on: "1700000000")"},
      {"token reply under JSON names", &token,
       R"({"tokenType":"Bearer","accessToken":"tok","expiresIn":"1"})", true,
       R"(token_type: "Bearer" access_token: "tok" expires_in: "1")"},
      {"AAD expires_in as a number", &token, R"({"expires_in":3599})", false, ""},
      {"AAD expires_on as a number", &token, R"({"expires_on":1700000000})",
       false, ""},
      {"key differing in letter case is skipped", &token,
       R"({"Token_Type":"Bearer","TOKENTYPE":"x"})", true, ""},
      {"ADFS expires_in as a number", &adfs,
       R"({"token_type":"bearer","expires_in":3600})", true,
       R"(token_type: "bearer" expires_in: 3600)"},
      {"ADFS expires_in as digits", &adfs, R"({"expires_in":"3600"})", true,
       "expires_in: 3600"},
      {"ADFS expires_in beyond int32", &adfs, R"({"expires_in":2147483648})",
       false, ""},
      {"ADFS expires_in not integral", &adfs, R"({"expires_in":1.5})", false,
       ""},
      {"metadata without authentication",
       &EndpointResponse::default_instance(), R"({"galleryEndpoint":"g"})", true,
       ""},
      {"metadata audiences keep their order",
       &EndpointResponse::default_instance(),
       R"({"authentication":{"loginEndpoint":"l","audiences":["a2","a1"]}})",
       true, R"(authentication { audiences: "a2" audiences: "a1" })"},
      {"metadata with empty audiences", &EndpointResponse::default_instance(),
       R"({"authentication":{"audiences":[]}})", true, "authentication { }"},
      {"list reply: nextLink", &ResourceGroupResponse::default_instance(),
       R"({"value":[{"id":"i","name":"n","location":"l","tags":{}}],)"
       R"("nextLink":"https://next?$skiptoken=1"})",
       true,
       R"(value { id: "i" name: "n" location: "l" } )"
       R"(next_url: "https://next?$skiptoken=1")"},
      {"list reply: next_url", &StorageAccountResponse::default_instance(),
       R"({"next_url":"u"})", true, R"(next_url: "u")"},
      {"list reply: empty nextLink is present",
       &SubnetResponse::default_instance(), R"({"value":[],"nextLink":""})",
       true, R"(next_url: "")"},
      {"VM list: nextLink", &ListVMInfo::default_instance(),
       R"({"nextLink":"u"})", true, R"(nextLink: "u")"},
      {"VM list: next_url is skipped", &ListVMInfo::default_instance(),
       R"({"next_url":"u"})", true, ""},
      {"NIC list pages", &GetNicAddressResponse::default_instance(),
       R"({"value":[{"name":"nic1","properties":{"ipConfigurations":[)"
       R"({"properties":{"privateIPAddress":"10.0.0.4","subnet":{"id":"s"}}}]}}],)"
       R"("nextLink":"u2"})",
       true,
       R"(value { name: "nic1" properties { ipConfigurations { properties { )"
       R"(privateIPAddress: "10.0.0.4" subnet { id: "s" } } } } } next_url: "u2")"},
      {"VM sizes: int64 as number, int32 as string",
       &VMOptionsResponse::default_instance(),
       R"({"value":[{"name":"s","numberOfCores":"4","memoryInMB":3584,)"
       R"("maxDataDiskCount":8}]})",
       true,
       R"(value { name: "s" numberOfCores: 4 memoryInMB: 3584 maxDataDiskCount: 8 })"},
      {"VM sizes: int64 as string", &VMOptionsResponse::default_instance(),
       R"({"value":[{"memoryInMB":"3584"}]})", true,
       "value { memoryInMB: 3584 }"},
      {"VM sizes: int32 out of range", &VMOptionsResponse::default_instance(),
       R"({"value":[{"name":"s"},{"numberOfCores":4294967296}]})", false, ""},
      {"VM: lun as a number, managed OS disk", &VMInfo::default_instance(),
       R"({"properties":{"storageProfile":{"osDisk":{"managedDisk":{"id":"m"}},)"
       R"("dataDisks":[{"lun":0,"diskSizeGB":"10"}]}},"zones":["1"],)"
       R"("tags":{"env":"prod"},"resources":[{"id":"ext"}]})",
       true,
       R"(properties { storage_profile { os_disk { managed_disk { id: "m" } } )"
       R"(data_disks { lun: 0 disk_size_GB: 10 } } } tags { key: "env" value: "prod" } )"
       R"(zones: "1")"},
      {"null leaves the field unset", &StatusResponse::default_instance(),
       R"({"name":null,"status":"InProgress","properties":null})", true,
       R"(status: "InProgress")"},
      {"unknown nested members are skipped", &StatusResponse::default_instance(),
       R"({"status":"Failed","error":{"code":"x","details":[{"a":[1,{"b":null}]}]},)"
       R"("properties":{"output":{"accessSAS":"sas","extra":{"deep":[[]]}}}})",
       true, R"(status: "Failed" properties { output { access_SAS: "sas" } })"},
      {"proto names and JSON names mix",
       &DiskOrSnapshotInfo::default_instance(),
       R"({"properties":{"disk_size_GB":"1024","diskSizeBytes":1099511627776,)"
       R"("incremental":false}})",
       true,
       R"(properties { disk_size_GB: 1024 disk_size_bytes: 1099511627776 )"
       R"(incremental: false })"},
      {"SAS grant without duration", &GetSASUrlRequest::default_instance(),
       R"({"access":"Read"})", false, ""},
      {"SAS grant without access", &GetSASUrlRequest::default_instance(),
       R"({"durationInSeconds":3600})", false, ""},
      {"SAS grant, duration as digits", &GetSASUrlRequest::default_instance(),
       R"({"access":"Read","durationInSeconds":"3600"})", true,
       R"(access: "Read" duration_in_seconds: 3600)"},
      {"ARM error body keeps its details in order",
       &CreateClonedVMResponse::Properties::default_instance(),
       R"({"error":{"code":"DeploymentQuotaExceeded","message":"m","target":"t",)"
       R"("details":[{"code":"a","message":"b"},{"code":"c"}]}})",
       true,
       R"(error { code: "DeploymentQuotaExceeded" message: "m" )"
       R"(details { code: "a" message: "b" } details { code: "c" } })"},
      {"NIC reply: the public IP under its ARM key",
       &NetworkInterfaceResponse::default_instance(),
       R"({"properties":{"ipConfigurations":[{"properties":{)"
       R"("publicIPAddress":{"id":"pip"},"privateIPAddress":"10.0.0.4",)"
       R"("provisioningState":"Succeeded"}}]}})",
       true,
       R"(properties { ip_configurations { properties { public_ip { id: "pip" } )"
       R"(privateIPAddress: "10.0.0.4" provisioning_state: "Succeeded" } } })"},
      {"private endpoint connection state",
       &DiskAccessConfig::default_instance(),
       R"({"properties":{"privateEndpointConnections":[{"properties":{)"
       R"("privateLinkServiceConnectionState":{"status":"Approved"}}}]}})",
       true,
       R"(properties { private_endpoint_connections { properties { )"
       R"(connection_status { status: "Approved" } } } })"},
      {"object for a string field", &CreateStorageContainerResponse::default_instance(),
       R"({"id":"i","name":{"a":1}})", false, ""},
      {"array for a singular field", &CreateDeploymentResponse::default_instance(),
       R"({"properties":[]})", false, ""},
      {"string for an object field", &CreateDeploymentResponse::default_instance(),
       R"({"properties":"Succeeded"})", false, ""},
      {"not an object", &CreateDeploymentResponse::default_instance(), "[]",
       false, ""},
      {"not JSON", &CreateDeploymentResponse::default_instance(),
       "<html>busy</html>", false, ""},
  };
  for (const ParseCase& c : cases) {
    std::unique_ptr<pb::Message> message(c.prototype->New());
    EXPECT_EQ(JsonUtil::JsonStringToProto(c.json, message.get()), c.ok)
        << c.name;
    if (c.ok) EXPECT_EQ(message->ShortDebugString(), c.expected) << c.name;
  }
}

TEST(RestApiJsonTest, AFailedParseLeavesNothingOfItsText) {
  CreateDeploymentResponse reply;
  ASSERT_TRUE(JsonUtil::JsonStringToProto(
      R"({"id":"d1","properties":{"provisioningState":"Running"}})", &reply));
  // The first members fit; the last one does not.
  EXPECT_FALSE(JsonUtil::JsonStringToProto(
      R"({"name":"new","properties":{"provisioningState":"Succeeded"},"id":7})",
      &reply));
  EXPECT_FALSE(reply.has_name());
  EXPECT_NE(reply.properties().provisioningstate(), "Succeeded");
  // A later good parse holds only its own text.
  ASSERT_TRUE(JsonUtil::JsonStringToProto(R"({"name":"d2"})", &reply));
  EXPECT_EQ(reply.ShortDebugString(), R"(name: "d2")");
}

TEST(RestApiJsonTest, NicListEntryReadsAsOneNic) {
  const std::string entry =
      R"({"id":"i","name":"n","properties":{"provisioningState":"Succeeded",)"
      R"("ipConfigurations":[{"name":"c1","properties":{"privateIPAddress":"a",)"
      R"("loadBalancerBackendAddressPools":[{"id":"p2"},{"id":"p1"}]}},{"name":"c2"}]}})";
  GetNicAddressResponse list;
  ASSERT_TRUE(JsonUtil::JsonStringToProto(R"({"value":[)" + entry + "]}", &list));
  GetSpecificNicAddressResponse one;
  ASSERT_TRUE(JsonUtil::JsonStringToProto(entry, &one));
  ASSERT_EQ(list.value_size(), 1);
  EXPECT_EQ(list.value(0).SerializeAsString(), one.SerializeAsString());
  EXPECT_EQ(one.properties().ipconfigurations(1).properties().privateipaddress(),
            "");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
