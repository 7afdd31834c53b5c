// Enumerations of the node-management service: the write-ahead log's
// operations and steps, the test-and-development VMs, firewall and QoS
// actions, and the agent's protection-run states.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "kavix/base/firewall.pb.h"
#include "kavix/base/kavix_wal.pb.h"
#include "kavix/drosk_agent/base/tarquel_brevast_state.pb.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::kavix {
namespace {

using schema_enum_testing::kNoName;

// Rows whose expected text is just the digits pin the gaps: WalRecord_Operation has no name for 6
// or 10, so the lookup falls back to the decimal number, while 23 gives its name.
TEST(NodeManagementEnumsTest, NamesAndNumbers) {
  schema_enum_testing::ExpectNames({
      {"velantra.kavix.WalRecord_Operation", 10, "10"},
      {"velantra.kavix.WalRecord_Operation", 6, "6"},
      {"velantra.kavix.WalRecord_Operation", 23, "kZuvoOnpremClusterCreate"},
      {"velantra.kavix.RestRequestType", 0, "0"},
      {"velantra.kavix.ResetStateRecord_ResetOp", 12, "kDoneOp"},
      {"velantra.kavix.base.VMConfig_VMState", 0, "0"},
      {"velantra.kavix.base.VMConfig_VMState", 11, "kFailed"},
      {"velantra.kavix.testdev.TestDevVm_Graphics_GraphicsType", 1, "kVnc"},
      {"velantra.kavix.base.FirewallProto_Profile_Service_Port_Protocol", 4, "icmpv6"},
      {"pipe.EntityProtectionRun_TaskStatus", 5, "5"},
      {"pipe.GlobalEntity_ProtectionJobInfo_RunStatus", 1, "kSuccess"},
  });
  // The same name can stand for different numbers in different enumerations: kStartingTolvane is 8
  // when creating a snapshot and 9 when restoring one, and kClusterBringup is 1 or 13. A lookup by
  // name alone would therefore be wrong. kNoName marks a name the enumeration lacks.
  schema_enum_testing::ExpectNumbers({
      {"velantra.kavix.CreateSnapshotRecord_State", "kStartingTolvane", 8},
      {"velantra.kavix.RestoreSnapshotRecord_State", "kStartingTolvane", 9},
      {"velantra.kavix.RestRequestType", "kClusterBringup", 1},
      {"velantra.kavix.WalRecord_Operation", "kClusterBringup", 13},
      {"velantra.kavix.base.FirewallProto_Attachment_Action", "Return", 3},
      {"velantra.kavix.base.QosProto_Attachment_Action", "Accept", kNoName},
      {"velantra.kavix.base.QosProto_Attachment_Action", "Queue", 2},
      {"velantra.kavix.testdev.TestDevVm_Interface_NetworkType", "kBridge", 2},
      {"pipe.EntityProtectionRun_SnapshotType", "kArchival", 2},
  });
}

TEST(NodeManagementEnumsTest, JsonReadsAndRegistrationOrder) {
  // An enumeration reads from JSON as a quoted name or as a bare number. Names match by case, so
  // "tcp" gives 2 while "TCP" is an error. The error text names the enumeration without its
  // package and with nested names joined by underscores.
  schema_enum_testing::ExpectJsonReads({
      {WalRecord::Operation_descriptor(), R"("kSorvikClusterCreate")", 20, ""},
      {WalRecord::Operation_descriptor(), "2", 2, ""},
      {WalRecord::Operation_descriptor(), R"("kIntent")", 0, R"(unrecognized enum WalRecord_Operation value "kIntent")"},
      {base::FirewallProto::Profile::Service::Port::Protocol_descriptor(), R"("tcp")", 2, ""},
      {base::FirewallProto::Profile::Service::Port::Protocol_descriptor(), R"("TCP")", 0,
       R"(unrecognized enum FirewallProto_Profile_Service_Port_Protocol value "TCP")"},
  });

  // The log's sixteen enumerations, after its four imports.
  const auto& names = schema_codec::SchemaRegistry::Global().enum_names();
  const auto first = std::find(names.begin(), names.end(), "velantra.kavix.RestRequestType");
  // The highest index read below is 15, so sixteen entries must exist from here on. This has to be
  // an ASSERT, because going on would read past the end.
  ASSERT_LE(first + 16, names.end());
  EXPECT_EQ(first[3], "velantra.kavix.ClusterDestroyRecord_State");
  EXPECT_EQ(first[15], "velantra.kavix.WalRecord_Operation");
  const auto& files = schema_codec::SchemaRegistry::Global().file_names();
  // A file that is not registered gets the position files.size(), which is not less than any other
  // position, so a missing import fails the comparison below as well.
  const auto pos = [&](const char* f) { return std::find(files.begin(), files.end(), f) - files.begin(); };
  for (const char* import : {"configs/cluster_config.proto", "kavix/base/kavix_hmac_key_config.proto",
                             "kavix/base/services_gflags.proto", "open_util/base/aes_encryptor.proto"}) {
    EXPECT_LT(pos(import), pos("kavix/base/kavix_wal.proto")) << import;
  }
}

TEST(NodeManagementEnumsTest, AgentStateKeepsItsPackageName) {
  // The C++ namespace differs from the package, which pipe() already names.
  EXPECT_EQ(pipe_pb::EntityProtectionRun::descriptor()->full_name(), "pipe.EntityProtectionRun");
  // Descriptors separate nested names with dots, while the registry keys in the first test join
  // them with an underscore: EntityProtectionRun.TaskStatus here, EntityProtectionRun_TaskStatus
  // there.
  EXPECT_EQ(pipe_pb::EntityProtectionRun::TaskStatus_descriptor()->full_name(), "pipe.EntityProtectionRun.TaskStatus");
  EXPECT_EQ(pipe_pb::EntityProtectionRun().GetTypeName(), "pipe.EntityProtectionRun");
}

}  // namespace
}  // namespace velantra::kavix
