// Enumerations of the apps service: registration order, unassigned numbers,
// names shared by several enumerations and upper-case value names.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calvix/base/rest.pb.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::calvix {
namespace {


// Looks up names by number. A number without a name comes back as its decimal digits:
// QosTierProto_Value has no 4, so "4" is expected, while 5 gives "kMax". Nested types are joined
// to their parents by underscores.
TEST(CalvixTest, NamesAndNumbers) {
  schema_enum_testing::ExpectNames({
      {"velantra.calvix.QosTierProto_Value", 4, "4"},
      {"velantra.calvix.QosTierProto_Value", 5, "kMax"},
      {"velantra.calvix.AppViewInfoProto_Status", 3, "3"},
      {"velantra.calvix.kubernetes.MetricFamily_MetricType", 0, "COUNTER"},
      {"velantra.calvix.kubernetes.ContainerStatusProto_State", 2, "kWaiting"},
      {"velantra.calvix.KubernetesConfigProto_ClusterStatus", 1, "kOperational"},
      {"velantra.calvix.ViewMountMethod_Protocol", 2, "kVolume"},
      {"velantra.calvix.ErrorProto_Type", 16, "16"},
      {"velantra.calvix.ErrorProto_Type", 20, "kErrorCount"},
      {"velantra.calvix.AppProbe_HTTPGetAction_URIScheme", 0, "HTTPS"},
      {"velantra.calvix.NetworkInfoProto_NetworkType", 6, "kStrelonHostNetwork"},
      {"velantra.calvix.RestAppInstanceStateProto_Value", 9, "kNotHealthy"},
      {"velantra.calvix.CreateVolumeArg_SysprepOperationType", 3, "kAddVirtioDriver"},
      {"velantra.calvix.AppViewCreateArg_Type", 1, "kClone"},
  });
  // The reverse lookup works within one enumeration, so kNotSet and kNone can occur in several.
  // Case counts: "HTTP" is 1, "http" has no match.
  schema_enum_testing::ExpectNumbers({
      {"velantra.calvix.AppStateProto_Value", "kNotSet", 0},
      {"velantra.calvix.AppPrivilegesProto_Type", "kNotSet", 0},
      {"velantra.calvix.ViewPrivilegesProto_PrivilegesType", "kNone", 1},
      {"velantra.calvix.ProtectedObjectPrivilegesProto_PrivilegesType", "kNone", 1},
      {"velantra.calvix.AppMetaInfoProto_DeploymentType", "kCalvixYaml", 0},
      {"velantra.calvix.AppInstanceStatusProto_DeploymentType", "kCalvixYaml", 0},
      {"velantra.calvix.AppProbe_HTTPGetAction_URIScheme", "HTTP", 1},
      {"velantra.calvix.AppProbe_HTTPGetAction_URIScheme", "http", schema_enum_testing::kNoName},
  });
  // Declared after kNotMaster, before kMasterNotInit.
  EXPECT_EQ(ErrorProto::Type_descriptor()->value(9)->name(), "kConflict");
  // Position 19 holds the value numbered 20. The two differ because numbers such as 16 are
  // unassigned.
  EXPECT_EQ(ErrorProto::Type_descriptor()->value(19)->name(), "kErrorCount");
}

// The expected names must stand next to each other in the registry, in this order; a new
// enumeration in between makes the test fail.
TEST(CalvixTest, RegistrationOrder) {
  const std::vector<std::string> expected = {
      "AppStateProto_Value", "AppAccessRole_Value", "AppInstanceStateProto_Value",
      "HealthStatusProto_Value", "ComputeResourceInfo_ScaleType", "AppMetaInfoProto_DeploymentType",
      "AppPrivilegesProto_Type", "QosTierProto_Value", "ViewPrivilegesProto_PrivilegesType",
      "ProtectedObjectPrivilegesProto_PrivilegesType", "AppInstanceTokenProto_Type", "VolumeInfoProto_Status",
      "AppViewInfoProto_Status", "VMDiskInfoProto_DiskType", "VMDiskInfoProto_VolumeType", "NodePortInfoProto_Tag",
      "PodNetworkingInfoProto_IPAddressType", "IrthaNetworkAccessInfoProto_AccessControlType"};
  const auto& names = schema_codec::SchemaRegistry::Global().enum_names();
  const auto first = std::find(names.begin(), names.end(), "velantra.calvix." + expected[0]);
  // Stops the test when the first name is missing or fewer names follow than expected, since the
  // loop below would otherwise read past the end.
  ASSERT_LE(first + expected.size(), names.end());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(first[i], "velantra.calvix." + expected[i]);

  // The REST file's imports, and theirs, come first.
  const auto& files = schema_codec::SchemaRegistry::Global().file_names();
  // Gives a path's index in the registered files; a path that is not there gets the list's size.
  const auto pos = [&](const char* f) { return std::find(files.begin(), files.end(), f) - files.begin(); };
  // A file must be registered after what it imports, so this checks a chain: system_service before
  // master, and master before rest.
  EXPECT_LT(pos("configs/system_service.proto"), pos("calvix/server/master/master.proto"));
  EXPECT_LT(pos("calvix/server/master/master.proto"), pos("calvix/base/rest.proto"));
  EXPECT_LT(pos("strelon/server/server_config.proto"), pos("calvix/base/calvix.proto"));
}

}  // namespace
}  // namespace velantra::calvix
