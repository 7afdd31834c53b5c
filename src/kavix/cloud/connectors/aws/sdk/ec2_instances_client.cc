// EC2 DescribeInstances of the client layer.

#include <cstdlib>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_instances_model.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::EC2 {
namespace {

// API version sent with the query; the element names read below belong to it.
constexpr char kVersion[] = "2016-11-15";

using Utils::Xml::XmlNode;

// Numbers EC2 leaves out or garbles read as 0 rather than failing the page.
int32_t Int(const std::string& text) {
  // strtol stops at the first character that does not fit, so "12x" reads as 12 and text without
  // leading digits as 0.
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The match is exact: "True" or "1" counts as false, just like an empty text.
bool Flag(const XmlNode& node, const std::string& name) { return node.ChildText(name) == "true"; }

// Works for an instance and for a network interface alike, as both carry their security groups in
// a groupSet. Group names are not kept.
std::vector<std::string> GroupIds(const XmlNode& node) {
  std::vector<std::string> ids;
  for (const auto& g : node.FirstChild("groupSet").Children("item")) {
    ids.push_back(g.ChildText("groupId"));
  }
  return ids;
}

// Reads one entry of an instance's networkInterfaceSet. It reports no errors; fields that hold no
// text stay empty or 0.
InstanceNetworkInterface ReadInterface(const XmlNode& item) {
  InstanceNetworkInterface n;
  n.NetworkInterfaceId = item.ChildText("networkInterfaceId");
  n.SubnetId = item.ChildText("subnetId");
  n.Description = item.ChildText("description");
  // The device and card numbers belong to the attachment and not to the interface itself. An index
  // of 0 can mean the first device or a number that was not readable.
  const XmlNode attachment = item.FirstChild("attachment");
  n.DeviceIndex = Int(attachment.ChildText("deviceIndex"));
  n.NetworkCardIndex = Int(attachment.ChildText("networkCardIndex"));
  for (const auto& a : item.FirstChild("privateIpAddressesSet").Children("item")) {
    // The braces fill InstancePrivateIpAddress by position, address first and then the primary
    // flag, so the order of its fields matters here.
    n.PrivateIpAddresses.push_back({a.ChildText("privateIpAddress"), Flag(a, "primary")});
  }
  for (const auto& a : item.FirstChild("ipv6AddressesSet").Children("item")) {
    n.Ipv6Addresses.push_back(a.ChildText("ipv6Address"));
  }
  n.GroupIds = GroupIds(item);
  return n;
}

// Turns one item of an instancesSet into an Instance, for ParseDescribeInstances. It has no way to
// fail: an odd value ends up as an empty text, 0, false or NOT_SET, so one strange instance does
// not cost the caller the page.
Instance ReadInstance(const XmlNode& item) {
  Instance i;
  i.InstanceId = item.ChildText("instanceId");
  i.ImageId = item.ChildText("imageId");
  i.VpcId = item.ChildText("vpcId");
  i.KernelId = item.ChildText("kernelId");
  i.RamdiskId = item.ChildText("ramdiskId");
  i.PrivateIpAddress = item.ChildText("privateIpAddress");
  // EC2 calls the public address plain ipAddress on the wire.
  i.PublicIpAddress = item.ChildText("ipAddress");
  i.Platform = item.ChildText("platform");
  // The state is an element of its own that also carries a numeric code; the name is what is kept.
  i.State = item.FirstChild("instanceState").ChildText("name");
  i.InstanceType = item.ChildText("instanceType");
  i.SubnetId = item.ChildText("subnetId");
  i.SecurityGroupIds = GroupIds(item);
  i.KeyName = item.ChildText("keyName");
  const XmlNode placement = item.FirstChild("placement");
  i.Tenancy = placement.ChildText("tenancy");
  i.AvailabilityZone = placement.ChildText("availabilityZone");
  for (const auto& n : item.FirstChild("networkInterfaceSet").Children("item")) {
    i.NetworkInterfaces.push_back(ReadInterface(n));
  }
  for (const auto& t : item.FirstChild("tagSet").Children("item")) {
    // Tags stay in reply order as key and value pairs, and no check for repeated keys is made.
    i.Tags.emplace_back(t.ChildText("key"), t.ChildText("value"));
  }
  i.EbsOptimized = Flag(item, "ebsOptimized");
  i.EnaSupport = Flag(item, "enaSupport");
  i.Architecture = item.ChildText("architecture");
  i.RootDeviceName = item.ChildText("rootDeviceName");
  i.VirtualizationType = item.ChildText("virtualizationType");
  for (const auto& b : item.FirstChild("blockDeviceMapping").Children("item")) {
    // Filled by position too: device name, then the volume id from the nested ebs element.
    i.BlockDeviceMappings.push_back(
        {b.ChildText("deviceName"), b.FirstChild("ebs").ChildText("volumeId")});
  }
  // Kept as text, so a malformed time is not noticed here; whoever needs an instant has to parse
  // it.
  i.LaunchTime = item.ChildText("launchTime");
  const XmlNode profile = item.FirstChild("iamInstanceProfile");
  i.IamInstanceProfileArn = profile.ChildText("arn");
  i.IamInstanceProfileId = profile.ChildText("id");
  i.MonitoringState = item.FirstChild("monitoring").ChildText("state");
  const XmlNode cpu = item.FirstChild("cpuOptions");
  // HasCpuOptions records that the element was there, so that counts of 0 are not mistaken for
  // real ones when EC2 sent none.
  if (!cpu.IsNull()) {
    i.HasCpuOptions = true;
    i.CpuCoreCount = Int(cpu.ChildText("coreCount"));
    i.CpuThreadsPerCore = Int(cpu.ChildText("threadsPerCore"));
  }
  // The target sits one level below the preference and names either a single reservation or a
  // resource group.
  const XmlNode capacity = item.FirstChild("capacityReservationSpecification");
  i.CapacityReservationPreference = capacity.ChildText("capacityReservationPreference");
  const XmlNode target = capacity.FirstChild("capacityReservationTarget");
  i.CapacityReservationId = target.ChildText("capacityReservationId");
  i.CapacityReservationResourceGroupArn = target.ChildText("capacityReservationResourceGroupArn");
  i.HibernationConfigured = Flag(item.FirstChild("hibernationOptions"), "configured");
  for (const auto& l : item.FirstChild("licenseSet").Children("item")) {
    i.LicenseConfigurationArns.push_back(l.ChildText("licenseConfigurationArn"));
  }
  const XmlNode metadata = item.FirstChild("metadataOptions");
  i.MetadataHttpTokens = metadata.ChildText("httpTokens");
  // The text is tested before conversion because Int turns an empty one into 0. With the flag, a
  // reader can tell a missing limit from one that was sent.
  const std::string hop_limit = metadata.ChildText("httpPutResponseHopLimit");
  if (!hop_limit.empty()) {
    i.HasMetadataHopLimit = true;
    i.MetadataHopLimit = Int(hop_limit);
  }
  i.MetadataHttpEndpoint = metadata.ChildText("httpEndpoint");
  i.EnclaveEnabled = Flag(item.FirstChild("enclaveOptions"), "enabled");
  // A mode name the mapper does not know becomes NOT_SET, the same as no mode at all.
  i.BootMode = Model::BootModeValuesMapper::GetBootModeValuesForName(item.ChildText("bootMode"));
  return i;
}

}  // namespace

// Reads one page of the reply. Instances without an id are accepted here, unlike in
// ParseInstanceStateChange, so callers should not count on InstanceId being filled.
bool ParseDescribeInstances(const std::string& xml, DescribeInstancesResult* out,
                            std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, "DescribeInstancesResponse", error);
  if (root.IsNull()) return false;
  // Cleared once the root has been accepted: a reused result does not collect old pages, and a
  // wrong body leaves it as it was.
  out->Reservations.clear();
  for (const auto& r : root.FirstChild("reservationSet").Children("item")) {
    Reservation reservation;
    reservation.ReservationId = r.ChildText("reservationId");
    // The grouping by reservation is kept, so a caller wanting a flat list has to walk both
    // levels.
    for (const auto& i : r.FirstChild("instancesSet").Children("item")) {
      reservation.Instances.push_back(ReadInstance(i));
    }
    out->Reservations.push_back(std::move(reservation));
  }
  // Overwritten on each successful parse, so no token from an earlier page survives. An empty
  // token means that there are no more pages.
  out->NextToken = root.ChildText("nextToken");
  return true;
}

// Fetches one page per call; to get the next, the caller repeats the request with the NextToken of
// the last result. Ids and paging fields are sent as given, with no check that they go together.
DescribeInstancesOutcome EC2Client::DescribeInstances(
    const DescribeInstancesRequest& request) const {
  Query::QueryParams p("DescribeInstances", kVersion);
  p.AddList("InstanceId", request.InstanceIds, /*ec2=*/true);
  for (const auto& f : request.Filters) p.AddFilter(f.Name, f.Values);
  // Zero and negative limits are left out, which leaves the page size to EC2.
  if (request.MaxResults > 0) p.Add("MaxResults", std::to_string(request.MaxResults));
  if (!request.NextToken.empty()) p.Add("NextToken", request.NextToken);
  return Client::QueryCall(*this, p, "DescribeInstances", &ParseDescribeInstances);
}

// Runs the blocking call above inside a lambda that holds this, so the client must live until that
// lambda has finished.
void EC2Client::DescribeInstancesAsync(
    const DescribeInstancesRequest& request,
    const DescribeInstancesResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "DescribeInstances", request, handler,
                     [this](const DescribeInstancesRequest& r) { return DescribeInstances(r); });
}

}  // namespace Aws::EC2
