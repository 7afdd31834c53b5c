#pragma once

// IAM actions of the client layer as data: an action, its parameters, and
// a reply read into its members (the entries of its list) and its fields.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws::IAM {

class IAMClient;

struct IamRequest {
  // "GetUser", "ListRolePolicies", ...
  std::string Action;
  // "RoleName", "PolicyArn", "Marker", ... in order.
  std::vector<std::pair<std::string, std::string>> Params;
};

struct IamResult {
  // A listing's entries, in order: each entry's child fields by name; an
  // entry that is plain text (a policy name) under "".
  std::vector<std::map<std::string, std::string>> Members;
  // The result's other fields; those of a nested record under
  // "Record.Field" ("User.UserName", "PolicyVersion.Document").
  std::map<std::string, std::string> Fields;
  bool IsTruncated = false;
  std::string Marker;

  std::string Field(const std::string& name) const {
    auto it = Fields.find(name);
    return it == Fields.end() ? "" : it->second;
  }
};

// Reads the reply of `action`; false, with `error` set, when the body is
// not that reply.
bool ParseIamReply(const std::string& action, const std::string& xml, IamResult* out,
                   std::string* error);

// A policy document as IAM sends it, percent-encoded, decoded; false when
// an escape is malformed ('+' stays '+').
bool DecodePolicyDocument(const std::string& encoded, std::string* out);

using IamOutcome = Client::Outcome<IamResult>;
using IamResponseReceivedHandler =
    std::function<void(const IAMClient*, const IamRequest&, const IamOutcome&)>;

}  // namespace Aws::IAM
