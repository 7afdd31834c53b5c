/*
 * Answers requests for project metadata, regional addresses, functions with their triggers, and
 * stored objects, all from memory. Route cuts the path into decoded segments and picks a handler
 * by host and path shape, or returns nothing when none fits. Handlers keep their state in maps
 * keyed by names joined with slashes, under the one lock mu_, which the setters and getters for
 * tests take as well. OperationReply and NewFingerprint draw on the shared counter next_id_
 * without locking, so they must be called with mu_ held. Changes take effect at once, even where
 * the reply describes a running operation.
 */
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_mutate.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <set>

#include <json/json.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "open_util/w3/html_common.h"

namespace velantra::kavix::cloud::gcp::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

constexpr char kJsonType[] = "application/json; charset=UTF-8";

GcpMutateRoutes::Response Json(int status, const Json::Value& v) {
  return GcpMutateRoutes::Response{status, stand_in::CompactJson(v), {{"Content-Type", kJsonType}},
                                   false};
}

GcpMutateRoutes::Response Error(int status, const std::string& reason, const std::string& message) {
  return GcpMutateRoutes::Response{status, GcpStandIn::ErrorBody(status, reason, message),
                                   {{"Content-Type", kJsonType}}, false};
}

// The storage interface reports errors as XML, not JSON. Code and message go in unescaped, so
// callers must pass text without markup.
GcpMutateRoutes::Response StorageError(int status, const std::string& code,
                                       const std::string& message) {
  return GcpMutateRoutes::Response{
      status,
      "<?xml version='1.0' encoding='UTF-8'?><Error><Code>" + code + "</Code><Message>" + message +
          "</Message></Error>",
      {{"Content-Type", "application/xml; charset=UTF-8"}},
      false};
}

// An object's MD5: in hex it is the XML interface's ETag.
std::string ObjectMd5(const std::string& data) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // The 16 raw bytes may include zeros, so the length is passed along; a plain C string would stop
  // at the first one.
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

std::string ObjectEtag(const std::string& data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Reading the bytes as unsigned keeps both table indexes within 0 to 15: 0xAF gives "a" and then
  // "f". A signed negative value would index before the table.
  for (unsigned char b : ObjectMd5(data)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// What HEAD and GET of an object tell about it.
std::vector<std::pair<std::string, std::string>> ObjectHeaders(const std::string& data) {
  const std::string md5 = ObjectMd5(data);
  // 16 bytes encode to 24 characters plus the closing zero that EVP_EncodeBlock adds, so 25 of the
  // 32 are used.
  unsigned char b64[32];
  EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char*>(md5.data()),
                  static_cast<int>(md5.size()));
  // Dates and generations are fixed; the ETag, hash and length follow from the content alone, so
  // equal data gives equal headers. The ETag is the MD5 in hex, x-goog-hash the same digest in
  // base64.
  return {{"Content-Type", "application/octet-stream"},
          {"ETag", "\"" + ObjectEtag(data) + "\""},
          {"Last-Modified", "Thu, 01 Jan 2026 00:00:00 GMT"},
          {"x-goog-generation", "1"},
          {"x-goog-metageneration", "1"},
          {"x-goog-stored-content-length", std::to_string(data.size())},
          {"x-goog-hash", "md5=" + std::string(reinterpret_cast<const char*>(b64))}};
}

// Returns -1 for a character that is no hex digit, which PercentDecode uses to leave such text
// alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw path's segments, each decoded: an escaped "/" stays inside its
// segment.
std::vector<std::string> Segments(const std::string& target) {
  std::vector<std::string> out;
  // The query is cut off first and the path split before decoding: "/b/a%2Fc?x=1" gives "b" and
  // "a/c". Decoding first would break the second segment in two.
  for (const auto& s : stand_in::SplitText(target.substr(0, target.find('?')), '/', true)) {
    out.push_back(PercentDecode(s));
  }
  return out;
}

}  // namespace

// Decodes in one pass, so "%252F" becomes "%2F" and no more. A "%" without two hex digits after it
// stays as it is, and so does "+".
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text: "%2F" at the very end still decodes, "%2" does not.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      // For "2F" this is 2 * 16 + 15 = 47, the code of "/".
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Skips the two digits; the loop's own step skips the "%".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The size tests come before the parts are indexed, and the handlers count on them: Compute gets
// 4, 5, 7 or 8 parts, Functions at least 6. An empty result means that the request belongs to none
// of these handlers.
std::optional<GcpMutateRoutes::Response> GcpMutateRoutes::Route(const Request& req) {
  const auto parts = Segments(req.target);
  // Storage hosts are claimed whatever the path, so errors there come back in the storage
  // interface's own XML.
  if (req.host.starts_with("storage.")) return Storage(req, parts);
  if (req.host.starts_with("cloudfunctions.") && parts.size() >= 6 && parts[0] == "v1" &&
      parts[1] == "projects" && parts[3] == "locations" && parts[5] == "functions") {
    return Functions(req, parts);
  }
  if (req.host.ends_with(".cloudfunctions.net")) return Trigger(req, parts);
  if (parts.size() >= 4 && parts[0] == "compute" && parts[1] == "v1" && parts[2] == "projects") {
    // Only a GET of the bare project is claimed, whereas the other two shapes are claimed for
    // every method and Compute answers 405 itself.
    const bool project = parts.size() == 4 && req.method == "GET";
    const bool set_metadata = parts.size() == 5 && parts[4] == "setCommonInstanceMetadata";
    const bool addresses = (parts.size() == 7 || parts.size() == 8) && parts[4] == "regions" &&
                           parts[6] == "addresses";
    if (project || set_metadata || addresses) return Compute(req, parts);
  }
  return std::nullopt;
}

// Needs mu_ held. Id and name share one number, and the counter moves on after the name: at 7 the
// reply has id "7" and name "operation-7", and the next number is 8.
GcpMutateRoutes::Response GcpMutateRoutes::OperationReply(const Request& req,
                                                          const std::string& target_link,
                                                          const std::string& type) {
  Json::Value v;
  v["kind"] = "compute#operation";
  v["id"] = std::to_string(next_id_);
  v["name"] = "operation-" + std::to_string(next_id_++);
  v["operationType"] = type;
  v["targetLink"] = "https://" + req.host + target_link;
  // Describes a running operation although the callers have already made their change; nothing is
  // kept here about the operation.
  v["status"] = "RUNNING";
  v["progress"] = 0;
  return Json(200, v);
}

// Needs mu_ held. The counter only moves forward, so writing the same items again still gives a
// new fingerprint.
std::string GcpMutateRoutes::NewFingerprint() { return "fp-" + std::to_string(next_id_++) + "="; }

// The number of path parts picks the resource: 4 is the project, 5 its metadata write, 7 a
// region's address list, 8 a single address.
GcpMutateRoutes::Response GcpMutateRoutes::Compute(const Request& req,
                                                   const std::vector<std::string>& parts) {
  std::lock_guard<std::mutex> l(mu_);
  const std::string& project = parts[3];
  const std::string project_path = "/compute/v1/projects/" + project;
  if (parts.size() == 4) {
    auto it = projects_.find(project);
    if (it == projects_.end()) {
      return Error(404, "", "The resource 'projects/" + project + "' was not found");
    }
    Json::Value v;
    v["kind"] = "compute#project";
    // Derived from the name, so repeated reads agree within a run; the remainder keeps it below
    // 1000000000.
    v["id"] = std::to_string(std::hash<std::string>{}(project) % 1000000000);
    v["name"] = project;
    v["defaultServiceAccount"] = "123456-compute@developer.gserviceaccount.com";
    v["commonInstanceMetadata"]["kind"] = "compute#metadata";
    v["commonInstanceMetadata"]["fingerprint"] = it->second.fingerprint;
    for (const auto& [key, value] : it->second.items) {
      Json::Value item;
      item["key"] = key;
      item["value"] = value;
      v["commonInstanceMetadata"]["items"].append(item);
    }
    // Plays another writer who gets in between a read and a write. The reply above already holds
    // the old items and fingerprint, so a client that sends that fingerprint back gets 412 and has
    // to read again. It happens once per ChangeAfterNextRead, as the entry is erased.
    if (auto change = change_after_read_.find(project); change != change_after_read_.end()) {
      it->second.items = std::move(change->second);
      it->second.fingerprint = NewFingerprint();
      change_after_read_.erase(change);
    }
    return Json(200, v);
  }
  if (parts.size() == 5) {
    if (req.method != "POST") return Error(405, "", "Method not allowed.");
    auto it = projects_.find(project);
    if (it == projects_.end()) {
      return Error(404, "", "The resource 'projects/" + project + "' was not found");
    }
    Json::Value body;
    if (!stand_in::ParseJsonObject(req.body, &body)) {
      return Error(400, "parseError", "Parse Error");
    }
    // Optimistic locking: with "fp-3=" stored, a write that sends "fp-2=" is refused. A body
    // without a fingerprint skips the check and overwrites.
    if (body.isMember("fingerprint") && body["fingerprint"].asString() != it->second.fingerprint) {
      Json::Value v;
      v["error"]["code"] = 412;
      v["error"]["message"] =
          "Supplied fingerprint does not match current metadata fingerprint.";
      v["error"]["status"] = "FAILED_PRECONDITION";
      Json::Value entry;
      entry["domain"] = "global";
      entry["reason"] = "conditionNotMet";
      entry["message"] = v["error"]["message"];
      entry["locationType"] = "header";
      entry["location"] = "If-Match";
      v["error"]["errors"].append(entry);
      return Json(412, v);
    }
    // Collected aside first, so a bad item halfway through leaves the stored metadata as it was.
    Items items;
    std::map<std::string, int> seen;
    for (const auto& item : body["items"]) {
      if (!item.isObject() || !item["key"].isString()) {
        return Error(400, "invalid", "Invalid value for field 'resource.items'.");
      }
      const std::string key = item["key"].asString();
      // The count before the increment is 0 for a new key and nonzero for a repeated one. Since
      // each earlier item added one entry, items.size() is the index of the duplicate: for keys a,
      // b, a the message names items[2].
      if (seen[key]++) {
        return Error(400, "invalid",
                     "Invalid value for field 'resource.items[" + std::to_string(items.size()) +
                         "].key': '" + key + "'. Duplicate keys are not allowed.");
      }
      items.emplace_back(key, item["value"].isString() ? item["value"].asString() : "");
    }
    // Replaces the whole list and merges nothing: keys that the body leaves out are gone, and a
    // body without items empties it.
    it->second.items = std::move(items);
    it->second.fingerprint = NewFingerprint();
    return OperationReply(req, project_path, "setMetadata");
  }
  const std::string& region = parts[5];
  // The closing slash keeps regions apart: "p/us-east1/" does not match keys of "us-east10".
  const std::string prefix = project + "/" + region + "/";
  if (parts.size() == 7 && req.method == "GET") {
    // The region's addresses, one page.
    Json::Value v;
    v["kind"] = "compute#addressList";
    v["items"] = Json::Value(Json::arrayValue);
    // The map is sorted, so a region's keys stand together: start at the first and stop at the
    // first key without the prefix.
    for (auto it = addresses_.lower_bound(prefix);
         it != addresses_.end() && it->first.starts_with(prefix); ++it) {
      Json::Value item;
      item["kind"] = "compute#address";
      item["name"] = it->first.substr(prefix.size());
      item["address"] = it->second.address;
      item["addressType"] = it->second.address_type;
      item["subnetwork"] = it->second.subnetwork;
      // An address counts as in use as soon as it has one user.
      item["status"] = it->second.users.empty() ? "RESERVED" : "IN_USE";
      for (const auto& u : it->second.users) item["users"].append(u);
      v["items"].append(item);
    }
    return Json(200, v);
  }
  if (parts.size() == 7) {
    if (req.method != "POST") return Error(405, "", "Method not allowed.");
    Json::Value body;
    if (!stand_in::ParseJsonObject(req.body, &body)) return Error(400, "parseError", "Parse Error");
    const std::string name = body["name"].isString() ? body["name"].asString() : "";
    if (name.empty()) {
      return Error(400, "required", "Required field 'resource.name' not specified");
    }
    // Fields that are missing or not strings get defaults: type EXTERNAL, the others empty. No
    // free address is picked when the body names none.
    Address a;
    a.address = body["address"].isString() ? body["address"].asString() : "";
    a.address_type = body["addressType"].isString() ? body["addressType"].asString() : "EXTERNAL";
    a.subnetwork = body["subnetwork"].isString() ? body["subnetwork"].asString() : "";
    // An internal address is taken from a subnetwork, so it must name one; external ones need
    // none.
    if (a.address_type == "INTERNAL" && a.subnetwork.empty()) {
      return Error(400, "invalid", "Invalid value for field 'resource.subnetwork': ''.");
    }
    // Checked before storing, as the assignment below would silently replace the existing address.
    if (addresses_.count(prefix + name)) {
      return Error(409, "", "The resource 'projects/" + project + "/regions/" + region +
                                "/addresses/" + name + "' already exists");
    }
    addresses_[prefix + name] = std::move(a);
    return OperationReply(req, project_path + "/regions/" + region + "/addresses/" + name,
                          "insert");
  }
  // Eight parts are left, so the last one names a single address; GET and DELETE both need it to
  // exist and otherwise get 404.
  const std::string& name = parts[7];
  auto it = addresses_.find(prefix + name);
  if (it == addresses_.end()) {
    return Error(404, "", "The resource 'projects/" + project + "/regions/" + region +
                              "/addresses/" + name + "' was not found");
  }
  if (req.method == "GET") {
    Json::Value v;
    v["kind"] = "compute#address";
    v["name"] = name;
    v["address"] = it->second.address;
    v["addressType"] = it->second.address_type;
    v["subnetwork"] = it->second.subnetwork;
    v["status"] = "RESERVED";
    return Json(200, v);
  }
  if (req.method == "DELETE") {
    // Gone at once, so a read right after the delete gets 404. The reply uses the name from the
    // path, not the erased entry.
    addresses_.erase(it);
    return OperationReply(req, project_path + "/regions/" + region + "/addresses/" + name,
                          "delete");
  }
  return Error(405, "", "Method not allowed.");
}

// Six parts create a function, seven read or delete one. How a function shows up over time comes
// from its FunctionScript, which is counted down by GET requests rather than by a clock.
GcpMutateRoutes::Response GcpMutateRoutes::Functions(const Request& req,
                                                     const std::vector<std::string>& parts) {
  std::lock_guard<std::mutex> l(mu_);
  const std::string& project = parts[2];
  const std::string& region = parts[4];
  const std::string resource = "projects/" + project + "/locations/" + region + "/functions/";
  // Uses next_id_, so it relies on the lock taken above. Operations start out as not done.
  auto operation = [&](const std::string& type) {
    Json::Value v;
    v["name"] = "operations/" + std::to_string(next_id_++);
    v["metadata"]["type"] = type;
    v["done"] = false;
    return Json(200, v);
  };
  if (parts.size() == 6) {
    if (req.method != "POST") return Error(405, "", "Method not allowed.");
    Json::Value body;
    if (!stand_in::ParseJsonObject(req.body, &body)) return Error(400, "parseError", "Parse Error");
    const std::string name = body["name"].isString() ? body["name"].asString() : "";
    // The full name must repeat the project and region of the path and add one more segment: for p
    // and r, "projects/p/locations/r/functions/f" passes, while an empty last part or a further
    // slash is refused.
    if (!name.starts_with(resource) || name.size() == resource.size() ||
        name.find('/', resource.size()) != std::string::npos) {
      return Error(400, "badRequest", "The function name must be " + resource + "<name>.");
    }
    if (!body["entryPoint"].isString() || !body["runtime"].isString() ||
        body["runtime"].asString().empty() || !body.isMember("httpsTrigger")) {
      return Error(400, "badRequest", "Invalid function: runtime, entryPoint and a trigger are required.");
    }
    const std::string key = project + "/" + region + "/" + name.substr(resource.size());
    // A deleted function stays in the map but does not block its name. Testing count first keeps
    // the [] from adding an empty entry.
    if (functions_.count(key) && !functions_[key].deleted) {
      return Error(409, "", "Function " + name + " already exists.");
    }
    Function f;
    // The script is copied, so a function that is deleted and created again starts with the full
    // script, not with what was left of it.
    if (auto it = function_scripts_.find(key); it != function_scripts_.end()) f.script = it->second;
    functions_[key] = f;
    return operation("CREATE_FUNCTION");
  }
  if (parts.size() != 7) return Error(404, "", "Not found.");
  const std::string key = project + "/" + region + "/" + parts[6];
  auto it = functions_.find(key);
  const auto not_found = [&] { return Error(404, "", "Function " + resource + parts[6] + " does not exist."); };
  if (it == functions_.end()) return not_found();
  Function& f = it->second;
  if (req.method == "DELETE") {
    if (f.deleted) return not_found();
    // Only marked, not erased: GET needs the entry to go on answering for the scripted number of
    // reads.
    f.deleted = true;
    return operation("DELETE_FUNCTION");
  }
  if (req.method != "GET") return Error(405, "", "Method not allowed.");
  if (f.deleted) {
    // With found_after_delete at 2, the next two GETs still find the function and the third gets
    // 404.
    if (f.script.found_after_delete <= 0) return not_found();
    --f.script.found_after_delete;
  } else if (f.script.missing_reads > 0) {
    // A function just created may not be visible yet: with missing_reads at 1 the first GET gets
    // 404 and the second succeeds. These reads don't advance the status list.
    --f.script.missing_reads;
    return not_found();
  }
  Json::Value v;
  v["name"] = resource + parts[6];
  // Each successful read shows the next status: for A, B the reads give A, B, B and so on. An
  // empty list gives an empty status.
  v["status"] = f.script.statuses.empty() ? "" : f.script.statuses[f.next];
  // Stops at the last entry, which keeps the index above in range. Adding 1 on the left avoids
  // size() - 1, which would wrap around for an empty list.
  if (f.next + 1 < f.script.statuses.size()) ++f.next;
  // Leads back to this class: Route sends such hosts to Trigger, which takes the first path
  // segment as the function's name.
  v["httpsTrigger"]["url"] = "https://" + region + "-" + project + ".cloudfunctions.net/" + parts[6];
  v["runtime"] = "python39";
  return Json(200, v);
}

// Counts and answers by name alone. The function is not looked up, so it need not exist.
GcpMutateRoutes::Response GcpMutateRoutes::Trigger(const Request& req,
                                                   const std::vector<std::string>& parts) {
  std::lock_guard<std::mutex> l(mu_);
  const std::string name = parts.empty() ? "" : parts[0];
  // Counted before the reply is chosen, so calls that a test makes fail are counted too.
  ++invocations_[name];
  // The built-in reply is used only for status 200 with no body set. SetTriggerReply(500, "")
  // therefore sends an empty 500, and SetTriggerReply(200, "") brings the built-in reply back.
  if (!trigger_body_.empty() || trigger_status_ != 200) {
    return Response{trigger_status_, trigger_body_, {{"Content-Type", kJsonType}}, false};
  }
  Json::Value v;
  v["statusMessage"] = "ok";
  v["response"] = "ran " + name;
  return Json(200, v);
}

GcpMutateRoutes::Response GcpMutateRoutes::Storage(const Request& req,
                                                   const std::vector<std::string>& parts) {
  // Must come before the lock below: ListObjects takes mu_ itself, and a std::mutex can't be
  // locked twice by one thread.
  if (parts.size() == 1 && req.method == "GET") return ListObjects(req, parts[0]);
  if (parts.size() < 2) return StorageError(400, "InvalidArgument", "Invalid argument.");
  // The object's name is the rest of the path, its "/"s kept.
  std::string object = parts[1];
  // "/b/x/y" is bucket b and object "x/y". An escaped slash gives the same key, as the segments
  // are already decoded.
  for (size_t i = 2; i < parts.size(); ++i) object += "/" + parts[i];
  const std::string key = parts[0] + "/" + object;
  std::lock_guard<std::mutex> l(mu_);
  if (req.method == "PUT") {
    // Creates or overwrites without asking; buckets need not be made first.
    objects_[key] = req.body;
    // Copy tools check what they sent against it.
    return Response{200, "", {{"ETag", "\"" + ObjectEtag(req.body) + "\""}}, false};
  }
  // The methods from here on need an existing object, so an unknown key gets 404 even with a
  // method that is not supported.
  auto it = objects_.find(key);
  if (it == objects_.end()) {
    return StorageError(404, "NoSuchKey", "The specified key does not exist.");
  }
  if (req.method == "GET" || req.method == "HEAD") {
    return Response{200, it->second, ObjectHeaders(it->second), false};
  }
  if (req.method == "DELETE") {
    objects_.erase(it);
    return Response{204, "", {}, false};
  }
  return StorageError(405, "MethodNotAllowed", "The specified method is not allowed.");
}

// GET /<bucket>/?prefix=&delimiter=: the objects under the prefix, names
// holding the delimiter past it folded into common prefixes (what a copy
// tool reads to tell an object from a folder). One page: no marker.
GcpMutateRoutes::Response GcpMutateRoutes::ListObjects(const Request& req,
                                                       const std::string& bucket) {
  // A missing parameter reads the same as an empty one: no prefix matches all names, no delimiter
  // folds nothing.
  auto arg = [&req](const char* name) {
    auto it = req.query.find(name);
    return it == req.query.end() ? std::string() : it->second;
  };
  const std::string prefix = arg("prefix");
  const std::string delimiter = arg("delimiter");
  std::string contents, prefixes;
  std::set<std::string> folded;
  std::lock_guard<std::mutex> l(mu_);
  // Sorted keys put a bucket's objects side by side; the slash in the start key keeps bucket "b"
  // from running into "b2".
  for (auto it = objects_.lower_bound(bucket + "/"); it != objects_.end(); ++it) {
    if (!it->first.starts_with(bucket + "/")) break;
    const std::string name = it->first.substr(bucket.size() + 1);
    // Skips rather than stops, since names that sort before the prefix come first.
    if (!name.starts_with(prefix)) continue;
    // Looks for the delimiter only past the prefix. With prefix "a/" and delimiter "/", "a/b/c" is
    // cut at 3 and folds into "a/b/", while "a/x" has no cut and is listed as an object.
    const size_t cut = delimiter.empty() ? std::string::npos : name.find(delimiter, prefix.size());
    if (cut != std::string::npos) {
      const std::string folder = name.substr(0, cut + delimiter.size());
      // Many objects may share a folder; insert reports true for the first one alone, so the
      // folder is listed once.
      if (folded.insert(folder).second) {
        prefixes += "<CommonPrefixes><Prefix>" + w3::HtmlCommon::EscapeString(folder) +
                    "</Prefix></CommonPrefixes>";
      }
      continue;
    }
    contents += "<Contents><Key>" + w3::HtmlCommon::EscapeString(name) +
                "</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>\"" +
                ObjectEtag(it->second) + "\"</ETag><Size>" + std::to_string(it->second.size()) +
                "</Size></Contents>";
  }
  return Response{200,
                  "<?xml version='1.0' encoding='UTF-8'?><ListBucketResult "
                  "xmlns=\"http://doc.s3.amazonaws.com/2006-03-01\"><Name>" +
                      w3::HtmlCommon::EscapeString(bucket) + "</Name><Prefix>" +
                      w3::HtmlCommon::EscapeString(prefix) +
                      "</Prefix><Marker></Marker><IsTruncated>false</IsTruncated>" + contents +
                      prefixes + "</ListBucketResult>",
                  {{"Content-Type", "application/xml; charset=UTF-8"}},
                  false};
}

// Stores the address as given, replacing one of the same name, without the checks that an insert
// request goes through.
void GcpMutateRoutes::SetAddress(const std::string& project, const std::string& region,
                                 const std::string& name, Address address) {
  std::lock_guard<std::mutex> l(mu_);
  addresses_[project + "/" + region + "/" + name] = std::move(address);
}

// Does nothing when there is no such address.
void GcpMutateRoutes::EraseAddress(const std::string& project, const std::string& region,
                                   const std::string& name) {
  std::lock_guard<std::mutex> l(mu_);
  addresses_.erase(project + "/" + region + "/" + name);
}

// Hands out a copy made under the lock, so later changes don't reach the caller.
std::optional<GcpMutateRoutes::Address> GcpMutateRoutes::GetAddress(
    const std::string& project, const std::string& region, const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = addresses_.find(project + "/" + region + "/" + name);
  if (it == addresses_.end()) return std::nullopt;
  return it->second;
}

// Cuts the key after its first slash, so "p/r/a" is returned as "r/a". Addresses of all projects
// are listed.
std::vector<std::string> GcpMutateRoutes::AddressNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  // Keys are "<project>/<region>/<name>".
  for (const auto& [key, address] : addresses_) out.push_back(key.substr(key.find('/') + 1));
  return out;
}

// Names include the bucket, as in "b/x/y", and come in sorted order.
std::vector<std::string> GcpMutateRoutes::ObjectNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const auto& [key, data] : objects_) out.push_back(key);
  return out;
}

// Builds the same key as a PUT request does, so the object can be read and listed over HTTP; an
// existing one is replaced.
void GcpMutateRoutes::PutObject(const std::string& bucket, const std::string& object,
                                std::string data) {
  std::lock_guard<std::mutex> l(mu_);
  objects_[bucket + "/" + object] = std::move(data);
}

// An empty object gives an empty string, a missing one no value.
std::optional<std::string> GcpMutateRoutes::GetObject(const std::string& bucket,
                                                      const std::string& object) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = objects_.find(bucket + "/" + object);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

// Takes effect when a request next creates the function; one that already exists keeps the script
// it has.
void GcpMutateRoutes::ScriptFunction(const std::string& project, const std::string& region,
                                     const std::string& name, FunctionScript script) {
  std::lock_guard<std::mutex> l(mu_);
  function_scripts_[project + "/" + region + "/" + name] = std::move(script);
}

// Makes the function exist at once, without a create request, and replaces one of the same name,
// even a deleted one. A script set by ScriptFunction is not consulted.
void GcpMutateRoutes::PutFunction(const std::string& project, const std::string& region,
                                  const std::string& name, FunctionScript script) {
  std::lock_guard<std::mutex> l(mu_);
  Function f;
  f.script = std::move(script);
  functions_[project + "/" + region + "/" + name] = std::move(f);
}

// Looks at the deleted mark alone: a function is gone here from the delete on, though GET may
// still show it, and it is here even while missing_reads hides it.
bool GcpMutateRoutes::FunctionExists(const std::string& project, const std::string& region,
                                     const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = functions_.find(project + "/" + region + "/" + name);
  return it != functions_.end() && !it->second.deleted;
}

// Uses find, not [], because the method is const; a name never triggered gives 0.
int GcpMutateRoutes::Invocations(const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = invocations_.find(name);
  return it == invocations_.end() ? 0 : it->second;
}

// One reply serves the triggers of all functions and stays until it is set again.
void GcpMutateRoutes::SetTriggerReply(int status, std::string body) {
  std::lock_guard<std::mutex> l(mu_);
  trigger_status_ = status;
  trigger_body_ = std::move(body);
}

// Also makes the project known: before it has an entry, reading it or writing its metadata over
// HTTP gets 404.
void GcpMutateRoutes::SetProjectMetadata(const std::string& project, Items items) {
  std::lock_guard<std::mutex> l(mu_);
  projects_[project].items = std::move(items);
  projects_[project].fingerprint = NewFingerprint();
}

// An unknown project and one without items both give an empty list.
GcpMutateRoutes::Items GcpMutateRoutes::ProjectMetadata(const std::string& project) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = projects_.find(project);
  return it == projects_.end() ? Items() : it->second.items;
}

// An unknown project gives an empty string, which NewFingerprint never returns.
std::string GcpMutateRoutes::Fingerprint(const std::string& project) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = projects_.find(project);
  return it == projects_.end() ? "" : it->second.fingerprint;
}

// Waits for the next successful GET of the project; metadata writes don't use it up. A second call
// before that read replaces the first.
void GcpMutateRoutes::ChangeAfterNextRead(const std::string& project, Items items) {
  std::lock_guard<std::mutex> l(mu_);
  change_after_read_[project] = std::move(items);
}

// Makes fingerprints read earlier stale while the items stay the same, so a write that sends an
// old one gets 412. An unknown project is created with no items.
void GcpMutateRoutes::TouchProjectMetadata(const std::string& project) {
  std::lock_guard<std::mutex> l(mu_);
  projects_[project].fingerprint = NewFingerprint();
}

}  // namespace velantra::kavix::cloud::gcp::testing
