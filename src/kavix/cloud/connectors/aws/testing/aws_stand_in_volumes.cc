// The stand-in's EC2 volumes and their product codes.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {
namespace {

// The value is escaped but the tag name goes in as it is, so names must be plain literals and
// values may hold any text.
std::string Field(const std::string& name, const std::string& value) {
  return "<" + name + ">" + wire::XmlEscape(value) + "</" + name + ">";
}

// The action names the root element, so DescribeVolumes gives DescribeVolumesResponse. The body is
// inserted unescaped and must already be finished XML, built with Field or literal tags.
std::string Reply(const std::string& action, const std::string& request_id,
                  const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + action +
         "Response xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">" +
         Field("requestId", request_id) + body + "</" + action + "Response>";
}

// Accepts "vol-" followed by one or more lower-case hex digits of any length: "vol-0a1" passes,
// "vol-0A1" does not. The size test is needed because all_of is true for an empty range and would
// let the bare prefix through.
bool VolumeIdForm(const std::string& id) {
  if (!id.starts_with("vol-") || id.size() == 4) return false;
  return std::all_of(id.begin() + 4, id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Builds one volumeSet item. The creation time is a constant and the zone is the region with "a"
// added (us-east-1 gives us-east-1a), so the same volume yields the same XML on each call.
std::string VolumeXml(const AwsStandIn::Volume& v, const std::string& region) {
  std::string x = "<item>" + Field("volumeId", v.volume_id) + Field("size", std::to_string(v.size_gib)) +
                  Field("snapshotId", v.snapshot_id) + Field("availabilityZone", region + "a") +
                  Field("status", v.state) + Field("createTime", wire::Iso8601(1700000000)) +
                  "<attachmentSet>";
  // The first attachment is dated 100 seconds after the volume's creation, and each later one a
  // second after the one before it.
  int64_t at = 1700000100;
  for (const auto& a : v.attachments) {
    x += "<item>" + Field("volumeId", v.volume_id) + Field("instanceId", a.instance_id) +
         Field("device", a.device) + Field("status", "attached") +
         Field("attachTime", wire::Iso8601(at++)) +
         Field("deleteOnTermination", a.delete_on_termination ? "true" : "false") + "</item>";
  }
  x += "</attachmentSet>";
  // A volume without tags gets no tagSet element at all, whereas attachmentSet is written even
  // when it is empty.
  if (!v.tags.empty()) {
    x += "<tagSet>";
    for (const auto& [k, val] : v.tags) x += "<item>" + Field("key", k) + Field("value", val) + "</item>";
    x += "</tagSet>";
  }
  x += Field("volumeType", v.volume_type) + Field("iops", std::to_string(v.iops));
  if (v.throughput > 0) x += Field("throughput", std::to_string(v.throughput));
  x += Field("encrypted", v.encrypted ? "true" : "false");
  if (v.encrypted && !v.kms_key_id.empty()) x += Field("kmsKeyId", v.kms_key_id);
  return x + "</item>";
}

}  // namespace

// Volumes are keyed by "region/id", so the same id can exist in two regions, and adding it again
// in one region replaces the earlier volume. The key is built before the move, which may leave
// volume_id emptied.
void AwsStandIn::AddVolume(const std::string& region, Volume volume) {
  std::lock_guard<std::mutex> l(mu_);
  const std::string key = region + "/" + volume.volume_id;
  volumes_[key] = std::move(volume);
}

// Zero and negative sizes become 1, since a page of no entries would hand out a token for the
// position it started from.
void AwsStandIn::SetVolumePageSize(int entries) {
  std::lock_guard<std::mutex> l(mu_);
  volume_page_ = std::max(entries, 1);
}

// Answers the two volume actions and returns status -1 for any other action.
// DescribeVolumeAttribute looks up a single volume and returns early. DescribeVolumes reads ids
// and filters, collects the matching volumes, cuts a page only when no ids were named, and renders
// what is left.
AwsStandIn::Response AwsStandIn::RouteVolumes(const Endpoint& ep, const std::string& action,
                                              const std::map<std::string, std::string>& params) {
  if (action != "DescribeVolumes" && action != "DescribeVolumeAttribute") {
    return Response{-1, "", {}, false};
  }
  // An absent parameter reads as an empty string, which is what ends the numbered lists further
  // down.
  const auto param = [&](const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  const std::string request_id = NewRequestId();
  const auto refuse = [&](const std::string& code, const std::string& message) {
    return wire::ErrorReply(Protocol::kEc2, 400, code, message, request_id);
  };
  const std::string prefix = ep.region + "/";
  // Held until the return, because the list built below keeps pointers into volumes_ that are read
  // while the reply is rendered.
  std::lock_guard<std::mutex> l(mu_);

  if (action == "DescribeVolumeAttribute") {
    const std::string id = param("VolumeId");
    const std::string attribute = param("Attribute");
    if (attribute != "productCodes" && attribute != "autoEnableIO") {
      return refuse("InvalidParameterValue",
                    "Value (" + attribute + ") for parameter attribute is invalid.");
    }
    // The form is checked before the lookup, so a badly written id is reported as malformed and
    // only a well-formed one as not found.
    if (!VolumeIdForm(id)) return refuse("InvalidVolumeID.Malformed", "Invalid id: \"" + id + "\"");
    // The prefix limits the lookup to the endpoint's region; a volume stored under another region
    // is not found.
    auto it = volumes_.find(prefix + id);
    if (it == volumes_.end()) {
      return refuse("InvalidVolume.NotFound", "The volume '" + id + "' does not exist.");
    }
    std::string body = Field("volumeId", id);
    if (attribute == "productCodes") {
      body += "<productCodes>";
      for (const auto& [code, type] : it->second.product_codes) {
        body += "<item>" + Field("productCode", code) + Field("type", type) + "</item>";
      }
      body += "</productCodes>";
    } else {
      body += "<autoEnableIO><value>false</value></autoEnableIO>";
    }
    return wire::XmlReply(Reply(action, request_id, body), request_id);
  }

  std::vector<std::string> ids;
  // Numbering starts at 1 and stops at the first gap: with VolumeId.1 and VolumeId.3 sent, only
  // the first is read.
  for (int i = 1;; ++i) {
    const std::string id = param("VolumeId." + std::to_string(i));
    if (id.empty()) break;
    if (!VolumeIdForm(id)) return refuse("InvalidVolumeID.Malformed", "Invalid id: \"" + id + "\"");
    ids.push_back(id);
  }
  const std::string max_results = param("MaxResults");
  if (!ids.empty() && !max_results.empty()) {
    return refuse("InvalidParameterCombination",
                  "The parameter volumeIdsSet cannot be used with the parameter maxResults");
  }
  // Filters: "Filter.N.Name" with "Filter.N.Value.M".
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  for (int i = 1;; ++i) {
    const std::string name = param("Filter." + std::to_string(i) + ".Name");
    if (name.empty()) break;
    std::vector<std::string> values;
    for (int j = 1;; ++j) {
      const std::string v = param("Filter." + std::to_string(i) + ".Value." + std::to_string(j));
      if (v.empty()) break;
      values.push_back(v);
    }
    if (!name.starts_with("tag:") && name != "volume-id" && name != "status") {
      return refuse("InvalidParameterValue", "The filter '" + name + "' is invalid");
    }
    filters.emplace_back(name, std::move(values));
  }
  // A volume must satisfy every filter, and satisfies one when its value equals any of that
  // filter's values. With no filters all volumes match; a filter without values matches none.
  const auto matches = [&](const Volume& v) {
    for (const auto& [name, values] : filters) {
      std::string have;
      bool present = false;
      if (name.starts_with("tag:")) {
        for (const auto& [k, val] : v.tags) {
          // Dropping the four characters of "tag:" leaves the tag key, so "tag:Name" looks for the
          // key "Name".
          if (k == name.substr(4)) {
            have = val;
            present = true;
          }
        }
      } else {
        have = name == "status" ? v.state : v.volume_id;
        present = true;
      }
      if (!present || std::find(values.begin(), values.end(), have) == values.end()) return false;
    }
    return true;
  };
  std::vector<const Volume*> listed;
  // Named volumes come back in the order of the request. An unknown id fails the whole call, while
  // a known one that the filters reject is just left out.
  for (const auto& id : ids) {
    auto it = volumes_.find(prefix + id);
    if (it == volumes_.end()) {
      return refuse("InvalidVolume.NotFound", "The volume '" + id + "' does not exist.");
    }
    // EC2 answers each named volume once, however often it was named.
    if (std::find(listed.begin(), listed.end(), &it->second) == listed.end() && matches(it->second)) {
      listed.push_back(&it->second);
    }
  }
  size_t from = 0;
  std::string next;
  if (ids.empty()) {
    for (const auto& [key, v] : volumes_) {
      if (key.starts_with(prefix) && matches(v)) listed.push_back(&v);
    }
    const std::string token = param("NextToken");
    if (!token.empty()) {
      if (!token.starts_with("vt-")) return refuse("InvalidNextToken", "The token '" + token + "' is invalid.");
      // The token carries the offset itself, so no paging state is kept between calls. The offset
      // counts within the filtered list, so a follow-up call has to repeat the same filters.
      from = std::strtoul(token.c_str() + 3, nullptr, 10);
    }
    size_t size = static_cast<size_t>(volume_page_);
    // MaxResults can only shrink the page below the configured size, never enlarge it.
    if (!max_results.empty()) size = std::min<size_t>(size, std::strtoul(max_results.c_str(), nullptr, 10));
    // With five matches and a page size of 2, the replies carry vt-2, then vt-4, then no token, as
    // 4 + 2 is not below 5.
    if (from + size < listed.size()) next = "vt-" + std::to_string(from + size);
    // Both ends are clamped to the list, so an offset past the end gives an empty page instead of
    // an invalid iterator.
    listed = std::vector<const Volume*>(listed.begin() + std::min(from, listed.size()),
                                        listed.begin() + std::min(from + size, listed.size()));
  }
  std::string items;
  for (const Volume* v : listed) items += VolumeXml(*v, ep.region);
  std::string body = items.empty() ? "<volumeSet/>" : "<volumeSet>" + items + "</volumeSet>";
  if (!next.empty()) body += Field("nextToken", next);
  return wire::XmlReply(Reply(action, request_id, body), request_id);
}

}  // namespace velantra::kavix::cloud::aws::testing
