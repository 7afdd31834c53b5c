// The stand-in's images and snapshots: global images made from a raw disk
// object (listing with the "name eq <regex>" filter and pages, GET, POST,
// DELETE), snapshots of zonal and regional disks (createSnapshot, GET,
// DELETE), the status each walks through as it is read, and an operation
// resource as the answer to every change.

#include <cctype>
#include <regex>

#include <json/json.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"

namespace velantra::kavix::cloud::gcp::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

struct GcpStandIn::ImageFamily {
  struct Resource {
    std::string name;
    std::string id;
    std::string status;
    std::string description;
    std::string source;  // rawDisk.source, or the source disk's URL
    int64_t size_gb = 10;
    std::map<std::string, std::string> labels;
    // The resource's own copy, counted down as it is read; changing the family's script later does
    // not touch resources that already exist.
    ResourceScript script;
    // Also counts reads that were answered as not found because the resource was still hidden.
    int reads = 0;
    // Set on snapshots whose deletion lags; a deleted image is erased at once and never carries
    // this.
    bool deleting = false;
    // The insert's body as received, kept so that a caller can check what was sent.
    std::string request_body;
  };
  std::set<std::string> raw_disk_sources;  // "<bucket>/<object>"
  std::map<std::string, Resource> images;  // "<project>/<name>"
  std::map<std::string, Resource> snapshots;  // "<project>/<name>"
  // The location part holds its kind too, as in "p1/zones/z1/d1", because RouteImages builds the
  // key from both path parts.
  std::map<std::string, int64_t> disks;  // "<project>/<location>/<disk>" -> size
  ResourceScript image_script;
  ResourceScript snapshot_script;
  // Upper bound on a page; a request's own maxresults can only lower it.
  int page_size = 500;
  // One counter for images, snapshots and operations. In a fresh family the first inserted image
  // gets 4000000000001 and the operation answering that insert 4000000000002.
  int64_t next_id = 4000000000001;
  int next_operation = 1;
};

namespace {

// The service's names: a lower-case letter, then up to 62 lower-case
// letters, digits and hyphens, not ending in a hyphen.
bool ValidName(const std::string& name) {
  // One letter alone passes; otherwise 1 + 61 + 1 gives at most 63 characters. The optional group
  // is what forces the last character to be a letter or digit.
  static const std::regex kName("[a-z]([-a-z0-9]{0,61}[a-z0-9])?");
  return std::regex_match(name, kName);
}

// Undoes percent escapes in one path part. A '%' without two hex digits after it is kept as it
// stands, and '+' stays a plus.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound lets an escape end the text: in "%41" i is 0 and 0 + 2 < 3 holds, while "%4" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

stand_in::StandInResponse Reply(int status, const Json::Value& v) {
  return stand_in::StandInResponse{
      status, stand_in::CompactJson(v), {{"Content-Type", "application/json; charset=UTF-8"}},
      false};
}

stand_in::StandInResponse Refuse(int status, const std::string& message) {
  return stand_in::StandInResponse{status, GcpStandIn::ErrorBody(status, "", message),
                                   {{"Content-Type", "application/json; charset=UTF-8"}}, false};
}

std::string NotFound(const std::string& project, const std::string& path) {
  return "The resource 'projects/" + project + "/" + path + "' was not found";
}

}  // namespace

// Creates the family on first use. It takes no lock itself, so callers must already hold mu_.
// Const accessors test image_family_ instead and treat a null one as empty.
GcpStandIn::ImageFamily& GcpStandIn::Images() {
  if (!image_family_) image_family_ = std::make_shared<ImageFamily>();
  return *image_family_;
}

void GcpStandIn::AddRawDiskSource(const std::string& bucket, const std::string& object) {
  std::lock_guard<std::mutex> l(mu_);
  // Matched against a rawDisk.source once its storage URL prefix is cut off, so the object name
  // may contain slashes.
  Images().raw_disk_sources.insert(bucket + "/" + object);
}

void GcpStandIn::SetImageScript(ResourceScript script) {
  std::lock_guard<std::mutex> l(mu_);
  // Takes effect for images inserted from now on; those seeded by AddImage keep a default script.
  Images().image_script = script;
}

void GcpStandIn::SetSnapshotScript(ResourceScript script) {
  std::lock_guard<std::mutex> l(mu_);
  Images().snapshot_script = script;
}

// Seeds an image without an insert request, so neither the name nor a source is checked. An image
// already under that key is replaced, and its read count starts again at 0.
void GcpStandIn::AddImage(const std::string& project, const std::string& name,
                          const std::string& status) {
  std::lock_guard<std::mutex> l(mu_);
  auto& f = Images();
  ImageFamily::Resource image;
  image.name = name;
  image.id = std::to_string(f.next_id++);
  image.status = status;
  f.images[project + "/" + name] = image;
}

// Needs 1 or more: with 0 a listing would hold no items and its token would point to the same
// start again.
void GcpStandIn::SetImagePageSize(int items) {
  std::lock_guard<std::mutex> l(mu_);
  Images().page_size = items;
}

// createSnapshot finds a disk only if it was seeded here. The location must carry its kind, such
// as "zones/z1" or "regions/r1".
void GcpStandIn::AddSnapshotSourceDisk(const std::string& project, const std::string& location,
                                       const std::string& disk, int64_t size_gb) {
  std::lock_guard<std::mutex> l(mu_);
  Images().disks[project + "/" + location + "/" + disk] = size_gb;
}

// Gives 0 for an unknown image and for a deleted one, since the count goes with the erased entry.
int GcpStandIn::ImageReads(const std::string& project, const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  if (!image_family_) return 0;
  auto it = image_family_->images.find(project + "/" + name);
  return it == image_family_->images.end() ? 0 : it->second.reads;
}

// Takes no project, so reads of snapshots with the same name in several projects are added up. An
// erased snapshot no longer counts.
int GcpStandIn::SnapshotReads(const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  if (!image_family_) return 0;
  int n = 0;
  for (const auto& [key, s] : image_family_->snapshots) {
    if (s.name == name) n += s.reads;
  }
  return n;
}

// True as soon as the insert is accepted, even while reads still answer 404 because the image is
// hidden.
bool GcpStandIn::HasImage(const std::string& project, const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  return image_family_ && image_family_->images.count(project + "/" + name) > 0;
}

std::vector<std::string> GcpStandIn::ImageNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  if (image_family_) {
    // The keys are "<project>/<name>", in the map's sorted order.
    for (const auto& [key, image] : image_family_->images) out.push_back(key);
  }
  return out;
}

// Stays true during a lagging deletion, until the GET that finds the lag used up erases the entry.
bool GcpStandIn::HasSnapshot(const std::string& project, const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  return image_family_ && image_family_->snapshots.count(project + "/" + name) > 0;
}

std::string GcpStandIn::SnapshotRequestBody(const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  if (!image_family_) return "";
  for (const auto& [key, s] : image_family_->snapshots) {
    // With the same name in several projects, the one whose project sorts first answers.
    if (s.name == name) return s.request_body;
  }
  return "";
}

// Returns none for a path of another shape. Once the shape matches, every outcome is a response,
// including 404 for unknown names and 405 for other methods.
std::optional<GcpStandIn::Response> GcpStandIn::RouteImages(const Request& req) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  auto parts = stand_in::SplitText(path, '/', true);
  // Decoding comes after the split, so an escaped slash ("a%2Fb") stays inside its part and cannot
  // change the number of parts that the shapes below rely on.
  for (auto& p : parts) p = Decode(p);
  // compute/v1/projects/<p>/global/{images,snapshots}[/<name>]
  // compute/v1/projects/<p>/{zones,regions}/<l>/disks/<d>/createSnapshot
  if (parts.size() < 6 || parts[0] != "compute" || parts[1] != "v1" || parts[2] != "projects") {
    return std::nullopt;
  }
  const std::string& project = parts[3];
  const std::string base = "https://" + req.host + "/compute/v1/projects/" + project;
  const bool global = parts[4] == "global";
  // Six parts address the collection (list or insert), seven a single image.
  const bool images = global && parts[5] == "images" && parts.size() <= 7;
  // Exactly seven parts: there is no listing of snapshots here, and they are created through the
  // disk path.
  const bool snapshots = global && parts[5] == "snapshots" && parts.size() == 7;
  const bool create_snapshot = parts.size() == 9 && (parts[4] == "zones" || parts[4] == "regions") &&
                               parts[6] == "disks" && parts[8] == "createSnapshot";
  if (!images && !snapshots && !create_snapshot) return std::nullopt;

  // Held until the answer is built, as the lambdas below change the family's maps and counters.
  // The public setters and accessors lock the same non-recursive mutex, so none of them may be
  // called from here on.
  std::lock_guard<std::mutex> l(mu_);
  ImageFamily& f = Images();
  // The operation resource that answers a change.
  auto operation = [&](const std::string& scope, const std::string& type,
                       const std::string& target) {
    // Scope is "global", "zones/<z>" or "regions/<r>". The change itself is already made when this
    // is built; the operation is only described as RUNNING and is not stored in the family.
    Json::Value v;
    const std::string name = "operation-" + std::to_string(f.next_operation++);
    v["kind"] = "compute#operation";
    v["id"] = std::to_string(f.next_id++);
    v["name"] = name;
    v["operationType"] = type;
    v["targetLink"] = target;
    v["status"] = "RUNNING";
    v["progress"] = 0;
    v["selfLink"] = base + "/" + scope + "/operations/" + name;
    // Zonal and regional operations also name their zone or region, with the member chosen by the
    // scope's prefix.
    if (scope != "global") v[scope.starts_with("zones/") ? "zone" : "region"] = base + "/" + scope;
    return Reply(200, v);
  };
  // A new image or snapshot; null when the name is taken.
  auto add = [&](std::map<std::string, ImageFamily::Resource>& m, const std::string& name, const std::string& status,
                 const ResourceScript& script) -> ImageFamily::Resource* {
    // emplace leaves an existing entry untouched, so a refused duplicate does no harm. Hidden
    // resources and snapshots still being deleted keep their names taken too.
    auto [it, added] = m.emplace(project + "/" + name, ImageFamily::Resource());
    if (!added) return nullptr;
    it->second.name = name;
    it->second.id = std::to_string(f.next_id++);
    it->second.status = status;
    it->second.script = script;
    it->second.request_body = req.body;
    // Pointers to std::map elements stay valid while others are added, so the caller can go on
    // filling in the entry.
    return &it->second;
  };
  auto exists = [&](const std::string& kind, const std::string& name) {
    return Refuse(409, "The resource 'projects/" + project + "/global/" + kind + "/" + name +
                           "' already exists");
  };
  // One read: the status it shows, or "" while hidden or once gone.
  auto read = [](ImageFamily::Resource& r, const char* pending) -> std::string {
    // With hidden_reads 1 and pending_reads 2, read 1 gives "", reads 2 and 3 the pending status,
    // and read 4 READY, or FAILED if the script says so.
    ++r.reads;
    // Tested first, so a snapshot deleted while hidden or still CREATING shows DELETING straight
    // away.
    if (r.deleting) {
      if (r.script.delete_lag_reads-- > 0) return "DELETING";
      return "";
    }
    if (r.script.hidden_reads > 0) {
      --r.script.hidden_reads;
      return "";
    }
    // Any status other than the pending one is final, including whatever AddImage was given.
    if (r.status != pending) return r.status;
    if (r.script.pending_reads > 0) {
      --r.script.pending_reads;
      r.status = pending;
    } else {
      r.status = r.script.fail ? "FAILED" : "READY";
    }
    return r.status;
  };
  auto image_json = [&](const ImageFamily::Resource& r) {
    // Shows r.status as it is, so read() has to run first for the status to be current.
    Json::Value v;
    v["kind"] = "compute#image";
    v["id"] = r.id;
    v["creationTimestamp"] = "2026-12-28T10:00:00.000-08:00";
    v["name"] = r.name;
    v["sourceType"] = "RAW";
    v["rawDisk"]["source"] = r.source;
    v["rawDisk"]["containerType"] = "TAR";
    v["status"] = r.status;
    v["archiveSizeBytes"] = "1073741824";
    v["diskSizeGb"] = std::to_string(r.size_gb);
    v["selfLink"] = base + "/global/images/" + r.name;
    return v;
  };

  if (images) {
    if (parts.size() == 6) {
      if (req.method == "GET") {
        // Without a filter this pattern matches every name.
        std::regex filter(".*");
        auto q = req.query.find("filter");
        if (q != req.query.end()) {
          // Accepts a single "name eq" term: "name eq disk-.*" captures "disk-.*", and a pattern
          // containing spaces is refused.
          static const std::regex kEq("\\s*name\\s+eq\\s+(\\S+)\\s*");
          std::smatch m;
          if (!std::regex_match(q->second, m, kEq)) {
            return Refuse(400, "Invalid value for field 'filter': '" + q->second +
                                   "'. Invalid list filter expression.");
          }
          try {
            // The pattern comes from the request, and std::regex throws on a malformed one; that
            // becomes a 400.
            filter = std::regex(m[1].str());
          } catch (const std::regex_error&) {
            return Refuse(400, "Invalid value for field 'filter': '" + q->second + "'.");
          }
        }
        int max_results = f.page_size;
        if (auto mr = req.query.find("maxresults"); mr != req.query.end()) {
          // With a page size of 500, maxresults=1000 gives 500, while 0 or text that is not a
          // number gives 1.
          max_results = std::min(max_results, std::max(1, std::atoi(mr->second.c_str())));
        }
        size_t start = 0;
        if (auto pt = req.query.find("pagetoken"); pt != req.query.end()) {
          if (!pt->second.starts_with("images-from-")) {
            return Refuse(400, "Invalid value for field 'pageToken': '" + pt->second + "'.");
          }
          // Skips the 12 characters of "images-from-". The number is an index into the filtered
          // list, so it only fits when the next request repeats the same filter.
          start = std::strtoul(pt->second.c_str() + 12, nullptr, 10);
        }
        std::vector<ImageFamily::Resource*> matching;
        for (auto& [key, r] : f.images) {
          // The service matches the whole name.
          if (key.starts_with(project + "/") && std::regex_match(r.name, filter)) {
            matching.push_back(&r);
          }
        }
        Json::Value v;
        v["kind"] = "compute#imageList";
        v["id"] = "projects/" + project + "/global/images";
        v["selfLink"] = base + "/global/images";
        v["items"] = Json::Value(Json::arrayValue);
        // Only images within this page are read, so a listing does not advance the scripts of
        // those on other pages.
        size_t i = start;
        for (; i < matching.size() && i < start + max_results; ++i) {
          // A hidden image still uses up its place. With three matches, a limit of 2 and the first
          // one hidden, the page shows one item and the token is "images-from-2".
          if (read(*matching[i], "PENDING").empty()) continue;  // not visible yet
          v["items"].append(image_json(*matching[i]));
        }
        if (v["items"].empty()) v.removeMember("items");
        if (i < matching.size()) v["nextPageToken"] = "images-from-" + std::to_string(i);
        return Reply(200, v);
      }
      if (req.method == "POST") {
        Json::Value body;
        if (!stand_in::ParseJsonObject(req.body, &body)) {
          return Refuse(400, "Invalid JSON payload received.");
        }
        const std::string name = body["name"].isString() ? body["name"].asString() : "";
        if (!ValidName(name)) {
          return Refuse(400, "Invalid value for field 'resource.name': '" + name +
                                 "'. Must be a match of regex '(?:[a-z](?:[-a-z0-9]{0,61}"
                                 "[a-z0-9])?)'");
        }
        const Json::Value& raw = body["rawDisk"];
        const std::string source =
            raw.isObject() && raw["source"].isString() ? raw["source"].asString() : "";
        const std::string storage = "https://storage.googleapis.com/";
        // A raw disk is readable once seeded or once uploaded to the
        // stand-in's storage.
        const std::string path = source.starts_with(storage) ? source.substr(storage.size()) : "";
        const size_t slash = path.find('/');
        // The bucket ends at the first slash: "b1/dir/disk.tar.gz" is looked up as object
        // "dir/disk.tar.gz" in bucket "b1".
        const bool uploaded = slash != std::string::npos &&
                              mutate_.GetObject(path.substr(0, slash), path.substr(slash + 1));
        // The path is empty when the source does not start with the storage URL, so such sources
        // are refused as well.
        if (path.empty() || (!f.raw_disk_sources.count(path) && !uploaded)) {
          return Refuse(400, "Invalid value for field 'resource.rawDisk.source': '" + source +
                                 "'. The referenced object does not exist or is not readable.");
        }
        // Comes after all checks on the body, so a refused insert leaves nothing behind.
        ImageFamily::Resource* image = add(f.images, name, "PENDING", f.image_script);
        if (image == nullptr) return exists("images", name);
        image->source = source;
        return operation("global", "insert", base + "/global/images/" + name);
      }
      return Refuse(405, "Method not allowed.");
    }
    const std::string& name = parts[6];
    if (!ValidName(name)) {
      return Refuse(400, "Invalid value for field 'image': '" + name + "'.");
    }
    auto it = f.images.find(project + "/" + name);
    if (it == f.images.end()) return Refuse(404, NotFound(project, "global/images/" + name));
    if (req.method == "GET") {
      // A hidden image answers exactly like a missing one, but the read is counted and brings it
      // closer to showing.
      if (read(it->second, "PENDING").empty()) {
        return Refuse(404, NotFound(project, "global/images/" + name));
      }
      return Reply(200, image_json(it->second));
    }
    if (req.method == "DELETE") {
      // Gone at once, whatever delete_lag_reads says. The name used below belongs to the path
      // parts, so it outlives the entry.
      f.images.erase(it);
      return operation("global", "delete", base + "/global/images/" + name);
    }
    return Refuse(405, "Method not allowed.");
  }

  if (snapshots) {
    const std::string& name = parts[6];
    if (!ValidName(name)) {
      return Refuse(400, "Invalid value for field 'snapshot': '" + name + "'.");
    }
    const std::string key = project + "/" + name;
    auto it = f.snapshots.find(key);
    if (it == f.snapshots.end()) return Refuse(404, NotFound(project, "global/snapshots/" + name));
    ImageFamily::Resource& s = it->second;
    if (req.method == "GET") {
      const std::string status = read(s, "CREATING");
      if (status.empty()) {
        // The read that finds the lag used up removes the snapshot, which frees its name. A merely
        // hidden one must stay. After the erase, s may no longer be used.
        if (s.deleting) f.snapshots.erase(it);
        return Refuse(404, NotFound(project, "global/snapshots/" + name));
      }
      Json::Value v;
      v["kind"] = "compute#snapshot";
      v["id"] = s.id;
      v["creationTimestamp"] = "2026-12-28T10:00:00.000-08:00";
      v["name"] = s.name;
      v["description"] = s.description;
      // Taken from read()'s answer, because s.status keeps its earlier value while a deletion
      // shows as DELETING.
      v["status"] = status;
      v["sourceDisk"] = s.source;
      v["diskSizeGb"] = std::to_string(s.size_gb);
      v["storageBytes"] = "0";
      for (const auto& [k, val] : s.labels) v["labels"][k] = val;
      v["selfLink"] = base + "/global/snapshots/" + s.name;
      return Reply(200, v);
    }
    if (req.method == "DELETE") {
      // A second DELETE during the lag is refused, although GET still shows the snapshot.
      if (s.deleting) return Refuse(404, NotFound(project, "global/snapshots/" + name));
      s.deleting = true;
      // Without a lag it goes now. With a lag of 2 the entry stays, two GETs show DELETING, and
      // the third erases it and answers 404.
      if (s.script.delete_lag_reads <= 0) f.snapshots.erase(it);
      return operation("global", "delete", base + "/global/snapshots/" + name);
    }
    return Refuse(405, "Method not allowed.");
  }

  // createSnapshot
  if (req.method != "POST") return Refuse(405, "Method not allowed.");
  // Keeps "zones" or "regions" in front, which serves as disk key, link path and operation scope
  // alike.
  const std::string location = parts[4] + "/" + parts[5];
  const std::string& disk = parts[7];
  auto d = f.disks.find(project + "/" + location + "/" + disk);
  if (d == f.disks.end()) return Refuse(404, NotFound(project, location + "/disks/" + disk));
  Json::Value body;
  if (!stand_in::ParseJsonObject(req.body, &body)) {
    return Refuse(400, "Invalid JSON payload received.");
  }
  // Only these three members are accepted; anything else in the body is refused by name instead of
  // being ignored.
  for (const auto& member : body.getMemberNames()) {
    if (member != "name" && member != "description" && member != "labels") {
      return Refuse(400, "Invalid JSON payload received. Unknown name \"" + member + "\".");
    }
  }
  const std::string name = body["name"].isString() ? body["name"].asString() : "";
  if (!ValidName(name)) {
    return Refuse(400, "Invalid value for field 'resource.name': '" + name + "'.");
  }
  if (body.isMember("description") && !body["description"].isString()) {
    return Refuse(400, "Invalid value for field 'resource.description'.");
  }
  // Checked before the labels are copied, since getMemberNames below needs an object.
  if (body.isMember("labels") && !body["labels"].isObject()) {
    return Refuse(400, "Invalid value for field 'resource.labels'.");
  }
  ImageFamily::Resource* s = add(f.snapshots, name, "CREATING", f.snapshot_script);
  if (s == nullptr) return exists("snapshots", name);
  // A missing description reads as JSON null, which asString turns into an empty string.
  s->description = body["description"].asString();
  s->source = base + "/" + location + "/disks/" + disk;
  // The size seeded for the disk at this moment; a later change to the disk does not reach the
  // snapshot.
  s->size_gb = d->second;
  if (body.isMember("labels")) {
    for (const auto& k : body["labels"].getMemberNames()) {
      s->labels[k] = body["labels"][k].asString();
    }
  }
  // The operation belongs to the disk's zone or region, while its target is the snapshot, which is
  // global.
  return operation(location, "createSnapshot", base + "/global/snapshots/" + name);
}

}  // namespace velantra::kavix::cloud::gcp::testing
