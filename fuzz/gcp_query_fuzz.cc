// Arbitrary names and resource URLs through the GCP query operations'
// builders and readers: the first byte picks one, the rest is its input
// (pieces split at NUL bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/fetch_subnet_properties_op.h"
#include "kavix/cloud/connectors/gcp/ops/get_subnet_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_usable_subnets_op.h"
#include "util/misc/url_escape.h"

namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string> Pieces(const std::string& input) {
  std::vector<std::string> out(1);
  for (char c : input) {
    if (c == '\0') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace gcp = velantra::kavix::cloud::gcp;
  const auto pieces = Pieces(input);
  switch (data[0] % 4) {
    case 0: {
      // One path segment or query value: nothing in it can end the segment,
      // start a query or fragment, and it decodes back to the name.
      const std::string escaped = googleapis::client::EscapeForUrl(input);
      if (escaped.find_first_of("/?#&= +") != std::string::npos) abort();
      if (Unescape(escaped) != input) abort();
      break;
    }
    case 1: {
      std::string project, subnet;
      if (gcp::GetSubnetInfoOp::SplitSubnetName(input, &project, &subnet) &&
          input.find('/') != std::string::npos && (project.empty() || subnet.empty())) {
        abort();
      }
      break;
    }
    case 2: {
      gcp::VpcNetworkInfo network;
      for (size_t i = 1; i < pieces.size(); ++i) network.add_subnetworks(pieces[i]);
      std::string region, bad;
      if (gcp::FetchSubnetPropertiesOp::FindRegion(network, pieces[0], &region, &bad) &&
          !region.empty() && pieces[0].empty()) {
        abort();
      }
      break;
    }
    case 3: {
      gcp::SharedSubnetInfoResult item;
      item.set_subnetwork(pieces[0]);
      if (pieces.size() > 1) item.set_network(pieces[1]);
      const std::string region = pieces.size() > 2 ? pieces[2] : "r";
      std::string subnet, network;
      if (gcp::ListUsableSubnetsOp::TakeItem(item, region, &subnet, &network) &&
          (subnet.empty() || network.empty())) {
        abort();
      }
      break;
    }
  }
  return 0;
}
