// Arbitrary prefixes and names through the VM listing's filter builder, the
// cluster node matcher and the highest-node-number reader: the input is
// "<prefix>\0<name>".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/add_nodes_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  using velantra::kavix::cloud::gcp::ListVirtualMachinesOp;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string prefix = input.substr(0, nul);
  const std::string name = nul == std::string::npos ? "" : input.substr(nul + 1);

  const std::string query = ListVirtualMachinesOp::FilterQuery(prefix);
  if (prefix.empty() != query.empty()) abort();
  if (!prefix.empty()) {
    // Only URL characters go out, and the operand is the prefix with each
    // metacharacter escaped, then ".*".
    if (query.find_first_of(" \\\"<>`{}|^") != std::string::npos) abort();
    const std::string expr = Unescape(query.substr(sizeof("?filter=") - 1));
    if (!expr.starts_with("name eq ") || !expr.ends_with(".*")) abort();
    std::string literal;
    const std::string operand = expr.substr(8, expr.size() - 10);
    for (size_t i = 0; i < operand.size(); ++i) {
      if (operand[i] == '\\' && i + 1 < operand.size()) ++i;
      literal.push_back(operand[i]);
    }
    if (literal != prefix) abort();
  }

  const bool node = ListVirtualMachinesOp::IsClusterNodeName(prefix, name);
  if (node && (!name.starts_with(prefix) || name.size() == prefix.size() ||
               name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)) {
    abort();
  }
  velantra::kavix::cloud::gcp::VMInfo vm;
  vm.set_name(name);
  if (ListVirtualMachinesOp::IsClusterVm(prefix, vm) && !node) abort();

  // Beside a node numbered 7: a name that is no node never counts, one
  // that is counts as its number (or makes the reading fail, past 32 bits).
  if (!prefix.empty()) {
    const int64_t highest =
        velantra::kavix::cloud::gcp::AddNodesOp::HighestNodeNumber(prefix, {name, prefix + "7"});
    if (!node && highest != 7) abort();
    if (node && highest != -1 && highest < 7) abort();
    if (node && highest > 7 && std::to_string(highest).size() > name.size() - prefix.size()) abort();
  }
  return 0;
}
