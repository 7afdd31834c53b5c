// Arbitrary operation replies' selfLinks through the operation-id reader,
// and arbitrary disk lists through the restored VM's body builder: the
// input is "<selfLink>\0<disk bytes>", one byte per disk (bit 0: boot).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/gcp/ops/create_vm_from_disks_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_vm_from_image_op.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  using velantra::kavix::cloud::gcp::CreateVMFromDisksOp;
  using velantra::kavix::cloud::gcp::CreateVMFromImageOp;
  using I = velantra::kavix::cloud::GcpConnectorInterface;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string link = input.substr(0, nul);
  const std::string disk_bytes = nul == std::string::npos ? "" : input.substr(nul + 1);

  // The id is what follows the last "/operations/", holds no "/", and is
  // empty when there is none.
  const std::string id = CreateVMFromImageOp::OperationIdFromSelfLink(link);
  if (id.find('/') != std::string::npos) abort();
  if (!id.empty() && !link.ends_with("/operations/" + id)) abort();

  I::CreateVMFromDisksParams p;
  p.instance_name = link;
  p.zone = disk_bytes;
  int boots = 0;
  for (size_t i = 0; i < disk_bytes.size() && i < 64; ++i) {
    auto d = std::make_shared<I::VMDisk>();
    d->boot = disk_bytes[i] & 1;
    d->device_name = std::string(1, disk_bytes[i]);
    boots += d->boot;
    p.disks.push_back(d);
  }
  Json::Value body;
  std::string why;
  const bool ok = CreateVMFromDisksOp::PopulateVMInfo(p, &body, &why);
  if (ok != (boots == 1)) abort();
  if (ok && (!body["disks"][0]["boot"].asBool() || body["disks"].size() != p.disks.size())) abort();
  return 0;
}
