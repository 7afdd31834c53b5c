// The instance insert of the stand-in's Compute Engine family: the boot
// disk made from an image that exists, data disks attached from their
// `source`, the given or a free internal address, and a zone operation the
// test may script (an IP_SPACE_EXHAUSTED or quota end creates nothing).

#include <algorithm>
#include <regex>
#include <set>

#include <json/json.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"

namespace velantra::kavix::cloud::gcp::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

// Sets status and body alone; the response's other fields keep their defaults.
stand_in::StandInResponse Refused(int status, const std::string& reason,
                                  const std::string& message) {
  stand_in::StandInResponse r;
  r.status = status;
  r.body = GcpStandIn::ErrorBody(status, reason, message);
  return r;
}

// Metadata values may come as other JSON types but are kept as text: a string stays as it is, null
// becomes empty, and 5 or true is written as compact JSON.
std::string Text(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isNull()) return "";
  std::string s = stand_in::CompactJson(v);
  return s;
}

// "<anything>projects/<p>/global/images/<i>" or "global/images/<i>".
bool ImageOf(const std::string& source, const std::string& project, std::string* image_project,
             std::string* image) {
  // Takes full URLs and bare project paths alike: "compute/v1/projects/p1/global/images/i1" gives
  // p1 and i1. The last part may hold no slash, so "global/images/family/f" fits neither pattern.
  static const std::regex kAbs("^(.*/)?projects/([^/]+)/global/images/([^/]+)$");
  static const std::regex kRel("^global/images/([^/]+)$");
  std::smatch m;
  if (std::regex_match(source, m, kAbs)) {
    *image_project = m[2].str();
    *image = m[3].str();
    return true;
  }
  // A relative name carries no project, so the request's own is filled in.
  if (std::regex_match(source, m, kRel)) {
    *image_project = project;
    *image = m[1].str();
    return true;
  }
  return false;
}

}  // namespace

// Read when a VM is inserted: a change reaches later inserts, not VMs already made.
void GcpDiskFamily::set_insert_running_reads(int n) {
  std::lock_guard<std::mutex> l(mu_);
  insert_running_reads_ = n;
}

// Inserts copy these steps and don't use them up, so they hold for later inserts until replaced.
void GcpDiskFamily::set_insert_operation(std::vector<GcpStandIn::OperationStep> steps) {
  std::lock_guard<std::mutex> l(mu_);
  insert_operation_ = std::move(steps);
}

// Compared with the VMs already in the request's zone. At the limit the operation ends in an
// error, while the insert request itself still gets 200.
void GcpDiskFamily::set_instance_quota(int n) {
  std::lock_guard<std::mutex> l(mu_);
  instance_quota_ = n;
}

// Counts the inserts that got past the checks made before the lock, including those then refused
// for a taken name, address or disk and those whose operation fails.
int GcpDiskFamily::instance_inserts() const {
  std::lock_guard<std::mutex> l(mu_);
  return instance_inserts_;
}

// Works in three stages: checks of the body alone, checks against the held state under mu_, then
// the changes. Refusals and failing operations return before the third stage, so they leave no VM,
// boot disk or attachment behind.
stand_in::StandInResponse GcpDiskFamily::InsertInstance(const Request& req,
                                                        const std::string& project,
                                                        const std::string& zone) {
  Json::Value body;
  if (!stand_in::ParseJsonObject(req.body, &body)) {
    return Refused(400, "parseError", "Invalid JSON payload received.");
  }
  // Allows 1 to 63 characters: a letter, up to 61 in the middle, and a last one that is no dash.
  // "vm-1" passes, "vm-" does not.
  static const std::regex kName("[a-z]([-a-z0-9]{0,61}[a-z0-9])?");
  const std::string name = body["name"].isString() ? body["name"].asString() : "";
  if (!std::regex_match(name, kName)) {
    return Refused(400, "invalid", "Invalid value for field 'resource.name': '" + name +
                                       "'. Must be a match of regex '(?:[a-z](?:[-a-z0-9]{0,61}"
                                       "[a-z0-9])?)'");
  }
  // Needs a path such as "zones/z/machineTypes/t"; a bare type name is refused. The type itself is
  // not looked up.
  const std::string machine = body["machineType"].isString() ? body["machineType"].asString() : "";
  if (machine.find("machineTypes/") == std::string::npos) {
    return Refused(400, "invalid",
                   "Invalid value for field 'resource.machineType': '" + machine + "'.");
  }
  const Json::Value& disks = body["disks"];
  // A missing "disks" is null and iterates as empty, so it ends up refused below for having no
  // boot disk.
  int boots = 0;
  std::string image_project, image;
  for (const auto& d : disks) {
    if (!d["boot"].asBool()) continue;
    ++boots;
    const std::string source = d["initializeParams"]["sourceImage"].asString();
    // An empty image name passes, since a boot disk may come from a `source` instead. The parsed
    // project and image are kept for the lookup and for the disk made later.
    if (!source.empty() && !ImageOf(source, project, &image_project, &image)) {
      return Refused(400, "invalid",
                     "Invalid value for field 'resource.disks[0].initializeParams.sourceImage': '" +
                         source + "'.");
    }
  }
  if (boots != 1) {
    return Refused(400, "invalid",
                   "Invalid value for field 'resource.disks': exactly one boot disk is needed.");
  }
  // Outside the family's lock: the images are the owner's.
  if (!image.empty() && !owner_->HasImage(image_project, image)) {
    return Refused(404, "notFound", "The resource 'projects/" + image_project +
                                        "/global/images/" + image + "' was not found");
  }
  const Json::Value& nics = body["networkInterfaces"];
  if (!nics.isArray() || nics.empty()) {
    return Refused(400, "invalid", "Invalid value for field 'resource.networkInterfaces'.");
  }

  // Held to the end of the method, so the name, address, quota and disk checks still hold when the
  // VM is stored.
  std::lock_guard<std::mutex> l(mu_);
  ++instance_inserts_;
  const std::string key = Key(project, zone, name, false);
  if (instances_.count(key)) {
    return Refused(409, "alreadyExists", "The resource 'projects/" + project + "/zones/" + zone +
                                             "/instances/" + name + "' already exists");
  }
  // Addresses must be unique across the project's zones, while the quota counts this zone alone;
  // hence the zone test comes after the address is noted.
  std::set<std::string> used_ips;
  int in_zone = 0;
  for (const auto& [k, vm] : instances_) {
    if (vm.project != project) continue;
    used_ips.insert(vm.network_ip);
    if (vm.zone == zone) ++in_zone;
  }
  Instance vm;
  vm.project = project;
  vm.zone = zone;
  vm.name = name;
  const std::string ip = nics[0]["networkIP"].asString();
  if (!ip.empty() && used_ips.count(ip)) {
    return Refused(400, "invalid", "IP address '" + ip +
                                       "' is already being used by another resource.");
  }
  vm.network_ip = ip;
  for (int n = 2; vm.network_ip.empty(); ++n) {
    const std::string candidate = "10.0.1." + std::to_string(n);
    if (!used_ips.count(candidate)) vm.network_ip = candidate;
  }
  const std::string self = "https://" + req.host + "/compute/v1/projects/" + project +
                           "/zones/" + zone + "/instances/" + name;
  // Data disks: each must exist and be free.
  std::vector<Disk*> attached;
  // Looks up the disks without changing them yet: a bad third disk must not leave the first two
  // marked as used.
  for (const auto& d : disks) {
    if (!d.isMember("source")) continue;
    std::string source = d["source"].asString();
    static const std::regex kSource("^(.*/)?(zones|regions)/([^/]+)/disks/([^/]+)$");
    std::smatch m;
    if (!std::regex_match(source, m, kSource)) {
      return Refused(400, "invalid", "Invalid value for field 'resource.disks.source': '" +
                                         source + "'.");
    }
    // For "zones/z1/disks/d1" the groups are "zones", "z1" and "d1"; the last argument tells a
    // regional disk from a zonal one of the same name.
    auto it = disks_.find(Key(project, m[3].str(), m[4].str(), m[2].str() == "regions"));
    if (it == disks_.end()) {
      return Refused(404, "notFound", "The resource 'projects/" + project + "/" + m[2].str() +
                                          "/" + m[3].str() + "/disks/" + m[4].str() +
                                          "' was not found");
    }
    if (!it->second.users.empty()) {
      return Refused(400, "resourceInUseByAnotherResource",
                     "The disk resource '" + DiskUrl(req.host, it->second) +
                         "' is already being used by '" + it->second.users.front() + "'");
    }
    // Kept in the order of the body's `source` entries, which the attaching loop below relies on.
    attached.push_back(&it->second);
  }
  // Called with mu_ held. The operation must exist before its outcome is scripted, because the
  // script is filed under the name it was given.
  const std::string op = Operation(req, project, zone, false, "insert", name, true).body;
  std::vector<GcpStandIn::OperationStep> steps = insert_operation_;
  // The new VM is not yet in in_zone: with a quota of 2, one VM present lets the insert through
  // and two make it fail. The quota error replaces the scripted steps.
  if (in_zone >= instance_quota_) {
    GcpStandIn::OperationStep quota;
    quota.errors = {{"QUOTA_EXCEEDED", "Quota 'INSTANCES' exceeded.  Limit: " +
                                           std::to_string(instance_quota_) + " in region."}};
    steps = {quota};
  }
  Json::Value op_json;
  stand_in::ParseJsonObject(op, &op_json);
  if (!steps.empty()) owner_->SetOperation(project, zone, op_json["name"].asString(), steps);
  // The last step decides the outcome. The reply is the same 200 as for a success; the client
  // learns of the failure from the operation.
  if (!steps.empty() && !steps.back().errors.empty()) {
    // The operation fails: nothing is made.
    return stand_in::StandInResponse{200, op, {{"Content-Type", "application/json; charset=UTF-8"}},
                                     false};
  }
  for (const auto& d : disks) {
    AttachedDisk a;
    a.device_name = d["deviceName"].asString();
    a.mode = d["mode"].isString() ? d["mode"].asString() : "READ_WRITE";
    a.boot = d["boot"].asBool();
    a.auto_delete = d["autoDelete"].asBool();
    // An entry without `source` gets a new disk in the VM's zone, named after the VM unless
    // diskName is given.
    if (!d.isMember("source")) {
      Disk boot;
      boot.project = project;
      boot.location = zone;
      boot.name = d["initializeParams"]["diskName"].isString()
                      ? d["initializeParams"]["diskName"].asString()
                      : name;
      if (a.device_name.empty()) a.device_name = boot.name;
      Json::Value extra(Json::objectValue);
      extra["sourceImage"] = "https://" + req.host + "/compute/v1/projects/" + image_project +
                             "/global/images/" + image;
      boot.extra_json = stand_in::CompactJson(extra);
      boot.users.push_back(self);
      a.source = DiskUrl(req.host, boot);
      disks_[Key(project, zone, boot.name, false)] = boot;
    } else {
      // Takes the pointers as a queue: each entry with a `source` added exactly one above, in this
      // same order.
      Disk* disk = attached.front();
      attached.erase(attached.begin());
      disk->users.push_back(self);
      a.source = DiskUrl(req.host, *disk);
      if (a.device_name.empty()) a.device_name = disk->name;
    }
    vm.disks.push_back(a);
  }
  for (const auto& item : body["metadata"]["items"]) {
    vm.metadata.push_back({item["key"].asString(), Text(item["value"])});
  }
  for (const auto& k : body["labels"].getMemberNames()) vm.labels[k] = body["labels"][k].asString();
  vm.deletion_protection = body["deletionProtection"].asBool();
  // With 0 the VM runs at once; with 2 it starts as PROVISIONING with 2 as its settling read;
  // negative values are all stored as -1, for a VM that never runs.
  vm.status = insert_running_reads_ == 0 ? "RUNNING" : "PROVISIONING";
  vm.settle_at_read = insert_running_reads_ < 0 ? -1 : insert_running_reads_;
  instances_[key] = vm;
  return stand_in::StandInResponse{200, op, {{"Content-Type", "application/json; charset=UTF-8"}},
                                   false};
}

}  // namespace velantra::kavix::cloud::gcp::testing
