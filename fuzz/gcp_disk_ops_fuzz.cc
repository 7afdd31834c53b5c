// Arbitrary bytes through the GCP disk operations' pure parts: the first
// byte picks the part, the rest is its input (fields split at NUL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/detach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/list_disks_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

namespace {

namespace gcp = velantra::kavix::cloud::gcp;

std::vector<std::string> Fields(const std::string& input, size_t n) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (out.size() + 1 < n) {
    const size_t end = input.find('\0', begin);
    if (end == std::string::npos) break;
    out.push_back(input.substr(begin, end - begin));
    begin = end + 1;
  }
  out.push_back(begin <= input.size() ? input.substr(begin) : "");
  while (out.size() < n) out.emplace_back();
  return out;
}

// After the prefix, a URL built from arbitrary segments has exactly the
// slashes of its format and no byte a path or query must not carry bare.
void CheckUrl(const std::string& url, const std::string& prefix, size_t slashes, bool query) {
  if (url.compare(0, prefix.size(), prefix) != 0) abort();
  const std::string rest = url.substr(prefix.size());
  const size_t q = rest.find('?');
  if (!query && q != std::string::npos) abort();
  const std::string path = rest.substr(0, q);
  size_t n = 0;
  for (char c : path) n += c == '/';
  if (n != slashes) abort();
  for (char c : rest) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '#') {
      abort();
    }
  }
  if (q != std::string::npos && rest.find('?', q + 1) != std::string::npos) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string prefix = "https://h/compute/v1/projects/p";
  switch (data[0] % 5) {
    case 0: {
      for (const char* delimiter : {"-", "/"}) {
        const std::string base = gcp::GcpConnectorBaseOp::GetBaseName(input, delimiter);
        if (base.find(delimiter) != std::string::npos || base.size() > input.size()) abort();
      }
      break;
    }
    case 1: {
      const auto f = Fields(input, 4);
      CheckUrl(gcp::FetchDiskInfoOp::DiskUrl(prefix, f[0], f[1], f[2]), prefix, 4, false);
      CheckUrl(gcp::ListDisksOp::ListUrl(prefix, f[0], f[1], f[2], f[3]), prefix, 3, true);
      gcp::DetachDiskOp::Params p;
      p.zone = f[0];
      p.instance_name = f[1];
      p.device_name = f[2];
      CheckUrl(gcp::DetachDiskOp::DetachUrl(prefix, p), prefix, 5, true);
      break;
    }
    case 2: {
      const std::string masked = gcp::MaskDiskKeys(input);
      // Every key member followed by a string now holds the mask.
      size_t at = 0;
      while ((at = masked.find("\"rawKey\"", at)) != std::string::npos) {
        size_t i = at + 8;
        while (i < masked.size() && (masked[i] == ' ' || masked[i] == '\t' || masked[i] == '\n' ||
                                     masked[i] == '\r' || masked[i] == ':')) {
          ++i;
        }
        if (i < masked.size() && masked[i] == '"' && masked.compare(i, 10, "\"<masked>\"") != 0) {
          abort();
        }
        at = i;
      }
      break;
    }
    default: {
      // Pages split at NUL: the gathered disks are every page's disks in
      // order, each once, and a size is the first one seen for its name.
      std::shared_ptr<gcp::ListDisksResult> result;
      gcp::ListDisksOp::SizeMap sizes;
      std::vector<std::string> names;
      std::string last_token;
      for (const auto& body : Fields(input, 8)) {
        auto page = std::make_shared<gcp::ListDisksResult>();
        if (gcp::ReadRestReply(body, page.get()).type() != 0) continue;
        for (const auto& d : page->items()) {
          names.push_back(d.name());
        }
        gcp::ListDisksOp::SizeMap before = sizes;
        last_token = gcp::ListDisksOp::AddPage(page, &result, &sizes);
        for (const auto& [name, gb] : before) {
          if (sizes.at(name) != gb) abort();
        }
      }
      if (!result) {
        if (!names.empty()) abort();
        break;
      }
      if (static_cast<size_t>(result->items_size()) != names.size()) abort();
      for (size_t i = 0; i < names.size(); ++i) {
        if (result->items(static_cast<int>(i)).name() != names[i]) abort();
      }
      if (result->next_page_token() != last_token) abort();
      break;
    }
  }
  return 0;
}
