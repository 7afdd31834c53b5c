/*
 * Lists the instances of a zone by name prefix and can narrow them to one cluster's nodes.
 * Filtering happens in two stages: Url sends the prefix to the service through FilterQuery, and
 * ReadPage then applies the stricter IsClusterVm if asked to. Kept instances collect in
 * vm_info_vec_ over all pages read.
 */
#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"

#include <string_view>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

namespace {

constexpr char kClusterNameKey[] = "velantra-cluster-name";
constexpr char kNodeInfix[] = "-vm-";

}  // namespace

ListVirtualMachinesOp::ListVirtualMachinesOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

std::string ListVirtualMachinesOp::FilterQuery(const std::string& prefix) {
  if (prefix.empty()) return "";
  // The service reads the operand as a regular expression: "." in a name
  // would match any character and widen the listing.
  std::string literal;
  for (const char c : prefix) {
    if (std::string_view("\\.^$|?*+()[]{}").find(c) != std::string_view::npos) literal += '\\';
    literal += c;
  }
  // Every byte but the unreserved ones percent-encoded (the library's
  // escaper leaves a few, the backslash and "`" among them, that are no
  // URL characters).
  std::string query = "?filter=";
  // The byte must be unsigned: a negative char would be sign-extended and print as eight hex
  // digits, "%FFFFFFC3" instead of "%C3".
  for (const unsigned char c : "name eq " + literal + ".*") {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      query += static_cast<char>(c);
    } else {
      query += StringPrintf("%%%02X", c);
    }
  }
  return query;
}

bool ListVirtualMachinesOp::IsClusterNodeName(const std::string& prefix,
                                              const std::string& name) {
  // The size test matters because a name equal to the prefix has no tail, and the search below
  // would then find no wrong character and accept it. For "c1-vm-10" only "10" is searched.
  if (prefix.empty() || !name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

bool ListVirtualMachinesOp::IsClusterVm(const std::string& prefix, const VMInfo& vm) {
  if (!IsClusterNodeName(prefix, vm.name())) return false;
  if (!prefix.ends_with(kNodeInfix)) return false;
  // sizeof counts the terminating zero, so 4 characters are cut: "c1-vm-" gives "c1".
  const std::string cluster = prefix.substr(0, prefix.size() - (sizeof(kNodeInfix) - 1));
  for (const auto& item : vm.metadata().items()) {
    if (item.key() == kClusterNameKey) return item.value() == cluster;
  }
  // Without that metadata key the name alone decides.
  return true;
}

void ListVirtualMachinesOp::BeforeRequest() { VLOG(1) << "Listing the virtual machines"; }

std::string ListVirtualMachinesOp::Url() {
  return GetURLPrefix(Segment(params_.project_id)) + "/zones/" + Segment(params_.zone) +
         "/instances" + FilterQuery(params_.instance_name_prefix);
}

bool ListVirtualMachinesOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                     std::string* next) {
  // Created even for a page without items, so an empty listing yields an empty list and not null.
  if (!vm_info_vec_) vm_info_vec_ = std::make_shared<VMList>();
  ListVirtualMachinesResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (auto& vm : *page.mutable_items()) {
    if (params_.cluster_nodes_only && !IsClusterVm(params_.instance_name_prefix, vm)) {
      VLOG(1) << "Not a node of this cluster: " << vm.name();
      continue;
    }
    // The instance is moved out of the page, so its name has to be read before this point, as the
    // log line above does.
    vm_info_vec_->push_back(std::make_shared<const VMInfo>(std::move(vm)));
  }
  *next = page.next_page_token();
  return true;
}

}  // namespace velantra::kavix::cloud::gcp
