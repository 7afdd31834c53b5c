// The stand-in's SSM parameter store: PutParameter, GetParameter and
// DeleteParameter with the service's refusals, and the `aws` a node's shell
// reads its parameters with, under the node's role.

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

// Keeps parameters per region in memory and serves them in two ways. RouteSsmParameters answers
// the API calls, refusing principals a test has denied before it looks at the request itself.
// NodeCliFolderLocked writes a snapshot of one region's parameters to a temporary folder, next to
// a small `aws` script that a command run under the shell finds first on its PATH. For that
// snapshot the role policies in the template of the node's stack are evaluated in advance, so the
// script merely looks up whether a name has a value, a refusal or neither.
constexpr int kNotMine = -1;
constexpr size_t kMaxNameChars = 2048;
constexpr size_t kMaxValueChars = 4096;  // the standard tier
// Counts slashes, so "/a/b" has 2 levels; 15 pass and 16 are refused.
constexpr int kMaxLevels = 15;
// The one KeyId that PutParameter accepts, and the one recorded when the request names none.
constexpr char kDefaultKey[] = "alias/aws/ssm";
// What GetParameter answers for a SecureString unless decryption is asked for; the node's folder
// gets a copy as well.
constexpr char kCiphertext[] = "AQICAHjstandinSecureStringCiphertext==";

// The node's CLI: `ssm get-parameter` in the one form the commands use,
// reading what the stand-in laid out beside it for this node.
constexpr char kNodeCli[] = R"sh(#!/bin/sh
d=$(dirname "$0")
if [ "$1" != ssm ] || [ "$2" != get-parameter ]; then
  echo "aws (stand-in node): only 'ssm get-parameter' is known" >&2; exit 252
fi
shift 2
name= dec= query= output=
while [ $# -gt 0 ]; do
  case "$1" in
    --name) name=$2; shift ;;
    --region) shift ;;
    --with-decryption) dec=1 ;;
    --query) query=$2; shift ;;
    --output) output=$2; shift ;;
    *) echo "aws (stand-in node): unknown option: $1" >&2; exit 252 ;;
  esac
  shift
done
key=$(printf %s "$name" | od -An -v -tx1 | tr -d ' \n')
if [ -f "$d/denied/$key" ]; then
  echo "An error occurred (AccessDeniedException) when calling the GetParameter operation: $(cat "$d/denied/$key")" >&2
  exit 254
fi
if [ ! -f "$d/values/$key" ]; then
  echo "An error occurred (ParameterNotFound) when calling the GetParameter operation: " >&2
  exit 254
fi
if [ "$query" != Parameter.Value ] || [ "$output" != text ]; then
  echo "aws (stand-in node): only --query Parameter.Value --output text is printed" >&2; exit 252
fi
if [ -z "$dec" ]; then cat "$d/ciphertext"; echo; exit 0; fi
cat "$d/values/$key"
echo
)sh";

// Turns a parameter name into a file name without slashes: "/a" gives 2f61. It must match what the
// node's script gets from `od -tx1` with blanks removed, that is lowercase and two digits per
// byte.
std::string Hex(const std::string& s) {
  std::string out;
  char buf[3];
  // Unsigned, because a negative char would widen to an int and print as ffffff.. instead of two
  // digits.
  for (unsigned char c : s) {
    snprintf(buf, sizeof(buf), "%02x", c);
    out += buf;
  }
  return out;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Picks the ARN partition by region prefix: cn-north-1 gives aws-cn, eu-west-1 the default aws.
// The dash that closes "us-iso-" keeps it from matching us-isob- regions, so the order of the
// tests does not matter.
std::string Partition(const std::string& region) {
  if (region.starts_with("us-gov-")) return "aws-us-gov";
  if (region.starts_with("cn-")) return "aws-cn";
  if (region.starts_with("us-isob-")) return "aws-iso-b";
  if (region.starts_with("us-iso-")) return "aws-iso";
  return "aws";
}

// Why `name` is no parameter name the service takes; empty when it is.
std::string NameFault(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameChars) {
    return "1 validation error detected: Value at 'name' failed to satisfy constraint: Member must "
           "have length between 1 and 2048";
  }
  const bool chars_ok = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
           c == '/';
  });
  // One leading slash is dropped and case ignored before the prefix test. "/AWS/x" is refused and
  // so is "awsome", as no separator is needed after the prefix; "/app/aws" passes.
  const std::string bare = Lower(name.starts_with("/") ? name.substr(1) : name);
  const bool path = name.find('/') != std::string::npos;
  // The slash rules apply once a name contains a slash: "a/b", "/a//b", "/a/" and "/" are refused,
  // while plain "a" and "/a/b" pass.
  if (!chars_ok || bare.starts_with("aws") || bare.starts_with("ssm") ||
      (path && (name[0] != '/' || name.find("//") != std::string::npos || name.back() == '/'))) {
    return "Parameter name: can't be prefixed with \"aws\" or \"ssm\" (case-insensitive). If formed "
           "as a path, it can consist of sub-paths divided by slash symbol; each sub-path can be "
           "formed as a mix of letters, numbers and the following 3 symbols .-_";
  }
  if (std::count(name.begin(), name.end(), '/') > kMaxLevels) {
    return "Parameter name exceeds the maximum number of hierarchy levels (15).";
  }
  return "";
}

// A policy text with the pseudo parameters of `region` worked out.
std::string Resolve(const Json::Value& v, const std::string& region, const std::string& account) {
  // Knows three pseudo parameters; a reference to something else resolves to nothing.
  const auto pseudo = [&](const std::string& ref) -> std::string {
    if (ref == "AWS::Partition") return Partition(region);
    if (ref == "AWS::Region") return region;
    if (ref == "AWS::AccountId") return account;
    return "";
  };
  if (v.isString()) return v.asString();
  if (v.isObject() && v["Ref"].isString()) return pseudo(v["Ref"].asString());
  if (v.isObject() && v["Fn::Sub"].isString()) {
    // In us-east-1, "arn:${AWS::Partition}:ssm" becomes "arn:aws:ssm". Setting i to the closing
    // brace lets the loop's own increment step past it. A "${" that is not closed voids the whole
    // text.
    std::string s = v["Fn::Sub"].asString(), out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s.compare(i, 2, "${") == 0) {
        const size_t end = s.find('}', i);
        if (end == std::string::npos) return "";
        out += pseudo(s.substr(i + 2, end - i - 2));
        i = end;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  // The parts are resolved recursively, so they may themselves be Ref or Fn::Sub: [":", ["arn",
  // {"Ref": "AWS::Partition"}, "ssm"]] gives "arn:aws:ssm" in us-east-1.
  if (v.isObject() && v["Fn::Join"].isArray() && v["Fn::Join"].size() == 2) {
    std::string out;
    const Json::Value& parts = v["Fn::Join"][1];
    for (Json::ArrayIndex i = 0; i < parts.size(); ++i) {
      if (i) out += v["Fn::Join"][0].asString();
      out += Resolve(parts[i], region, account);
    }
    return out;
  }
  // Other forms give an empty pattern, which matches no ARN, so a statement resting on such a
  // resource alone has no effect.
  return "";
}

// Policies may give a single value where a list is allowed. This makes both loopable, and an
// absent field becomes an empty list.
std::vector<Json::Value> Listed(const Json::Value& v) {
  if (v.isArray()) return std::vector<Json::Value>(v.begin(), v.end());
  if (v.isNull()) return {};
  return {v};
}

// Whether the inline policies of the template's roles let the role do
// `action` on `resource` (an explicit Deny wins).
bool RoleMay(const Json::Value& tmpl, const std::string& action, const std::string& resource,
             const std::string& region, const std::string& account) {
  // Starts as refused: without a matching Allow the answer is no.
  bool allowed = false;
  // Looks at all roles of the template and does not follow which one the instance uses.
  for (const auto& logical : tmpl["Resources"].getMemberNames()) {
    const Json::Value& r = tmpl["Resources"][logical];
    if (r["Type"] != "AWS::IAM::Role") continue;
    for (const auto& policy : Listed(r["Properties"]["Policies"])) {
      for (const auto& st : Listed(policy["PolicyDocument"]["Statement"])) {
        bool action_hit = false, resource_hit = false;
        for (const auto& a : Listed(st["Action"])) {
          // Both sides are lowered, as action names ignore case; "ssm:Get*" matches
          // ssm:GetParameter.
          action_hit |= a.isString() &&
                        fnmatch(Lower(a.asString()).c_str(), Lower(action).c_str(), 0) == 0;
        }
        for (const auto& res : Listed(st["Resource"])) {
          resource_hit |= fnmatch(Resolve(res, region, account).c_str(), resource.c_str(), 0) == 0;
        }
        if (!action_hit || !resource_hit) continue;
        // Ends the search whatever was allowed before, whereas an Allow must keep looking for a
        // later Deny.
        if (st["Effect"] == "Deny") return false;
        if (st["Effect"] == "Allow") allowed = true;
      }
    }
  }
  return allowed;
}

}  // namespace

// State of the parameter store, reached with mu_ held. The two kinds of denial are separate:
// `denied` governs API calls by principal, `unreadable_nodes` what a node's shell may read.
struct AwsStandIn::SsmParameterModel {
  struct Parameter {
    std::string type;
    std::string value;
    std::string key_id;
    int64_t version = 1;
  };
  // A name that is a path keeps its own slash, so /app/db in us-east-1 has the key
  // "us-east-1//app/db".
  std::map<std::string, Parameter> parameters;  // "<region>/<name>"
  std::map<std::string, std::set<std::string>> denied;  // principal: actions
  std::set<std::string> unreadable_nodes;                // "<region>/<id>"
};

// Call with mu_ held; the model is made on first use.
AwsStandIn::SsmParameterModel& AwsStandIn::SsmParametersLocked() {
  if (!ssm_parameters_) ssm_parameters_ = std::make_shared<SsmParameterModel>();
  return *ssm_parameters_;
}

std::vector<std::string> AwsStandIn::SsmParameterNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> names;
  if (!ssm_parameters_) return names;
  // Gives the map's keys, so the names carry their region in front and come out sorted.
  for (const auto& [key, p] : ssm_parameters_->parameters) names.push_back(key);
  return names;
}

void AwsStandIn::DenySsmActions(const std::string& principal_arn, std::set<std::string> actions) {
  std::lock_guard<std::mutex> l(mu_);
  // Replaces what was set for this principal before. Actions go without the service prefix, as in
  // "GetParameter", since they are compared with the request's action.
  SsmParametersLocked().denied[principal_arn] = std::move(actions);
}

void AwsStandIn::DenyNodeParameterReads(const std::string& region, const std::string& instance_id) {
  std::lock_guard<std::mutex> l(mu_);
  // Takes effect when the next folder is laid out for this node; GetParameter over the API does
  // not consult it.
  SsmParametersLocked().unreadable_nodes.insert(region + "/" + instance_id);
}

AwsStandIn::Response AwsStandIn::RouteSsmParameters(const Json::Value& body, const Endpoint& ep,
                                                    const std::string& action,
                                                    const std::string& principal,
                                                    const std::string& request_id) {
  if (action != "PutParameter" && action != "GetParameter" && action != "DeleteParameter") {
    // Returned before mu_ is taken. The negative status cannot be mistaken for an HTTP one and
    // tells RouteSsm to try its own actions.
    return Response{kNotMine, "", {}, false};
  }
  const auto refuse = [&](const std::string& code, const std::string& message) {
    return wire::ErrorReply(Protocol::kJson, 400, code, message, request_id);
  };
  const auto reply = [&](const Json::Value& out) { return wire::JsonReply(out, request_id); };
  const std::string name = body["Name"].isString() ? body["Name"].asString() : "";
  // Puts exactly one slash after "parameter": both "db" and "/db" end in ":parameter/db".
  const std::string arn = "arn:" + Partition(ep.region) + ":ssm:" + ep.region + ":" +
                          options_.account_id + ":parameter" + (name.starts_with("/") ? "" : "/") +
                          name;
  std::lock_guard<std::mutex> l(mu_);
  auto& m = SsmParametersLocked();
  // Checked before the name and before the lookup, so a denied principal gets this refusal for
  // malformed and missing names too.
  if (auto d = m.denied.find(principal); d != m.denied.end() && d->second.count(action)) {
    return refuse("AccessDeniedException",
                  "User: " + principal + " is not authorized to perform: ssm:" + action +
                      " on resource: " + arn + " because no identity-based policy allows the ssm:" +
                      action + " action");
  }
  if (const std::string fault = NameFault(name); !fault.empty()) {
    return refuse("ValidationException", fault);
  }
  const std::string key = ep.region + "/" + name;
  // Looked up once for all three actions: an existing entry stands in the way of a put without
  // Overwrite, a missing one refuses get and delete.
  auto it = m.parameters.find(key);

  if (action == "PutParameter") {
    const std::string type = body["Type"].isString() ? body["Type"].asString() : "";
    const std::string key_id = body["KeyId"].isString() ? body["KeyId"].asString() : "";
    if (!body["Value"].isString() || body["Value"].asString().empty() ||
        body["Value"].asString().size() > kMaxValueChars) {
      return refuse("ValidationException",
                    "1 validation error detected: Value at 'value' failed to satisfy constraint: "
                    "Member must have length between 1 and 4096");
    }
    if (type != "String" && type != "StringList" && type != "SecureString") {
      return refuse("ValidationException",
                    "1 validation error detected: Value '" + type +
                        "' at 'type' failed to satisfy constraint: Member must satisfy enum value "
                        "set: [SecureString, StringList, String]");
    }
    if (!key_id.empty() && type != "SecureString") {
      return refuse("ValidationException", "KeyId is required for SecureString type parameter only.");
    }
    // Reached with a KeyId only for SecureString, the other types having been refused above.
    if (!key_id.empty() && key_id != kDefaultKey) return refuse("InvalidKeyId", "");
    const bool overwrite = body["Overwrite"].isBool() && body["Overwrite"].asBool();
    if (it != m.parameters.end() && !overwrite) {
      return refuse("ParameterAlreadyExists",
                    "The parameter already exists. To overwrite this value, set the overwrite "
                    "option in the request to true.");
    }
    // The first put gives 1 and each overwrite one more. Deleting drops the entry with its count,
    // so a name put again starts at 1.
    const int64_t version = it == m.parameters.end() ? 1 : it->second.version + 1;
    m.parameters[key] = {type, body["Value"].asString(), key_id.empty() ? kDefaultKey : key_id,
                         version};
    Json::Value out;
    out["Version"] = static_cast<Json::Int64>(version);
    out["Tier"] = "Standard";
    return reply(out);
  }
  if (it == m.parameters.end()) return refuse("ParameterNotFound", "");
  if (action == "DeleteParameter") {
    m.parameters.erase(it);
    return reply(Json::Value(Json::objectValue));
  }
  const bool decrypt = body["WithDecryption"].isBool() && body["WithDecryption"].asBool();
  Json::Value out;
  Json::Value& p = out["Parameter"];
  p["Name"] = name;
  p["Type"] = it->second.type;
  // The type is reported truthfully either way; WithDecryption makes no difference for String and
  // StringList.
  p["Value"] = it->second.type == "SecureString" && !decrypt ? kCiphertext : it->second.value;
  p["Version"] = static_cast<Json::Int64>(it->second.version);
  p["ARN"] = arn;
  p["DataType"] = "text";
  return reply(out);
}

// Call with mu_ held. Each call makes a new folder, which the caller must remove. It is a
// snapshot: parameters put or deleted while the script runs do not show in it.
std::string AwsStandIn::NodeCliFolderLocked(const std::string& region,
                                            const std::string& instance_id) {
  const std::string dir = stand_in::MakeTempDir("aws_stand_in_node");
  mkdir((dir + "/values").c_str(), 0700);
  mkdir((dir + "/denied").c_str(), 0700);
  {
    // These unnamed streams close at the end of their statements, so the files are complete before
    // the chmod. The shell needs the execute bit to run the script.
    std::ofstream(dir + "/aws") << kNodeCli;
    std::ofstream(dir + "/ciphertext") << kCiphertext;
    chmod((dir + "/aws").c_str(), 0700);
  }
  auto& m = SsmParametersLocked();
  // The node's stack, whose role's policies say what it may read.
  const Json::Value* role_template = nullptr;
  // Declared outside the loop because role_template points to it and is used after the loop.
  Json::Value tmpl;
  for (const auto& [key, s] : stacks_) {
    // Skips stacks of other regions and those whose current status says they are gone, so a
    // deleted stack no longer grants its node anything.
    if (!key.starts_with(region + "/") || s.stack.statuses[s.next] == kStackGone) continue;
    const bool holds = std::any_of(s.stack.resources.begin(), s.stack.resources.end(),
                                   [&](const StackResource& r) {
                                     return r.type == "AWS::EC2::Instance" &&
                                            r.physical_id == instance_id;
                                   });
    // The first stack that lists the instance and whose template parses as a JSON object decides;
    // otherwise the search goes on.
    if (holds && stand_in::ParseJsonObject(s.stack.template_body, &tmpl)) {
      role_template = &tmpl;
      break;
    }
  }
  const bool denied_node = m.unreadable_nodes.count(region + "/" + instance_id) > 0;
  for (const auto& [key, p] : m.parameters) {
    if (!key.starts_with(region + "/")) continue;
    // Undoes the key: with "us-east-1//app/db" it drops the region and one slash and leaves
    // "/app/db".
    const std::string name = key.substr(region.size() + 1);
    const std::string arn = "arn:" + Partition(region) + ":ssm:" + region + ":" +
                            options_.account_id + ":parameter" +
                            (name.starts_with("/") ? "" : "/") + name;
    std::string why;
    // A denial set by the test overrides the template. If no template was found, `why` stays empty
    // and the node may read all parameters of its region.
    if (denied_node) {
      why = "the node's role may not read parameters";
    } else if (role_template) {
      if (!RoleMay(*role_template, "ssm:GetParameter", arn, region, options_.account_id)) {
        why = "User: node role is not authorized to perform: ssm:GetParameter on resource: " + arn;
      } else if (p.type == "SecureString" &&
                 !RoleMay(*role_template, "kms:Decrypt", "arn:" + Partition(region) + ":kms:" +
                                                             region + ":" + options_.account_id +
                                                             ":key/standin-aws-ssm",
                          region, options_.account_id)) {
        why = "User: node role is not authorized to perform: kms:Decrypt";
      }
    }
    // A parameter lands in exactly one of the two folders: its value under values, or the reason
    // under denied, which the script prints as AccessDeniedException. A name found in neither is
    // reported as ParameterNotFound.
    const std::string file = (why.empty() ? dir + "/values/" : dir + "/denied/") + Hex(name);
    std::ofstream out(file, std::ios::binary);
    out << (why.empty() ? p.value : why);
    chmod(file.c_str(), 0600);
  }
  return dir;
}

}  // namespace velantra::kavix::cloud::aws::testing
