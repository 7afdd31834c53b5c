// IAM actions of the client layer (query protocol, 2010-05-08).

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"

namespace Aws::IAM {

// Reads the body by the query protocol's naming: for "GetUser" the root is checked against
// "GetUserResponse" and the data is taken from "GetUserResult". When the root does not match,
// `out` is left as it was.
bool ParseIamReply(const std::string& action, const std::string& xml, IamResult* out,
                   std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, action + "Response", error);
  if (root.IsNull()) return false;
  const auto result = root.FirstChild(action + "Result");
  *out = IamResult();
  // A child's shape decides where it goes: no children makes a plain field, a first child called
  // "member" makes a list, and anything else is a nested record. An empty list has no children, so
  // it lands in `Fields` and adds no members.
  for (auto field = result.FirstChild(); !field.IsNull(); field = field.NextNode()) {
    const std::string name = field.GetName();
    const auto first = field.FirstChild();
    if (first.IsNull()) {
      out->Fields[name] = field.GetText();
    } else if (first.GetName() == "member") {
      // If a result held several lists, their entries would be joined in `Members` without a trace
      // of which list they came from.
      for (const auto& member : field.Children("member")) {
        std::map<std::string, std::string> entry;
        auto sub = member.FirstChild();
        if (sub.IsNull()) entry[""] = member.GetText();
        for (; !sub.IsNull(); sub = sub.NextNode()) entry[sub.GetName()] = sub.GetText();
        out->Members.push_back(std::move(entry));
      }
    } else {
      // Flattens one level: `UserName` inside `User` becomes "User.UserName". Deeper structure
      // gets no keys of its own.
      for (auto sub = first; !sub.IsNull(); sub = sub.NextNode()) {
        out->Fields[name + "." + sub.GetName()] = sub.GetText();
      }
    }
  }
  // `Field` gives "" for a missing element, so a reply without paging data reads as not truncated.
  out->IsTruncated = out->Field("IsTruncated") == "true";
  out->Marker = out->Field("Marker");
  return true;
}

bool DecodePolicyDocument(const std::string& encoded, std::string* out) {
  return Utils::StringUtils::URLDecode(encoded, out);
}

IamOutcome IAMClient::Call(const IamRequest& request) const {
  Query::QueryParams p(request.Action, "2010-05-08");
  for (const auto& [name, value] : request.Params) p.Add(name, value);
  const auto reply = MakeQueryRequest(p.FormBody());
  if (!reply.IsSuccess()) return reply.GetError();
  IamResult result;
  std::string why;
  if (!ParseIamReply(request.Action, reply.GetResult().body, &result, &why)) {
    return Client::MalformedReply(request.Action, why);
  }
  return result;
}

// The lambda holds a bare `this`, so the client must be alive while the call runs.
void IAMClient::CallAsync(const IamRequest& request,
                          const IamResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, request.Action, request, handler,
                     [this](const IamRequest& r) { return Call(r); });
}

}  // namespace Aws::IAM
