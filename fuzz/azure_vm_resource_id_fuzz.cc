// Disk and interface ids and VHD URIs come from Azure's VM replies: taking
// them apart never reads past their pieces, and what comes out names one
// resource.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kavix/cloud/connectors/azure/ops/delete_velantra_vms_op.h"
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"

namespace {

void CheckName(const std::string& text) {
  if (text.empty() || text.find('/') != std::string::npos) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace az = velantra::kavix::cloud::azure;
  std::string group, name;
  if (az::GetVMInfoOp::SplitDiskId(text, &group, &name)) {
    CheckName(group);
    CheckName(name);
  }
  if (az::GetVMInfoOp::SplitNicId(text, &group, &name)) {
    CheckName(group);
    CheckName(name);
  }
  if (az::DeleteVelantraVMsOp::ParseNicId(text, "default", &group, &name)) {
    CheckName(group);
    CheckName(name);
  }
  az::BlobProperties blob;
  az::GetVMInfoOp::FillBlobInfo(text, &blob);
  if (blob.blob_name().find('/') != std::string::npos) abort();
  return 0;
}
