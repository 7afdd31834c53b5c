// Integrity of the model tables, and the shared rules run on every model.
#include <gtest/gtest.h>

#include <google/protobuf/message.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"
#include "qa/lib/swaggerConnector/models/testing/sample.h"

namespace velantra::qa::swagger::models {
namespace {

struct TopicCounts {
  std::string_view topic;
  int models, members, required, required_non_zero, enums;
};

// Counted from the model documents by hand-independent means, not from the
// tables themselves.
constexpr TopicCounts kExpected[] = {
      {"access_and_alert", 14, 64, 2, 0, 6},
      {"backup_job_definition", 7, 60, 0, 0, 0},
      {"source_agent_restore", 15, 55, 0, 0, 5},
      {"backup_run_state", 10, 78, 0, 0, 3},
      {"backup_policy", 12, 37, 0, 0, 1},
      {"clone_and_cluster_info", 13, 78, 2, 0, 4},
      {"cluster_audit_and_stats", 21, 136, 2, 0, 4},
      {"copy_run_and_credentials", 10, 96, 0, 0, 3},
      {"view_and_vault", 18, 92, 9, 0, 2},
      {"backup_entity", 5, 30, 0, 0, 0},
      {"teardown_and_deployment", 15, 78, 0, 0, 0},
      {"disk_and_file", 16, 62, 0, 0, 3},
      {"schema_and_retention", 10, 39, 0, 0, 2},
      {"file_version", 10, 39, 0, 0, 0},
      {"volume_mount", 17, 57, 0, 0, 0},
      {"analytics_and_progress", 20, 78, 0, 0, 0},
      {"environment_parameter", 15, 41, 0, 0, 3},
      {"group_and_setting", 11, 51, 2, 0, 0},
      {"registration", 3, 17, 0, 0, 0},
      {"file_restore_reply", 4, 19, 0, 0, 1},
      {"backup_task_state", 3, 61, 0, 0, 0},
      {"backup_job_wrapper", 7, 25, 0, 0, 0},
      {"clone_arg", 2, 17, 0, 0, 0},
      {"nas_and_node", 16, 73, 0, 0, 9},
      {"object_snapshot", 13, 127, 2, 0, 0},
      {"physical_backup", 10, 35, 0, 0, 0},
      {"protection_job_request", 18, 77, 3, 0, 7},
      {"protection_policy", 14, 58, 0, 0, 12},
      {"protection_run", 7, 19, 0, 0, 4},
      {"protection_source", 12, 74, 0, 0, 18},
      {"protection_source_family", 36, 222, 0, 0, 54},
      {"protection_source_node", 3, 22, 0, 0, 3},
      {"protection_source_report", 3, 32, 0, 0, 4},
      {"protection_job", 1, 36, 3, 0, 4},
      {"storage_and_proxy", 10, 38, 0, 0, 0},
      {"recovery_request", 2, 33, 2, 0, 1},
      {"source_and_cluster_registration", 9, 74, 0, 0, 7},
      {"remote_protection_job", 7, 27, 0, 0, 2},
      {"remote_vault", 13, 70, 0, 0, 4},
      {"rename_replication_and_error", 9, 29, 1, 0, 0},
      {"app_restore_parameter", 6, 21, 0, 0, 0},
      {"file_restore_parameter", 6, 35, 0, 0, 0},
      {"file_restore_task", 5, 26, 0, 0, 2},
      {"hypervisor_restore", 4, 18, 0, 0, 0},
      {"restore_object", 7, 42, 1, 0, 3},
      {"restore_task", 6, 65, 1, 0, 3},
      {"restore_wrapper", 7, 22, 0, 0, 0},
      {"archive_retrieval", 4, 46, 0, 0, 0},
      {"role_and_map_reduce", 6, 19, 1, 0, 0},
      {"scheduler", 11, 33, 0, 0, 6},
      {"script_lock_and_share", 5, 21, 0, 0, 0},
      {"smb", 6, 25, 0, 0, 4},
      {"snapshot_copy_policy", 7, 27, 0, 0, 3},
      {"snapshot_info", 6, 39, 0, 0, 1},
      {"snmp", 3, 22, 0, 0, 0},
      {"source_backup_and_sql_aag", 6, 32, 0, 0, 1},
      {"sql_cert_route_and_syslog", 9, 37, 2, 3, 1},
      {"storage_policy", 4, 15, 0, 0, 2},
      {"task_tag_and_throttling", 12, 49, 0, 0, 1},
      {"identifier_and_update", 15, 61, 1, 0, 2},
      {"user_value_and_vault", 11, 78, 0, 0, 4},
      {"view", 7, 49, 0, 0, 1},
      {"view_pool", 5, 25, 2, 0, 1},
      {"vlan_and_vm_search", 7, 20, 0, 0, 0},
      {"vmware_and_app_params", 12, 33, 0, 0, 0},
      {"volume_and_file_search", 12, 46, 0, 0, 2},
};

TEST(Tables, CountsPerTopic) {
  std::map<std::string_view, TopicCounts> got;
  for (const ModelDesc* d : AllModels()) {
    auto& c = got.try_emplace(d->topic, TopicCounts{d->topic, 0, 0, 0, 0, 0}).first->second;
    ++c.models;
    for (const Member& m : d->members) {
      ++c.members;
      c.required += m.presence == Presence::kRequired;
      c.required_non_zero += m.presence == Presence::kRequiredNonZero;
      c.enums += m.allowed != nullptr;
    }
  }
  EXPECT_EQ(got.size(), std::size(kExpected));
  for (const auto& want : kExpected) {
    const auto& c = got[want.topic];
    EXPECT_EQ(c.models, want.models) << want.topic;
    EXPECT_EQ(c.members, want.members) << want.topic;
    EXPECT_EQ(c.required, want.required) << want.topic;
    EXPECT_EQ(c.required_non_zero, want.required_non_zero) << want.topic;
    EXPECT_EQ(c.enums, want.enums) << want.topic;
  }
}

// Every held model resolves to a transcribed table: no placeholder (a model
// without members) is left.
TEST(Tables, HeldModelsResolveAndNoneIsAPlaceholder) {
  for (const ModelDesc* d : AllModels()) {
    EXPECT_EQ(FindModel(d->name), d);
    EXPECT_FALSE(d->members.empty()) << d->name;
    for (const Member& m : d->members) {
      if (m.type == TypeWord::kModel) EXPECT_TRUE(FindModel(m.model)) << d->name << "." << m.key << " holds " << m.model;
      if (m.type == TypeWord::kMessage || m.type == TypeWord::kMessageValue) EXPECT_TRUE(m.message) << m.key;
      if (m.type == TypeWord::kEnvType) EXPECT_TRUE(m.enum_type && m.enum_type()) << m.key;
      if (m.allowed) EXPECT_FALSE(m.allowed->values.empty()) << m.key;
    }
  }
  // The tree node holds itself: the registry closes the cycle.
  const ModelDesc* node = FindModel("EntityHierarchyProto");
  ASSERT_TRUE(node);
  bool self = false;
  for (const Member& m : node->members) self |= m.model == "EntityHierarchyProto";
  EXPECT_TRUE(self);
}

TEST(Tables, OneEnvironmentList) {
  int users = 0;
  for (const ModelDesc* d : AllModels()) {
    for (const Member& m : d->members) {
      if (!m.allowed) continue;
      bool is_env = std::find(m.allowed->values.begin(), m.allowed->values.end(), "kTavrin") != m.allowed->values.end();
      if (is_env) {
        EXPECT_EQ(m.allowed, &kEnvironmentList) << d->name << "." << m.key;
        ++users;
      }
    }
  }
  EXPECT_EQ(users, 15);
  EXPECT_EQ(kEnvironmentList.values.size(), 10u);
}

// A member whose allowed values are one of the shared lists holds that list
// itself, never a copy.
TEST(Tables, SharedListsAreOneObjectEach) {
  const EnumList* shared[] = {&kEnvironmentList, &kVmwareObjectTypeList, &kRestoreTaskTypeList, &kWeekdayList};
  std::map<const EnumList*, int> users;
  for (const ModelDesc* d : AllModels()) {
    for (const Member& m : d->members) {
      if (!m.allowed) continue;
      for (const EnumList* l : shared) {
        if (std::equal(m.allowed->values.begin(), m.allowed->values.end(), l->values.begin(), l->values.end())) {
          EXPECT_EQ(m.allowed, l) << d->name << "." << m.key;
          ++users[l];
        }
      }
    }
  }
  EXPECT_EQ(users[&kWeekdayList], 12);
  EXPECT_EQ(users[&kVmwareObjectTypeList], 5);
  EXPECT_EQ(kVmwareObjectTypeList.values.size(), 16u);
  EXPECT_EQ(kRestoreTaskTypeList.values.size(), 5u);
}

// An element of a day list fails under the list's path, a full stop and
// its index (once, for the first bad element).
TEST(Tables, DayListElementPaths) {
  Record policy(*FindModel("ProtectionPolicy"));
  Record full(*FindModel("ProtectionPolicyFullSchedulingPolicy"));
  Record daily(*FindModel("ProtectionPolicyFullSchedulingPolicyDailySchedule"));
  daily.Set("days", Value{ValueList{Value{std::string("kMonday")}, Value{std::string("kMonthly")}, Value{std::string("")}}});
  full.Set("dailySchedule", Value{Box<Record>(std::make_unique<Record>(daily))});
  policy.Set("fullSchedulingPolicy", Value{Box<Record>(std::make_unique<Record>(full))});
  auto err = policy.Validate();
  ASSERT_TRUE(err);
  const ValidationError* e = &*err;
  while (e->code == kCompositeCode) {
    ASSERT_EQ(e->errors.size(), 1u);
    e = &e->errors[0];
  }
  EXPECT_EQ(e->code, kEnumCode);
  EXPECT_EQ(e->name, "fullSchedulingPolicy.dailySchedule.days.1");
  EXPECT_EQ(e->value, "kMonthly");
}

using testing::Full;

TEST(Tables, EveryMemberRoundTripsAndValidates) {
  for (const ModelDesc* d : AllModels()) {
    Record full = Full(*d);
    auto json = full.ToJson();
    ASSERT_TRUE(json) << d->name << ": " << json.error();
    Record back(*d);
    auto read = back.FromJson(*json);
    ASSERT_TRUE(read) << d->name << ": " << read.error() << "\n" << *json;
    EXPECT_EQ(back.ToJson().value_or(""), *json) << d->name;
    auto err = full.Validate();
    EXPECT_FALSE(err) << d->name << ": " << err->Text();
    // Every JSON member is written when set.
    for (const Member& m : d->members)
      if (!(m.flags & kNoJson))
        EXPECT_NE(json->find("\"" + std::string(m.key) + "\":"), std::string::npos) << d->name << "." << m.key;
  }
}

// One row per enum and required member of every table.
TEST(Tables, EnumAndRequiredChecksOfEveryModel) {
  int enum_rows = 0, required_rows = 0;
  for (const ModelDesc* d : AllModels()) {
    for (size_t i = 0; i < d->members.size(); ++i) {
      const Member& m = d->members[i];
      std::string name(m.error_name.empty() ? m.key : m.error_name);
      if (m.allowed && !(m.flags & kNotValidated)) {
        Record r = Full(*d);
        r.slot(i) = m.shape == Shape::kList ? Value{ValueList{Value{std::string("kBad")}}} : Value{std::string("kBad")};
        auto err = r.Validate();
        ASSERT_TRUE(err) << d->name << "." << m.key;
        ASSERT_EQ(err->errors.size(), 1u) << d->name << "." << m.key;
        const auto& e = err->errors[0];
        EXPECT_EQ(e.code, kEnumCode);
        EXPECT_EQ(e.name, m.shape == Shape::kList ? name + ".0" : name);
        EXPECT_EQ(e.values.size(), m.allowed->values.size());
        ++enum_rows;
      }
      if (m.presence == Presence::kRequired) {
        Record r = Full(*d);
        r.slot(i) = Value{};
        auto err = r.Validate();
        ASSERT_TRUE(err) << d->name << "." << m.key;
        ASSERT_EQ(err->errors.size(), 1u);
        EXPECT_EQ(err->errors[0].code, kRequiredCode);
        EXPECT_EQ(err->errors[0].message, name + " in body is required");
        EXPECT_NE(r.ToJson()->find("\"" + std::string(m.key) + "\":null"), std::string::npos);
        ++required_rows;
      }
    }
  }
  EXPECT_EQ(enum_rows, 203);
  EXPECT_EQ(required_rows, 36);
}

// A required non-zero member mistaken for an optional one would drop a 0 or
// "" from request bodies: each is written at its zero value and fails there.
TEST(Tables, RequiredNonZeroWrittenAtZeroAndFailing) {
  std::vector<std::string> seen;
  for (const ModelDesc* d : AllModels()) {
    for (size_t i = 0; i < d->members.size(); ++i) {
      const Member& m = d->members[i];
      if (m.presence != Presence::kRequiredNonZero) continue;
      seen.push_back(std::string(d->name) + "." + std::string(m.key));
      bool text = m.type == TypeWord::kString;
      for (Value zero : {Value{}, text ? Value{std::string()} : Value{int64_t{0}}}) {
        Record r = Full(*d);
        r.slot(i) = zero;
        std::string want = "\"" + std::string(m.key) + (text ? "\":\"\"" : "\":0");
        EXPECT_NE(r.ToJson()->find(want), std::string::npos) << seen.back() << " " << *r.ToJson();
        auto err = r.Validate();
        ASSERT_TRUE(err) << seen.back();
        ASSERT_EQ(err->errors.size(), 1u) << seen.back();
        EXPECT_EQ(err->errors[0].code, kRequiredCode) << seen.back();
        EXPECT_EQ(err->errors[0].name, m.error_name.empty() ? m.key : m.error_name);
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"SyslogServer.address", "SyslogServer.port", "SyslogServer.protocol"}));
}

// The shared form rules, each shown on a model that has the case.
TEST(Tables, FormRulesOnRealModels) {
  const testing::FormCase cases[] = {
      // Required non-zero: written at zero, failing.
      {"SyslogServer", R"({"address":"","port":0,"isClusterAuditingEnabled":true,"isFilerAuditingEnabled":true,"protocol":"kTCP"})",
       R"({"address":"","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":true,"port":0,"protocol":"kTCP"})",
       {"address", "port"}},
      // Required string: null when unset and failing, "" passing.
      {"RestoreTask", "{}", R"({"name":null})", {"name"}},
      {"RestoreTask", R"({"name":""})", R"({"name":""})"},
      // Optional enum: "" left out and not tested; a case variant fails.
      {"View", R"({"protocolAccess":""})", "{}"},
      {"View", R"({"protocolAccess":"knfsonly"})", R"({"protocolAccess":"knfsonly"})", {"protocolAccess"}},
      // A null element between valid records is skipped.
      {"SmbPermissionsInfo", R"({"permissions":[{"type":"kAllow"},null,{"type":"kDeny"}]})",
       R"({"permissions":[{"type":"kAllow"},null,{"type":"kDeny"}]})"},
      // An enum list fails at its first bad element only.
      {"SmbActiveOpen", R"({"accessInfoList":["kDelete","kSynchronize","kBad","kWorse"]})",
       R"({"accessInfoList":["kDelete","kSynchronize","kBad","kWorse"]})", {"accessInfoList.2"}},
      // Two failing members: one composite, in member order.
      {"SmbPermission", R"({"type":"kX","access":"kY"})", R"({"access":"kY","type":"kX"})", {"access", "type"}},
      // Required lists: [] passes, unset is null and fails.
      {"RoleDeleteParameters", R"({"names":[]})", R"({"names":[]})"},
      {"UpgradePhysicalServerAgents", R"({"agentIds":null})", R"({"agentIds":null})", {"agentIds"}},
      // Only unknown keys: nothing set.
      {"Vault", R"({"notAKey":{"deep":[1,2]},"other":null})", "{}"},
  };
  testing::ExpectForms(cases);
  auto listed = testing::Read("View", R"({"protocolAccess":"knfsonly"})").Validate();
  EXPECT_EQ(listed->errors.at(0).message, "protocolAccess in body should be one of [kAll kNFSOnly kSMBOnly kS3Only]");
  auto third = testing::Read("SmbActiveOpen", R"({"accessInfoList":["kDelete","kSynchronize","kBad","kWorse"]})").Validate();
  EXPECT_EQ(third->errors.at(0).value, "kBad");
  // A held record's failure is its own composite, unchanged.
  Record target = testing::Read("SnapshotArchivalCopyPolicyTarget", R"({"vaultType":"kNas"})");
  Record policy(*FindModel("SnapshotArchivalCopyPolicy"));
  policy.Set("target", Value{Box<Record>(std::make_unique<Record>(target))});
  auto own = target.Validate();
  auto held = policy.Validate();
  ASSERT_TRUE(own && held);
  ASSERT_EQ(held->errors.size(), 1u);
  EXPECT_EQ(held->errors[0].Text(), own->Text());
  EXPECT_EQ(held->errors[0].errors.size(), own->errors.size());
}

// Every secret member of every table: a value set there never reaches the
// rendered text.
TEST(Tables, SecretsNeverRendered) {
  int secrets = 0;
  for (const ModelDesc* d : AllModels()) {
    for (size_t i = 0; i < d->members.size(); ++i) {
      const Member& m = d->members[i];
      if (!(m.flags & kSecret) || m.shape != Shape::kScalar) continue;
      ++secrets;
      Record r(*d);
      r.slot(i) = Value{std::string("hunter2-secret")};
      EXPECT_EQ(r.Render().find("hunter2"), std::string::npos) << d->name << "." << m.key << ": " << r.Render();
    }
  }
  EXPECT_GE(secrets, 30);
  // Secrets whose keys do not all say so, each marked by name.
  struct Named { const char* model; const char* key; };
  const Named named[] = {
      {"ProxyServer", "password"}, {"SslCertificateConfig", "privateKey"}, {"RemoteCluster", "encryptionKey"},
      {"RegisterRemoteCluster", "encryptionKey"}, {"RegisterRemoteCluster", "password"},
      {"VaultEncryptionKey", "encryptionKeyData"}, {"SnmpUser", "authPassword"}, {"SnmpUser", "privPassword"},
      {"QStarServerCredentials", "password"}, {"NewS3SecretAccessKey", "newKey"}, {"User", "s3SecretKey"},
  };
  for (const auto& n : named) {
    const ModelDesc* d = FindModel(n.model);
    ASSERT_TRUE(d) << n.model;
    bool marked = false;
    for (const Member& m : d->members) marked |= m.key == n.key && (m.flags & kSecret);
    EXPECT_TRUE(marked) << n.model << "." << n.key;
  }
}

TEST(Tables, DottedErrorNames) {
  struct Case { const char* model; const char* key; const char* name; };
  Case cases[] = {
      {"ProtectionJobRequestBodyRemoteScriptRemoteHost", "type", "remoteScript.remoteHost.type"},
      {"ProtectionJobRemoteScriptRemoteHost", "type", "remoteScript.remoteHost.type"},
  };
  for (const auto& c : cases) {
    const ModelDesc* d = FindModel(c.model);
    ASSERT_TRUE(d) << c.model;
    Record r(*d);
    r.Set(c.key, Value{std::string("nope")});
    auto err = r.Validate();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->errors[0].name, c.name);
  }
}

TEST(Tables, AlertChecks) {
  Record alert(*FindModel("Alert"));
  EXPECT_FALSE(alert.Validate());
  alert.Set("alertCategory", Value{std::string("x")});
  alert.Set("alertState", Value{std::string("y")});
  alert.Set("severity", Value{std::string("z")});
  alert.Set("propertyList", Value{ValueList{Value{}, Value{}}});
  alert.Set("resolutionDetails", Value{Box<Record>(std::make_unique<Record>(*FindModel("AlertResolutionDetails")))});
  auto err = alert.Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 3u);
  EXPECT_EQ(err->errors[0].name, "alertCategory");
  EXPECT_EQ(err->errors[0].values.size(), 8u);
  EXPECT_EQ(err->errors[0].values[7], "kArchivalRestore");
  EXPECT_EQ(err->errors[1].name, "alertState");
  EXPECT_EQ(err->errors[2].name, "severity");
  Record add(*FindModel("ActiveDirectoryPrincipalsAddParameters"));
  add.Set("objectClass", Value{std::string("kGroup")});
  EXPECT_FALSE(add.Validate());
  add.Set("objectClass", Value{std::string("KGROUP")});
  ASSERT_TRUE(add.Validate());
}

TEST(Tables, CredentialsByValueAlwaysWritten) {
  const ModelDesc* d = FindModel("Credentials");
  ASSERT_TRUE(d);
  Record r(*d);
  EXPECT_NE(r.ToJson()->find("\"cloudCredentials\":{}"), std::string::npos) << *r.ToJson();
  ASSERT_TRUE(r.FromJson(R"({"cloudCredentials":null})"));
  EXPECT_NE(r.ToJson()->find("\"cloudCredentials\":{}"), std::string::npos);
}

TEST(Tables, NullListElementOfMessagesRoundTrips) {
  Record r(*FindModel("CloneArg"));
  ASSERT_TRUE(r.FromJson(R"({"objects":[null,{}]})"));
  EXPECT_NE(r.ToJson()->find(R"("objects":[null,{}])"), std::string::npos) << *r.ToJson();
}

}  // namespace
}  // namespace velantra::qa::swagger::models
