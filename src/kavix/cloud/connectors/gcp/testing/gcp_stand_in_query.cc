// The stand-in's resources read by GET: listings over pages, single items,
// the zones filter and the Shared VPC host.

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "marvend/base/uri_encode.h"

namespace velantra::kavix::cloud::gcp::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

using Segments = std::vector<std::string>;

// The raw path's segments, each decoded on its own, so that an escaped "/"
// stays inside its segment; trailing empty segments ("networks/") dropped.
Segments PathSegments(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  Segments out;
  for (const auto& raw : stand_in::SplitText(path, '/')) out.push_back(marvend::UriDecode(raw));
  // A path that starts with "/" splits into an empty first segment; with it the key would not
  // equal a stored collection's.
  if (!out.empty() && out.front().empty()) out.erase(out.begin());
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// projectId wins over name, so a project that has both is found by its id.
std::string ItemName(const Json::Value& item) {
  if (item.isMember("projectId")) return item["projectId"].asString();
  return item.get("name", "").asString();
}

// The key that holds the list in a reply: a collection ending in "locations" answers under
// "locations", one ending in "networks" under "items". `collection` must not be empty.
std::string ArrayName(const Segments& collection) {
  const std::string& last = collection.back();
  if (last == "projects" || last == "connectors" || last == "locations") return last;
  return "items";
}

// The page tokens hold characters that a client must escape.
std::string PageToken(size_t offset) { return "pg+" + std::to_string(offset) + "/=="; }

// Inverse of PageToken. "pg+40/==" has 8 characters, so substr(3, 2) gives "40". The prefix and
// suffix cannot overlap, so the size is at least 6 here and the subtraction cannot wrap; "pg+/=="
// leaves no digits and is refused.
std::optional<size_t> ReadPageToken(const std::string& token) {
  if (!token.starts_with("pg+") || !token.ends_with("/==")) return std::nullopt;
  const std::string digits = token.substr(3, token.size() - 6);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoul(digits);
}

stand_in::StandInResponse Json200(const Json::Value& v) {
  return {200, stand_in::CompactJson(v), {{"Content-Type", "application/json; charset=UTF-8"}},
          false};
}

stand_in::StandInResponse Refuse(int status, const std::string& reason, const std::string& message) {
  return {status, GcpStandIn::ErrorBody(status, reason, message), {}, false};
}

}  // namespace

// Created by whichever setter runs first and used under mu_. Until then RouteQuery declines each
// request.
struct GcpStandIn::QueryStore {
  std::map<Segments, std::vector<Json::Value>> collections;
  std::map<std::string, std::string> host_projects;
  int page_size = 500;
};

// An empty `item_json` only registers the collection, so that listing it gives an empty page
// instead of being declined. An item with a known name replaces the old one in place, which keeps
// the listing order. Malformed JSON aborts through CHECK.
void GcpStandIn::PutResource(const std::string& collection, const std::string& item_json) {
  Json::Value item;
  const bool has_item = !item_json.empty();
  if (has_item) CHECK(stand_in::ParseJsonObject(item_json, &item)) << item_json;
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryStore>();
  auto& items = query_->collections[stand_in::SplitText(collection, '/', true)];
  if (!has_item) return;
  for (auto& existing : items) {
    if (ItemName(existing) == ItemName(item)) {
      existing = item;
      return;
    }
  }
  items.push_back(item);
}

void GcpStandIn::SetPageSize(int items) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryStore>();
  // At least 1, since a page of 0 items would hand back a token for the same offset forever.
  query_->page_size = std::max(items, 1);
}

void GcpStandIn::SetHostProject(const std::string& project, const std::string& host) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryStore>();
  query_->host_projects[project] = host;
}

// True means that `resp` is filled; false leaves the request to the caller. The lock is held to
// the end because `matching` points into the stored items, so the caller must not hold mu_.
bool GcpStandIn::RouteQuery(const Request& req, Response* resp) {
  if (req.method != "GET") return false;
  const Segments parts = PathSegments(req.target);
  if (parts.empty()) return false;
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) return false;

  // compute/v1/projects/<p>/getXpnHost
  if (parts.size() == 5 && parts[0] == "compute" && parts[4] == "getXpnHost") {
    // Three outcomes: a project never set gets 200 with an empty object, one set to an empty host
    // gets 204 without a body, and any other gets its host's name.
    auto it = query_->host_projects.find(parts[3]);
    if (it == query_->host_projects.end()) {
      *resp = Json200(Json::Value(Json::objectValue));
    } else if (it->second.empty()) {
      *resp = Response{204, "", {}, false};
    } else {
      Json::Value v;
      v["kind"] = "compute#project";
      v["name"] = it->second;
      *resp = Json200(v);
    }
    return true;
  }

  auto listing = query_->collections.find(parts);
  // Projects are read one at a time; there is no listing of them there.
  const bool listable = !(parts.size() == 3 && parts[0] == "compute");
  if (listing != query_->collections.end() && listable) {
    std::vector<const Json::Value*> matching;
    auto filter = req.query.find("filter");
    std::string field, value;
    if (filter != req.query.end()) {
      // "<field> eq <value>", the only form these clients send; the value
      // is the rest of the text, quotes around it dropped.
      const std::string& text = filter->second;
      // Splits at the first " eq ", 4 characters long: `name eq "z1"` gives field `name` and, once
      // the quotes are dropped, value `z1`.
      const size_t eq = text.find(" eq ");
      field = eq == std::string::npos ? "" : text.substr(0, eq);
      value = eq == std::string::npos ? "" : text.substr(eq + 4);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // Without " eq " the field stays empty and is refused here, so past this point an empty
      // field can only mean that no filter was sent.
      if (field.empty() || field.find(' ') != std::string::npos || value.empty()) {
        *resp = Refuse(400, "invalid", "Invalid value for field 'filter': '" + text + "'.");
        return true;
      }
    }
    for (const auto& item : listing->second) {
      if (field.empty() || item.get(field, "").asString() == value) matching.push_back(&item);
    }
    size_t offset = 0;
    auto token = req.query.find("pagetoken");
    if (token != req.query.end()) {
      const auto read = ReadPageToken(token->second);
      // Offsets count filtered items, so a client must repeat its filter with the token. An offset
      // equal to the count is accepted and gives an empty last page.
      if (!read || *read > matching.size()) {
        *resp = Refuse(400, "invalid", "Invalid value for field 'pageToken': '" + token->second + "'.");
        return true;
      }
      offset = *read;
    }
    size_t page = static_cast<size_t>(query_->page_size);
    auto max = req.query.find("maxresults");
    if (max != req.query.end() && !max->second.empty() &&
        max->second.find_first_not_of("0123456789") == std::string::npos) {
      // The client can shrink the page but not grow it past page_size. A value of 0 counts as 1,
      // and one that is not all digits is ignored.
      page = std::min<size_t>(page, std::max<size_t>(1, std::stoul(max->second)));
    }
    Json::Value v(Json::objectValue);
    const std::string array = ArrayName(parts);
    v[array] = Json::Value(Json::arrayValue);
    // With 5 matches and pages of 2, offset 2 ends at 4 and returns the token "pg+4/=="; offset 4
    // ends at 5 and returns none, which tells the client to stop.
    const size_t end = std::min(matching.size(), offset + page);
    for (size_t i = offset; i < end; ++i) v[array].append(*matching[i]);
    if (end < matching.size()) v["nextPageToken"] = PageToken(end);
    *resp = Json200(v);
    return true;
  }

  // Not a listing, so the last segment is taken as an item's name within the collection before it.
  Segments parent(parts.begin(), parts.end() - 1);
  auto holder = query_->collections.find(parent);
  if (holder != query_->collections.end()) {
    for (const auto& item : holder->second) {
      // A cloud function's name is its whole resource name.
      const std::string name = ItemName(item);
      // The "/" in the suffix test makes "f" match "projects/p/locations/r/functions/f" but not a
      // name ending in "/my-f". The first match in stored order wins.
      if (name == parts.back() || name.ends_with("/" + parts.back())) {
        *resp = Json200(item);
        return true;
      }
    }
    // The collection is known but the item is not, hence a 404; an unknown collection falls
    // through to false instead.
    std::string path;
    for (const auto& p : parts) path += "/" + p;
    *resp = Refuse(404, "", "The resource '" + path.substr(1) + "' was not found");
    return true;
  }
  return false;
}

}  // namespace velantra::kavix::cloud::gcp::testing
