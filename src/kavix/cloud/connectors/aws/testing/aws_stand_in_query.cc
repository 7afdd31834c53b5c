// The stand-in's EC2 subnets and security groups.

#include <algorithm>
#include <cstring>
#include <optional>

#include <json/json.h>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

// Holds the subnets, security groups, buckets, IAM principals and policies and KMS aliases that
// the Add methods register and the Route methods answer from. query_ points to one such model,
// created on first need, so a reader must either check it for null or create it. The Route methods
// first parse the request, then lock mu_ for the lookup and the reply. RouteQueryFamilies picks
// S3, IAM or KMS by the endpoint's service, while RouteEc2Query handles subnets and security
// groups. A Response with status -1 means that the request was not handled here.
struct AwsStandIn::QueryModel {
  struct Subnet {
    std::string vpc_id;
    std::string cidr_block;
  };
  struct Group {
    std::string name;
    std::string vpc_id;
  };
  // "<region>/<id>", in id order as EC2 lists them.
  std::map<std::string, Subnet> subnets;
  std::map<std::string, Group> groups;
  // bucket -> its region and objects
  struct Bucket {
    std::string region;
    std::map<std::string, std::string> objects;
  };
  std::map<std::string, Bucket> buckets;
  // IAM: by bare name.
  struct Principal {
    std::string path;  // "/" or "/ops/"
    IamPolicies policies;
    std::vector<std::string> groups;
  };
  // The three kinds share one type, but `groups` is filled for users only. Keys leave out the
  // path, so one name can exist once per kind.
  std::map<std::string, Principal> users, iam_groups, roles;
  struct Managed {
    std::string name;
    std::string document;
  };
  std::map<std::string, Managed> managed;  // by ARN
  // Upper limit of a page; a request's MaxItems can lower it but not raise it.
  int iam_page = 100;
  // KMS: "<region>" -> aliases in listing order.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> aliases;
  int kms_page = 100;
};

namespace {

// "Name.1", "Name.2", ... of the request.
std::vector<std::string> ListParam(const std::map<std::string, std::string>& params,
                                   const std::string& name) {
  std::vector<std::string> out;
  // Stops at the first missing number. A value that is present but empty is kept, so that
  // RouteEc2Query refuses it as malformed.
  for (int i = 1;; ++i) {
    auto it = params.find(name + "." + std::to_string(i));
    if (it == params.end()) break;
    out.push_back(it->second);
  }
  return out;
}

// Needs at least one lower-case hex digit after the prefix: with "sg-", "sg-0a1" passes while
// "sg-" and "sg-0A1" fail.
bool HasHexSuffix(const std::string& id, const std::string& prefix) {
  if (!id.starts_with(prefix) || id.size() <= prefix.size()) return false;
  for (size_t i = prefix.size(); i < id.size(); ++i) {
    const char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// `items` goes in as it is, so callers escape the values inside it beforehand. Without items the
// set becomes a self-closing element.
std::string Envelope(const std::string& action, const std::string& request_id,
                     const std::string& set, const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + action +
         "Response xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>" + request_id +
         "</requestId>" + (items.empty() ? "<" + set + "/>" : "<" + set + ">" + items + "</" + set + ">") +
         "</" + action + "Response>";
}

// The decoded path of a request target; false on a malformed escape.
bool DecodedPath(const std::string& target, std::string* out) {
  // The query is cut off before decoding, so a %3F inside the path stays part of it instead of
  // starting a query.
  const std::string raw = target.substr(0, target.find('?'));
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out->push_back(raw[i]);
      continue;
    }
    // Both characters after '%' must exist and be hex digits, which also keeps std::stoi from
    // throwing. "%2F" becomes '/', while "%4" at the end is refused.
    if (i + 2 >= raw.size() || !isxdigit(raw[i + 1]) || !isxdigit(raw[i + 2])) return false;
    out->push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return true;
}

// The request's parameters: the query string's and a form body's.
std::map<std::string, std::string> FormParams(const stand_in::StandInRequest& req) {
  std::map<std::string, std::string> out;
  const size_t q = req.target.find('?');
  if (q != std::string::npos) out = stand_in::ParseForm(req.target.substr(q + 1));
  if (req.method == "POST") {
    // Body parameters are written last, so they win over query parameters of the same name.
    for (auto& [k, v] : stand_in::ParseForm(req.body)) out[k] = v;
  }
  return out;
}

// RFC 3986, as IAM encodes policy documents.
std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up give valid table positions and a
  // valid argument to isalnum. A space becomes %20, not '+', and '{' (0x7B) becomes %7B.
  for (const unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// IAM's pattern of user, group, role and policy names.
bool IamName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (const char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr("_+=,.@-", c)) return false;
  }
  return true;
}

// Splits at the last slash and puts one in front: "ops/alice" gives "/ops/" and "alice", plain
// "alice" gives "/" and "alice". Names are therefore passed without a leading slash, and the path
// both starts and ends with one.
std::pair<std::string, std::string> PathAndName(const std::string& with_path) {
  const size_t slash = with_path.rfind('/');
  if (slash == std::string::npos) return {"/", with_path};
  return {"/" + with_path.substr(0, slash + 1), with_path.substr(slash + 1)};
}

// For leaf values only, as the value is escaped. Elements that contain others are joined as text
// by the callers.
std::string Field(const std::string& name, const std::string& value) {
  return "<" + name + ">" + wire::XmlEscape(value) + "</" + name + ">";
}

}  // namespace

void AwsStandIn::AddSubnet(const std::string& region, const std::string& subnet_id,
                           const std::string& vpc_id, const std::string& cidr_block) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  // The region is part of the key, so the same id can exist in two regions. Adding it again in one
  // region replaces the earlier entry.
  query_->subnets[region + "/" + subnet_id] = {vpc_id, cidr_block};
}

void AwsStandIn::AddSecurityGroup(const std::string& region, const std::string& group_id,
                                  const std::string& group_name, const std::string& vpc_id) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  query_->groups[region + "/" + group_id] = {group_name, vpc_id};
}

void AwsStandIn::AddBucket(const std::string& region, const std::string& bucket) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  // Buckets are keyed by name alone, across regions. Adding one again changes its region and keeps
  // its objects.
  query_->buckets[bucket].region = region;
}

// An unknown bucket and a missing key both give nullopt, whereas an empty object gives an empty
// string. The body is copied while the lock is held.
std::optional<std::string> AwsStandIn::S3Object(const std::string& bucket,
                                                const std::string& key) const {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_ || !query_->buckets.count(bucket)) return std::nullopt;
  const auto& objects = query_->buckets.at(bucket).objects;
  auto it = objects.find(key);
  if (it == objects.end()) return std::nullopt;
  return it->second;
}

// Both maps are sorted, so the names come out by bucket and then by key, whatever the order of the
// uploads.
std::vector<std::string> AwsStandIn::S3ObjectNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  if (!query_) return out;
  for (const auto& [bucket, b] : query_->buckets) {
    for (const auto& [key, body] : b.objects) out.push_back(bucket + "/" + key);
  }
  return out;
}

// Serves PUT, GET and DELETE of single objects. Other methods, and requests on an existing bucket
// without a key, return status -1.
AwsStandIn::Response AwsStandIn::RouteS3(const Request& req, const Endpoint& ep) {
  if (req.method != "PUT" && req.method != "DELETE" && req.method != "GET") {
    return Response{-1, "", {}, false};
  }
  std::string path;
  if (!DecodedPath(req.target, &path)) {
    return wire::ErrorReply(Protocol::kS3, 400, "InvalidURI", "Couldn't parse the specified URI.",
                            NewRequestId());
  }
  // "bucket.s3.region.domain/key" or "s3.region.domain/bucket/key".
  std::string bucket;
  const size_t s3_label = req.host.find(".s3.");
  // A host starting with "s3." names no bucket, even if ".s3." turns up later in it. Otherwise
  // "logs.s3." at the start gives the bucket "logs", and the path "/x/y" becomes the key "x/y".
  if (s3_label != std::string::npos && !req.host.starts_with("s3.")) {
    bucket = req.host.substr(0, s3_label);
    path = path.substr(1);
  } else {
    // For "/logs/x/y" the second slash is at 5, so the bucket is the 4 characters "logs" and the
    // key is "x/y". "/logs" alone leaves the key empty.
    const size_t slash = path.find('/', 1);
    bucket = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    path = slash == std::string::npos ? "" : path.substr(slash + 1);
  }
  const std::string& key = path;
  const std::string request_id = NewRequestId();
  std::lock_guard<std::mutex> l(mu_);
  // count is asked first because operator[] would create the bucket. The pointer may be used only
  // while mu_ is held.
  QueryModel::Bucket* b =
      query_ && query_->buckets.count(bucket) ? &query_->buckets[bucket] : nullptr;
  if (b == nullptr) {
    return wire::ErrorReply(Protocol::kS3, 404, "NoSuchBucket",
                            "The specified bucket does not exist", request_id);
  }
  // A bucket that exists in another region is told apart from an unknown one: redirect here, 404
  // above.
  if (b->region != ep.region) {
    return wire::ErrorReply(Protocol::kS3, 301, "PermanentRedirect",
                            "The bucket you are attempting to access must be addressed using the "
                            "specified endpoint.",
                            request_id);
  }
  // Comes after the bucket checks, so a request without a key still gets 404 or 301 when the
  // bucket is missing or elsewhere.
  if (key.empty()) return Response{-1, "", {}, false};
  Response ok{200, "", {{"x-amz-request-id", request_id}}, false};
  if (req.method == "PUT") {
    b->objects[key] = req.body;
    char etag[24];
    // Sixteen hex digits, two quotes and the terminator take 19 of the 24 bytes. The tag comes
    // from std::hash, not MD5, so a client cannot check a body against it, but equal bodies get
    // equal tags within a run.
    snprintf(etag, sizeof(etag), "\"%016zx\"", std::hash<std::string>{}(req.body));
    ok.headers.emplace_back("ETag", etag);
    return ok;
  }
  if (req.method == "DELETE") {
    // S3 answers a removal of a missing key as done.
    b->objects.erase(key);
    ok.status = 204;
    return ok;
  }
  auto it = b->objects.find(key);
  if (it == b->objects.end()) {
    return wire::ErrorReply(Protocol::kS3, 404, "NoSuchKey", "The specified key does not exist.",
                            request_id);
  }
  ok.body = it->second;
  return ok;
}

void AwsStandIn::AddIamUser(const std::string& name, IamPolicies policies,
                            std::vector<std::string> groups) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  auto [path, bare] = PathAndName(name);
  // `name` may carry a path, as in "ops/alice", but the key is the bare "alice". A second user
  // with that name replaces the first even under another path.
  query_->users[bare] = {path, std::move(policies), std::move(groups)};
}

void AwsStandIn::AddIamGroup(const std::string& name, IamPolicies policies) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  auto [path, bare] = PathAndName(name);
  query_->iam_groups[bare] = {path, std::move(policies), {}};
}

void AwsStandIn::AddIamRole(const std::string& name, IamPolicies policies) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  auto [path, bare] = PathAndName(name);
  query_->roles[bare] = {path, std::move(policies), {}};
}

std::string AwsStandIn::AddManagedPolicy(const std::string& name, const std::string& document,
                                         bool aws_managed) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  const std::string arn =
      "arn:aws:iam::" + (aws_managed ? std::string("aws") : options_.account_id) + ":policy/" + name;
  // The ARN keeps the path while the stored name drops it: "ops/ReadLogs" ends in
  // policy/ops/ReadLogs and is listed as ReadLogs. The returned ARN is the lookup key for a
  // principal's attached policies.
  query_->managed[arn] = {PathAndName(name).second, document};
  return arn;
}

void AwsStandIn::SetIamPageSize(int entries) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  // A page of zero entries would hand back its own starting point as the next marker, so the least
  // is one.
  query_->iam_page = std::max(entries, 1);
}

void AwsStandIn::AddKmsAlias(const std::string& region, const std::string& alias_name,
                             const std::string& target_key_id) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  // Appended without looking for duplicates, so aliases are listed in the order they were added.
  query_->aliases[region].emplace_back(alias_name, target_key_id);
}

void AwsStandIn::SetKmsPageSize(int entries) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  query_->kms_page = std::max(entries, 1);
}

// Only IAM requests have their body parsed as a form here. S3 gets the request whole because the
// body is the object, and KMS reads it as JSON.
AwsStandIn::Response AwsStandIn::RouteQueryFamilies(const Request& req, const Endpoint& ep,
                                                    const std::string& action,
                                                    const std::string& principal) {
  if (ep.service == "s3") return RouteS3(req, ep);
  if (ep.service == "iam") return RouteIam(FormParams(req), action, principal);
  if (ep.service == "kms") return RouteKms(req, ep, action);
  return Response{-1, "", {}, false};
}

// The lambdas below share the request id, the lock and the model `m`, and the action blocks at the
// end combine them. `principal` matters only to GetUser without a UserName.
AwsStandIn::Response AwsStandIn::RouteIam(const std::map<std::string, std::string>& params,
                                          const std::string& action,
                                          const std::string& principal) {
  const auto param = [&](const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  const std::string request_id = NewRequestId();
  const auto refuse = [&](int status, const std::string& code, const std::string& message) {
    return wire::ErrorReply(Protocol::kQuery, status, code, message, request_id);
  };
  // `result` must be finished XML, since nothing is escaped here. The action becomes part of the
  // tags, and each call follows a match against a known operation name.
  const auto reply = [&](const std::string& result) {
    return wire::XmlReply("<?xml version=\"1.0\"?>\n<" + action +
                              "Response xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\"><" +
                              action + "Result>" + result + "</" + action + "Result>" +
                              "<ResponseMetadata><RequestId>" + request_id +
                              "</RequestId></ResponseMetadata></" + action + "Response>",
                          request_id);
  };
  std::lock_guard<std::mutex> l(mu_);
  // Creating the empty model first lets `m` refer to something, so a lookup with nothing
  // registered ends in NoSuchEntity.
  if (!query_) query_ = std::make_shared<QueryModel>();
  QueryModel& m = *query_;
  const std::string account = options_.account_id;
  // The principal named by `kind`'s parameter, or a refusal in `error`.
  std::optional<Response> error;
  // On failure returns null and leaves the reply in `error`, so callers must test the pointer
  // before they return *error. A missing parameter reads as an empty name and fails IamName,
  // giving ValidationError and not NoSuchEntity.
  const auto find = [&](std::map<std::string, QueryModel::Principal>& set, const char* param_name,
                        const char* kind) -> QueryModel::Principal* {
    const std::string name = param(param_name);
    if (!IamName(name)) {
      error = refuse(400, "ValidationError",
                     "1 validation error detected: Value '" + name + "' at '" +
                         std::string(1, static_cast<char>(tolower(param_name[0]))) +
                         std::string(param_name + 1) +
                         "' failed to satisfy constraint: Member must satisfy regular expression "
                         "pattern: [\\w+=,.@-]+");
      return nullptr;
    }
    auto it = set.find(name);
    if (it == set.end()) {
      error = refuse(404, "NoSuchEntity",
                     "The " + std::string(kind) + " with name " + name + " cannot be found.");
      return nullptr;
    }
    return &it->second;
  };
  // One page of `entries` from the request's Marker.
  const auto page = [&](const std::string& set, const std::vector<std::string>& entries) {
    size_t from = 0;
    const std::string marker = param("Marker");
    // The marker is the position of the first entry to send: five entries in pages of two go out
    // with the markers 2 and 4, then none. A marker past the end gives an empty page that is not
    // truncated.
    if (!marker.empty()) from = static_cast<size_t>(std::strtoul(marker.c_str(), nullptr, 10));
    size_t size = static_cast<size_t>(m.iam_page);
    const std::string max_items = param("MaxItems");
    if (!max_items.empty()) size = std::min<size_t>(size, std::strtoul(max_items.c_str(), nullptr, 10));
    std::string out = "<" + set + ">";
    for (size_t i = from; i < entries.size() && i < from + size; ++i) {
      out += "<member>" + entries[i] + "</member>";
    }
    out += "</" + set + ">";
    const bool truncated = from + size < entries.size();
    out += Field("IsTruncated", truncated ? "true" : "false");
    if (truncated) out += Field("Marker", std::to_string(from + size));
    return out;
  };
  const auto attached = [&](const IamPolicies& p) {
    std::vector<std::string> entries;
    for (const auto& arn : p.attached) {
      auto it = m.managed.find(arn);
      // An attached ARN without a registered policy is still listed, with the ARN standing in for
      // its name.
      entries.push_back(Field("PolicyName", it == m.managed.end() ? arn : it->second.name) +
                        Field("PolicyArn", arn));
    }
    return page("AttachedPolicies", entries);
  };
  const auto names = [&](const IamPolicies& p) {
    std::vector<std::string> entries;
    // Escaped here because page puts its entries into the reply unchanged.
    for (const auto& [name, doc] : p.inline_policies) entries.push_back(wire::XmlEscape(name));
    return page("PolicyNames", entries);
  };
  const auto document = [&](const IamPolicies& p, const char* owner_field,
                            const std::string& owner) -> Response {
    const std::string policy = param("PolicyName");
    for (const auto& [name, doc] : p.inline_policies) {
      if (name != policy) continue;
      return reply(Field(owner_field, owner) + Field("PolicyName", name) +
                   Field("PolicyDocument", UrlEncode(doc)));
    }
    // The field name also selects the noun of the message. It is compared as std::string, since ==
    // on two char pointers would compare addresses.
    return refuse(404, "NoSuchEntity",
                  "The " + std::string(owner_field == std::string("RoleName") ? "role" : owner_field == std::string("UserName") ? "user" : "group") +
                      " policy with name " + policy + " cannot be found.");
  };
  // The path begins and ends with '/', so ":user", "/ops/" and "alice" join to ":user/ops/alice"
  // with no further separator.
  const auto user_xml = [&](const std::string& name, const QueryModel::Principal& u) {
    return "<User>" + Field("Path", u.path) + Field("UserName", name) +
           Field("UserId", "AIDASTANDIN" + std::to_string(name.size())) +
           Field("Arn", "arn:aws:iam::" + account + ":user" + u.path + name) +
           Field("CreateDate", wire::Iso8601(1700000000)) + "</User>";
  };

  if (action == "GetUser") {
    std::string name = param("UserName");
    if (name.empty()) {
      // The caller itself, which must be a user.
      const size_t user = principal.find(":user/");
      if (user == std::string::npos) {
        return refuse(400, "ValidationError",
                      "Must specify userName when calling with non-User credentials");
      }
      // Skips the six characters of ":user/", so a principal ending in ":user/ops/alice" leaves
      // "ops/alice".
      const std::string with_path = principal.substr(user + 6);
      auto it = m.users.find(PathAndName(with_path).second);
      // A caller that was never registered still gets an answer, with path and name taken from its
      // own ARN, so a key pair works without a matching AddIamUser.
      if (it == m.users.end()) {
        QueryModel::Principal p;
        p.path = PathAndName(with_path).first;
        return reply(user_xml(PathAndName(with_path).second, p));
      }
      return reply(user_xml(it->first, it->second));
    }
    auto* u = find(m.users, "UserName", "user");
    if (!u) return *error;
    return reply(user_xml(name, *u));
  }
  if (action == "ListGroupsForUser") {
    auto* u = find(m.users, "UserName", "user");
    if (!u) return *error;
    std::vector<std::string> entries;
    // Groups come from the user's own list and are not looked up in iam_groups, so a name appears
    // even if no such group was added.
    for (const auto& g : u->groups) {
      entries.push_back(Field("Path", "/") + Field("GroupName", g) + Field("GroupId", "AGPA" + g) +
                        Field("Arn", "arn:aws:iam::" + account + ":group/" + g));
    }
    return reply(page("Groups", entries));
  }
  struct Family {
    const char* suffix;  // "User", "Group", "Role"
    std::map<std::string, QueryModel::Principal>* set;
    const char* param_name;
    const char* kind;
  };
  const Family kFamilies[] = {{"User", &m.users, "UserName", "user"},
                              {"Group", &m.iam_groups, "GroupName", "group"},
                              {"Role", &m.roles, "RoleName", "role"}};
  // Each suffix yields three operations; "User" gives ListUserPolicies, ListAttachedUserPolicies
  // and GetUserPolicy. A further kind of principal needs just one more row in the table.
  for (const auto& f : kFamilies) {
    const std::string suffix = f.suffix;
    if (action == "List" + suffix + "Policies" || action == "ListAttached" + suffix + "Policies" ||
        action == "Get" + suffix + "Policy") {
      auto* who = find(*f.set, f.param_name, f.kind);
      if (!who) return *error;
      // Must be tested before plain "List", which is a prefix of it.
      if (action.starts_with("ListAttached")) return reply(attached(who->policies));
      if (action.starts_with("List")) return reply(names(who->policies));
      return document(who->policies, f.param_name, param(f.param_name));
    }
  }
  if (action == "GetPolicy" || action == "GetPolicyVersion") {
    const std::string arn = param("PolicyArn");
    auto it = m.managed.find(arn);
    if (it == m.managed.end()) {
      return refuse(404, "NoSuchEntity", "Policy " + arn + " does not exist or is not attachable.");
    }
    if (action == "GetPolicy") {
      return reply("<Policy>" + Field("PolicyName", it->second.name) + Field("Arn", arn) +
                   Field("DefaultVersionId", "v3") + Field("AttachmentCount", "1") +
                   Field("IsAttachable", "true") + "</Policy>");
    }
    // Each managed policy has the single version v3, the one GetPolicy names as default. A request
    // without VersionId reads as empty and is refused too.
    if (param("VersionId") != "v3") {
      return refuse(404, "NoSuchEntity",
                    "Policy " + arn + " version " + param("VersionId") + " does not exist.");
    }
    return reply("<PolicyVersion>" + Field("Document", UrlEncode(it->second.document)) +
                 Field("VersionId", "v3") + Field("IsDefaultVersion", "true") + "</PolicyVersion>");
  }
  return refuse(400, "InvalidAction", "Could not find operation " + action + " for version 2010-05-08");
}

AwsStandIn::Response AwsStandIn::RouteKms(const Request& req, const Endpoint& ep,
                                          const std::string& action) {
  const std::string request_id = NewRequestId();
  if (action != "ListAliases") {
    return wire::ErrorReply(Protocol::kJson, 400, "UnknownOperationException", "", request_id);
  }
  Json::Value body;
  // An empty body counts as an object without members, so it lists the region's aliases from the
  // start.
  if (!stand_in::ParseJsonObject(req.body.empty() ? "{}" : req.body, &body)) {
    return wire::ErrorReply(Protocol::kJson, 400, "SerializationException",
                            "Start of structure or map found where not expected.", request_id);
  }
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  // A region without aliases gets an empty list here, which leads to an empty answer instead of an
  // error.
  const auto& all = query_->aliases[ep.region];
  const std::string key_id = body["KeyId"].isString() ? body["KeyId"].asString() : "";
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& a : all) {
    // A missing or non-string KeyId leaves the key empty and keeps every alias.
    if (key_id.empty() || a.second == key_id) listed.push_back(a);
  }
  size_t from = 0;
  if (body["Marker"].isString()) {
    const std::string marker = body["Marker"].asString();
    if (!marker.starts_with("page-")) {
      return wire::ErrorReply(Protocol::kJson, 400, "InvalidMarkerException",
                              "Invalid marker: " + marker, request_id);
    }
    // Skips the five characters of "page-". The number is a position in the filtered list, so a
    // client has to send the same KeyId with each marker.
    from = std::strtoul(marker.c_str() + 5, nullptr, 10);
  }
  size_t size = static_cast<size_t>(query_->kms_page);
  // Limit can only shrink the page, and a value below 1 counts as 1, so each further page moves
  // forward.
  if (body["Limit"].isInt()) size = std::min<size_t>(size, std::max(body["Limit"].asInt(), 1));
  Json::Value out(Json::objectValue);
  out["Aliases"] = Json::Value(Json::arrayValue);
  for (size_t i = from; i < listed.size() && i < from + size; ++i) {
    Json::Value a;
    a["AliasName"] = listed[i].first;
    a["AliasArn"] = "arn:aws:kms:" + ep.region + ":" + options_.account_id + ":" + listed[i].first;
    // An alias without a target is listed without TargetKeyId. It never matches a request that
    // names a key.
    if (!listed[i].second.empty()) a["TargetKeyId"] = listed[i].second;
    out["Aliases"].append(a);
  }
  const bool truncated = from + size < listed.size();
  out["Truncated"] = truncated;
  if (truncated) out["NextMarker"] = "page-" + std::to_string(from + size);
  return wire::JsonReply(out, request_id);
}

AwsStandIn::Response AwsStandIn::RouteEc2Query(const Endpoint& ep, const std::string& action,
                                               const std::map<std::string, std::string>& params) {
  // Volumes get the first try; a negative status means the action is not theirs and the checks
  // below go on.
  if (Response r = RouteVolumes(ep, action, params); r.status >= 0) return r;
  const bool subnets = action == "DescribeSubnets";
  if (!subnets && action != "DescribeSecurityGroups") return Response{-1, "", {}, false};
  const std::vector<std::string> ids = ListParam(params, subnets ? "SubnetId" : "GroupId");
  const std::string prefix = subnets ? "subnet-" : "sg-";
  // The form of all ids is checked before any lookup, so a malformed id is reported even if an
  // earlier one is unknown.
  for (const auto& id : ids) {
    if (!HasHexSuffix(id, prefix)) {
      return wire::ErrorReply(
          Protocol::kEc2, 400, subnets ? "InvalidSubnetID.Malformed" : "InvalidGroupId.Malformed",
          subnets ? "Invalid id: \"" + id + "\""
                  : "Invalid id: \"" + id + "\" (expecting \"sg-...\")",
          NewRequestId());
    }
  }
  const std::string request_id = NewRequestId();
  std::string items;
  std::lock_guard<std::mutex> l(mu_);
  const auto keep = [&](const std::string& id) {
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  const std::string region_prefix = ep.region + "/";
  std::vector<std::string> found;
  if (query_) {
    if (subnets) {
      for (const auto& [key, s] : query_->subnets) {
        // The prefix ends in '/', so "us-east-1/" does not match keys of a region such as
        // "us-east-10". Walking the map lists each match once in id order, whatever the order or
        // repetition in the request.
        if (!key.starts_with(region_prefix)) continue;
        const std::string id = key.substr(region_prefix.size());
        if (!keep(id)) continue;
        found.push_back(id);
        // No zone is stored for a subnet, so it is the region with "a" added: us-east-1 gives
        // us-east-1a.
        items += "<item><subnetId>" + wire::XmlEscape(id) + "</subnetId><state>available</state>"
                 "<vpcId>" + wire::XmlEscape(s.vpc_id) + "</vpcId><cidrBlock>" +
                 wire::XmlEscape(s.cidr_block) + "</cidrBlock><availabilityZone>" +
                 wire::XmlEscape(ep.region) + "a</availabilityZone></item>";
      }
    } else {
      for (const auto& [key, g] : query_->groups) {
        if (!key.starts_with(region_prefix)) continue;
        const std::string id = key.substr(region_prefix.size());
        if (!keep(id)) continue;
        found.push_back(id);
        // No description is stored either; the group's name serves as both.
        items += "<item><ownerId>" + wire::XmlEscape(options_.account_id) + "</ownerId><groupId>" +
                 wire::XmlEscape(id) + "</groupId><groupName>" + wire::XmlEscape(g.name) +
                 "</groupName><groupDescription>" + wire::XmlEscape(g.name) +
                 "</groupDescription><vpcId>" + wire::XmlEscape(g.vpc_id) + "</vpcId></item>";
      }
    }
  }
  // EC2 refuses a listing that names an id it does not hold.
  for (const auto& id : ids) {
    // `found` holds only this region's matches, so an id registered in another region counts as
    // missing. The items gathered so far are then dropped.
    if (std::find(found.begin(), found.end(), id) != found.end()) continue;
    return wire::ErrorReply(
        Protocol::kEc2, 400, subnets ? "InvalidSubnetID.NotFound" : "InvalidGroup.NotFound",
        subnets ? "The subnet ID '" + id + "' does not exist"
                : "The security group '" + id + "' does not exist",
        request_id);
  }
  return wire::XmlReply(
      Envelope(action, request_id, subnets ? "subnetSet" : "securityGroupInfo", items),
      request_id);
}

}  // namespace velantra::kavix::cloud::aws::testing
