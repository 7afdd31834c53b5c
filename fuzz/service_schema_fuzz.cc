// Storage and service schema records in the codec's forms
// (schema_forms_fuzz.h): the first byte picks the record (the S3 bucket
// configuration, the file-level data lock settings, the work-item envelope
// whose extension range takes any field from 100 up and whose registered
// requests decode as extensions, the proto3 address allocations with their
// packed bitsets) and, bit 8, JSON.

#include <cstdint>
#include <string_view>

#include "kavix/base/strelon_ipam_config.pb.h"
#include "marvend/s3_portal/base/s3_metadata.pb.h"
#include "marvend/view_keeper/view_metadata.pb.h"
#include "schema_forms_fuzz.h"
#include "zolt/base/zolt.pb.h"
#include "zolt/util/work_item.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const google::protobuf::Message* const kPrototypes[] = {
      &velantra::marvend::s3::S3BucketConfigProto::default_instance(),
      &velantra::marvend::view::ViewIdMappingProto::FileLevelDataLockConfig::default_instance(),
      &velantra::zolt::util::WorkItem::default_instance(),
      &velantra::kavix::base::StrelonIpamVec::default_instance(),
  };
  velantra::schema_codec::fuzzing::CheckForms(
      *kPrototypes[(data[0] & 7) % 4], (data[0] & 8) != 0,
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
