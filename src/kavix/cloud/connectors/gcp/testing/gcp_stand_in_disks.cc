/*
 * Plays the zone and region disk routes and the zone instance routes of the Compute API from two
 * in-memory maps, disks_ and instances_, which setters and getters seed and inspect from outside.
 * Route splits the path and hands instance paths to InstanceRoute; nullopt means the request is
 * none of theirs. Time is counted in reads: a change notes how many reads it takes, and DiskJson
 * and InstanceValue move the state on while rendering a reply. An accepted change is normally
 * answered by Operation, which also registers zone operations with the owner. List, ListInstances
 * and Insert lock mu_ themselves, while Attach, Detach, SetMetadata, Operation and the JSON
 * builders need it held already.
 */
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"

#include <algorithm>
#include <regex>

#include <json/json.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"

namespace velantra::kavix::cloud::gcp::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

// Ends in "/" because Prefix and DiskUrl append the project name directly to it.
constexpr char kCompute[] = "/compute/v1/projects/";

stand_in::StandInResponse Json200(const Json::Value& v) {
  return stand_in::StandInResponse{
      200, stand_in::CompactJson(v), {{"Content-Type", "application/json; charset=UTF-8"}}, false};
}

stand_in::StandInResponse Refuse(int status, const std::string& reason,
                                 const std::string& message) {
  stand_in::StandInResponse r;
  r.status = status;
  r.body = GcpStandIn::ErrorBody(status, reason, message);
  return r;
}

// Undoes percent-encoding in one path segment: "a%2Db" gives "a-b". A "%" without two hex digits
// after it is kept as it stands, and "+" is not turned into a space.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // With "%41" at the very end, i + 2 is the last index and still passes; a cut-off "%4" fails
    // the test and is copied literally. The hex check also keeps stoi from throwing.
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The service's resource names: a lower-case letter, then lower-case
// letters, digits and "-", not ending in "-", at most 63.
bool ValidName(const std::string& name) {
  // The first letter, up to 61 middle characters and the last one add up to 63; the optional group
  // lets a single letter such as "a" pass.
  static const std::regex kName("[a-z]([-a-z0-9]{0,61}[a-z0-9])?");
  return std::regex_match(name, kName);
}

// An absent parameter and an empty one both give "". The lookup is exact, and callers here pass
// lower-case names ("pagetoken" for pageToken), so the keys of req.query have to be lower case
// too.
std::string Query(const stand_in::StandInRequest& req, const std::string& name) {
  auto it = req.query.find(name);
  return it == req.query.end() ? "" : it->second;
}

// Links carry the host the request came to, so the same resource has a different URL under another
// host name.
std::string Prefix(const stand_in::StandInRequest& req, const std::string& project) {
  return "https://" + req.host + kCompute + project;
}

// The "name eq <regex>" filter of a listing (RE2 there; the common subset
// here), none when the request has no filter.
std::optional<stand_in::StandInResponse> NameFilter(const stand_in::StandInRequest& req,
                                                    std::optional<std::regex>* filter) {
  // The return value is a refusal to send; nullopt means carry on. With no filter text, *filter
  // stays empty and the listings take that as "everything matches".
  const std::string filter_text = Query(req, "filter");
  if (filter_text.empty()) return std::nullopt;
  static const std::regex kEq("^name eq (.+)$");
  std::smatch m;
  if (!std::regex_match(filter_text, m, kEq)) {
    return Refuse(400, "invalid", "Invalid value for field 'filter': '" + filter_text +
                                      "'. Invalid list filter expression.");
  }
  try {
    // The pattern comes from the request, and std::regex throws on a malformed one such as "(", so
    // that becomes a 400 answer. The listings use regex_match, so the pattern must cover the whole
    // name: "vm" does not select "vm-1".
    filter->emplace(m[1].str());
  } catch (const std::regex_error&) {
    return Refuse(400, "invalid", "Invalid value for field 'filter': '" + filter_text + "'.");
  }
  return std::nullopt;
}

// Where the page of `token` ("page-<offset>", as this stand-in writes
// them) begins among `size` matches.
std::optional<stand_in::StandInResponse> PageOffset(const std::string& token, size_t size,
                                                    size_t* offset) {
  *offset = 0;
  if (token.empty()) return std::nullopt;
  // The order of these tests matters: stoul throws on an empty or non-numeric string, so it runs
  // last. 24 characters leave at most 19 digits, which fit a 64-bit unsigned long. An offset equal
  // to the number of matches is accepted and gives an empty page.
  if (!token.starts_with("page-") || token.size() > 24 ||
      token.find_first_not_of("0123456789", 5) != std::string::npos || token.size() == 5 ||
      std::stoul(token.substr(5)) > size) {
    return Refuse(400, "invalid", "Invalid value for field 'pageToken': '" + token + "'.");
  }
  *offset = std::stoul(token.substr(5));
  return std::nullopt;
}

}  // namespace

// The key sorts by project, then location, then name, and the listings rely on that: with an empty
// name it becomes a prefix such as "p/zones/us-east1-b/", whose last "/" keeps out locations that
// merely begin alike. Zone and region disks of one name stay apart through the middle part.
std::string GcpDiskFamily::Key(const std::string& project, const std::string& location,
                               const std::string& name, bool regional) {
  return project + (regional ? "/regions/" : "/zones/") + location + "/" + name;
}

void GcpDiskFamily::SetDisk(Disk disk) {
  std::lock_guard<std::mutex> l(mu_);
  // std::move is only a cast here; the fields are taken by the assignment itself, after Key has
  // read them. A disk already under this key is replaced whole, its read count and users included.
  disks_[Key(disk.project, disk.location, disk.name, disk.regional)] = std::move(disk);
}

std::optional<GcpDiskFamily::Disk> GcpDiskFamily::GetDisk(const std::string& project,
                                                          const std::string& location,
                                                          const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  // A location name does not say which kind it is, so the zone key is tried first and then the
  // region key. The caller gets a copy, and looking here does not count as a read, so a CREATING
  // disk does not move on.
  for (bool regional : {false, true}) {
    auto it = disks_.find(Key(project, location, name, regional));
    if (it != disks_.end()) return it->second;
  }
  return std::nullopt;
}

void GcpDiskFamily::SetInstance(Instance instance) {
  std::lock_guard<std::mutex> l(mu_);
  instances_[Key(instance.project, instance.zone, instance.name, false)] = std::move(instance);
}

std::optional<GcpDiskFamily::Instance> GcpDiskFamily::GetInstance(const std::string& project,
                                                                  const std::string& zone,
                                                                  const std::string& name) const {
  // As with GetDisk, the result is a copy and no read is counted, so pending attaches and status
  // changes stay where they are.
  std::lock_guard<std::mutex> l(mu_);
  auto it = instances_.find(Key(project, zone, name, false));
  if (it == instances_.end()) return std::nullopt;
  return it->second;
}

void GcpDiskFamily::set_page_size(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // At least one item per page: with zero, the next token would name the same offset again and a
  // client following the tokens would never finish.
  page_size_ = std::max(1, n);
}
void GcpDiskFamily::set_creating_reads(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // Taken over by a disk when it is inserted; disks that exist already keep their own number. Zero
  // or less makes new disks READY at once.
  creating_reads_ = n;
}
void GcpDiskFamily::set_attach_reads(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // Counted from the attach request on. Both 0 and 1 show the disk on the next read of the
  // instance, 2 on the one after that, and a negative number means it never shows.
  attach_reads_ = n;
}
void GcpDiskFamily::set_detach_reads(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // Same counting as for attaches: the disk stays in the instance's list until that read, or for
  // good when the number is negative.
  detach_reads_ = n;
}
void GcpDiskFamily::set_stop_reads(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // Zero stops the VM within the request, a negative number leaves it in STOPPING, and n shows
  // TERMINATED on the n-th read after the request. The value is used when the stop arrives, so
  // changing it later does not touch a stop under way.
  stop_reads_ = n;
}
void GcpDiskFamily::set_start_reads(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // Works like the stop setting, with STAGING as the state in between and RUNNING as the end.
  start_reads_ = n;
}
void GcpDiskFamily::set_instance_page_size(int n) {
  std::lock_guard<std::mutex> l(mu_);
  instance_page_size_ = std::max(1, n);
}
std::vector<std::string> GcpDiskFamily::InstanceNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const auto& [key, instance] : instances_) out.push_back(instance.name);
  return out;
}

std::map<std::string, std::string> GcpDiskFamily::InstanceStatuses() const {
  std::lock_guard<std::mutex> l(mu_);
  std::map<std::string, std::string> out;
  // Keyed by the bare name, so of two instances with the same name in different zones or projects
  // the one later in key order is kept.
  for (const auto& [key, instance] : instances_) out[instance.name] = instance.status;
  return out;
}

std::vector<std::string> GcpDiskFamily::DiskNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  // The location is included but not the project, and nothing tells a zone from a region except
  // the location's own name.
  for (const auto& [key, disk] : disks_) out.push_back(disk.location + "/" + disk.name);
  return out;
}

std::vector<std::string> GcpDiskFamily::Listings() const {
  std::lock_guard<std::mutex> l(mu_);
  return listings_;
}

// Gives both the selfLink a client reads and the text that Attach, Detach and the instance delete
// compare with a disk's source. The comparison is plain text, so a change of format here has to
// suit all of them, and a source matches only if it names the host of the current request.
std::string GcpDiskFamily::DiskUrl(const std::string& host, const Disk& disk) {
  return "https://" + host + kCompute + disk.project + (disk.regional ? "/regions/" : "/zones/") +
         disk.location + "/disks/" + disk.name;
}

std::optional<stand_in::StandInResponse> GcpDiskFamily::Route(const Request& req) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  std::vector<std::string> parts;
  // Decoding comes after the split, so an encoded "/" inside a name does not create another path
  // segment.
  for (const auto& p : stand_in::SplitText(path, '/', true)) parts.push_back(Decode(p));
  // compute v1 projects <p> zones|regions <l> disks|instances [name [action]]
  if (parts.size() < 7 || parts[0] != "compute" || parts[1] != "v1" || parts[2] != "projects") {
    return std::nullopt;
  }
  const std::string& project = parts[3];
  const bool regional = parts[4] == "regions";
  if (!regional && parts[4] != "zones") return std::nullopt;
  const std::string& location = parts[5];
  if (parts[6] == "disks") {
    // Collection requests are dispatched before the lock below because List and Insert take mu_
    // themselves, and a std::mutex must not be locked twice by one thread.
    if (parts.size() == 7 && req.method == "GET") return List(req, project, location, regional);
    if (parts.size() == 7 && req.method == "POST") return Insert(req, project, location, regional);
    if (parts.size() != 8) return std::nullopt;
    std::lock_guard<std::mutex> l(mu_);
    auto it = disks_.find(Key(project, location, parts[7], regional));
    if (it == disks_.end()) {
      return Refuse(404, "", "The resource 'projects/" + project + (regional ? "/regions/" : "/zones/") +
                                 location + "/disks/" + parts[7] + "' was not found");
    }
    if (req.method == "GET") return DiskJson(req, &it->second);
    if (req.method == "DELETE") {
      // Users are entered by Attach and removed by Detach as soon as the request is accepted, so a
      // disk counts as in use before the instance shows it, and is free again while the instance
      // may still show it.
      if (!it->second.users.empty()) {
        return Refuse(400, "resourceInUseByAnotherResource",
                      "The disk resource '" + DiskUrl(req.host, it->second) +
                          "' is already being used by '" + it->second.users.front() + "'");
      }
      // The iterator and the disk behind it are gone after this, which is why the operation is
      // given the name from the path.
      disks_.erase(it);
      return Operation(req, project, location, regional, "delete", parts[7]);
    }
    return std::nullopt;
  }
  // Instances exist in zones only, so a region path to them is left for other routes.
  if (parts[6] != "instances" || regional) return std::nullopt;
  return InstanceRoute(req, project, location, parts);
}

std::optional<stand_in::StandInResponse> GcpDiskFamily::InstanceRoute(
    const Request& req, const std::string& project, const std::string& zone,
    const std::vector<std::string>& parts) {
  // As with disks, the collection handlers are called before mu_ is taken here; from the lock on,
  // the handlers for one instance run under it.
  if (parts.size() == 7) {
    if (req.method == "GET") return ListInstances(req, project, zone);
    if (req.method == "POST") return InsertInstance(req, project, zone);
    return std::nullopt;
  }
  std::lock_guard<std::mutex> l(mu_);
  auto it = instances_.find(Key(project, zone, parts[7], false));
  if (it == instances_.end()) {
    return Refuse(404, "", "The resource 'projects/" + project + "/zones/" + zone +
                               "/instances/" + parts[7] + "' was not found");
  }
  // Points into the map and stays valid only while mu_ is held and the entry is not erased.
  Instance* instance = &it->second;
  if (parts.size() == 8 && req.method == "GET") return InstanceJson(req, instance);
  if (parts.size() == 8 && req.method == "DELETE") {
    if (instance->deletion_protection) {
      return Refuse(400, "resourceIsProtected",
                    "Invalid resource usage: 'Resource cannot be deleted if it's protected "
                    "against deletion.'.");
    }
    // A copy, because the instance is erased before the operation that names it is built.
    const std::string name = instance->name;
    for (auto& [key, d] : disks_) {
      const std::string self = Prefix(req, project) + "/zones/" + zone + "/instances/" + name;
      // Has to come before the autoDelete pass, which removes only disks without users; with this
      // instance still entered, none of its own disks would go.
      d.users.erase(std::remove(d.users.begin(), d.users.end(), self), d.users.end());
    }
    // Disks attached with autoDelete go with the instance.
    for (const auto& attached : instance->disks) {
      if (!attached.auto_delete) continue;
      // A disk that another instance still uses is kept even when it was attached here with
      // autoDelete.
      std::erase_if(disks_, [&](const auto& kv) {
        return kv.second.users.empty() && DiskUrl(req.host, kv.second) == attached.source;
      });
    }
    instances_.erase(it);
    return Operation(req, project, zone, false, "delete", name, true);
  }
  // The front end takes no POST without a length, also for an empty body.
  if (req.method == "POST" && !req.headers.contains("content-length")) {
    return stand_in::StandInResponse{411, "<html><title>411 Length Required</title>"
                 "<p>POST requests require a Content-length header.</html>",
            {{"Content-Type", "text/html; charset=UTF-8"}}, false};
  }
  if (parts.size() != 9 || req.method != "POST") return std::nullopt;
  const std::string& action = parts[8];
  if (action == "attachDisk") return Attach(req, instance);
  if (action == "detachDisk") return Detach(req, instance);
  if (action == "setMetadata") return SetMetadata(req, instance);
  if (action == "stop" || action == "start") {
    const bool stop = action == "stop";
    // Negative never settles, zero settles within this request, and n settles on the n-th read.
    // With 7 reads so far and a setting of 2, settle_at_read is 9: read 8 still shows STOPPING and
    // read 9 shows TERMINATED.
    const int settle = stop ? stop_reads_ : start_reads_;
    // Stopping a stopped VM or starting a running one is accepted and
    // changes nothing.
    if (instance->status != (stop ? "TERMINATED" : "RUNNING")) {
      instance->status = stop ? "STOPPING" : "STAGING";
      instance->settle_at_read = settle < 0 ? -1 : instance->reads + settle;
      if (settle == 0) instance->status = stop ? "TERMINATED" : "RUNNING";
    }
    return Operation(req, project, zone, false, action, instance->name, true);
  }
  if (action == "setDeletionProtection") {
    const std::string value = Query(req, "deletionprotection");
    if (value != "" && value != "true" && value != "false") {
      return Refuse(400, "invalid",
                    "Invalid value for field 'deletionProtection': '" + value + "'.");
    }
    // A missing or empty parameter switches protection on; only the exact text "false" switches it
    // off.
    instance->deletion_protection = value != "false";
    return Operation(req, project, zone, false, action, instance->name, true);
  }
  return std::nullopt;
}

stand_in::StandInResponse GcpDiskFamily::ListInstances(const Request& req,
                                                       const std::string& project,
                                                       const std::string& zone) {
  std::optional<std::regex> filter;
  if (auto refused = NameFilter(req, &filter)) return *refused;
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Instance*> matching;
  const std::string begin = Key(project, zone, "", false);
  // Walks the sorted map from the zone's prefix to the first key that no longer begins with it, so
  // the order of the items, and with it the page offsets, is by name.
  for (auto it = instances_.lower_bound(begin);
       it != instances_.end() && it->first.starts_with(begin); ++it) {
    if (!filter || std::regex_match(it->second.name, *filter)) matching.push_back(&it->second);
  }
  size_t offset = 0;
  const std::string token = Query(req, "pagetoken");
  // The offset counts matches, not all instances, so a client has to repeat the same filter with
  // each page token.
  if (auto refused = PageOffset(token, matching.size(), &offset)) return *refused;
  // Recorded only once the filter and the token are accepted. The text ends with the token, so a
  // first page reads "instances/us-east1-b:" and a later one "instances/us-east1-b:page-2".
  listings_.push_back("instances/" + zone + ":" + token);
  Json::Value v(Json::objectValue);
  v["kind"] = "compute#instanceList";
  v["id"] = "projects/" + project + "/zones/" + zone + "/instances";
  const size_t end = std::min(matching.size(), offset + instance_page_size_);
  // Listing counts as a read of each instance on this page, so it moves their states on as a GET
  // does; matches on other pages are untouched. With nothing to show, "items" is left out
  // altogether.
  for (size_t i = offset; i < end; ++i) v["items"].append(InstanceValue(req, matching[i]));
  // With 5 matches and a page size of 2, the replies start at 0, 2 and 4 and carry "page-2",
  // "page-4" and then no token.
  if (end < matching.size()) v["nextPageToken"] = "page-" + std::to_string(end);
  v["selfLink"] = "https://" + req.host + req.target.substr(0, req.target.find('?'));
  return Json200(v);
}

stand_in::StandInResponse GcpDiskFamily::DiskJson(const Request& req, Disk* disk) {
  ++disk->reads;
  // The read is counted first and the comparison is strict: with reads_to_ready at 2, the first
  // two reads show CREATING and the third READY.
  if (disk->status == "CREATING" && disk->reads > disk->reads_to_ready) disk->status = "READY";
  Json::Value v(Json::objectValue);
  // Merged in first, so that the fields set below win over it; only "id" and "creationTimestamp"
  // give way to what it brings.
  if (!disk->extra_json.empty()) stand_in::ParseJsonObject(disk->extra_json, &v);
  v["kind"] = "compute#disk";
  // Derived from the name, so repeated reads within a run agree; disks of the same name in
  // different locations share it.
  if (!v.isMember("id")) v["id"] = std::to_string(std::hash<std::string>{}(disk->name) % 1000000000);
  if (!v.isMember("creationTimestamp")) v["creationTimestamp"] = "2026-12-28T10:00:00.000-08:00";
  v["name"] = disk->name;
  // The service writes int64 values as decimal text.
  v["sizeGb"] = std::to_string(disk->size_gb);
  v["status"] = disk->status;
  v["selfLink"] = DiskUrl(req.host, *disk);
  const std::string prefix = Prefix(req, disk->project);
  if (disk->regional) {
    v["region"] = prefix + "/regions/" + disk->location;
    v["type"] = prefix + "/regions/" + disk->location + "/diskTypes/" + disk->type;
    for (const auto& z : disk->replica_zones) v["replicaZones"].append(prefix + "/zones/" + z);
  } else {
    v["zone"] = prefix + "/zones/" + disk->location;
    v["type"] = prefix + "/zones/" + disk->location + "/diskTypes/" + disk->type;
  }
  for (const auto& u : disk->users) v["users"].append(u);
  for (const auto& [k, val] : disk->labels) v["labels"][k] = val;
  return Json200(v);
}

stand_in::StandInResponse GcpDiskFamily::List(const Request& req, const std::string& project,
                                              const std::string& location, bool regional) {
  std::optional<std::regex> filter;
  if (auto refused = NameFilter(req, &filter)) return *refused;
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Disk*> matching;
  const std::string begin = Key(project, location, "", regional);
  for (auto it = disks_.lower_bound(begin); it != disks_.end() && it->first.starts_with(begin);
       ++it) {
    if (!filter || std::regex_match(it->second.name, *filter)) matching.push_back(&it->second);
  }
  size_t offset = 0;
  const std::string token = Query(req, "pagetoken");
  if (auto refused = PageOffset(token, matching.size(), &offset)) return *refused;
  listings_.push_back((regional ? "regions/" : "zones/") + location + ":" + token);
  Json::Value v(Json::objectValue);
  v["kind"] = "compute#diskList";
  v["id"] = "projects/" + project + (regional ? "/regions/" : "/zones/") + location + "/disks";
  const size_t end = std::min(matching.size(), offset + page_size_);
  for (size_t i = offset; i < end; ++i) {
    Json::Value disk;
    // Goes through DiskJson and parses its body back, so a listed disk has the same fields as a
    // fetched one and the listing counts as one of its reads.
    stand_in::ParseJsonObject(DiskJson(req, matching[i]).body, &disk);
    v["items"].append(disk);
  }
  if (end < matching.size()) v["nextPageToken"] = "page-" + std::to_string(end);
  v["selfLink"] = "https://" + req.host + req.target.substr(0, req.target.find('?'));
  return Json200(v);
}

// Checks the whole body before taking the lock and stores nothing until the last check has passed,
// so a refused request leaves no trace.
stand_in::StandInResponse GcpDiskFamily::Insert(const Request& req, const std::string& project,
                                                const std::string& location, bool regional) {
  Json::Value body;
  if (!stand_in::ParseJsonObject(req.body, &body)) {
    return Refuse(400, "parseError", "Invalid JSON payload received.");
  }
  const std::string name = body["name"].isString() ? body["name"].asString() : "";
  if (!ValidName(name)) {
    return Refuse(400, "invalid", "Invalid value for field 'resource.name': '" + name +
                                      "'. Must be a match of regex '(?:[a-z](?:[-a-z0-9]{0,61}"
                                      "[a-z0-9])?)'");
  }
  Disk disk;
  disk.project = project;
  disk.location = location;
  disk.regional = regional;
  disk.name = name;
  if (regional) {
    if (body.isMember("zone")) return Refuse(400, "invalid", "Invalid value for field 'resource.zone'.");
    const Json::Value& zones = body["replicaZones"];
    // A regional disk names its two replica zones and must not carry "zone"; a zonal disk must
    // carry a "zone" that agrees with the path.
    if (!zones.isArray() || zones.size() != 2) {
      return Refuse(400, "invalid",
                    "Invalid value for field 'resource.replicaZones': exactly 2 zones are needed.");
    }
    for (const auto& z : zones) {
      const std::string url = z.asString();
      // Keeps what follows the last "/", so a full URL ending in "zones/us-east1-b" gives
      // "us-east1-b". For a bare name rfind returns npos, npos + 1 wraps to 0, and the whole text
      // is kept.
      disk.replica_zones.push_back(url.substr(url.rfind('/') + 1));
    }
  } else if (body["zone"].asString() != "zones/" + location &&
             body["zone"].asString() != Prefix(req, project) + "/zones/" + location) {
    return Refuse(400, "invalid", "Invalid value for field 'resource.zone': '" +
                                      body["zone"].asString() + "'.");
  }
  static const std::regex kType("^(.*/)?zones/([^/]+)/diskTypes/([^/]+)$");
  std::smatch m;
  const std::string type = body["type"].asString();
  if (!type.empty()) {
    // Accepts a full URL or the short form, so "zones/us-east1-b/diskTypes/pd-ssd" gives "pd-ssd";
    // a bare "pd-ssd" is refused. The zone in it is not compared with the disk's, and with no type
    // the default of Disk stays.
    if (!std::regex_match(type, m, kType)) {
      return Refuse(400, "invalid", "Invalid value for field 'resource.type': '" + type + "'.");
    }
    disk.type = m[3].str();
  }
  const Json::Value& size = body["sizeGb"];
  // Both spellings of an int64 are taken, "100" and 100. The limit of 12 digits keeps stoll from
  // overflowing, a missing size leaves the default of Disk, and other JSON types are refused.
  if (size.isString()) {
    const std::string s = size.asString();
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 12) {
      return Refuse(400, "invalid", "Invalid value for field 'resource.sizeGb': '" + s + "'.");
    }
    disk.size_gb = std::stoll(s);
  } else if (size.isIntegral()) {
    disk.size_gb = size.asInt64();
  } else if (!size.isNull()) {
    return Refuse(400, "invalid", "Invalid value for field 'resource.sizeGb'.");
  }
  for (const char* source : {"sourceImage", "sourceSnapshot"}) {
    // Catches a source link whose last segment, the name, is empty. Whether the image or snapshot
    // exists is not looked up.
    if (body.isMember(source) && body[source].asString().ends_with("/")) {
      return Refuse(400, "invalid", std::string("Invalid value for field 'resource.") + source +
                                        "': '" + body[source].asString() + "'.");
    }
  }
  for (const auto& k : body["labels"].getMemberNames()) disk.labels[k] = body["labels"][k].asString();
  // The check for an existing disk and the store share one lock, so of two inserts of the same
  // name running together one gets the 409.
  std::lock_guard<std::mutex> l(mu_);
  const std::string key = Key(project, location, name, regional);
  if (disks_.count(key)) {
    return Refuse(409, "", "The resource 'projects/" + project +
                               (regional ? "/regions/" : "/zones/") + location + "/disks/" + name +
                               "' already exists");
  }
  disk.status = creating_reads_ > 0 ? "CREATING" : "READY";
  disk.reads_to_ready = creating_reads_;
  disks_[key] = disk;
  return Operation(req, project, location, regional, "insert", name);
}

stand_in::StandInResponse GcpDiskFamily::InstanceJson(const Request& req, Instance* instance) {
  return Json200(InstanceValue(req, instance));
}

// Renders one instance and counts as a read of it. Status and pending disk changes are brought up
// to date first, so the read on which a change falls due already shows it. Needs mu_ held, since
// it writes to the instance and looks through disks_.
Json::Value GcpDiskFamily::InstanceValue(const Request& req, Instance* instance) {
  ++instance->reads;
  // PROVISIONING shows on the first read only; from the second it is STAGING until the settling
  // read, if there is one.
  if (instance->status == "PROVISIONING" && instance->reads > 1) instance->status = "STAGING";
  // A negative settle_at_read never falls due. The number is not reset after use, which does no
  // harm: the end states are not changed here, and the next stop or start that changes the state
  // sets it again.
  if (instance->settle_at_read >= 0 && instance->reads >= instance->settle_at_read) {
    if (instance->status == "STOPPING") instance->status = "TERMINATED";
    if (instance->status == "STAGING" || instance->status == "PROVISIONING") {
      instance->status = "RUNNING";
    }
  }
  std::vector<Instance::Pending> still;
  for (auto& p : instance->pending) {
    // Changes not yet due, or never due, are carried over in their order; the others are applied
    // in the order they were asked for, so a detach acts on the list that earlier attaches left.
    if (instance->reads < p.at_read || p.at_read < 0) {
      still.push_back(std::move(p));
      continue;
    }
    auto& disks = instance->disks;
    if (p.attach) {
      disks.push_back(p.disk);
    } else {
      disks.erase(std::remove_if(disks.begin(), disks.end(),
                                 [&](const AttachedDisk& d) {
                                   // Matched by device name, the same key Detach looked it up by.
                                   return d.device_name == p.disk.device_name;
                                 }),
                  disks.end());
    }
  }
  instance->pending = std::move(still);
  Json::Value v(Json::objectValue);
  v["kind"] = "compute#instance";
  v["id"] = std::to_string(std::hash<std::string>{}(instance->name) % 1000000000);
  v["name"] = instance->name;
  v["status"] = instance->status;
  v["zone"] = Prefix(req, instance->project) + "/zones/" + instance->zone;
  v["machineType"] = Prefix(req, instance->project) + "/zones/" + instance->zone +
                     "/machineTypes/n2-standard-4";
  int index = 0;
  for (const auto& d : instance->disks) {
    Json::Value disk;
    disk["kind"] = "compute#attachedDisk";
    disk["index"] = index++;
    disk["deviceName"] = d.device_name;
    disk["type"] = d.type;
    disk["mode"] = d.mode;
    disk["boot"] = d.boot;
    disk["autoDelete"] = d.auto_delete;
    disk["interface"] = d.type == "SCRATCH" ? "NVME" : "SCSI";
    if (!d.source.empty()) disk["source"] = d.source;
    for (const auto& [key, known] : disks_) {
      // The size comes from the disk map at the time of the read. A disk without a source, or one
      // whose URL matches no known disk, gets no "diskSizeGb".
      if (DiskUrl(req.host, known) == d.source) disk["diskSizeGb"] = std::to_string(known.size_gb);
    }
    v["disks"].append(disk);
  }
  const std::string prefix = Prefix(req, instance->project);
  // The region is the zone without its last part: "us-central1-a" gives "us-central1".
  const std::string region = instance->zone.substr(0, instance->zone.rfind('-'));
  Json::Value nic(Json::objectValue);
  nic["kind"] = "compute#networkInterface";
  nic["name"] = "nic0";
  nic["networkIP"] = instance->network_ip;
  nic["network"] = prefix + "/global/networks/default";
  nic["subnetwork"] = prefix + "/regions/" + region + "/subnetworks/default";
  v["networkInterfaces"].append(nic);
  Json::Value metadata(Json::objectValue);
  metadata["kind"] = "compute#metadata";
  // This text is what SetMetadata wants back, so the two places must build it alike.
  metadata["fingerprint"] = "fp-" + std::to_string(instance->metadata_version) + "=";
  for (const auto& [key, value] : instance->metadata) {
    Json::Value item;
    item["key"] = key;
    item["value"] = value;
    metadata["items"].append(item);
  }
  v["metadata"] = metadata;
  for (const auto& [key, value] : instance->labels) v["labels"][key] = value;
  if (!instance->tags.empty()) {
    for (const auto& tag : instance->tags) v["tags"]["items"].append(tag);
    v["tags"]["fingerprint"] = "tags-fp=";
  }
  v["deletionProtection"] = instance->deletion_protection;
  v["selfLink"] = prefix + "/zones/" + instance->zone + "/instances/" + instance->name;
  return v;
}

stand_in::StandInResponse GcpDiskFamily::Attach(const Request& req, Instance* instance) {
  Json::Value body;
  if (!stand_in::ParseJsonObject(req.body, &body)) {
    return Refuse(400, "parseError", "Invalid JSON payload received.");
  }
  const std::string source = body["source"].asString();
  const std::string prefix = Prefix(req, "");
  Disk* disk = nullptr;
  for (auto& [key, d] : disks_) {
    // The source has to equal the disk's full URL under the request's host; a short form such as
    // "zones/us-east1-b/disks/d1" finds nothing and gets the 404.
    if (DiskUrl(req.host, d) == source) disk = &d;
  }
  if (disk == nullptr) {
    return Refuse(404, "", "The resource '" + source + "' was not found");
  }
  // Without a device name the disk's own name is used, and that is the name a later detach must
  // give.
  const std::string device = body["deviceName"].isString() ? body["deviceName"].asString()
                                                           : disk->name;
  for (const auto& d : instance->disks) {
    if (d.device_name == device) {
      return Refuse(400, "invalid", "Invalid value for field 'resource.deviceName': '" + device +
                                        "'. A disk with this device name is already attached.");
    }
  }
  const std::string self = Prefix(req, instance->project) + "/zones/" + instance->zone +
                           "/instances/" + instance->name;
  // A disk with a user can be attached again only as READ_ONLY; leaving out the mode counts as
  // asking to write.
  if (!disk->users.empty() && body["mode"].asString() != "READ_ONLY") {
    return Refuse(400, "resourceInUseByAnotherResource",
                  "The disk resource '" + source + "' is already being used by '" +
                      disk->users.front() + "'");
  }
  // The disk is taken at once, although the instance shows it only when the pending entry falls
  // due. A second writer is therefore refused, and so is deleting the disk, from this moment.
  disk->users.push_back(self);
  AttachedDisk attached;
  attached.device_name = device;
  attached.source = source;
  attached.mode = body["mode"].isString() ? body["mode"].asString() : "READ_WRITE";
  attached.boot = body["boot"].asBool();
  attached.auto_delete = body["autoDelete"].asBool();
  // With 4 reads so far and attach_reads_ at 2, the entry falls due at read 6, so read 5 does not
  // show the disk yet.
  instance->pending.push_back(
      {attach_reads_ < 0 ? -1 : instance->reads + attach_reads_, true, attached});
  return Operation(req, instance->project, instance->zone, false, "attachDisk", instance->name);
}

stand_in::StandInResponse GcpDiskFamily::Detach(const Request& req, Instance* instance) {
  const std::string device = Query(req, "devicename");
  // Looks only at disks the instance already shows; one whose attach is still pending is answered
  // as not attached.
  auto it = std::find_if(instance->disks.begin(), instance->disks.end(),
                         [&](const AttachedDisk& d) { return d.device_name == device; });
  if (device.empty() || it == instance->disks.end()) {
    return Refuse(400, "invalid", "Invalid value for field 'deviceName': '" + device +
                                      "'. No attached disk found with that device name.");
  }
  const std::string self = Prefix(req, instance->project) + "/zones/" + instance->zone +
                           "/instances/" + instance->name;
  for (auto& [key, d] : disks_) {
    if (DiskUrl(req.host, d) == it->source) {
      // Frees the disk right away, while the pending entry added below keeps it in the instance's
      // list until its read comes.
      d.users.erase(std::remove(d.users.begin(), d.users.end(), self), d.users.end());
    }
  }
  instance->pending.push_back(
      {detach_reads_ < 0 ? -1 : instance->reads + detach_reads_, false, *it});
  return Operation(req, instance->project, instance->zone, false, "detachDisk", instance->name);
}

// Builds the reply to an accepted change. The change itself is already stored or queued by the
// caller, so polling the operation does not drive it. Callers hold mu_, and SetOperation runs
// under that lock, so it must not call back into a method here that takes mu_.
stand_in::StandInResponse GcpDiskFamily::Operation(const Request& req, const std::string& project,
                                                   const std::string& location, bool regional,
                                                   const std::string& type,
                                                   const std::string& target, bool on_instance) {
  // The counter makes each name unique within this object, so operations do not share a polling
  // script.
  const std::string name = "operation-disk-" + std::to_string(++operations_);
  // Zone operations are followed by the stand-in's operation route.
  if (!regional) owner_->SetOperation(project, location, name, {GcpStandIn::OperationStep{}});
  Json::Value v(Json::objectValue);
  v["kind"] = "compute#operation";
  v["id"] = std::to_string(++next_id_);
  v["name"] = name;
  v["operationType"] = type;
  v["status"] = "RUNNING";
  v["progress"] = 0;
  // Attach and Detach do not pass on_instance, so their types are tested by name to make the link
  // point to the instance rather than a disk.
  v["targetLink"] = Prefix(req, project) + (regional ? "/regions/" : "/zones/") + location +
                    (on_instance || type == "attachDisk" || type == "detachDisk" ? "/instances/" : "/disks/") +
                    target;
  v[regional ? "region" : "zone"] =
      Prefix(req, project) + (regional ? "/regions/" : "/zones/") + location;
  v["selfLink"] = Prefix(req, project) + (regional ? "/regions/" : "/zones/") + location +
                  "/operations/" + name;
  return Json200(v);
}

}  // namespace velantra::kavix::cloud::gcp::testing

namespace velantra::kavix::cloud::gcp::testing {

void GcpDiskFamily::set_lost_metadata_answers(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // Each accepted metadata write uses up one of these and is answered with 503 although it took
  // effect.
  lost_metadata_answers_ = n;
}

// Replaces the whole metadata list, without merging, under a fingerprint check: at version 3 the
// request must carry "fp-3=", and after it only "fp-4=" is taken. The version also rises when the
// content is the same, so sending one body twice gets a 412 the second time.
stand_in::StandInResponse GcpDiskFamily::SetMetadata(const Request& req, Instance* instance) {
  Json::Value body;
  if (!stand_in::ParseJsonObject(req.body, &body)) {
    return Refuse(400, "parseError", "Invalid JSON payload received.");
  }
  const std::string current = "fp-" + std::to_string(instance->metadata_version) + "=";
  // The service takes a write without fingerprint only for an instance
  // whose metadata was never set.
  if (body["fingerprint"].asString() != current &&
      (body.isMember("fingerprint") || instance->metadata_version > 0 ||
       !instance->metadata.empty())) {
    return Refuse(412, "conditionNotMet",
                  "Supplied fingerprint does not match current metadata fingerprint.");
  }
  // Collected apart from the instance, so a bad item further down refuses the request with the old
  // metadata intact.
  std::vector<std::pair<std::string, std::string>> items;
  std::map<std::string, int> seen;
  for (const auto& item : body["items"]) {
    if (!item.isObject() || !item["key"].isString()) {
      return Refuse(400, "invalid", "Invalid value for field 'metadata.items'.");
    }
    const std::string key = item["key"].asString();
    // The count is 0 the first time a key appears and 1 the second, which triggers the refusal.
    // Earlier items have all been stored by then, so items.size() is the index of the repeated
    // one.
    if (seen[key]++) {
      return Refuse(400, "invalid", "Invalid value for field 'metadata.items[" +
                                        std::to_string(items.size()) + "].key': '" + key +
                                        "'. Duplicate keys are not allowed.");
    }
    // A value that is missing or not a string is stored as empty text.
    items.emplace_back(key, item["value"].isString() ? item["value"].asString() : "");
  }
  instance->metadata = std::move(items);
  ++instance->metadata_version;
  // Comes after the write on purpose: the client sees a failure, yet a retry with the old
  // fingerprint gets a 412, and only a fresh read of the instance shows that the metadata is in
  // place.
  if (lost_metadata_answers_ > 0) {
    --lost_metadata_answers_;
    return Refuse(503, "backendError", "Backend Error");
  }
  return Operation(req, instance->project, instance->zone, false, "setMetadata", instance->name,
                   true);
}

}  // namespace velantra::kavix::cloud::gcp::testing
