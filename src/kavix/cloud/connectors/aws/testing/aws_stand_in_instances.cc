// The stand-in's EC2 DescribeInstances over its described instances, and
// CloudFormation DeleteStack, which takes the stack's resources with it.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {

namespace {

constexpr char kEc2Namespace[] = "http://ec2.amazonaws.com/doc/2016-11-15/";
constexpr char kCfNamespace[] = "http://cloudformation.amazonaws.com/doc/2010-05-15/";

// Escapes only the text, so the name must be a valid tag already. Markup passed as text would come
// out as plain characters, which is why nested elements are joined by hand in InstanceXml.
std::string E(const std::string& name, const std::string& text) {
  return "<" + name + ">" + wire::XmlEscape(text) + "</" + name + ">";
}

// Left out when empty, as EC2 leaves out what an instance lacks.
std::string Opt(const std::string& name, const std::string& text) {
  return text.empty() ? "" : E(name, text);
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// Only ids are stored, so the name is made from the id: sg-1 is shown as sg-1-name. An empty list
// still gives an empty groupSet element.
std::string Groups(const std::vector<std::string>& ids) {
  std::string out = "<groupSet>";
  for (const auto& id : ids) out += "<item>" + E("groupId", id) + E("groupName", id + "-name") + "</item>";
  return out + "</groupSet>";
}

// Takes the state as an argument, not from i.state, because DescribeInstances may replace it with
// a scripted step. Opening and closing tags are often in different appends, so a new element has
// to go between a matching pair.
std::string InstanceXml(const AwsStandIn::DescribedInstance& i, const std::string& state) {
  std::string x = "<item>" + E("instanceId", i.instance_id) + E("imageId", i.image_id) +
                  "<instanceState><code>" + std::to_string(wire::Ec2StateCode(state)) + "</code>" +
                  E("name", state) + "</instanceState>" + Opt("keyName", i.key_name) +
                  E("instanceType", i.instance_type) +
                  E("launchTime", wire::Iso8601(i.launch_time_secs)) + "<placement>" +
                  E("availabilityZone", i.availability_zone) + E("tenancy", i.tenancy) +
                  "</placement>" + Opt("kernelId", i.kernel_id) + Opt("ramdiskId", i.ramdisk_id) +
                  Opt("platform", i.platform) + "<monitoring>" + E("state", i.monitoring_state) +
                  "</monitoring>" + Opt("subnetId", i.subnet_id) + Opt("vpcId", i.vpc_id) +
                  Opt("privateIpAddress", i.private_ip) + Opt("ipAddress", i.public_ip) +
                  Groups(i.group_ids) + E("architecture", i.architecture) +
                  E("rootDeviceType", "ebs") + E("rootDeviceName", i.root_device_name) +
                  "<blockDeviceMapping>";
  for (const auto& [device, volume] : i.block_devices) {
    x += "<item>" + E("deviceName", device) + "<ebs>" + E("volumeId", volume) +
         E("status", "attached") + "</ebs></item>";
  }
  x += "</blockDeviceMapping>" + E("virtualizationType", i.virtualization_type) + "<tagSet>";
  for (const auto& [key, value] : i.tags) x += "<item>" + E("key", key) + E("value", value) + "</item>";
  x += "</tagSet>";
  // Either value is enough to show the profile. The other one then appears as an empty element,
  // since E writes it regardless.
  if (!i.iam_profile_arn.empty() || !i.iam_profile_id.empty()) {
    x += "<iamInstanceProfile>" + E("arn", i.iam_profile_arn) + E("id", i.iam_profile_id) +
         "</iamInstanceProfile>";
  }
  x += "<networkInterfaceSet>";
  for (const auto& n : i.interfaces) {
    x += "<item>" + E("networkInterfaceId", n.network_interface_id) + E("subnetId", n.subnet_id) +
         E("description", n.description) + "<attachment>" +
         E("deviceIndex", std::to_string(n.device_index)) +
         E("networkCardIndex", std::to_string(n.network_card_index)) + "</attachment>" +
         Groups(n.group_ids) + "<privateIpAddressesSet>";
    for (const auto& [ip, primary] : n.private_ips) {
      x += "<item>" + E("privateIpAddress", ip) + E("primary", Bool(primary)) + "</item>";
    }
    x += "</privateIpAddressesSet><ipv6AddressesSet>";
    for (const auto& ip : n.ipv6_addresses) x += "<item>" + E("ipv6Address", ip) + "</item>";
    x += "</ipv6AddressesSet></item>";
  }
  x += "</networkInterfaceSet>" + E("ebsOptimized", Bool(i.ebs_optimized)) +
       E("enaSupport", Bool(i.ena_support));
  // The counts are read only when cpu_options is set; otherwise the whole element is left out.
  if (i.cpu_options) {
    x += "<cpuOptions>" + E("coreCount", std::to_string(i.cpu_core_count)) +
         E("threadsPerCore", std::to_string(i.cpu_threads_per_core)) + "</cpuOptions>";
  }
  x += "<capacityReservationSpecification>" +
       E("capacityReservationPreference", i.capacity_preference);
  // The preference is written in any case, but the target needs a reservation id or a group ARN,
  // and inside it the empty one of the two is dropped.
  if (!i.capacity_reservation_id.empty() || !i.capacity_group_arn.empty()) {
    x += "<capacityReservationTarget>" + Opt("capacityReservationId", i.capacity_reservation_id) +
         Opt("capacityReservationResourceGroupArn", i.capacity_group_arn) +
         "</capacityReservationTarget>";
  }
  x += "</capacityReservationSpecification><hibernationOptions>" +
       E("configured", Bool(i.hibernation)) + "</hibernationOptions>";
  if (!i.license_arns.empty()) {
    x += "<licenseSet>";
    for (const auto& arn : i.license_arns) x += "<item>" + E("licenseConfigurationArn", arn) + "</item>";
    x += "</licenseSet>";
  }
  // A hop limit below 1 counts as not set and its element is left out.
  x += "<metadataOptions>" + E("state", "applied") + E("httpTokens", i.http_tokens) +
       (i.hop_limit >= 1 ? E("httpPutResponseHopLimit", std::to_string(i.hop_limit)) : "") +
       E("httpEndpoint", i.http_endpoint) + "</metadataOptions><enclaveOptions>" +
       E("enabled", Bool(i.enclave)) + "</enclaveOptions>" + Opt("bootMode", i.boot_mode) +
       "</item>";
  return x;
}

// Accepts "i-" followed by at least one lower-case hex digit: "i-0ab" passes, "i-" and "i-0AB" do
// not. The search starts at position 2 because the prefix itself is not hex. Length beyond that is
// not checked.
bool InstanceIdForm(const std::string& id) {
  return id.size() > 2 && id.starts_with("i-") &&
         id.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

}  // namespace

// Entries are appended, so a listing without ids follows the order of registration. The instance
// id needs at least two characters, because DescribeInstances cuts off the first two to form the
// reservation id.
void AwsStandIn::AddDescribedInstance(const std::string& region, DescribedInstance instance) {
  std::lock_guard<std::mutex> l(mu_);
  described_.emplace_back(region, std::move(instance));
}

// At least one entry a page: with zero, the next token would equal the current start and a client
// would never get further. The size counts only for requests that carry MaxResults.
void AwsStandIn::SetInstancePageSize(int entries) {
  std::lock_guard<std::mutex> l(mu_);
  instance_page_ = std::max(entries, 1);
}

bool AwsStandIn::HasDescribedInstance(const std::string& region,
                                      const std::string& instance_id) const {
  std::lock_guard<std::mutex> l(mu_);
  return std::any_of(described_.begin(), described_.end(), [&](const auto& entry) {
    return entry.first == region && entry.second.instance_id == instance_id;
  });
}

// Checks ids, then MaxResults, then filters, then looks up the instances and last reads the token,
// so a request with several mistakes is refused for the first of these.
AwsStandIn::Response AwsStandIn::DescribeInstances(
    const Endpoint& ep, const std::map<std::string, std::string>& params) {
  const std::string request_id = NewRequestId();
  const auto refuse = [&](const std::string& code, const std::string& message) {
    return wire::ErrorReply(Protocol::kEc2, 400, code, message, request_id);
  };
  const auto param = [&](const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  std::vector<std::string> ids;
  // Numbering starts at 1 and ends at the first missing or empty entry, so InstanceId.1 with
  // InstanceId.3 yields one id.
  for (int i = 1;; ++i) {
    const std::string id = param("InstanceId." + std::to_string(i));
    if (id.empty()) break;
    if (!InstanceIdForm(id)) {
      return refuse("InvalidInstanceID.Malformed", "Invalid id: \"" + id + "\"");
    }
    ids.push_back(id);
  }
  const std::string max_text = param("MaxResults");
  int max_results = 0;
  if (!max_text.empty()) {
    if (!ids.empty()) {
      return refuse("InvalidParameterCombination",
                    "The parameter instancesSet cannot be used with the parameter maxResults");
    }
    // Text without leading digits becomes 0 here and fails the same range check as 4 or 1001; 5
    // and 1000 pass.
    max_results = std::atoi(max_text.c_str());
    if (max_results < 5 || max_results > 1000) {
      return refuse("InvalidParameterValue", "Value ( " + max_text +
                                                 " ) for parameter maxResults is invalid. "
                                                 "Expecting a value between 5 and 1000.");
    }
  }
  std::map<std::string, std::set<std::string>> filters;
  for (int i = 1;; ++i) {
    const std::string prefix = "Filter." + std::to_string(i) + ".";
    const std::string name = param(prefix + "Name");
    if (name.empty()) break;
    static const std::set<std::string> kKnown = {"availability-zone", "private-ip-address",
                                                 "instance-state-name", "instance-id"};
    if (!kKnown.count(name) && !name.starts_with("tag:")) {
      return refuse("InvalidParameterValue", "The filter '" + name + "' is invalid");
    }
    // Creates the entry even if no value follows, so a filter without values stays in force and
    // matches nothing. A name given twice merges its values into one set.
    auto& values = filters[name];
    for (int j = 1;; ++j) {
      const std::string value = param(prefix + "Value." + std::to_string(j));
      if (value.empty()) break;
      values.insert(value);
    }
  }
  // Held until the reply is built, because `listed` keeps pointers into described_ that a
  // concurrent insertion could invalidate.
  std::lock_guard<std::mutex> l(mu_);
  // A scripted instance shows its current step. The step is only read here, so describing an
  // instance does not move its script on.
  const auto state_of = [&](const DescribedInstance& d) {
    auto it = instances_.find(ep.region + "/" + d.instance_id);
    return it == instances_.end() ? d.state : it->second.steps[it->second.next].state;
  };
  // An instance must satisfy every filter name, but any one value within a name is enough.
  const auto passes = [&](const DescribedInstance& d) {
    for (const auto& [name, values] : filters) {
      std::string value;
      bool found = true;
      if (name == "availability-zone") {
        value = d.availability_zone;
      } else if (name == "private-ip-address") {
        value = d.private_ip;
      } else if (name == "instance-state-name") {
        value = state_of(d);
      } else if (name == "instance-id") {
        value = d.instance_id;
      } else {
        // The tag key follows the four characters of "tag:", so "tag:env" with values a and b
        // passes an instance tagged env=b. The loop then goes on directly, since there is no
        // single value to compare below.
        found = false;
        for (const auto& [key, tag_value] : d.tags) {
          if (key == name.substr(4) && values.count(tag_value)) found = true;
        }
        if (!found) return false;
        continue;
      }
      if (!values.count(value)) return false;
    }
    return true;
  };
  std::vector<const DescribedInstance*> listed;
  // Named ids are listed in the order of the request. One unknown id refuses the whole request,
  // while a known one that fails a filter is just left out.
  if (!ids.empty()) {
    for (const auto& id : ids) {
      auto it = std::find_if(described_.begin(), described_.end(), [&](const auto& entry) {
        return entry.first == ep.region && entry.second.instance_id == id;
      });
      if (it == described_.end()) {
        return refuse("InvalidInstanceID.NotFound", "The instance ID '" + id + "' does not exist");
      }
      if (passes(it->second)) listed.push_back(&it->second);
    }
  } else {
    for (const auto& [region, d] : described_) {
      if (region == ep.region && passes(d)) listed.push_back(&d);
    }
  }
  size_t start = 0;
  const std::string token = param("NextToken");
  // The token is the position of the next entry in the filtered list, which is rebuilt for each
  // request. Zero is refused because the first page needs no token, and so is a position at or
  // past the end.
  if (!token.empty()) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(token.c_str(), &end, 10);
    if (*end != '\0' || value == 0 || value >= listed.size()) {
      return refuse("InvalidParameterValue", "Unable to parse pagination token");
    }
    start = value;
  }
  // Without MaxResults EC2 answers everything at once.
  const size_t page = max_results > 0 ? std::min<size_t>(max_results, instance_page_) : listed.size();
  // With 12 entries, MaxResults 10 and a page size of 5, the pages cover 0-4, 5-9 and 10-11. The
  // first two carry the tokens 5 and 10, the last carries none.
  const size_t stop = std::min(listed.size(), start + page);
  std::string items;
  for (size_t i = start; i < stop; ++i) {
    // Each instance sits in a reservation of its own, named after it: i-0ab is in r-0ab.
    items += "<item>" + E("reservationId", "r-" + listed[i]->instance_id.substr(2)) +
             E("ownerId", options_.account_id) + "<groupSet/><instancesSet>" +
             InstanceXml(*listed[i], state_of(*listed[i])) + "</instancesSet></item>";
  }
  const std::string next = stop < listed.size() ? E("nextToken", std::to_string(stop)) : "";
  return wire::XmlReply(std::string("<DescribeInstancesResponse xmlns=\"") + kEc2Namespace +
                            "\">" + E("requestId", request_id) + "<reservationSet>" + items +
                            "</reservationSet>" + next + "</DescribeInstancesResponse>",
                        request_id);
}

AwsStandIn::Response AwsStandIn::DeleteStackLocked(const std::string& region,
                                                   const std::string& name,
                                                   const std::string& request_id) {
  // CloudFormation answers a stack it does not know, or one already being
  // deleted, with success.
  auto it = stacks_.find(region + "/" + name);
  if (it != stacks_.end()) {
    StackState& s = it->second;
    const std::string status = s.stack.statuses[s.next];
    // A deletion under way keeps its script and position, so asking again does not start it over.
    if (status != kStackGone && status != "DELETE_IN_PROGRESS") {
      // The new script has two statuses, so a position kept from a longer script could point past
      // its end.
      s.next = 0;
      if (s.stack.delete_fails) {
        s.stack.statuses = {"DELETE_IN_PROGRESS", "DELETE_FAILED"};
      } else {
        s.stack.statuses = {"DELETE_IN_PROGRESS", kStackGone};
        // The resources go as soon as the deletion is accepted, not when the status reaches
        // kStackGone. A deletion scripted to fail keeps them.
        for (const auto& r : s.stack.resources) ForgetStackResourceLocked(region, r);
        s.stack.resources.clear();
      }
    }
  }
  return wire::XmlReply(std::string("<DeleteStackResponse xmlns=\"") + kCfNamespace +
                            "\"><ResponseMetadata>" + E("RequestId", request_id) +
                            "</ResponseMetadata></DeleteStackResponse>",
                        request_id);
}

}  // namespace velantra::kavix::cloud::aws::testing
