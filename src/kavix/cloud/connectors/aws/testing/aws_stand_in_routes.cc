// The stand-in's routes: EC2 DescribeInstanceStatus, STS AssumeRole and the
// instance metadata service.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

std::map<std::string, std::string> Params(const stand_in::StandInRequest& req) {
  return wire::RequestParams(req);
}

// Builds one status block as a string. The four known statuses map to a reachability detail, so
// "ok" yields "passed" and "impaired" yields "failed"; another value, such as the "not-applicable"
// that DescribeInstanceStatus falls back to, leaves the detail empty and gives a bare <details/>.
// The tag goes in unescaped, so callers must pass a plain element name.
std::string CheckXml(const std::string& tag, const std::string& status) {
  std::string detail;
  if (status == "ok") detail = "passed";
  else if (status == "impaired") detail = "failed";
  else if (status == "initializing") detail = "initializing";
  else if (status == "insufficient-data") detail = "insufficient-data";
  std::string out = "<" + tag + "><status>" + wire::XmlEscape(status) + "</status>";
  out += detail.empty() ? "<details/>"
                        : "<details><item><name>reachability</name><status>" + detail +
                              "</status></item></details>";
  return out + "</" + tag + ">";
}

// Accepts the short and the long form: "i-" plus 8 hex digits makes 10 characters, "i-" plus 17
// makes 19. Only lower-case hex passes. The prefix test runs first, so begin() + 2 stays inside
// the string.
bool ValidInstanceId(const std::string& id) {
  if (!id.starts_with("i-") || (id.size() != 10 && id.size() != 19)) return false;
  return std::all_of(id.begin() + 2, id.end(),
                     [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

std::string RandomToken() {
  // One generator per thread, seeded on that thread's first call, so drawing a token needs no
  // lock.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  // Both ends are inclusive: 26 + 26 + 10 + 2 characters make 64, so the indexes run from 0 to 63
  // and the terminating NUL is not picked.
  std::uniform_int_distribution<int> pick(0, 63);
  std::string out = "AQAEA";
  for (int i = 0; i < 51; ++i) out.push_back(kAlphabet[pick(rng)]);
  return out + "==";
}

}  // namespace

void AwsStandIn::AddInstance(const std::string& region, const std::string& instance_id,
                             std::vector<InstanceStep> steps,
                             const std::string& availability_zone) {
  // DescribeInstanceStatus reads steps[next] without a bounds check, so an instance must hold at
  // least one step; an empty script becomes a single default step.
  if (steps.empty()) steps.push_back(InstanceStep());
  std::lock_guard<std::mutex> l(mu_);
  // Assignment replaces an earlier entry under the same key, which also puts its counters back to
  // zero and restarts its script. The key joins region and id with a slash, so the same id may
  // exist in several regions. With no zone given, "us-east-1" becomes "us-east-1a".
  instances_[region + "/" + instance_id] =
      Instance{availability_zone.empty() ? region + "a" : availability_zone, std::move(steps), 0, 0, 0};
}

void AwsStandIn::OmitInstance(const std::string& region, const std::string& instance_id,
                              int answers) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = instances_.find(region + "/" + instance_id);
  // Sets the number of answers still to leave the instance out of, replacing a count left from an
  // earlier call rather than adding to it. An instance that was not added before is ignored.
  if (it != instances_.end()) it->second.omitted_answers = answers;
}

int AwsStandIn::DescribeCount(const std::string& instance_id) const {
  std::lock_guard<std::mutex> l(mu_);
  int n = 0;
  for (const auto& [key, inst] : instances_) {
    // Cuts the region off at the first slash and sums over the regions, so an id registered in two
    // regions gives one total. Answers dropped by OmitInstance are not in it, while those hidden
    // by a filter or by state are.
    if (key.substr(key.find('/') + 1) == instance_id) n += inst.described;
  }
  return n;
}

void AwsStandIn::AddRole(const std::string& role_arn, std::vector<std::string> principals) {
  std::lock_guard<std::mutex> l(mu_);
  // Replaces the role's whole list of principals. AssumeRole compares these strings exactly,
  // against the caller's ARN or, for a session, the ARN of its role; there are no wildcards.
  roles_[role_arn] = Role{std::move(principals)};
}

AwsStandIn::Response AwsStandIn::RouteEc2(const Request& req, const Endpoint& ep,
                                          const std::string& action) {
  const auto params = Params(req);
  if (action == "DescribeInstanceStatus") return DescribeInstanceStatus(ep, params);
  if (action == "DescribeInstances") return DescribeInstances(ep, params);
  if (action == "StartInstances" || action == "StopInstances") {
    return ChangeInstanceState(ep, params, action);
  }
  // A negative status means RouteEc2Query did not take the action, and only then does the error
  // below go out.
  if (Response r = RouteEc2Query(ep, action, params); r.status >= 0) return r;
  return wire::ErrorReply(Protocol::kEc2, 400, action.empty() ? "MissingAction" : "InvalidAction",
                          action.empty() ? "The request must contain the parameter Action."
                                         : "The action " + action + " is not valid for this "
                                                                    "web service.",
                          NewRequestId());
}

// Checks the ids and filters first, then picks the instances, then advances each one's script. A
// request refused for a bad id, an unknown filter or a missing instance therefore leaves the
// scripts and counters as they were.
AwsStandIn::Response AwsStandIn::DescribeInstanceStatus(
    const Endpoint& ep, const std::map<std::string, std::string>& params) {
  std::vector<std::string> ids;
  // Numbering starts at 1 and ends at the first gap: with InstanceId.1 and InstanceId.3 present,
  // only the first is read.
  for (int i = 1;; ++i) {
    auto it = params.find("InstanceId." + std::to_string(i));
    if (it == params.end()) break;
    ids.push_back(it->second);
  }
  for (const auto& id : ids) {
    if (!ValidInstanceId(id)) {
      return wire::ErrorReply(Protocol::kEc2, 400, "InvalidInstanceID.Malformed",
                              "Invalid id: \"" + id + "\" (expecting \"i-...\")", NewRequestId());
    }
  }
  // Filters: names and their values (any value matches).
  std::map<std::string, std::set<std::string>> filters;
  for (int i = 1;; ++i) {
    const std::string prefix = "Filter." + std::to_string(i) + ".";
    auto name = params.find(prefix + "Name");
    if (name == params.end()) break;
    static const std::set<std::string> kKnown = {"availability-zone", "instance-state-name",
                                                 "instance-status.status", "system-status.status"};
    if (!kKnown.count(name->second)) {
      return wire::ErrorReply(Protocol::kEc2, 400, "InvalidParameterValue",
                              "The filter '" + name->second + "' is invalid", NewRequestId());
    }
    // Creates the entry even if no value follows, and a filter with an empty set matches nothing.
    // A name given under two filter numbers collects its values in one set.
    auto& values = filters[name->second];
    for (int j = 1;; ++j) {
      auto value = params.find(prefix + "Value." + std::to_string(j));
      if (value == params.end()) break;
      values.insert(value->second);
    }
  }
  // A filter the request did not name lets everything through. The calls below are joined, so an
  // instance must satisfy each filter that was named.
  const auto passes = [&](const std::string& filter, const std::string& value) {
    auto it = filters.find(filter);
    return it == filters.end() || it->second.count(value) > 0;
  };
  auto all = params.find("IncludeAllInstances");
  const bool include_all = all != params.end() && all->second == "true";
  // Made once, ahead of the lock, and shared by the not-found error and the normal reply.
  const std::string request_id = NewRequestId();
  std::string items;
  {
    // Held until the items are built, because chosen keeps pointers into instances_ and the loop
    // below changes the counters behind them.
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> missing;
    std::vector<Instance*> chosen;
    std::vector<std::string> chosen_ids;
    // The slash belongs to the prefix: without it, a region whose name begins with this one's
    // would match too.
    const std::string prefix = ep.region + "/";
    if (ids.empty()) {
      for (auto& [key, inst] : instances_) {
        if (key.starts_with(prefix)) {
          chosen.push_back(&inst);
          chosen_ids.push_back(key.substr(prefix.size()));
        }
      }
    } else {
      // An id listed twice is chosen twice, so it yields two items and moves its script on by two
      // steps.
      for (const auto& id : ids) {
        auto it = instances_.find(prefix + id);
        if (it == instances_.end()) {
          missing.push_back(id);
        } else {
          chosen.push_back(&it->second);
          chosen_ids.push_back(id);
        }
      }
    }
    // One unknown id fails the whole request, and the message lists all the missing ones. This
    // must stay ahead of the loop that advances the scripts.
    if (!missing.empty()) {
      std::string listed;
      for (const auto& id : missing) listed += (listed.empty() ? "" : ", ") + id;
      return wire::ErrorReply(Protocol::kEc2, 400, "InvalidInstanceID.NotFound",
                              missing.size() == 1
                                  ? "The instance ID '" + listed + "' does not exist"
                                  : "The instance IDs '" + listed + "' do not exist",
                              request_id);
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
      Instance& inst = *chosen[i];
      // An omitted answer uses up neither a step nor a count, so the script resumes where it stood
      // once the omissions run out.
      if (inst.omitted_answers > 0) {
        --inst.omitted_answers;
        continue;
      }
      // Copied before next moves on. The last step repeats for good: three steps are answered as
      // 0, 1, 2, 2, 2.
      const InstanceStep step = inst.steps[inst.next];
      if (inst.next + 1 < inst.steps.size()) ++inst.next;
      // Counted before the state and filter tests, so a client polling a pending instance without
      // IncludeAllInstances still drives it towards "running", although the reply stays empty
      // until then.
      ++inst.described;
      if (!include_all && step.state != "running") continue;
      // Stands in for a status the step leaves empty. The filters below see the resolved value, so
      // "ok" matches a running instance whose step names no status.
      const std::string fallback = step.state == "running" ? "ok" : "not-applicable";
      const std::string system = step.system_status.empty() ? fallback : step.system_status;
      const std::string instance =
          step.instance_status.empty() ? fallback : step.instance_status;
      if (!passes("instance-state-name", step.state) ||
          !passes("availability-zone", inst.availability_zone) ||
          !passes("system-status.status", system) || !passes("instance-status.status", instance)) {
        continue;
      }
      items += "<item><instanceId>" + wire::XmlEscape(chosen_ids[i]) +
               "</instanceId><availabilityZone>" + wire::XmlEscape(inst.availability_zone) +
               "</availabilityZone><instanceState><code>" + std::to_string(wire::Ec2StateCode(step.state)) +
               "</code><name>" + wire::XmlEscape(step.state) + "</name></instanceState>" +
               CheckXml("systemStatus", system) + CheckXml("instanceStatus", instance) +
               "</item>";
    }
  }
  return wire::XmlReply(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeInstanceStatusResponse "
      "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>" + request_id +
          "</requestId>" + (items.empty() ? "<instanceStatusSet/>"
                                          : "<instanceStatusSet>" + items + "</instanceStatusSet>") +
          "</DescribeInstanceStatusResponse>",
      request_id);
}

AwsStandIn::Response AwsStandIn::RouteSts(const Request& req, const std::string& action,
                                          const std::string& principal) {
  if (action == "AssumeRole") return AssumeRole(Params(req), principal);
  return wire::ErrorReply(Protocol::kQuery, 400, "InvalidAction",
                          "Could not find operation " + action + " for version 2011-06-15",
                          NewRequestId());
}

AwsStandIn::Response AwsStandIn::AssumeRole(const std::map<std::string, std::string>& params,
                                            const std::string& principal) {
  // A missing parameter and an empty one look the same to the checks below.
  auto param = [&](const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  auto invalid = [&](const std::string& message) {
    return wire::ErrorReply(Protocol::kQuery, 400, "ValidationError", message, NewRequestId());
  };
  const std::string role_arn = param("RoleArn");
  const std::string session = param("RoleSessionName");
  if (role_arn.empty()) {
    return invalid("1 validation error detected: Value null at 'roleArn' failed to satisfy "
                   "constraint: Member must not be null");
  }
  // A missing name is empty and fails on the length of 2 to 64.
  const bool session_ok =
      session.size() >= 2 && session.size() <= 64 &&
      std::all_of(session.begin(), session.end(), [](char c) {
        // The cast matters: isalnum is undefined for negative values, which a plain char above 127
        // can hold.
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string("_+=,.@-").find(c) != std::string::npos;
      });
  if (!session_ok) {
    return invalid("1 validation error detected: Value '" + session +
                   "' at 'roleSessionName' failed to satisfy constraint: Member must satisfy "
                   "regular expression pattern: [\\w+=,.@-]*");
  }
  int64_t duration = 3600;
  if (const std::string asked = param("DurationSeconds"); !asked.empty()) {
    char* end = nullptr;
    duration = std::strtoll(asked.c_str(), &end, 10);
    // Trailing text such as "3600s" leaves end on the "s" and is refused. A number too large for
    // strtoll comes back as its limit and falls outside the range.
    if (*end != '\0' || duration < 900 || duration > 43200) {
      return invalid("1 validation error detected: Value '" + asked +
                     "' at 'durationSeconds' failed to satisfy constraint: Member must have "
                     "value between 900 and 43200");
    }
  }
  // A session of a role assumes the next one for an hour at most.
  const bool chained = principal.find(":assumed-role/") != std::string::npos;
  if (chained && duration > 3600) {
    return invalid("The requested DurationSeconds exceeds the 1 hour session limit for roles "
                   "assumed by role chaining.");
  }
  // With the test above, this caps both kinds of caller at 3600 seconds; only the message differs.
  // A request for 7200 passes the range check and stops here.
  if (!chained && duration > 3600) {
    return invalid("The requested DurationSeconds exceeds the MaxSessionDuration set for this "
                   "role.");
  }
  // An assumed-role session acts as its role.
  std::string caller_role;
  if (chained) {
    // 14 is the length of ":assumed-role/". A principal ending in ":assumed-role/reader/s1" gives
    // the role name "reader" and so a caller_role ending in ":role/reader". With no further slash,
    // the rest of the string is the name.
    const size_t at = principal.find(":assumed-role/") + 14;
    const std::string role_name = principal.substr(at, principal.find('/', at) - at);
    caller_role = "arn:aws:iam::" + options_.account_id + ":role/" + role_name;
  }
  const std::string request_id = NewRequestId();
  IssuedCredentials creds;
  {
    // IssueLocked runs under this lock, which also covers the role lookup. creds is a copy, so the
    // reply can be built after the lock is released.
    std::lock_guard<std::mutex> l(mu_);
    auto it = roles_.find(role_arn);
    const bool allowed =
        it != roles_.end() &&
        std::any_of(it->second.principals.begin(), it->second.principals.end(),
                    [&](const std::string& p) { return p == principal || p == caller_role; });
    // An unknown role and a role that does not list the caller get the same answer.
    if (!allowed) {
      return wire::ErrorReply(Protocol::kQuery, 403, "AccessDenied",
                              "User: " + principal +
                                  " is not authorized to perform: sts:AssumeRole on resource: " +
                                  role_arn,
                              request_id);
    }
    // Takes what follows the last slash, so a path is dropped: "role/team/reader" gives "reader".
    const std::string role_name = role_arn.substr(role_arn.rfind('/') + 1);
    creds = IssueLocked("arn:aws:sts::" + options_.account_id + ":assumed-role/" + role_name +
                            "/" + session,
                        duration);
  }
  const std::string role_name = role_arn.substr(role_arn.rfind('/') + 1);
  return wire::XmlReply(
      "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><AssumeRoleResult>"
      "<AssumedRoleUser><AssumedRoleId>AROASTANDIN" + std::to_string(role_name.size()) + ":" +
          wire::XmlEscape(session) + "</AssumedRoleId><Arn>" + wire::XmlEscape(creds.principal_arn) +
          "</Arn></AssumedRoleUser><Credentials><AccessKeyId>" + creds.access_key_id +
          "</AccessKeyId><SecretAccessKey>" + wire::XmlEscape(creds.secret_access_key) +
          "</SecretAccessKey><SessionToken>" + wire::XmlEscape(creds.session_token) +
          "</SessionToken><Expiration>" + wire::Iso8601(creds.expiration_secs) +
          "</Expiration></Credentials></AssumeRoleResult><ResponseMetadata><RequestId>" +
          request_id + "</RequestId></ResponseMetadata></AssumeRoleResponse>",
      request_id);
}

// Works in two stages: a PUT to the token path stores a token with its expiry, and a GET must then
// present that token. The token is checked before the path, so an unknown path without one answers
// 401, not 404.
AwsStandIn::Response AwsStandIn::HandleImds(const Request& req) {
  const auto text = [](int status, const std::string& body) {
    return Response{status, body, {{"Content-Type", "text/plain"}}, false};
  };
  auto header = [&](const std::string& name) -> std::string {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? "" : it->second;
  };
  const int64_t now = wire::NowSecs();
  if (req.path == "/latest/api/token") {
    if (req.method != "PUT") return text(405, "");
    // The service refuses what came through a proxy.
    if (!header("x-forwarded-for").empty()) return text(403, "");
    const std::string ttl_text = header("x-aws-ec2-metadata-token-ttl-seconds");
    char* end = nullptr;
    const long ttl = std::strtol(ttl_text.c_str(), &end, 10);
    if (ttl_text.empty() || *end != '\0' || ttl < 1 || ttl > 21600) return text(400, "");
    const std::string token = RandomToken();
    {
      std::lock_guard<std::mutex> l(mu_);
      // Stored as an absolute time. A token made at second 1000 with a lifetime of 60 works
      // through 1059 and is refused at 1060.
      imds_tokens_[token] = now + ttl;
    }
    Response r = text(200, token);
    r.headers.emplace_back("X-Aws-Ec2-Metadata-Token-Ttl-Seconds", std::to_string(ttl));
    return r;
  }
  if (req.method != "GET") return text(405, "");
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = imds_tokens_.find(header("x-aws-ec2-metadata-token"));
    if (it == imds_tokens_.end() || it->second <= now) return text(401, "");
  }
  const std::string creds_path = "/latest/meta-data/iam/security-credentials/";
  if (req.path == "/latest/meta-data/instance-id") return text(200, "i-0standin00000001");
  if (req.path == "/latest/meta-data/placement/region") {
    // Needs at least one configured region, since front() on an empty container is undefined.
    return text(200, options_.regions.front());
  }
  if (req.path == creds_path) return text(200, options_.imds_role);
  if (req.path == creds_path + stand_in::LowerText(options_.imds_role)) {
    IssuedCredentials creds;
    {
      std::lock_guard<std::mutex> l(mu_);
      // The same credentials until they run out, as the service rotates them.
      auto current = std::find_if(issued_.rbegin(), issued_.rend(), [&](const IssuedCredentials& c) {
        return c.principal_arn.ends_with("/" + options_.imds_role + "/i-0standin00000001") &&
               c.expiration_secs > now;
      });
      creds = current != issued_.rend()
                  ? *current
                  : IssueLocked("arn:aws:sts::" + options_.account_id + ":assumed-role/" +
                                    options_.imds_role + "/i-0standin00000001",
                                options_.credential_lifetime_secs);
    }
    Json::Value v;
    v["Code"] = "Success";
    // When these credentials were issued: the same answer on every read.
    v["LastUpdated"] = wire::Iso8601(creds.expiration_secs - options_.credential_lifetime_secs);
    v["Type"] = "AWS-HMAC";
    v["AccessKeyId"] = creds.access_key_id;
    v["SecretAccessKey"] = creds.secret_access_key;
    v["Token"] = creds.session_token;
    v["Expiration"] = wire::Iso8601(creds.expiration_secs);
    Response r = text(200, stand_in::CompactJson(v));
    r.headers = {{"Content-Type", "text/plain"}};
    return r;
  }
  return text(404, "");
}

}  // namespace velantra::kavix::cloud::aws::testing
