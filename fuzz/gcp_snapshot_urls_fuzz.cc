// Arbitrary zone, region, disk and snapshot names through the snapshot URL
// builders: whatever the names hold, the path keeps its shape (no segment
// added, no query or fragment begun).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/create_snapshot_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_snapshot_info_op.h"

namespace {

// The input's pieces, split at NUL bytes.
std::string Take(const std::string& input, size_t* pos) {
  if (*pos > input.size()) return "";
  const size_t end = std::min(input.find('\0', *pos), input.size());
  std::string piece = input.substr(*pos, end - *pos);
  *pos = end + 1;
  return piece;
}

void CheckShape(const std::string& url, const std::string& prefix, size_t segments,
                const std::string& tail) {
  if (url.compare(0, prefix.size(), prefix) != 0) abort();
  const std::string rest = url.substr(prefix.size());
  if (static_cast<size_t>(std::count(rest.begin(), rest.end(), '/')) != segments) abort();
  if (rest.find_first_of("?#") != std::string::npos) abort();
  if (!tail.empty() && (rest.size() < tail.size() ||
                        rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0)) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  namespace gcp = velantra::kavix::cloud::gcp;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  gcp::CreateSnapshotOp::Params p;
  p.zone = Take(input, &pos);
  p.region = Take(input, &pos);
  p.disk_name = Take(input, &pos);
  p.snapshot_name = Take(input, &pos);
  const std::string prefix = "https://h/compute/v1/projects/p";
  // /zones|regions/<l>/disks/<d>/createSnapshot
  CheckShape(gcp::CreateSnapshotOp::CreateUrl(prefix, p), prefix, 5, "/createSnapshot");
  // /global/snapshots/<name>
  CheckShape(gcp::FetchSnapshotInfoOp::SnapshotUrl(prefix, p.snapshot_name), prefix, 3, "");
  return 0;
}
