// Records of the schema library in the codec's forms (schema_forms_fuzz.h).
// The low bits of the first byte pick the record (EntityProto, Credentials,
// the policy records, BackupJobProto), bit 8 JSON.

#include <cstdint>
#include <string_view>

#include "brevast/base/brevast.pb.h"
#include "brevast/base/credentials.pb.h"
#include "brevast/base/entity.pb.h"
#include "brevast/base/policy.pb.h"
#include "schema_forms_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const google::protobuf::Message* const kPrototypes[] = {
      &velantra::brevast::EntityProto::default_instance(),
      &velantra::brevast::Credentials::default_instance(),
      // Only enumerations: every field it holds is unrecognised.
      &velantra::brevast::ProtectionPolicyProto::default_instance(),
      &velantra::brevast::SchedulingPolicyProto::default_instance(),
      &velantra::brevast::SnapshotTargetPolicyProto::default_instance(),
      &velantra::brevast::BackupJobProto::default_instance(),
  };
  velantra::schema_codec::fuzzing::CheckForms(
      *kPrototypes[(data[0] & 7) % 6], (data[0] & 8) != 0,
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
