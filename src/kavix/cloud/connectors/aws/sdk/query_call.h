#pragma once

// One query-protocol action of a client: the form sent, the reply read,
// and the ...Async form on the client's executor.

#include <functional>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_client.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::Client {

// A 2xx reply whose body is not what the action answers.
inline AWSError MalformedReply(const std::string& action, const std::string& why) {
  return AWSError(CoreErrors::UNKNOWN, "MalformedReply", action + " reply unreadable: " + why,
                  false);
}

// The root element of a reply when it is `name`; else a null node, with
// `error` set.
inline Utils::Xml::XmlNode ReplyRoot(const Utils::Xml::XmlDocument& doc, const std::string& name,
                                     std::string* error) {
  if (!doc.WasParseSuccessful()) {
    *error = doc.GetErrorMessage();
    return Utils::Xml::XmlNode();
  }
  const auto root = doc.GetRootElement();
  if (root.GetName() != name) {
    *error = "not a " + name;
    return Utils::Xml::XmlNode();
  }
  return root;
}

template <typename Result>
Outcome<Result> QueryCall(const AWSClient& client, const Query::QueryParams& params,
                          const std::string& action,
                          bool (*parse)(const std::string&, Result*, std::string*)) {
  const auto reply = client.MakeQueryRequest(params.FormBody());
  if (!reply.IsSuccess()) return reply.GetError();
  Result result;
  std::string why;
  if (!parse(reply.GetResult().body, &result, &why)) return MalformedReply(action, why);
  return result;
}

// Runs `call` on the client's executor and hands its outcome to `handler`
// there; a refused submission hands a network error at once, on the
// calling thread.
template <typename ClientT, typename Request, typename Handler, typename Call>
void SubmitCall(const ClientT* client, const std::string& action, const Request& request,
                const Handler& handler, Call call) {
  const bool queued =
      client->SubmitAsync([client, request, handler, call] { handler(client, request, call(request)); });
  if (!queued) {
    handler(client, request,
            MakeNetworkError(action + " could not be queued on the client's executor"));
  }
}

}  // namespace Aws::Client
