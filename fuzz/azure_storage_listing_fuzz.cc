// Reads arbitrary bytes as a container or blob listing page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/ops/list_storage_blobs_op.h"
#include "kavix/cloud/connectors/azure/ops/list_storage_containers_op.h"

// Parses the input twice, once with the container name XPath and once with the blob one, into
// fresh outputs each time. Aborts if a page reported as kNotXml leaves names or a marker behind;
// other results are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string body(reinterpret_cast<const char*>(data), size);
  using velantra::kavix::cloud::azure::ListStorageBlobsOp;
  using velantra::kavix::cloud::azure::ListStorageContainersOp;
  using velantra::kavix::cloud::azure::StorageXmlListingOp;
  for (const char* xpath : {ListStorageContainersOp::kNameXPath, ListStorageBlobsOp::kNameXPath}) {
    std::vector<std::string> names;
    // Starts non-empty so that a kNotXml return which leaves the marker untouched trips the check.
    std::string marker = "stale";
    if (StorageXmlListingOp::ParsePage(body, xpath, &names, &marker) ==
            StorageXmlListingOp::PageParse::kNotXml &&
        (!names.empty() || !marker.empty())) {
      abort();
    }
  }
  return 0;
}
