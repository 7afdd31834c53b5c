// KMS ListAliases of the client layer.

#include <json/json.h>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"

namespace Aws::KMS {
namespace {

// A missing, null or non-string member reads as "". `object` must be a JSON object or null, since
// jsoncpp rejects a lookup by name on other types.
std::string Text(const ::Json::Value& object, const char* name) {
  const ::Json::Value& v = object[name];
  return v.isString() ? v.asString() : "";
}

}  // namespace

// An absent or null "Aliases" counts as an empty list, while another type fails. If an entry is
// bad, `out` already holds the entries before it, so callers must not use it after false.
bool ParseListAliases(const std::string& json, ListAliasesResult* out, std::string* error) {
  ::Json::Value root;
  if (!Utils::Json::ParseObject(json, &root, error)) return false;
  const ::Json::Value& aliases = root["Aliases"];
  if (!aliases.isNull() && !aliases.isArray()) {
    *error = "Aliases is not a list";
    return false;
  }
  *out = ListAliasesResult();
  for (const auto& entry : aliases) {
    // Checked before `Text`, whose lookup by name needs an object.
    if (!entry.isObject()) {
      *error = "an alias entry is not an object";
      return false;
    }
    out->Aliases.push_back({Text(entry, "AliasName"), Text(entry, "AliasArn"),
                            Text(entry, "TargetKeyId")});
  }
  out->NextMarker = Text(root, "NextMarker");
  // Only a JSON boolean counts; the string "true" leaves it false.
  out->Truncated = root["Truncated"].isBool() && root["Truncated"].asBool();
  return true;
}

// Unset fields are left out of the body, with a `Limit` of zero or less treated as unset. A
// default request therefore sends "{}", because `body` starts as an object and not as null.
ListAliasesOutcome KMSClient::ListAliases(const ListAliasesRequest& request) const {
  ::Json::Value body(::Json::objectValue);
  if (!request.KeyId.empty()) body["KeyId"] = request.KeyId;
  if (!request.Marker.empty()) body["Marker"] = request.Marker;
  if (request.Limit > 0) body["Limit"] = request.Limit;
  Http::HttpRequest r;
  r.method = Http::HttpMethod::HTTP_POST;
  r.path = "/";
  r.body = Utils::Json::WriteCompact(body);
  r.SetHeader("Content-Type", "application/x-amz-json-1.1");
  // In the JSON protocol this header picks the action; the path is "/" whatever the call.
  r.SetHeader("X-Amz-Target", "TrentService.ListAliases");
  const auto reply = MakeRequest(std::move(r));
  if (!reply.IsSuccess()) return reply.GetError();
  ListAliasesResult result;
  std::string why;
  // A successful HTTP reply can still carry an unreadable body, which is returned as an error
  // outcome with the reader's reason.
  if (!ParseListAliases(reply.GetResult().body, &result, &why)) {
    return Client::MalformedReply("ListAliases", why);
  }
  return result;
}

void KMSClient::ListAliasesAsync(const ListAliasesRequest& request,
                                 const ListAliasesResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "ListAliases", request, handler,
                     [this](const ListAliasesRequest& r) { return ListAliases(r); });
}

}  // namespace Aws::KMS
