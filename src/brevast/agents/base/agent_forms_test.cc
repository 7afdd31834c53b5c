// The agent files in the codec's forms: every record through the three
// forms, the defaults agents rely on while a field is unset, and the host
// check records with their extensions.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brevast/agents/base/agent.pb.h"
#include "brevast/agents/base/error.pb.h"
#include "brevast/base/schema_round_trip_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast::agents {
namespace {

namespace pb = google::protobuf;
using schema_codec::FromHex;
using schema_codec::ToHex;

TEST(AgentFiles, EveryRecordThroughEveryForm) {
  for (const char* file : {"brevast/agents/base/error.proto", "brevast/agents/base/agent.proto"}) {
    schema_testing::ExpectEveryMessageThroughEveryForm(file);
  }
}

TEST(AgentFiles, DefaultsWhileUnsetAndNothingWritten) {
  // Retryable unless the agent says otherwise, also with no error record.
  EXPECT_TRUE(ErrorProto().retryable());
  EXPECT_EQ(ErrorProto().type(), ErrorProto::kNoError);
  EXPECT_FALSE(VolumeSnapshotInfoProto().has_cbt_error());
  EXPECT_TRUE(VolumeSnapshotInfoProto().cbt_error().retryable());
  ErrorProto not_retryable;
  ASSERT_TRUE(schema_codec::Decode(FromHex("1800"), &not_retryable).ok());
  EXPECT_FALSE(not_retryable.retryable());

  const AgentInfoProto agent;
  for (const int64_t v : {agent.agent_id(), agent.cluster_id(), agent.cluster_incarnation_id(), agent.pid(),
                          agent.agent_version(), agent.task_id(), agent.host_capability()}) {
    EXPECT_EQ(v, -1);
  }
  EXPECT_EQ(agent.api_version(), 1);
  EXPECT_TRUE(agent.vhdx_supported());
  EXPECT_EQ(agent.agent_type(), AgentInfoProto::kLegacy);
  EXPECT_EQ(agent.registered_cluster_vec_size(), 0);
  EXPECT_EQ(AgentInfoProto::RegisteredCluster().cluster_id(), 0);

  // The version's parts read -1, also through absent records.
  using Version = AgentInfoProto::InstalledSubcomponent::Version;
  const std::function<const Version&()> kVersions[] = {
      [] -> const Version& { return Version::default_instance(); },
      [] -> const Version& { return AgentInfoProto::InstalledSubcomponent().version(); },
      [] -> const Version& { return CbtInfo().file_version(); },
  };
  for (const auto& version : kVersions) {
    EXPECT_EQ(version().major_ver(), -1);
    EXPECT_EQ(version().minor_ver(), -1);
    EXPECT_EQ(version().revision_num(), -1);
    EXPECT_EQ(version().build_ver(), -1);
  }
  EXPECT_EQ(AgentInfoProto::InstalledSubcomponent().subcomponent(),
            AgentInfoProto::InstalledSubcomponent::kWindowsVolumeCBT);
  EXPECT_FALSE(CbtInfo().is_installed());
  EXPECT_EQ(CbtInfo().reboot_status(), CbtInfo::kRebooted);

  const VolumeInfoProto volume;
  for (const int64_t v : {volume.device_number(), volume.partition_number(), volume.target_id(),
                          volume.logical_unit_number(), volume.controller_number()}) {
    EXPECT_EQ(v, -2);
  }
  EXPECT_EQ(volume.logical_sector_size_bytes(), 512);
  EXPECT_TRUE(volume.file_backup_supported());
  const VolumeSnapshotInfoProto snapshot;
  EXPECT_EQ(snapshot.device_number(), -2);
  EXPECT_EQ(snapshot.partition_number(), -2);
  EXPECT_EQ(snapshot.logical_sector_size_bytes(), 512);
  EXPECT_EQ(snapshot.delta_type(), util::CBTDeltaType::None);

  EXPECT_EQ(ServiceState().state(), ServiceState::kRunning);
  EXPECT_EQ(ServiceState().start(), ServiceState::kAuto);
  EXPECT_EQ(HostSettingsCheck().check_type(), HostSettingsCheck::kIsAgentPortAccessible);
  EXPECT_EQ(HostSettingsCheckResult().result_type(), HostSettingsCheckResult::kPass);
  EXPECT_EQ(HostSettingsCheckResult().env_type(), Environment::kVMware);

  const pb::Message* const kEmpty[] = {&agent, &volume, &snapshot, &ServiceState::default_instance(),
                                       &HostSettingsCheck::default_instance(),
                                       &HostSettingsCheckResult::default_instance(), &Version::default_instance(),
                                       &CbtInfo::default_instance(), &ErrorProto::default_instance()};
  for (const pb::Message* m : kEmpty) {
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    EXPECT_EQ(wire, "") << m->GetTypeName();
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*m, &json).ok());
    EXPECT_EQ(json, "{}") << m->GetTypeName();
  }
}

TEST(AgentFiles, Forms) {
  const schema_testing::FormCase kCases[] = {
      {"endpoint keys with digits",
       schema_testing::Built<ClusterNetworkingInfo::Endpoint>([](auto* e) {
         e->set_fqdn("h");
         e->set_ipv4addr("a");
         e->set_ipv6addr("b");
         e->set_subnet_ip4addr("c");
         e->set_is_preferred_endpoint(true);
         e->set_preferred_address("d");
       }),
       "0a0168 120161 1a0162 220163 2801 320164",
       R"(fqdn: "h" ipv4addr: "a" ipv6addr: "b" subnet_ip4addr: "c" is_preferred_endpoint: true preferred_address: "d" )",
       R"({"fqdn":"h","ipv4Addr":"a","ipv6Addr":"b","subnetIp4Addr":"c","isPreferredEndpoint":true,"preferredAddress":"d"})"},
      {"enumerations without a name for 0 print the number",
       schema_testing::Built<ServiceState>([](auto* s) {
         s->GetReflection()->SetEnumValue(s, s->GetDescriptor()->FindFieldByName("state"), 0);
         s->GetReflection()->SetEnumValue(s, s->GetDescriptor()->FindFieldByName("start"), 0);
       }),
       "1800 2000", "state: 0 start: 0 ", R"({"state":0,"start":0})"},
      {"subcomponent 0 prints the number",
       schema_testing::Built<AgentInfoProto::InstalledSubcomponent>([](auto* s) {
         s->GetReflection()->SetEnumValue(s, s->GetDescriptor()->FindFieldByName("subcomponent"), 0);
       }),
       "0800", "subcomponent: 0 ", R"({"subcomponent":0})"},
      {"agent fields in declaration order, wire in number order",
       schema_testing::Built<AgentInfoProto>([](auto* a) {
         a->set_host_capability(2);
         a->set_agent_id(-1);
         a->set_host_type(HostEnv::kWindows);
         a->set_source_entity_id(7);
       }),
       "0807 28ffffffffffffffffff01 5801 b00202", "source_entity_id: 7 host_type: kWindows agent_id: -1 host_capability: 2 ",
       R"({"sourceEntityId":7,"hostType":1,"agentId":-1,"hostCapability":2})"},
      {"login entries keep order and a repeated key",
       schema_testing::Built<CheckServiceLoginsConfigResultData>([](auto* d) {
         for (const char* v : {"x", "y"}) {
           auto* e = d->add_service_logons_map();
           e->set_key("s");
           e->set_value(v);
         }
         auto* sql = d->add_sql_instance_sysadmins_map();
         sql->set_key("i");
         sql->mutable_value()->add_sysadmins_vec("sa");
       }),
       "0a06 0a0173 120178 0a06 0a0173 120179 1a09 0a0169 1204 12027361",
       R"(service_logons_map: <key: "s" value: "x" > service_logons_map: <key: "s" value: "y" > )"
       R"(sql_instance_sysadmins_map: <key: "i" value: <sysadmins_vec: "sa" > > )",
       R"({"serviceLogonsMap":[{"key":"s","value":"x"},{"key":"s","value":"y"}],)"
       R"("sqlInstanceSysadminsMap":[{"key":"i","value":{"sysadminsVec":["sa"]}}]})"},
      {"result and its check's parameters each carry their own extension 100",
       schema_testing::Built<HostSettingsCheckResult>([](auto* r) {
         auto* check = r->mutable_host_settings_check();
         check->set_check_type(HostSettingsCheck::kCheckServiceLoginsConfig);
         check->mutable_params()->MutableExtension(IsAgentPortAccessibleParams::is_agent_port_accessible_param)
             ->set_agent_port(50051);
         check->mutable_params()->MutableExtension(CheckServiceLoginsConfigParams::check_service_logins_config_params)
             ->add_included_sql_instances_vec("i");
         check->mutable_params()->MutableExtension(CheckSQLFCIVIPParams::check_sql_fci_vip_params)
             ->set_registered_sql_fci_vip("v");
         r->MutableExtension(CheckServiceLoginsConfigResultData::check_service_logins_config_result_data)
             ->add_service_logons_map()->set_key("s");
         r->set_user_message("m");
       }),
       "a20605 0a03 0a0173 0a17 0805 1213 a20604 08838703 aa0603 120169 b20603 1a0176 1a016d",
       "host_settings_check: <check_type: kCheckServiceLoginsConfig params: <"
       "[velantra.brevast.agents.IsAgentPortAccessibleParams.is_agent_port_accessible_param]: <agent_port: 50051 > "
       "[velantra.brevast.agents.CheckServiceLoginsConfigParams.check_service_logins_config_params]: "
       "<included_sql_instances_vec: \"i\" > "
       "[velantra.brevast.agents.CheckSQLFCIVIPParams.check_sql_fci_vip_params]: <registered_sql_fci_vip: \"v\" > > > "
       "user_message: \"m\" "
       "[velantra.brevast.agents.CheckServiceLoginsConfigResultData.check_service_logins_config_result_data]: "
       "<service_logons_map: <key: \"s\" > > ",
       R"({"hostSettingsCheck":{"checkType":5,"params":{}},"userMessage":"m"})"},
  };
  for (const auto& c : kCases) schema_testing::ExpectForms(c, false);
}

}  // namespace
}  // namespace velantra::brevast::agents
